// WebServices fetches things over HTTP synchronously on the calling thread: HttpGet reads a URL into
// text (the web API's transport, with the user's say on certificate problems on test deployments),
// ReadUrl into a byte buffer, DownloadFile into a local file. libcurl does the transfers; nothing else in
// the agent calls it for HTTP. URLs are logged without their query, which can carry tokens.
//
//   std::string reply;  if (WebServices::HttpGet("https://host/api?x=1", reply)) ...
#pragma once

#include <string>

#include "Core/RecordFile.h"

namespace WebServices {

// What the user decides about a certificate the platform rejected. The default answer cancels; a
// process with a user interface installs its own prompt.
class ICertificatePrompt {
 public:
  virtual ~ICertificatePrompt() = default;
  // error: 12037 expired, 12038 wrong host name, 12045 unknown authority, 12057 revocation failed.
  // True to accept the certificate for this request.
  virtual bool Accept(const std::string& urlWithoutQuery, unsigned long error) = 0;
};
// Installs the prompt (null: cancel every time); not owned.
void SetCertificatePrompt(ICertificatePrompt* prompt);

// GET into memory; each chunk of up to 10,239 bytes is appended up to its first NUL byte. True when any
// byte arrived.
bool HttpGet(const std::string& url, std::string& reply);
// Appends the reply's bytes; true when the buffer holds bytes afterwards.
bool ReadUrl(const std::wstring& url, CRawBuffer& buffer);
// Downloads into the file (replaced) and logs its size and MD5. True only when the whole reply (as long
// as it declared) arrived and held at least one byte; otherwise the partial file is deleted.
bool DownloadFile(const std::wstring& url, const std::wstring& localPath, bool fresh);

// The URL without everything from its first "?".
std::string UrlWithoutQuery(const std::string& url);

}  // namespace WebServices
