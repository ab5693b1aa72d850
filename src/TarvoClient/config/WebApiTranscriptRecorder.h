// IWebApiTranscriptRecorder is what the XML loader from a URL records into the web-API transcript of
// the operation that runs the request: the reply as received, and on a failure an error code plus the
// request to have the transcript sent to support. The transcript of the start-up subsystem implements
// it; a caller without a transcript passes null.
//
//   XMLElement root;
//   XMLServices::LoadFromURL(url, root, &transcript);
#pragma once

#include <cstdint>
#include <string>

class IWebApiTranscriptRecorder {
 public:
  virtual ~IWebApiTranscriptRecorder() = default;
  // The reply's text as received (UTF-8); the transcript masks what must not be kept.
  virtual void SetResponse(const std::string& response) = 0;
  // The call's error code: a Windows error code of a failed request, or a web-API response code.
  virtual void SetErrorCode(int32_t code) = 0;
  // Marks the transcript failed, so that it is sent when the operation ends.
  virtual void RequestUpload() = 0;
};
