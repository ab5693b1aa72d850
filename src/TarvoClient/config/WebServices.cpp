#include "config/WebServices.h"

#include <cstring>
#include <cwctype>
#include <vector>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/MD5.h"
#include "Core/Secrets.h"
#include "Core/StringUtil.h"
#include "Core/XMLServices.h"
#include "config/Settings.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "shellapi.h"
#include "windows.h"
#include "wininet.h"

namespace WebServices {
namespace {

constexpr DWORD kBadResponse = ERROR_HTTP_INVALID_SERVER_RESPONSE;
constexpr DWORD kXmlParseError = 1465;

bool IsCertificateError(DWORD error) {
  return error == ERROR_INTERNET_SEC_CERT_DATE_INVALID || error == ERROR_INTERNET_SEC_CERT_CN_INVALID ||
         error == ERROR_INTERNET_INVALID_CA || error == ERROR_INTERNET_SEC_CERT_REV_FAILED;
}

// Owns one Internet handle and closes it when it goes; closing leaves the thread's last error alone.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : m_handle(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (m_handle != nullptr) InternetCloseHandle(m_handle);
  }
  operator HINTERNET() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  HINTERNET m_handle;
};

// Whether the reply declared a length beyond the bound (a reply without one is measured as it comes).
bool DeclaredBeyond(HINTERNET file, uint64_t maxBytes) {
  DWORD declared = 0, size = sizeof declared;
  return HttpQueryInfoW(file, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &declared, &size, nullptr) &&
         declared > maxBytes;
}

// The one line about a reply refused for its size; the URL without its query.
void LogTooLarge(LogClient& log, const std::string& url, uint64_t maxBytes) {
  log.Error(L"reply refused, longer than " + std::to_wstring(maxBytes) + L" bytes: " + _S2W(UrlWithoutQuery(url)));
}

// Reads the body in chunks of the given size until a read fails or gives no byte, handing each chunk to
// the sink (which answers false to stop). True when the body ended with a read of no byte.
template <class Sink>
bool ReadBody(HINTERNET file, DWORD chunkSize, Sink&& sink) {
  std::vector<char> chunk(chunkSize + 1);
  for (;;) {
    std::fill(chunk.begin(), chunk.end(), 0);
    DWORD count = 0;
    if (!InternetReadFile(file, chunk.data(), chunkSize, &count)) return false;
    if (count == 0) return true;
    if (!sink(chunk.data(), count)) return false;
  }
}

}  // namespace

std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string MaskCredentialElements(const std::string& reply) {
  static const std::vector<std::string> kSecretElements = {"onetimetoken", "ticket", "key"};
  const std::string mask = _W2S(kSecretMask);
  std::string masked;
  // What the reader takes for the elements' text, from the parsed document: an end tag in a comment or
  // CDATA, a "/>" in a quoted attribute or a nested element of the same name cannot leave any of it out.
  if (XMLServices::MaskElementTexts(reply, kSecretElements, mask, masked)) return masked;
  // Text the reader does not take for a document: a secret may lie anywhere after the first start tag of
  // a secret element (with or without a prefix, in any case), so everything after that tag is masked.
  for (size_t open = reply.find('<'); open != std::string::npos; open = reply.find('<', open + 1)) {
    size_t name = open + 1;
    const size_t colon = reply.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-", name);
    if (colon != std::string::npos && colon > name && reply[colon] == ':') name = colon + 1;
    for (const std::string& secret : kSecretElements) {
      if (reply.size() - name < secret.size() || !EqualsNoCase(_S2W(reply.substr(name, secret.size())), _S2W(secret)))
        continue;
      const size_t after = name + secret.size();
      if (after < reply.size() && std::string(">/ \t\r\n").find(reply[after]) == std::string::npos) continue;
      const size_t tagEnd = reply.find('>', after);
      // A tag that never ends holds no text.
      if (tagEnd == std::string::npos || tagEnd + 1 == reply.size()) return reply;
      return reply.substr(0, tagEnd + 1) + mask;
    }
  }
  return reply;
}

bool HttpGet(const std::string& url, std::string& reply) {
  LogClient log(L"htp");
  const std::wstring wideUrl = _S2W(url);
  // The parts are pointers into the URL, so a long host or path is no reason to fail.
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(wideUrl.c_str(), 0, 0, &parts)) return false;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // The path and the query follow each other in the URL; a fragment is not sent.
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
  object = object.substr(0, object.find(L'#'));

  InternetHandle session(InternetOpenW(L"Tarvo_DA", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return false;
  InternetHandle connection(
      InternetConnectW(session, host.c_str(), parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return false;
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
  // 443 is a TLS port whatever the scheme says.
  if (parts.nPort == INTERNET_DEFAULT_HTTPS_PORT || parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  InternetHandle request(HttpOpenRequestW(connection, L"GET", object.c_str(), nullptr, nullptr, nullptr, flags, 777));
  if (!request) {
    log.Info(L"HttpSendRequest returned " + std::to_wstring(GetLastError()));
    return false;
  }
  for (;;) {
    if (HttpSendRequestW(request, nullptr, 0, nullptr, 0)) {
      constexpr DWORD kChunk = 10239;
      // A reply that does not fit what the call needs is not held in memory: it ends the request, and
      // nothing of it is handed on.
      const size_t start = reply.size();
      bool tooLarge = DeclaredBeyond(request, kMaxTextReplyBytes);
      uint64_t total = 0;
      bool received = false;
      if (!tooLarge) {
        ReadBody(request, kChunk, [&](const char* chunk, DWORD count) {
          total += count;
          if (total > kMaxTextReplyBytes) {
            tooLarge = true;
            return false;
          }
          // Each chunk adds its text up to a NUL byte, as a C string would.
          reply.append(chunk);
          log.Info(L"InternetReadFile returned " + std::to_wstring(count) + L" bytes");
          log.Info(L"returned buffer contains: " + std::to_wstring(reply.size()));
          received = true;
          return true;
        });
      }
      if (tooLarge) {
        reply.resize(start);
        LogTooLarge(log, url, kMaxTextReplyBytes);
        SetLastError(kBadResponse);
        return false;
      }
      return received;
    }
    const DWORD error = GetLastError();
    log.Info(L"HttpSendRequest GetLastError() returns: " + std::to_wstring(error));
    DWORD responseCode = 0;
    wchar_t response[1024] = {0};
    DWORD responseLength = 1024;
    if (InternetGetLastResponseInfoW(&responseCode, response, &responseLength) && responseCode != 0) {
      log.Info(L"InternetGetLastResponseInfo: error= " + std::to_wstring(responseCode) + L", " + response + L"\"");
    }
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    bool testDeployment = settings != nullptr && !settings->GetDeploymentString().empty();
    if (!testDeployment || !IsCertificateError(error)) {
      // The caller reads why the request failed (reading the settings may have changed the last error).
      SetLastError(error);
      return false;
    }
    // The user decides on this one problem; an accept relaxes only it, so a further problem of the
    // same certificate is asked about in the next round. A cancel (the default) ends the request.
    DWORD answer = InternetErrorDlg(nullptr, request, error,
                                    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                        FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                    nullptr);
    if (answer == ERROR_CANCELLED) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
  }
}

bool ReadUrl(const std::wstring& url, CRawBuffer& buffer, size_t maxBytes) {
  LogClient log(L"WBS");
  InternetHandle session(InternetOpenW(L"TarvoAgent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) {
    log.LastError(L"InternetOpen");
    return buffer.GetSize() > 0;
  }
  InternetHandle file(InternetOpenUrlW(session, url.c_str(), nullptr, 0, INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_NEED_FILE, 0));
  if (!file) {
    log.LastError(L"InternetOpenURL");
    return buffer.GetSize() > 0;
  }
  // Read aside and appended once whole: a reply beyond the bound adds nothing.
  CRawBuffer reply;
  bool tooLarge = DeclaredBeyond(file, maxBytes);
  bool ended = tooLarge || ReadBody(file, 1024, [&](const char* chunk, DWORD count) {
    if (reply.GetSize() + count > maxBytes) {
      tooLarge = true;
      return false;
    }
    reply.Append(chunk, count);
    return true;
  });
  if (tooLarge)
    LogTooLarge(log, _W2S(url), maxBytes);
  else if (!ended)
    log.LastError(L"InternetReadFile");
  if (!tooLarge && reply.GetSize() > 0) buffer.Append(reply.GetData(), reply.GetSize());
  return buffer.GetSize() > 0;
}

bool ReadUrlLimited(const std::wstring& url, CRawBuffer& buffer, size_t maxBytes, DWORD timeoutMs) {
  LogClient log(L"WBS");
  buffer.Free();
  const std::string plainUrl = UrlWithoutQuery(_W2S(url));
  if (url.size() < 8 || !EqualsNoCase(url.substr(0, 8), L"https://")) {
    log.Error(L"picture address refused, not https: " + _S2W(plainUrl));
    return false;
  }
  const DWORD start = GetTickCount();
  InternetHandle session(InternetOpenW(L"TarvoAgent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) {
    log.LastError(L"InternetOpen");
    return false;
  }
  DWORD limit = timeoutMs;
  InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &limit, sizeof limit);
  InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit);
  InternetHandle file(InternetOpenUrlW(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  if (!file) {
    log.LastError(L"InternetOpenURL");
    return false;
  }
  DWORD status = 0, size = sizeof status;
  if (!HttpQueryInfoW(file, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) || status != 200) {
    log.Error(L"picture not fetched, status " + std::to_wstring(status) + L": " + _S2W(plainUrl));
    return false;
  }
  DWORD declared = 0;
  size = sizeof declared;
  if (HttpQueryInfoW(file, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &declared, &size, nullptr) &&
      declared > maxBytes) {
    log.Error(L"picture too large (" + std::to_wstring(declared) + L" bytes): " + _S2W(plainUrl));
    return false;
  }
  bool within = true;
  bool ended = ReadBody(file, 16384, [&](const char* chunk, DWORD count) {
    if (buffer.GetSize() + count > maxBytes || GetTickCount() - start > timeoutMs) {
      within = false;
      return false;
    }
    buffer.Append(chunk, count);
    return true;
  });
  if (!ended || !within) {
    if (!within) log.Error(L"picture beyond its size or time limit: " + _S2W(plainUrl));
    else log.LastError(L"InternetReadFile");
    buffer.Free();
    return false;
  }
  return buffer.GetSize() > 0;
}

bool DownloadFile(const std::wstring& url, const std::wstring& localPath, bool fresh, uint64_t maxBytes) {
  LogClient log(L"WBS");
  MD5_CTX digest;
  MD5Init(&digest);
  const std::string plainUrl = UrlWithoutQuery(_W2S(url));
  if (LogLevelEnabled(3)) log.Info(L"downloading " + _S2W(plainUrl) + L" to " + localPath);
  CreateFolderForFileBelow(localPath);
  HANDLE file = CreateOwnerOnlyFile(localPath, GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) {
    log.LastError(L"opening file: " + localPath);
    return false;
  }
  if (LogLevelEnabled(3)) log.Info(L"local file opened for writing");
  uint64_t total = 0;
  bool complete = false;
  {
    InternetHandle session(InternetOpenW(L"TarvoAgent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    DWORD flags = INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_NEED_FILE;
    if (fresh) {
      flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RESYNCHRONIZE |
               INTERNET_FLAG_PRAGMA_NOCACHE;
    }
    InternetHandle remote(session ? InternetOpenUrlW(session, url.c_str(), nullptr, 0, flags, 0) : nullptr);
    if (!session) {
      log.LastError(L"InternetOpen");
    } else if (!remote) {
      log.LastError(L"InternetOpenURL");
    } else if (DWORD status = 0, size = sizeof status;
               HttpQueryInfoW(remote, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
               (status < 200 || status > 299)) {
      // An error page is no download of the file.
      log.Info(L"download refused, status " + std::to_wstring(status) + L": " + _S2W(plainUrl));
    } else if (DeclaredBeyond(remote, maxBytes)) {
      LogTooLarge(log, _W2S(url), maxBytes);
    } else {
      if (LogLevelEnabled(5)) log.Trace(L"url opened");
      bool writeFailed = false;
      bool tooLarge = false;
      bool ended = ReadBody(remote, 32768, [&](const char* chunk, DWORD count) {
        if (total + count > maxBytes) {
          tooLarge = true;
          return false;
        }
        DWORD written = 0;
        if (!WriteFile(file, chunk, count, &written, nullptr) || written != count) {
          writeFailed = true;
          return false;
        }
        MD5Update(&digest, reinterpret_cast<const unsigned char*>(chunk), count);
        total += written;
        return true;
      });
      if (tooLarge) LogTooLarge(log, _W2S(url), maxBytes);
      else if (!ended && !writeFailed) log.LastError(L"InternetReadFile");
      complete = ended;
    }
  }
  CloseHandle(file);
  // A transfer that broke off (the layer reports a body short of its declared length as a failed read)
  // or a file that could not be written leaves no file that looks complete.
  if (!complete) {
    log.Info(L"download incomplete: " + _S2W(plainUrl) + L" (" + std::to_wstring(total) + L" bytes)");
    DeleteOwnerOnlyFile(localPath);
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
