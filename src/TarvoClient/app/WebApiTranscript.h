// CWebApiTrascript records the web-API calls of one user operation (setup, a password prompt, opening
// the web front end): each call's URL, error code and response, with their secrets masked. It gives a
// readable summary of the current call while the operation runs, and when it goes after a failure it
// writes all calls to "webapi.transcript.xml" in the configuration folder, zips that with the archive
// password and uploads it to the crash-log server, so that support sees what the server answered.
//
//   CWebApiTrascript transcript;  transcript.SetUser(label);
//   TarvoWebApi::CreateOnetimeToken(rcId, token, &transcript);   // the calls record into it
//   // the destructor decides about the upload
//
// A local object of the operation's thread; it takes no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/WebApiTranscriptRecorder.h"

// One recorded call.
struct WebApiTranscriptEntry {
  std::string url;        // UTF-8, masked
  int32_t errorCode = 0;  // a web-API response code or a Windows error code; 0 when none
  std::string response;   // UTF-8, masked
};

class CWebApiTrascript : public IWebApiTranscriptRecorder {
 public:
  CWebApiTrascript();
  // UploadIfNeeded.
  ~CWebApiTrascript() override;
  CWebApiTrascript(const CWebApiTrascript&) = delete;
  CWebApiTrascript& operator=(const CWebApiTrascript&) = delete;

  // User label "Unkown", highest error 0, no upload request, no calls, an empty current call.
  void Reset();
  // Who the transcript belongs to (a user name, or the agent's remote-client id).
  void SetUser(const std::wstring& user) override;
  // Closes the current call (CompleteCurrent) and opens one for the URL, masked (MaskWebApiUrl).
  void SetUrl(const std::string& url) override;
  // The current call's response, with the secret elements masked.
  void SetResponse(const std::string& response) override;
  // The current call's code; the highest error keeps the larger as unsigned numbers, so -1 counts as
  // the highest of all.
  void SetErrorCode(int32_t code) override;
  // Marks the transcript to be sent when it goes, as long as a call failed.
  void RequestUpload() override { m_uploadRequested = true; }
  bool IsUploadRequested() const { return m_uploadRequested; }
  uint32_t GetHighestError() const { return m_highestError; }
  // URL, two line breaks, "ErrorCode: " and the code, two line breaks, "Response: " and the response,
  // of the current call.
  std::wstring GetText() override;

  // Appends the current call to the completed ones when it has a URL, and empties it.
  void CompleteCurrent();
  // Writes the completed calls (after CompleteCurrent) to the transcript file, replacing it; false and
  // no file when there are none. True when the file exists afterwards.
  bool Save();
  // The configuration folder's "webapi.transcript.xml".
  std::wstring GetFilePath();
  // With a call failed and the upload requested (or the registry value "debug" above 0): Save, zip the
  // file with the archive password beside it (".zip"), delete the file and upload the archive to the
  // crash-log server's "webapi" folder; the archive is deleted once it was sent, else kept.
  void UploadIfNeeded();

  const std::vector<WebApiTranscriptEntry>& GetCompleted() const { return m_completed; }

 private:
  void RebuildText();

  WebApiTranscriptEntry m_current;
  std::vector<WebApiTranscriptEntry> m_completed;
  std::wstring m_user;
  std::wstring m_text;
  uint32_t m_highestError = 0;
  bool m_uploadRequested = false;
};

// Installs the running agent for the web-API commands (its client engine's id and scoreboard, and this
// transcript for their operations). Stays installed; called with the engines' start.
void InstallWebApiAgent();
