#include "command/RequestCodec.h"


#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync {

namespace codes {
const char INVALID_PARAMETER[] = "INVALID_PARAMETER";
const char REJECTED[] = "REJECTED";
const char EXISTS[] = "EXISTS";
const char DELETED[] = "DELETED";
const char PARENT_DELETED[] = "PARENT_DELETED";
const char NOT_FOUND[] = "NOT_FOUND";
const char LOCKED[] = "LOCKED";
const char MD5_FAILED[] = "MD5_FAILED";
const char OUT_OF_QUOTA[] = "OUT_OF_QUOTA";
const char PERMISSION_NOT_ALLOWED[] = "PERMISSION_NOT_ALLOWED";
const char INVALID_CONTEXT[] = "INVALID_CONTEXT";
const char TRY_LATER[] = "TRY_LATER";
const char OUT_OF_PROJECTS[] = "OUT_OF_PROJECTS";
const char OUT_OF_DISK_SPACE[] = "OUT_OF_DISK_SPACE";
const char FAILURE[] = "FAILURE";
const char FILE_NOT_FOUND[] = "FILE_NOT_FOUND";
const char FILE_EXIST[] = "FILE_EXIST";
const char PARENT_NOT_FOUND[] = "PARENT_NOT_FOUND";
const char SYNC_ERROR[] = "SYNC_ERROR";
const char INVALID_FILENAME[] = "INVALID_FILENAME";
const char CONTENT_NEEDED[] = "CONTENT_NEEDED";
const char PARENT_DELETE_PENDING[] = "PARENT_DELETE_PENDING";
const char RESOURCE_UNAVAILABLE[] = "RESOURCE_UNAVAILABLE";
}  // namespace codes

namespace {

// The codes a server answer may name, in lookup order. The engine's own reply codes that are not here
// can never come back from a lookup.
const ResponseCode kServerCodes[] = {
    codes::INVALID_PARAMETER, codes::REJECTED,        codes::EXISTS,
    codes::DELETED,           codes::PARENT_DELETED,  codes::NOT_FOUND,
    codes::LOCKED,            codes::MD5_FAILED,      codes::OUT_OF_QUOTA,
    codes::PERMISSION_NOT_ALLOWED, codes::INVALID_CONTEXT, codes::TRY_LATER,
    codes::OUT_OF_PROJECTS,   codes::OUT_OF_DISK_SPACE, codes::FAILURE,
    codes::FILE_NOT_FOUND,    codes::FILE_EXIST,      codes::PARENT_NOT_FOUND,
    codes::SYNC_ERROR,        codes::INVALID_FILENAME,
};

}  // namespace

const char* ToText(EFileResponseType type) {
  switch (type) {
    case CACHE_RESPONSE: return "CACHE_RESPONSE";
    case DOWNLOAD_RESPONSE: return "DOWNLOAD_RESPONSE";
    case UPLOAD_RESPONSE: return "UPLOAD_RESPONSE";
    case UPLOAD_ABORTED: return "UPLOAD_ABORTED";
  }
  return "<UNKNOWN>";
}

std::string BuildRequestXml(const char* requestName, const ParameterMap& parameters) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request id=\"";
  body += requestName != nullptr ? requestName : "";
  body += "\"><parameters>";
  for (const auto& [name, value] : parameters) {
    body += '<';
    body += name;
    body += '>';
    body += XmlEscape(value);
    body += "</";
    body += name;
    body += ">\n";
  }
  body += "</parameters>\n</request>\n";
  return body;
}

bool ParseResponse(const std::string& text, ParameterMap& parameters) {
  const size_t n = text.size();
  size_t p = 0;
  while (p < n) {
    // From the pair's second character on: a name is never empty, so ":v,a:b" is one pair ":v,a".
    size_t colon = text.find(':', p + 1);
    if (colon == std::string::npos) return false;
    std::string name = text.substr(p, colon - p);
    size_t comma = text.find(',', colon + 1);
    if (comma == std::string::npos) {
      parameters[name] = text.substr(colon + 1);
      break;
    }
    parameters[name] = text.substr(colon + 1, comma - colon - 1);
    p = comma + 1;
  }
  LogError("sync response parsed: " + ParametersToString(parameters));
  return true;
}

bool ParseRequestXml(const std::string& xml, ParameterMap& parameters) {
  CXmlDocument document = CXmlDocument::Load(xml);
  const CXmlElement& root = document.DocumentElement();
  if (!root || root.GetTagName() != "request") return false;
  CXmlElement list = root.GetFirstChild().FindParametersElement();
  if (!list) return false;
  // The first child as it comes, then only elements. The parser has decoded the entities that
  // BuildRequestXml's escaping wrote; only the library's own "%X;" escapes are left to decode (decoding
  // the entities again would read a value "a&amp;b" back as "a&b").
  for (CXmlElement node = list.GetFirstChild(); node; node.MoveToNextElement()) {
    parameters[node.GetTagName()] = PercentUnescape(node.GetText());
  }
  return true;
}

ResponseCode ParseErrorResponse(const std::string& text) {
  std::string code;
  std::string message;
  if (!SplitOnce(text, ';', code, message)) {
    LogError("Cannot parse error response [" + text + "] -> return " + codes::INVALID_PARAMETER);
    return codes::INVALID_PARAMETER;
  }
  return LookupResponseCode(code);
}

ResponseCode LookupResponseCode(const std::string& code) {
  for (ResponseCode known : kServerCodes) {
    if (code == known) return known;
  }
  LogError("Unknown response code [" + code + "] -> return " + codes::INVALID_PARAMETER);
  return codes::INVALID_PARAMETER;
}

}  // namespace tarvo::sync
