// Stands in for WinINet's HTTP client (sessions, connections, GET requests, URL downloads, URL cracking,
// the certificate-error dialog) over libcurl. Differs: only GET is sent; there is no cache, so the cache
// flags only decide whether "Pragma: no-cache" and "Cache-Control: no-cache" go with the request; the
// proxy comes from the environment (http_proxy, https_proxy, all_proxy, no_proxy) for PRECONFIG;
// certificates are always checked against the system's authorities plus the file TARVO_CA_FILE names.
// Redirects are followed, at most 10 for one request (the 11th fails it with 12156,
// ERROR_HTTP_REDIRECT_FAILED, so a loop ends), and never from https to plain http (12040,
// ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, before anything goes to the http address).
#pragma once

#include <string>

#include "win_types.h"

typedef struct HWND__* HWND;
typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

// Access types of InternetOpenW.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

constexpr DWORD INTERNET_SERVICE_HTTP = 3;
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Request flags.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_RESYNCHRONIZE = 0x00000800;
constexpr DWORD INTERNET_FLAG_HYPERLINK = 0x00000400;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;
constexpr DWORD INTERNET_FLAG_NEED_FILE = 0x00000010;

// The certificate problems a request is told to accept (INTERNET_OPTION_SECURITY_FLAGS).
constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// Options of InternetSetOptionW / InternetQueryOptionW (each a DWORD).
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;     // milliseconds, default 60,000
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;     // milliseconds without a byte, default 30,000
constexpr DWORD INTERNET_OPTION_SECURITY_FLAGS = 31;     // SECURITY_FLAG_* of a request
// The proxy of the process (INTERNET_PROXY_INFO; query only, any handle or none): from http_proxy,
// https_proxy, all_proxy and no_proxy.
constexpr DWORD INTERNET_OPTION_PROXY = 38;

// The answer of INTERNET_OPTION_PROXY; the texts lie in the caller's buffer after the structure.
// dwAccessType INTERNET_OPEN_TYPE_PROXY with the proxy list text ("host:port" for every scheme, or
// "scheme=host:port" items separated by blanks) and the bypass list ("host;host"), or
// INTERNET_OPEN_TYPE_DIRECT with both null.
struct INTERNET_PROXY_INFO {
  DWORD dwAccessType;
  LPCWSTR lpszProxy;
  LPCWSTR lpszProxyBypass;
};

// InternetErrorDlg flags.
constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_NO_UI = 0x08;

// HttpQueryInfoW: what to read, as text or (with the flag) as a DWORD.
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Errors.
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURE_CHANNEL_ERROR = 12157;

enum INTERNET_SCHEME {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
};

// The parts of a URL. For each part: a buffer and its size in characters (the part is copied with its
// terminator, the length set without it), or a null pointer with a non-zero length (the pointer is set
// into the URL text and the length to the part's), or a null pointer with length 0 (not asked for).
struct URL_COMPONENTSW {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;  // the query with its "?", or the fragment with its "#"
  DWORD dwExtraInfoLength;
};

// A session: the user agent and how to reach the network. Null with 87 for another access type.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// A connection of the session to a host and port (INTERNET_INVALID_PORT_NUMBER: the scheme's port);
// nothing is sent yet. Only the HTTP service; user and password are not supported (87).
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);
// A GET request on the connection for the path (with its query); INTERNET_FLAG_SECURE speaks TLS. Null
// with 87 for another verb.
HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Sends the request (again, after an earlier send, with the request's current security flags) and
// waits for the reply's headers. FALSE with the error when no reply came: 12029 refused, 12007 name,
// 12002 time-out, 12152 not HTTP, 12157 TLS failed, a certificate error 12037 date, 12038 host name,
// 12045 authority, 12057 revocation. Extra headers and a body are not supported (87).
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
// Opens the URL (http or https; 12006 for another scheme, 12005 when it does not parse): sends a GET
// and waits for the reply's headers, as HttpSendRequestW. The handle reads the body.
HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR context);
// Reads up to the asked count of the body, bytes untouched; TRUE with 0 at the end of the body. FALSE
// with the error when the transfer broke off (12031 when the body came short of its declared length,
// 12002 when no byte came for the receive time-out).
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read);
// The reply's status code or declared length. As a number the buffer holds a DWORD; as text the length
// is in bytes and 122 gives the size needed. 12150 when the reply declared no length.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
// Splits a URL (length 0: the terminated text). FALSE with 12005 when there is no "scheme://" or the
// port is not a number up to 65535, 122 when a part does not fit its buffer. A missing port is the
// scheme's (80, 443, 21; 0 for others).
BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* components);
// Sets or reads a DWORD option of a session, connection or request (security flags: requests only).
// 12009 for another option, 87 for a size other than 4. INTERNET_OPTION_PROXY is read only, of any handle
// or of none: FALSE with 122 and the size needed when the buffer is short.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);
BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength);
// The last response text of the calling thread's FTP exchange; HTTP leaves none (error 0, empty).
BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD bufferLength);
// The dialog for a request's failure. For a certificate error the installed prompt asks the user
// (platform::IPrompt::ShowInternetError); an accept with FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS adds the
// security flag of that one problem to the request, so the next send accepts it and nothing else.
// ERROR_SUCCESS on accept; ERROR_CANCELLED when the user cancels, with no prompt installed (services,
// consoles, tests), with FLAGS_ERROR_UI_FLAGS_NO_UI, and for errors that have no dialog.
DWORD InternetErrorDlg(HWND parent, HINTERNET request, DWORD error, DWORD flags, LPVOID* data);
// Closes a session, connection or request handle; a request's transfer ends. 6 for another handle.
BOOL InternetCloseHandle(HINTERNET handle);
