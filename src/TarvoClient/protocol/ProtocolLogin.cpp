// The login request (cl_login5): an XML document with the account's credentials and a description of
// the agent and its machine. It travels as the packet's body. The document is kept in memory rather than
// in a temporary file, because it carries the password hash; its bytes are those a text-mode file would
// hold (CR LF line ends), so the server receives what it always has.
#include <string>

#include "Core/MD5.h"
#include "Core/ParameterList.h"
#include "Core/SHA1.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/TextFile.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "Core/Base64.h"
#include "protocol/network/NetworkAdapterManager.h"
#include "Protocol.h"
#include "ProtocolHelper.h"
#include "config/BrandLoader.h"
#include "config/LanguageFiles.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ShareReportTarget.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// The 40 lower-case hexadecimal digits of the SHA-1 of the authorization key followed by the token.
std::string PasswordHash(const LoginParameters& login) { return Sha1Hex(_W2S(login.authorizationKey + login.loginToken)); }

// The adapter manager's primary MAC address; empty without a manager.
std::wstring PrimaryMac() {
  CNetworkAdapterManager* manager = CNetworkAdapterManager::Instance();
  return manager ? manager->GetPrimaryMac() : std::wstring();
}

// The MD5, as 32 lower-case hexadecimal digits, of the configuration folder's volume key followed by
// the primary adapter's hardware address.
std::string HardwareId() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const std::wstring folder = settings ? settings->GetConfigFolder() : std::wstring();
  const std::string text = _W2S(CDriveRoot::GetVolumeKey(folder) + PrimaryMac());
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  return MD5DigestToHex(digest);
}

// "<major>.<minor> <service pack>", with " 64-bit" on a 64-bit system.
std::wstring OsVersionText(bool is64) {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  std::wstring text;
  if (GetVersionExW(&version))
    text = std::to_wstring(version.dwMajorVersion) + L"." + std::to_wstring(version.dwMinorVersion) + L" " +
           version.szCSDVersion;
  if (is64) text += L" 64-bit";
  return text;
}

// The share storage's current share-info sequence; empty while no share storage is registered.
std::wstring ShareInfoSequence() {
  IShareReportTarget* shares = GetShareReportTarget();
  return shares ? shares->GetShareInfoSequence() : std::wstring();
}

// time.agent.started and int.connection.count of the service scoreboard (0 without one).
int64_t AgentStartTime() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  return scoreboard ? scoreboard->GetAgentStartTime() : 0;
}

int64_t ConnectionCount() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  return scoreboard ? scoreboard->GetConnectionCount() : 0;
}

void Leaf(CXmlWriter& xml, const wchar_t* name, const std::wstring& text) {
  xml.StartElement(std::wstring(name), true);
  xml.WriteText(XmlEscape(text));
  xml.EndElement();
}

void Leaf(CXmlWriter& xml, const wchar_t* name, const std::string& utf8) { Leaf(xml, name, _S2W(utf8)); }

// Line feeds as a text-mode file writes them.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string LoginDocument(const LoginParameters& login) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const bool is64 = Is64BitWindows();
  CUtf8StreamMem stream;
  {
    CXmlWriter xml(stream, false, true);
    xml.StartElement(std::wstring(L"login"), false);
    xml.WriteAttribute(std::wstring(L"protocol"), settings ? settings->GetProtocolVersion() : std::wstring(L"418"));
    xml.CloseStartTag();

    xml.StartElement(std::wstring(L"account"), true);
    CBrandLoader* brand = Brand();
    const wchar_t* code = brand ? brand->GetBrandCode() : nullptr;
    if (code != nullptr && *code != L'\0') Leaf(xml, L"brand", std::wstring(code));
    Leaf(xml, L"passhash", PasswordHash(login));
    Leaf(xml, L"remoteclientid", login.clientId);
    Leaf(xml, L"remotename", Base64EncodeUtf8(login.desktopName));
    xml.EndElement();

    xml.StartElement(std::wstring(L"agent"), true);
    Leaf(xml, L"os", std::wstring(is64 ? L"win64" : L"win32"));
    Leaf(xml, L"osversion", OsVersionText(is64));
    Leaf(xml, L"newcert", std::wstring(L"true"));
    Leaf(xml, L"buildnumber", GetBuildNumber());
    Leaf(xml, L"builddate", GetBuildDate());
    Leaf(xml, L"version", GetVersionString());
    Leaf(xml, L"oemcodepage", std::to_wstring(GetOEMCP()));
    std::wstring locale;
    if (GetSystemLocaleName(locale)) Leaf(xml, L"locale", locale);
    Leaf(xml, L"shareinfo-sequence", ShareInfoSequence());
    if (login.limited) Leaf(xml, L"limited", std::wstring(L"1"));
    Leaf(xml, L"agent-start", std::to_wstring(AgentStartTime()));
    Leaf(xml, L"login-count", std::to_wstring(ConnectionCount() + 1));
    Leaf(xml, L"hwid", HardwareId());
    Leaf(xml, L"srv_dns", login.serverHost);
    Leaf(xml, L"srv_port", std::to_wstring(login.serverPort));
    xml.EndElement();

    xml.EndElement();
  }
  return WithCrLf(stream.GetText());
}

}  // namespace

namespace Protocol {

bool FormatLogin5Message(CTarvoMessage& message, const LoginParameters& login) {
  const std::string document = LoginDocument(login);
  message.SetType(cl_login5);
  message.SetPriority(1);
  // Not marked as text: the document is never shown in a log line.
  message.SetPayload(document.data(), static_cast<uint32_t>(document.size()), false);
  return message.Validate();
}

bool FormatReqAuthUpgradeMessage(CTarvoMessage& message, const std::wstring& password, const std::wstring& clientId) {
  CParameterList request;
  request.SetString(L"password", password);
  request.SetString(L"remoteclientid", clientId);
  const std::string document = request.ToUtf8();
  message.SetType(cl_req_auth_upgrade);
  message.SetPriority(0);
  message.SetPayload(document.data(), static_cast<uint32_t>(document.size()), false);
  return message.Validate();
}

}  // namespace Protocol
