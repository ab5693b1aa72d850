// IWebApiTranscriptRecorder is what the XML loader from a URL records into the web-API transcript of
// the operation that runs the request: the reply as received, and on a failure an error code plus the
// request to have the transcript sent to support. The transcript of the start-up subsystem implements
// it; a caller without a transcript passes null.
//
//   XMLElement root;
//   XMLServices::LoadFromURL(url, root, &transcript);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CTarvoScoreboard;

// The URL with the values of its query parameters "clientId", "password", "passhash" and "twoFAcode"
// replaced by a mask; the rest as it was. For every record of a web-API address (log, transcript).
std::string MaskWebApiUrl(const std::string& url);

class IWebApiTranscriptRecorder {
 public:
  virtual ~IWebApiTranscriptRecorder() = default;
  // The reply's text as received (UTF-8); the transcript masks what must not be kept.
  virtual void SetResponse(const std::string& response) = 0;
  // The call's error code: a Windows error code of a failed request, or a web-API response code.
  virtual void SetErrorCode(int32_t code) = 0;
  // Marks the transcript failed, so that it is sent when the operation ends.
  virtual void RequestUpload() = 0;
  // Who the transcript belongs to (a user name, or the agent's remote-client id).
  virtual void SetUser(const std::wstring&) {}
  // Opens the record of the next call, to the URL (UTF-8; the transcript masks its secrets).
  virtual void SetUrl(const std::string&) {}
  // A readable summary of the current call (address, error code, response); empty when none is kept.
  virtual std::wstring GetText() { return std::wstring(); }
};

// What the web-API commands need of the running agent: its remote-client id, its client scoreboard (to
// open addresses) and a new transcript for one user operation. The start-up installs it with its engines; without it the id is empty and an
// operation runs without a transcript.
class IWebApiAgent {
 public:
  virtual ~IWebApiAgent() = default;
  // The client engine's remote-client id, empty while there is none.
  virtual std::wstring GetClientRcId() = 0;
  // The client engine's scoreboard, null while there is none.
  virtual CTarvoScoreboard* GetClientScoreboard() = 0;
  // A transcript for one operation (the caller owns it; it decides about its upload when it goes).
  virtual std::unique_ptr<IWebApiTranscriptRecorder> NewTranscript() = 0;
};

// The installed agent (borrowed; null: none). Set once at start-up, read from any thread.
void SetWebApiAgent(IWebApiAgent* agent);
IWebApiAgent* GetWebApiAgent();
