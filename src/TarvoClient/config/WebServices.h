// WebServices fetches things over HTTP (WinINet) synchronously on the calling thread: HttpGet reads a
// URL into text (the web API's transport, with the user's say on certificate problems on test
// deployments, through the system's certificate dialog), ReadUrl into a byte buffer, DownloadFile into a
// local file. URLs are logged without their query, which can carry tokens.
// XMLServices::LoadFromURL loads a web-API reply as XML; ShellOpen hands a web address to the browser.
//
//   std::string reply;  if (WebServices::HttpGet("https://host/api?x=1", reply)) ...
//   XMLElement root;    if (XMLServices::LoadFromURL("https://host/api?x=1", root, nullptr)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/RecordFile.h"
#include "Core/XMLElement.h"

class IWebApiTranscriptRecorder;

namespace WebServices {

// The most HttpGet takes: its replies are texts (the web API's answers, the version file, a web page).
constexpr size_t kMaxTextReplyBytes = 4u << 20;

// GET into memory; each chunk of up to 10,239 bytes is appended up to its first NUL byte. True when any
// byte arrived. A URL on port 443 is requested over TLS whatever its scheme says. On a test deployment a
// certificate problem goes to the user (InternetErrorDlg): an accept relaxes that one problem and the
// request is sent again, as long as the user accepts each further problem; a cancel fails with 1223.
// A reply longer than kMaxTextReplyBytes (declared or received) fails with 12152, logged, and appends
// nothing.
bool HttpGet(const std::string& url, std::string& reply);
// Appends the reply's bytes; true when the buffer holds bytes afterwards. A reply longer than maxBytes
// (declared or received) is refused, logged, and appends nothing.
bool ReadUrl(const std::wstring& url, CRawBuffer& buffer, size_t maxBytes);
// Downloads into the file (replaced) and logs its size and MD5. True only when the whole reply (as long
// as it declared) arrived with a success status (2xx for HTTP), held at least one byte and at most
// maxBytes (declared or received); otherwise the partial file is deleted. The file is one of the agent's
// own (a brand picture, an installer in the configuration folder): it and its missing folders are made,
// written and deleted as CreateOwnerOnlyFile and DeleteOwnerOnlyFile reach them, so a link on the way
// gets nothing (false).
bool DownloadFile(const std::wstring& url, const std::wstring& localPath, bool fresh, uint64_t maxBytes);

// GET of an address a server named, for a picture: only "https://" (any case) is asked for; the reply
// must be status 200 and at most maxBytes long (declared or received), and it must arrive within
// timeoutMs (connection and each wait for bytes included). False, and the buffer empty, otherwise.
bool ReadUrlLimited(const std::wstring& url, CRawBuffer& buffer, size_t maxBytes, DWORD timeoutMs);

// The URL without everything from its first "?".
std::string UrlWithoutQuery(const std::string& url);

// The reply with the contents of its elements "onetimetoken", "ticket" and "key" replaced by a mask, for
// logging a web-API reply or keeping it in a transcript: the document as the XML reader parses it
// (XMLServices::MaskElementTexts), so whatever the reader would take for such an element's text is
// masked. A reply that does not parse is kept up to the end of its first start tag of such an element
// and masked from there to its end.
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
