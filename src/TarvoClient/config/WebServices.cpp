#include "config/WebServices.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/MD5.h"
#include "Core/StringUtil.h"
#include "Core/XMLServices.h"
#include "config/Settings.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "shellapi.h"
#include "windows.h"

namespace WebServices {
namespace {

ICertificatePrompt* s_prompt = nullptr;

constexpr DWORD kCertDateInvalid = 12037;
constexpr DWORD kCertNameInvalid = 12038;
constexpr DWORD kInvalidCa = 12045;
constexpr DWORD kRevocationFailed = 12057;
constexpr DWORD kBadResponse = 12152;
constexpr DWORD kXmlParseError = 1465;

void InitCurlOnce() {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
}

// The system's error number for a failed transfer, as the rest of the agent knows them.
DWORD ErrorOf(CURLcode code, CURL* curl) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_OPERATION_TIMEDOUT:
      return 12002;
    case CURLE_URL_MALFORMAT:
      return 12005;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return 12006;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return 12007;
    case CURLE_COULDNT_CONNECT:
      return 12029;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return 12030;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return 12031;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == 9 || verify == 10) return kCertDateInvalid;  // not yet valid, expired
      if (verify == 23) return kRevocationFailed;
      if (verify == 0 || verify == 62) return kCertNameInvalid;  // the chain held, the name did not
      return kInvalidCa;
    }
    case CURLE_SSL_CONNECT_ERROR:
      return 12157;
    default:
      return 12152;
  }
}

bool IsCertificateError(DWORD error) {
  return error == kCertDateInvalid || error == kCertNameInvalid || error == kInvalidCa || error == kRevocationFailed;
}

// One GET. The sink gets the reply's bytes as they come and answers false to abort.
struct Transfer {
  std::function<bool(const char*, size_t)> sink;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->sink(data, size * count) ? size * count : 0;
}

struct Result {
  CURLcode code = CURLE_FAILED_INIT;
  DWORD error = 12152;
  curl_off_t declaredLength = -1;
  long status = 0;  // the server's HTTP status; 0 when no answer came
};

// Logs why a transfer failed under the call that failed: no answer at all is a URL that did not open,
// an answer that broke off (or whose bytes could not be kept) is a failed read.
void LogTransferError(LogClient& log, const Result& result) {
  if (result.code != CURLE_OK) log.LastError(result.status > 0 ? L"InternetReadFile" : L"InternetOpenURL");
}

Result Get(const std::string& url, const char* agent, bool insecure, bool fresh,
           const std::function<bool(const char*, size_t)>& sink) {
  InitCurlOnce();
  Result result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return result;
  Transfer transfer{sink};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
  // No byte for 30 seconds ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  if (const char* caFile = std::getenv("TARVO_CA_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  if (insecure) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // A fresh request bypasses caches on the way.
  struct curl_slist* headers = nullptr;
  if (fresh) {
    headers = curl_slist_append(headers, "Pragma: no-cache");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  result.code = curl_easy_perform(curl);
  if (headers != nullptr) curl_slist_free_all(headers);
  result.error = ErrorOf(result.code, curl);
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.declaredLength);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  if (result.error != 0) SetLastError(result.error);
  return result;
}

}  // namespace

void SetCertificatePrompt(ICertificatePrompt* prompt) { s_prompt = prompt; }

std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string SecureRequestUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return url;
  std::string result = url;
  char* scheme = nullptr;
  char* port = nullptr;
  // The parser finds the port where it really is (not in a user's password, not inside IPv6 brackets).
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, 0) == CURLUE_OK && std::strcmp(scheme, "http") == 0 &&
      std::strtol(port, nullptr, 10) == 443) {
    // Only the scheme changes; the rest keeps its exact spelling.
    size_t colon = url.find(':');
    if (colon != std::string::npos) result = "https" + url.substr(colon);
  }
  curl_free(scheme);
  curl_free(port);
  curl_url_cleanup(parsed);
  return result;
}

std::string MaskCredentialElements(const std::string& reply) {
  static const char* const kSecretElements[] = {"onetimetoken", "ticket", "key"};
  const std::string mask = _W2S(Settings::kMask);
  std::string masked;
  masked.reserve(reply.size());
  size_t at = 0;
  while (at < reply.size()) {
    size_t open = reply.find('<', at);
    if (open == std::string::npos) {
      masked.append(reply, at, std::string::npos);
      break;
    }
    masked.append(reply, at, open - at);
    // A start tag of a secret element: its name followed by the end of the tag, a blank or "/".
    const char* secret = nullptr;
    for (const char* name : kSecretElements) {
      size_t length = std::strlen(name);
      if (reply.compare(open + 1, length, name) != 0) continue;
      char next = open + 1 + length < reply.size() ? reply[open + 1 + length] : '>';
      if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n') secret = name;
    }
    size_t tagEnd = secret ? reply.find('>', open) : std::string::npos;
    if (tagEnd == std::string::npos) {
      masked += '<';
      at = open + 1;
      continue;
    }
    masked.append(reply, open, tagEnd + 1 - open);
    at = tagEnd + 1;
    if (reply[tagEnd - 1] == '/') continue;  // empty element
    // The element's own end tag, not one of a longer name ("</keyboard>" inside "<key>").
    const std::string endTag = std::string("</") + secret;
    size_t close = reply.find(endTag, at);
    while (close != std::string::npos && close + endTag.size() < reply.size() &&
           std::string(">\t\r\n ").find(reply[close + endTag.size()]) == std::string::npos) {
      close = reply.find(endTag, close + 1);
    }
    if (close != at) masked += mask;
    if (close == std::string::npos) break;
    at = close;
  }
  return masked;
}

bool HttpGet(const std::string& url, std::string& reply) {
  LogClient log(L"htp");
  constexpr size_t kChunk = 10239;
  bool insecure = false;
  for (;;) {
    bool received = false;
    std::string pending;
    auto flush = [&](size_t count) {
      // Each chunk adds its text up to a NUL byte, as a C string would.
      std::string chunk = pending.substr(0, count);
      pending.erase(0, count);
      reply.append(chunk.c_str());
      log.Info(L"InternetReadFile returned " + std::to_wstring(count) + L" bytes");
      log.Info(L"returned buffer contains: " + std::to_wstring(reply.size()));
      received = true;
    };
    Result result = Get(SecureRequestUrl(url), "Tarvo_DA", insecure, true, [&](const char* data, size_t size) {
      pending.append(data, size);
      while (pending.size() >= kChunk) flush(kChunk);
      return true;
    });
    if (result.code == CURLE_OK || received || !pending.empty()) {
      if (!pending.empty()) flush(pending.size());
      return received;
    }
    log.Info(L"HttpSendRequest GetLastError() returns: " + std::to_wstring(result.error));
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    bool testDeployment = settings != nullptr && !settings->GetDeploymentString().empty();
    if (!testDeployment || !IsCertificateError(result.error) || insecure) {
      // The caller reads why the request failed (reading the settings may have changed the last error).
      SetLastError(result.error);
      return false;
    }
    // The user decides; a cancel (the default) ends the request.
    if (s_prompt == nullptr || !s_prompt->Accept(UrlWithoutQuery(url), result.error)) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    insecure = true;
  }
}

bool ReadUrl(const std::wstring& url, CRawBuffer& buffer) {
  LogClient log(L"WBS");
  Result result = Get(_W2S(url), "TarvoAgent", false, false, [&](const char* data, size_t size) {
    buffer.Append(data, size);
    return true;
  });
  LogTransferError(log, result);
  return buffer.GetSize() > 0;
}

bool DownloadFile(const std::wstring& url, const std::wstring& localPath, bool fresh) {
  LogClient log(L"WBS");
  MD5_CTX digest;
  MD5Init(&digest);
  const std::string plainUrl = UrlWithoutQuery(_W2S(url));
  if (LogLevelEnabled(3)) log.Info(L"downloading " + _S2W(plainUrl) + L" to " + localPath);
  CreateFolderForFile(localPath);
  HANDLE file = CreateFileLong(localPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (LogLevelEnabled(3)) log.Info(L"local file opened for writing");
  uint64_t total = 0;
  bool writeFailed = false;
  Result result = Get(_W2S(url), "TarvoAgent", false, fresh, [&](const char* data, size_t size) {
    DWORD written = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
      writeFailed = true;
      return false;
    }
    MD5Update(&digest, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(size));
    total += written;
    return true;
  });
  CloseHandle(file);
  if (result.status > 0 && LogLevelEnabled(5)) log.Trace(L"url opened");
  LogTransferError(log, result);
  // A transfer that broke off, or one shorter than it declared, leaves no file that looks complete.
  bool complete = result.code == CURLE_OK && !writeFailed &&
                  (result.declaredLength < 0 || static_cast<uint64_t>(result.declaredLength) == total);
  if (!complete) {
    log.Info(L"download incomplete: " + _S2W(plainUrl) + L" (" + std::to_wstring(total) + L" bytes)");
    DeleteFileLong(localPath);
    return false;
  }
  FolderBrowser::FileInfo info;
  if (FolderBrowser::GetFileInfoDirect(info, localPath) && LogLevelEnabled(3)) {
    log.Info(L"Downloaded file: " + localPath);
    log.Info(L"File Size: " + std::to_wstring(info.size));
    unsigned char bytes[16];
    MD5Final(bytes, &digest);
    log.Info(L"MD5 = " + _S2W(MD5DigestToHex(bytes)));
  }
  return total > 0;
}

}  // namespace WebServices

namespace XMLServices {

bool LoadFromURL(const std::string& url, XMLElement& element, IWebApiTranscriptRecorder* transcript) {
  LogClient log("XML");
  std::string reply;
  // A reply without a byte fails with no error of its own; it then counts as a bad response.
  SetLastError(ERROR_SUCCESS);
  if (!WebServices::HttpGet(url, reply)) {
    DWORD error = GetLastError();
    if (transcript != nullptr) {
      transcript->SetErrorCode(static_cast<int32_t>(error != ERROR_SUCCESS ? error : WebServices::kBadResponse));
      transcript->RequestUpload();
    }
    if (LogLevelEnabled(3)) log.Info("URL FAILED: " + WebServices::UrlWithoutQuery(url));
    return false;
  }
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings != nullptr && settings->IsDebug() && LogLevelEnabled(3)) {
    LogClient("API").Info(WebServices::MaskCredentialElements(reply));
  }
  if (transcript != nullptr) transcript->SetResponse(reply);
  // Parsed from memory: the reply can carry tokens and never goes to a file.
  if (XMLServices::LoadFromBuffer(reply.data(), reply.size(), element)) return true;
  if (transcript != nullptr) {
    transcript->SetErrorCode(static_cast<int32_t>(WebServices::kXmlParseError));
    transcript->RequestUpload();
  }
  if (LogLevelEnabled(3)) log.Info("Unable to load xml:\n" + WebServices::MaskCredentialElements(reply));
  return false;
}

}  // namespace XMLServices

void ShellOpen(const std::wstring& url) {
  auto startsWith = [&](const wchar_t* prefix) {
    size_t length = std::wcslen(prefix);
    if (url.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
      if (std::towlower(static_cast<wint_t>(url[i])) != static_cast<wint_t>(prefix[i])) return false;
    }
    return true;
  };
  if (!startsWith(L"http://") && !startsWith(L"https://")) {
    LogClient log(L"WBS");
    if (LogLevelEnabled(3)) log.Info(L"not opened, not a web address: " + _S2W(WebServices::UrlWithoutQuery(_W2S(url))));
    return;
  }
  ShellExecuteW(nullptr, L"open", url.c_str(), L"", L"", 24);
}
