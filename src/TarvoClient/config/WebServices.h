// WebServices fetches things over HTTP synchronously on the calling thread: HttpGet reads a URL into
// text (the web API's transport, with the user's say on certificate problems on test deployments),
// ReadUrl into a byte buffer, DownloadFile into a local file. libcurl does the transfers; nothing else in
// the agent calls it for HTTP. URLs are logged without their query, which can carry tokens.
// XMLServices::LoadFromURL loads a web-API reply as XML; ShellOpen hands a web address to the browser.
//
//   std::string reply;  if (WebServices::HttpGet("https://host/api?x=1", reply)) ...
//   XMLElement root;    if (XMLServices::LoadFromURL("https://host/api?x=1", root, nullptr)) ...
#pragma once

#include <string>

#include "Core/RecordFile.h"
#include "Core/XMLElement.h"

class IWebApiTranscriptRecorder;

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

// The URL HttpGet requests: 443 is a TLS port whatever the scheme says, so "http" with the port 443
// becomes "https"; every other URL (and text that is no URL) comes back unchanged.
std::string SecureRequestUrl(const std::string& url);

// The text with the contents of its elements "onetimetoken", "ticket" and "key" replaced by a mask, for
// logging a web-API reply. Works on text that does not parse too; an element left open is masked to the
// end.
std::string MaskCredentialElements(const std::string& reply);

}  // namespace WebServices

namespace XMLServices {

// GETs the URL (WebServices::HttpGet) and parses the reply from memory, handing its root element out.
// With the client settings in debug mode the reply is logged under "API" with its credentials masked.
// The transcript (null: none) receives the reply; on a failed request it receives the thread's error
// code, on a reply that does not parse ERROR_XML_PARSE_ERROR (1465), and in both cases the upload
// request. The out element is assigned only on success.
bool LoadFromURL(const std::string& url, XMLElement& element, IWebApiTranscriptRecorder* transcript);

}  // namespace XMLServices

// Opens a web address ("http://" or "https://", any case) with the user's browser: the shell's "open"
// with no owner window and the show value 24. Anything else (a local path or program, another scheme)
// could come from a server and would run or open something on this computer, so it is refused with a
// log line. The caller does not wait.
void ShellOpen(const std::wstring& url);
