/*
 * Decides whether the agent has a newer release to install by comparing its own version with
 * published ones. CheckForUpdate drives it: the local version and client id are loaded first,
 * because the id goes into the query of the version file's address, then the file is fetched and
 * parsed into a name-to-value map. Lookups go through LookupValue, which asks the registry before
 * that map, so stored values steer the comparison, the download address and the log line alike.
 * The free functions parse, print and order versions and write or erase the stored overrides.
 */
#include "frame/UpdateCheck.h"

#include <cwctype>

#include "Core/LogFile.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"

namespace {

// The agent's update key: its registry location with "MSI" and the deployment.
bool StoredValue(const std::wstring& name, std::wstring& value) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return false;
  CRegistryKey msi(settings->GetRegistryLocation(L"MSI"));
  return msi.GetValue(value, name);
}

std::wstring TrimBlanks(const std::wstring& text) {
  // Text of blanks only has to be caught here, since substr throws when its start is npos.
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t") + 1 - first);
}

}  // namespace

AgentVersion ParseVersion(const std::wstring& text) {
  AgentVersion version{0, 0, 0, 0};
  size_t at = 0;
  for (size_t part = 0; part < version.size(); ++part) {
    at = text.find_first_not_of(L".,", at);
    if (at == std::wstring::npos) break;
    // Without a further separator find_first_of gives npos, which min turns into the text's end.
    const size_t end = std::min(text.find_first_of(L".,", at), text.size());
    uint32_t value = 0;
    // Digits are read up to the first other character: "5.0b2.7" gives 5, 0, 7, as "b2" is dropped
    // with its part.
    for (size_t i = at; i < end && std::iswdigit(text[i]); ++i) value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
    version[part] = static_cast<uint16_t>(value);
    at = end;
  }
  return version;
}

std::wstring FormatVersion(const AgentVersion& version) {
  size_t count = 2;
  for (size_t i = version.size(); i > 2; --i) {
    if (version[i - 1] != 0) {
      count = i;
      break;
    }
  }
  std::wstring text;
  for (size_t i = 0; i < count; ++i) text += (i ? L"." : L"") + std::to_wstring(version[i]);
  return text;
}

// Parts compare as numbers, so 5.9 is older than 5.10. Equal versions are not older, hence no
// update is offered for the version already running.
bool IsOlderVersion(const AgentVersion& a, const AgentVersion& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

void StoreUpdateInfo(const std::wstring& download, const std::wstring& version) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings || download.empty() || version.empty()) return;
  CRegistryKey msi(settings->GetRegistryLocation(L"MSI"));
  msi.SetValue(version, L"NewVer");
  msi.SetValue(download, L"Download");
}

void ClearStoredUpdateInfo() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return;
  CRegistryKey msi(settings->GetRegistryLocation(L"MSI"));
  // A stored "LocalVer" is not erased and goes on overriding the agent's own version.
  for (const wchar_t* name : {L"NewVer", L"AutoVer", L"Download"}) msi.EraseValue(name);
}

std::wstring CUpdateChecker::LookupValue(const std::wstring& name) const {
  std::wstring value;
  // The registry is read anew at each lookup, so a stored value counts from the moment it is
  // written.
  if (StoredValue(name, value)) return value;
  auto found = m_values.find(name);
  return found != m_values.end() ? found->second : std::wstring();
}

void CUpdateChecker::ParseVersionFile(const std::wstring& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(L"\r\n", at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = TrimBlanks(text.substr(at, end - at));
    // With "\r\n" endings the next round starts at the "\n" and yields an empty line, which the
    // test for "=" skips.
    at = end + 1;
    const size_t equals = line.find(L'=');
    // A name of at least one character before the first "=".
    if (equals == std::wstring::npos || equals == 0) continue;
    // Only the first "=" splits, so a value such as an address with "?a=b" stays whole.
    m_values[TrimWhiteSpace(line.substr(0, equals))] = TrimWhiteSpace(line.substr(equals + 1));
  }
}

void CUpdateChecker::LoadLocalVersion() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return;
  if (CClientConfiguration* configuration = g_Settings()) {
    CClientConfiguration* interactive = g_ClientSettings();
    settings->LoadCredentials(*configuration, configuration->GetIpHostAddress(), configuration->GetUsername(),
                              interactive && interactive->GetDisableEncryption());
  }
  // Read after LoadCredentials, which the client id depends on.
  m_clientId = settings->ClientID();
  m_values[L"LocalVer"] = settings->GetLocalVersion();
}

bool CUpdateChecker::LoadRemoteVersions() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ClientSettings();
  if (!settings) return false;
  std::wstring address = GetVersionUrl(*settings, configuration && configuration->GetBetaUpdates());
  if (!m_clientId.empty()) address += L"?rcid=" + m_clientId;
  std::string body;
  const bool fetched = WebServices::HttpGet(_W2S(address), body);
  if (fetched) ParseVersionFile(_S2W(body));
  // A stored "NewVer" satisfies this test when the file names none, but a failed fetch fails the
  // check whatever is stored.
  if (!fetched || LookupValue(L"NewVer").empty()) {
    LogClient(L"Upd").Error(L"remote load failed");
    return false;
  }
  return true;
}

int CUpdateChecker::CheckForUpdate(CUpdateInformation& info) {
  int state = 0;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings && !settings->IsSkipUpdate()) {
    LoadLocalVersion();
    if (LoadRemoteVersions()) {
      const AgentVersion local = GetVersion(L"LocalVer");
      if (IsOlderVersion(local, GetVersion(L"AutoVer"))) state = 2;
      else if (IsOlderVersion(local, GetVersion(L"NewVer"))) state = 1;
    }
  }
  if (state != 0) {
    info.url = GetDownloadUrl();
    info.version = GetNewVersionText();
    info.message = GetUIString(state == 2 ? L"ui.update.requiredpredix" : L"ui.update.messageprefix", L"") + info.version;
    // The file's hash is of the file's installer: a stored address names another one.
    std::wstring stored;
    info.sha256 = StoredValue(L"Download", stored) ? std::wstring() : LookupValue(L"SHA256");
  }
  wchar_t line[512] = {0};
  swprintf(line, 512, L"Status: %d, Local Version: %ls, Old Version: %ls, New Version: %ls", state,
           LookupValue(L"LocalVer").c_str(), LookupValue(L"AutoVer").c_str(), LookupValue(L"NewVer").c_str());
  LogClient(L"Upd").Info(line);
  info.state = state;
  return state;
}
