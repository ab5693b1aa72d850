/*
 * Turns a command and its parameters into one percent-encoded address, has XMLServices load the
 * reply from it, and reduces that reply to a response code and a payload element. BuildAddress
 * composes the query through AppendParameter and UrlEncode, RunCommand sends it, and
 * GetResponseCode wraps the run for callers that want the code itself. Nothing is kept here
 * between calls: the settings and platform singletons are looked up when needed and may be null.
 */
#include "account/TarvoWebApi.h"

#include <cstdio>

#include "Core/LogFile.h"
#include "Core/PlatformSupport.h"
#include "Core/StringUtil.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "config/WebServices.h"
#include "windows.h"

#ifndef TARVO_WEBAPI_CLIENT_KEY
#define TARVO_WEBAPI_CLIENT_KEY L""
#endif

namespace TarvoWebApi {

std::string PercentEncodeByte(unsigned char byte) {
  // Room for "%", two digits and the terminating null: 0x2F gives "%2F" and fills it.
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", static_cast<unsigned>(byte));
  return text;
}

std::string UrlEncode(const std::wstring& text) {
  const std::string bytes = _W2S(text);
  std::string encoded;
  // Worst case: every byte becomes three characters, so appending never reallocates.
  encoded.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (plain) {
      encoded += ch;
    } else {
      encoded += PercentEncodeByte(byte);
    }
  }
  return encoded;
}

void AppendParameter(std::string& address, bool withAmpersand, const std::wstring& name, const std::wstring& value) {
  if (withAmpersand) address += '&';
  address += UrlEncode(name);
  address += '=';
  address += UrlEncode(value);
}

std::wstring GetClientKey() {
  std::wstring key;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  PlatformSupport* platform = PlatformSupport::m_pSingleton;
  // An empty registry value counts as missing and falls through to the build's key.
  if (settings && platform && platform->ReadString(settings->GetAgentLocation(), L"WebApiClientKey", key) &&
      !key.empty()) {
    return key;
  }
  return TARVO_WEBAPI_CLIENT_KEY;
}

std::string BuildAddress(const std::wstring& command, const NameValueMap& parameters) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  std::string address = _W2S((settings ? GetWebServicesUrl(*settings) : std::wstring()) + L"TarvoWebApi?");
  AppendParameter(address, false, L"command", command);
  AppendParameter(address, true, L"clientId", GetClientKey());
  for (const auto& [name, value] : parameters) AppendParameter(address, true, name, value);
  return address;
}

bool RunCommand(const std::wstring& command, const NameValueMap& parameters, int& responseCode,
                XMLElement& commandResponse, IWebApiTranscriptRecorder* transcript) {
  LogClient log("API");
  const std::string address = BuildAddress(command, parameters);
  if (transcript) transcript->SetUrl(address);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Masked because the address carries the parameters, passwords included.
  if (settings && settings->IsDebug() && LogLevelEnabled(3)) log.Info(MaskWebApiUrl(address));
  XMLElement root;
  if (!XMLServices::LoadFromURL(address, root, transcript)) {
    if (LogLevelEnabled(3)) log.Info(L"Load failed...");
    return false;
  }
  const std::wstring code = root.GetChildText(L"responseCode");
  if (LogLevelEnabled(3)) log.Info(L"responseCode: " + code);
  // The caller's code stays untouched here, so GetResponseCode still answers its -1.
  if (code.empty()) return false;
  responseCode = _wtoi(code.c_str());
  // Filled for failure codes too: AllocateRemoteClientId reads its challenge from the payload of
  // 106, 108 and 110.
  commandResponse = root.FindChild(L"commandResponse");
  return responseCode == 0;
}

int GetResponseCode(const std::wstring& command, const NameValueMap& parameters, XMLElement& commandResponse,
                    IWebApiTranscriptRecorder* transcript) {
  // Not 0, so a reply that never loaded can't pass for success.
  int code = -1;
  RunCommand(command, parameters, code, commandResponse, transcript);
  return code;
}

}  // namespace TarvoWebApi
