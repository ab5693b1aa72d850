// The texts the engine exchanges with the server through the host: the XML body of every request it
// sends, and the readers of the answers (commit answers as name:value lists, XML parameter documents,
// error answers with their response codes), with the kinds of file-transfer results. All functions are
// stateless, never throw for bad input and run on the engine thread; their log lines go through the
// library's log route. The message type never enters the codec: the caller hands it to the host beside
// the body.
#pragma once

#include <string>

#include "base/ParameterMap.h"

namespace tarvo::sync {

// A response code is one of the constants below, compared by identity (the pointer) and never by
// text: two codes are the same code exactly when they are the same constant.
using ResponseCode = const char*;

namespace codes {
// The codes of server answers, in the order a code text is looked up.
extern const char INVALID_PARAMETER[];  // also the result for every unreadable or unknown code
extern const char REJECTED[];
extern const char EXISTS[];
extern const char DELETED[];
extern const char PARENT_DELETED[];
extern const char NOT_FOUND[];
extern const char LOCKED[];
extern const char MD5_FAILED[];
extern const char OUT_OF_QUOTA[];
extern const char PERMISSION_NOT_ALLOWED[];
extern const char INVALID_CONTEXT[];
extern const char TRY_LATER[];
extern const char OUT_OF_PROJECTS[];
extern const char OUT_OF_DISK_SPACE[];
extern const char FAILURE[];
extern const char FILE_NOT_FOUND[];
extern const char FILE_EXIST[];
extern const char PARENT_NOT_FOUND[];
extern const char SYNC_ERROR[];
extern const char INVALID_FILENAME[];
// Codes the engine only sends in its own error replies; never the result of a lookup.
extern const char CONTENT_NEEDED[];
extern const char PARENT_DELETE_PENDING[];
extern const char RESOURCE_UNAVAILABLE[];  // the reply to a server request while the engine is not running
}  // namespace codes

// The kind of a file-transfer result handed to a command with a status code and result parameters.
enum EFileResponseType {
  CACHE_RESPONSE = 0,
  DOWNLOAD_RESPONSE = 1,
  UPLOAD_RESPONSE = 2,
  UPLOAD_ABORTED = 3,
};

// The enumerator's name; "<UNKNOWN>" for any other value.
const char* ToText(EFileResponseType type);

// The request body: the declaration line, then <request id="name"><parameters>, one
// <name>value</name> and a line feed per parameter in map order (values escaped with
// tarvo::XmlEscape, names as they are), </parameters> and a line feed, </request> and a line feed. A
// null name writes an empty id.
std::string BuildRequestXml(const char* requestName, const ParameterMap& parameters);

// Reads a commit answer "name:value,name:value..." into parameters (not cleared first; a later pair of
// a name replaces an earlier one). A name is never empty (the colon is looked for from the second
// character of each pair on), a value may hold colons, and a comma always ends a value. True when the
// whole text was read, and then the map is logged ("sync response parsed: "); false, without a log
// line, at the first remainder without a colon (the pairs before it stay stored).
bool ParseResponse(const std::string& text, ParameterMap& parameters);

// Reads an XML parameter document <request><parameters><name>value</name>...</parameters></request>
// into parameters (not cleared first; a later element of a name replaces an earlier one). Each value is
// the element's text as the XML reader decodes it, with the library's "%X;" escapes then decoded
// (tarvo::PercentUnescape): what BuildRequestXml wrote reads back unchanged. The first
// child node of <parameters> is taken whatever it is (a comment or text becomes a pair with the empty
// name), the following ones only when they are elements. False when the text is not XML, its root is
// not "request" (exactly), or the root has no child element "parameters".
bool ParseRequestXml(const std::string& xml, ParameterMap& parameters);

// The code of an error answer "CODE;message for people": the code before the first ";" looked up
// exactly. Without a ";" it logs "Cannot parse error response [<text>] -> return INVALID_PARAMETER"
// and gives INVALID_PARAMETER.
ResponseCode ParseErrorResponse(const std::string& text);
// The constant of a code text among the twenty server codes (same bytes, same length); any other text
// logs "Unknown response code [<text>] -> return INVALID_PARAMETER" and gives INVALID_PARAMETER.
ResponseCode LookupResponseCode(const std::string& code);

}  // namespace tarvo::sync
