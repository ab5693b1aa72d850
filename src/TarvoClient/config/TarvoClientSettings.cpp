/*
 * Answers where this agent's registry values, folders and service names lie, and keeps the account
 * and session state that the process shares. Init has to run before the rest: it sets
 * m_RegistryLocation, from which the deployment, the folders and the credential store are worked
 * out. The deployment is read from the registry on each request and then shapes sub-keys, folder
 * names and host prefixes. Session state lies in members behind the object's lock, the language
 * behind a lock of its own, while switches and versions are read from the registry each time. Free
 * functions at the end find the program, its user and the temporary folder.
 */
#include "config/TarvoClientSettings.h"

#include <cwchar>

#include "Core/Check.h"
#include "Core/ConfigurationReach.h"
#include "Core/ElevatedStart.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/PlatformSupport.h"
#include "Core/ProgramVersion.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/CredentialStore.h"
#include "config/ModulePathForTests.h"
#include "config/StringTable.h"
#include "scoreboard/TarvoScoreboard.h"
#include "config/ServerAddresses.h"
#include "win_crt.h"

#ifndef TARVO_DEVELOPER_MODE_CODE
// A build may define its own number; IsDeveloperDebug compares the registry's "debug" value with
// it.
#define TARVO_DEVELOPER_MODE_CODE 83957
#endif

namespace {

// Not owned. The constructor points it at the new object and the destructor clears it, so Instance
// answers null outside that object's life.
TarvoClientSettings* s_pSettings = nullptr;

// The configuration's answers to the parts below it (Core/ConfigurationReach.h), from the process's
// client settings and string table; it holds no state, so it stays installed once made.
class ClientSettingsReach : public IConfigurationReach {
 public:
  std::wstring GetDataFolder() override {
    // The instance is looked up on each call instead of being kept, so a call before its creation
    // or after its end gets an empty folder.
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    return settings ? settings->GetDataFolder() : std::wstring();
  }
  bool IsDeveloperDebug() override {
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    return settings && settings->IsDeveloperDebug();
  }
  std::wstring GetUIString(const std::wstring& key, const std::wstring& defaultText) override {
    // The leading :: selects the free function; without it this method would call itself without
    // end.
    return ::GetUIString(key, defaultText);
  }
};
ClientSettingsReach g_configurationReach;

// Shell folder numbers the settings ask for.
constexpr int kFolderPersonal = 0x0005;
constexpr int kFolderProfile = 0x0028;
constexpr int kFolderLocalAppData = 0x001C;

// A missing brand or text becomes an empty string, so callers can join the result into paths and
// names without a null test.
std::wstring BrandText(int id) {
  CBrandLoader* brand = Brand();
  const wchar_t* text = brand ? brand->GetString(id) : nullptr;
  return text ? text : L"";
}

std::wstring ShellFolder(int folder) {
  WCHAR path[MAX_PATH] = {0};
  // S_FALSE, given for a valid folder that does not exist, is treated like a failure and answers
  // empty.
  if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return std::wstring();
  return path;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
  // Takes off one backslash at most, so that callers can add "\" and a name: "C:\Files\" and
  // "C:\Files" both give "C:\Files".
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// A-Z to lower case, every blank to "_".
std::wstring NameForm(std::wstring text) {
  // Works on these letters by their codes, independent of the locale; letters outside A-Z stay as
  // they are.
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c == L' ') c = L'_';
  }
  return text;
}

// May be null. The callers here test it first and then answer their own default or do nothing.
PlatformSupport* Platform() { return PlatformSupport::m_pSingleton; }

// True for folders as well as files. Any failed query, also one for lack of access, counts as not
// found.
bool FileFound(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace


int DeveloperModeCode() { return TARVO_DEVELOPER_MODE_CODE; }

// ---------------------------------------------------------------------------------------------------
// Creation and access

TarvoClientSettings::TarvoClientSettings(bool serviceMode)
    : m_serviceMode(serviceMode), m_onlineEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  Check(s_pSettings == nullptr, "s_pSettings == NULL", 52, "TarvoClientSettings");
  s_pSettings = this;
  SetConfigurationReach(&g_configurationReach);
}

TarvoClientSettings::~TarvoClientSettings() {
  if (m_onlineEvent) CloseHandle(m_onlineEvent);
  m_onlineEvent = nullptr;
  // Clears the pointer only if it is still this object's, so the end of one object does not
  // unregister another.
  if (s_pSettings == this) s_pSettings = nullptr;
}

TarvoClientSettings* TarvoClientSettings::Instance() { return s_pSettings; }

std::wstring TarvoClientSettings::InstanceConfigFolder() {
  TarvoClientSettings* settings = Instance();
  return settings ? settings->GetConfigFolder() : std::wstring();
}

// The order matters: the registry location comes first, because ResolveConfigFolder and the
// deployment lookup inside SetConfigFolder read through it. The answer is true even when no folder
// could be found.
bool TarvoClientSettings::Init() {
  WCHAR name[260] = {0};
  DWORD size = 260;
  std::wstring computer = GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
  {
    CSLockGuard guard(this);
    m_computerName = computer;
  }
  m_RegistryLocation.path = L"SOFTWARE\\" + BrandText(stringRegistryPath);
  // Root 2 is the per-user key of the interactive agent, root 3 the one the service reads;
  // GetServiceConfigFolder relies on the same number.
  m_RegistryLocation.root = m_serviceMode ? 3 : 2;
  m_RegistryLocation.view64 = false;
  SetConfigFolder(ResolveConfigFolder());
  m_documentsFolder = ShellFolder(kFolderPersonal);
  return true;
}

// The event was created as manual-reset, so this zero-length wait only looks at it. An auto-reset
// event would be switched off by the first query.
bool TarvoClientSettings::IsOnline() { return WaitForSingleObject(m_onlineEvent, 0) == WAIT_OBJECT_0; }

void TarvoClientSettings::LogPaths() {
  CSLockGuard guard(this);
  CRegistryKey key(m_RegistryLocation);
  LogClient log(L"TCS");
  log.Info(L"Registry Path: " + key.GetFullName());
  log.Info(L"Startup Folder: " + m_configFolder);
}

// ---------------------------------------------------------------------------------------------------
// Locations, folders and files

RegistryLocation TarvoClientSettings::GetRegistryLocation(const std::wstring& subKey) {
  // Works on a copy, so the agent key stays as it is. For "configuration" under deployment "beta"
  // the copy gains "configuration" and then "beta". The deployment itself is read from the agent
  // key without these parts, which keeps the lookup from depending on its own result.
  RegistryLocation location = m_RegistryLocation;
  AppendKeyPath(location, subKey);
  AppendKeyPath(location, GetDeploymentString());
  return location;
}

RegistryLocation TarvoClientSettings::ConfigurationLocation() { return GetRegistryLocation(L"configuration"); }

std::wstring TarvoClientSettings::ReadConfigurationValue(const std::wstring& name) {
  CRegistryKey key(ConfigurationLocation());
  std::wstring value;
  key.GetValue(value, name);
  return value;
}

// Reads from the agent key itself, so the value is shared by all deployments, while
// ReadConfigurationValue reads from the sub-key of the current one.
bool TarvoClientSettings::ReadAgentString(const std::wstring& name, std::wstring& value) {
  CRegistryKey key(m_RegistryLocation);
  return key.GetValue(value, name);
}

std::wstring TarvoClientSettings::ReadAgentValue(const std::wstring& name) {
  std::wstring value;
  ReadAgentString(name, value);
  return value;
}

// Returns the base folder without the deployment part, which SetConfigFolder adds. The interactive
// agent works the folder out and writes it to the registry; the service only reads it.
std::wstring TarvoClientSettings::ResolveConfigFolder() {
  Check(m_RegistryLocation.path.length() > 0, "m_RegistryLocation.path.length() > 0", 69, "TarvoClientSettings");
  CRegistryKey key(ConfigurationLocation());
  std::wstring base;
  if (m_serviceMode) {
    // The interactive agent wrote it under the per-user key and the service configuration command
    // copied it here. Without it the service has no folder: it says so and makes none.
    if (!key.GetValue(base, L"$MyFiles") || base.empty())
      LogClient(L"TCS").Error(L"No \"$MyFiles\" in " + key.GetFullName() + L": the service has no configuration folder");
  } else {
    base = WithoutTrailingBackslash(ShellFolder(kFolderLocalAppData)) + L"\\" + BrandText(stringTempPath);
    // Written at every interactive Init, so the registry follows a moved local data folder.
    key.SetValue(base, L"$MyFiles");
    // GetProfileFolder prefers this stored value to the profile of the account it runs under.
    key.SetValue(GetUserProfileFolder(), L"$Profile");
  }
  return WithoutTrailingBackslash(base);
}

std::wstring TarvoClientSettings::GetServiceConfigFolder() {
  RegistryLocation location = ConfigurationLocation();
  // Points at the service's root whichever mode this process runs in, so an interactive agent can
  // find the service's folder too.
  location.root = 3;
  std::wstring base;
  if (!CRegistryKey(location).GetValue(base, L"$MyFiles")) return std::wstring();
  base = WithoutTrailingBackslash(base);
  if (base.empty()) return std::wstring();
  const std::wstring deployment = GetDeploymentString();
  // Has to join base and deployment in the same way as SetConfigFolder, or the two would name
  // different folders for one service.
  return deployment.empty() ? base : base + L"\\" + deployment;
}

void TarvoClientSettings::SetConfigFolder(const std::wstring& baseFolder) {
  // Read before the lock is taken, since it goes to the registry.
  std::wstring deployment = GetDeploymentString();
  std::wstring dataFolder;
  {
    // The paths are set together: base "C:\Base" with deployment "beta" gives "C:\Base\beta" and,
    // below it, the data folder "C:\Base\beta\Data". The local copy lets the folder be made after
    // the lock is released.
    CSLockGuard guard(this);
    m_configFolder = deployment.empty() ? baseFolder : baseFolder + L"\\" + deployment;
    m_backupCfgFile = m_configFolder + L"\\TarvoBackup.cfg.xml";
    m_clientCfgFile = m_configFolder + L"\\TarvoClient.cfg";
    m_dataFolder = m_configFolder + L"\\Data";
    dataFolder = m_dataFolder;
  }
  // An empty base (a service without "$MyFiles") would make "\Data" at the root of the current drive.
  if (!baseFolder.empty()) CreateOwnerOnlyFolder(dataFolder);
}

std::wstring TarvoClientSettings::GetConfigFolder() {
  CSLockGuard guard(this);
  return m_configFolder;
}

std::wstring TarvoClientSettings::GetDataFolder() {
  CSLockGuard guard(this);
  return m_dataFolder;
}

std::wstring TarvoClientSettings::GetClientCfgPath() {
  CSLockGuard guard(this);
  return m_clientCfgFile;
}

std::wstring TarvoClientSettings::GetBackupCfgPath() {
  CSLockGuard guard(this);
  return m_backupCfgFile;
}

std::wstring TarvoClientSettings::GetDefaultStringsPath() { return GetConfigFolder() + L"\\Default.strings"; }

std::wstring TarvoClientSettings::GetShareInfoPath(const std::wstring& shareName) {
  CSLockGuard guard(this);
  std::wstring candidate = m_configFolder + L"\\shareinfo_" + m_clientId + L"_" + shareName + L".xml";
  // A file for the share is preferred, else the client's common one is named: for client "7" and
  // share "docs", "shareinfo_7_docs.xml" and then "shareinfo_7.xml". The second is not tested, so
  // the returned path may not exist.
  if (!FileFound(candidate)) candidate = m_configFolder + L"\\shareinfo_" + m_clientId + L".xml";
  m_shareInfoPath = candidate;
  return candidate;
}

std::wstring TarvoClientSettings::GetProfileFolder() {
  CRegistryKey key(ConfigurationLocation());
  std::wstring profile;
  if (key.GetValue(profile, L"$Profile")) return profile;
  return GetUserProfileFolder();
}

// Prefers the current name, then an existing folder under the legacy name, so that projects
// already kept there go on being used. When neither exists the current name is the answer, as the
// folder still to be made.
std::wstring TarvoClientSettings::GetDefaultProjectsFolder() {
  std::wstring suffix = GetFolderSuffix();
  CBrandLoader* brand = Brand();
  std::wstring a = GetProfileFolder() + L"\\" + (brand ? brand->GetProjectsName(true) : std::wstring()) + suffix;
  std::wstring b = GetUserProfileFolder() + L"\\" + GetLegacyProjectsName() + suffix;
  if (FileFound(a)) return a;
  if (FileFound(b)) return b;
  return a;
}

std::wstring TarvoClientSettings::GetDefaultRestoreFolder() {
  // Ends with a backslash, unlike the configuration and data folders. The documents folder is
  // filled by Init.
  return m_documentsFolder + L"\\" + BrandText(stringRestorePath) + L"\\";
}

std::wstring TarvoClientSettings::GetLocalComputerName() {
  CSLockGuard guard(this);
  return m_computerName;
}

// ---------------------------------------------------------------------------------------------------
// Service and instance identity

void TarvoClientSettings::SetServiceMode(bool installedAsService) {
  // Changes the stored flag only. m_serviceMode, which tells how this process itself runs, was
  // fixed by the constructor.
  CRegistryKey key(ConfigurationLocation());
  key.SetValue(std::wstring(installedAsService ? L"1" : L"0"), L"$ServiceMode");
}

bool TarvoClientSettings::IsServiceModeSet() { return ReadConfigurationValue(L"$ServiceMode") == L"1"; }

std::wstring TarvoClientSettings::MakeSystemServiceName(const std::wstring& brandServiceName) {
  return NameForm(brandServiceName);
}

std::wstring TarvoClientSettings::MakeInstanceName(const std::wstring& serviceName, const std::wstring& userName) {
  // "Backup Agent" and "Office User" give "backup_agent.office_user".
  return NameForm(serviceName + L"." + userName);
}

// The display form is the brand's text unchanged. The internal form is the registry's
// "ServiceName" when that is set and not empty, else the brand's text in lower case with
// underscores.
std::wstring TarvoClientSettings::GetSystemServiceName(bool displayForm) {
  if (displayForm) return BrandText(stringSystemServiceName);
  std::wstring name;
  if (Platform() && Platform()->ReadString(m_RegistryLocation, L"ServiceName", name) && !name.empty()) return name;
  return MakeSystemServiceName(BrandText(stringSystemServiceName));
}

std::wstring TarvoClientSettings::GetInstanceName(bool displayForm) {
  if (displayForm) return GetSystemServiceName(true) + L" (" + GetCurrentUserName() + L")";
  std::wstring name;
  // The same registry value overrides the system service name as well; when it is set, no user
  // name is added.
  if (Platform() && Platform()->ReadString(m_RegistryLocation, L"ServiceName", name) && !name.empty()) return name;
  return MakeInstanceName(GetSystemServiceName(false), GetCurrentUserName());
}

bool TarvoClientSettings::CanInstallService() {
  CSLockGuard guard(this);
  return m_canInstallService;
}

void TarvoClientSettings::DisallowServiceInstall() {
  CSLockGuard guard(this);
  m_canInstallService = false;
}

void TarvoClientSettings::SetRestartOnExit(bool restart) {
  CSLockGuard guard(this);
  m_restartOnExit = restart;
}

bool TarvoClientSettings::IsRestartOnExit() {
  CSLockGuard guard(this);
  return m_restartOnExit;
}

void TarvoClientSettings::ClearOwnServiceFlag() {
  CSLockGuard guard(this);
  m_ownService = false;
}

bool TarvoClientSettings::HasOwnService() {
  CSLockGuard guard(this);
  return m_ownService;
}

// ---------------------------------------------------------------------------------------------------
// Deployment and ports

std::wstring TarvoClientSettings::GetDeploymentString() {
  std::wstring value;
  // No platform support, no stored value and "live" all answer empty, so callers need a single
  // test for the standard deployment. "vip" is returned as it is.
  if (!Platform() || !Platform()->ReadString(m_RegistryLocation, L"InstallType", value)) return std::wstring();
  return value == L"live" ? std::wstring() : value;
}

void TarvoClientSettings::SetDeploymentString(const std::wstring& value) {
  if (!Platform()) return;
  // Empty, "live" and "vip" are all stored as "live", which GetDeploymentString reads back as
  // empty; a name such as "beta" is stored unchanged.
  bool own = !value.empty() && value != L"live" && value != L"vip";
  Platform()->WriteString(m_RegistryLocation, L"InstallType", own ? value : std::wstring(L"live"));
}

std::wstring TarvoClientSettings::GetFolderSuffix() {
  std::wstring deployment = GetDeploymentString();
  // "vip" shares the plain projects folder name here, although it still has its own part in
  // registry keys, configuration folder and host prefix.
  if (deployment.empty() || deployment == L"vip") return std::wstring();
  return L" (" + deployment + L")";
}

// Each part brings its own dot, so a domain can follow directly: machine "box" and deployment
// "beta" give "box.beta.", and with neither the prefix is empty.
std::wstring TarvoClientSettings::GetHostPrefix() {
  std::wstring prefix;
  std::wstring machine = BrandText(stringMachineName);
  if (!machine.empty()) prefix = machine + L".";
  std::wstring deployment = GetDeploymentString();
  if (!deployment.empty()) prefix += deployment + L".";
  return prefix;
}

std::wstring TarvoClientSettings::GetWebHostPrefix() {
  std::wstring prefix = GetHostPrefix();
  return prefix.empty() ? std::wstring(L"www.") : prefix;
}

bool TarvoClientSettings::GetAltPort(int& port) {
  int32_t value = 0;
  // On failure port is left untouched, so a caller may put its default there beforehand.
  if (!Platform() || !Platform()->ReadNumber(m_RegistryLocation, L"AltPort", value)) return false;
  port = value;
  return true;
}

bool TarvoClientSettings::GetTrialPushPacing(int& passMilliseconds, int& requestDelaySeconds) {
  // -1 marks a value that is not set, since 0 is a valid setting. True means at least one is set:
  // with a pass time of 200 and no delay the answers are 200 and -1, so callers test each one.
  passMilliseconds = requestDelaySeconds = -1;
  if (!Platform()) return false;
  int32_t value = 0;
  if (Platform()->ReadNumber(m_RegistryLocation, L"TrialPushPassMs", value)) passMilliseconds = value;
  if (Platform()->ReadNumber(m_RegistryLocation, L"TrialPushDelay", value)) requestDelaySeconds = value;
  return passMilliseconds >= 0 || requestDelaySeconds >= 0;
}

int TarvoClientSettings::GetTrialSeconds(const wchar_t* name) {
  int32_t value = 0;
  if (!Platform() || !Platform()->ReadNumber(m_RegistryLocation, name, value)) return 0;
  // Zero and negative numbers both answer 0, the same as an absent value.
  return value > 0 ? value : 0;
}

int TarvoClientSettings::GetTrialDeleteQuietSeconds() { return GetTrialSeconds(L"TrialDeleteQuietSeconds"); }

int TarvoClientSettings::GetTrialRoomWaitSeconds() { return GetTrialSeconds(L"TrialRoomWaitSeconds"); }

int TarvoClientSettings::GetTrialRecoveryWaitSeconds() { return GetTrialSeconds(L"TrialRecoveryWaitSeconds"); }

// Ports 21 and 80 are in the list although their well-known protocols, FTP and HTTP, start without
// TLS.
bool IsTlsPort(int port) { return port == 21 || port == 80 || port == 443 || port == 4833; }

// ---------------------------------------------------------------------------------------------------
// Versions and registry switches

std::wstring TarvoClientSettings::GetProtocolVersion() {
  std::wstring value;
  // A stored value goes before the built-in one, and is returned even when it is empty.
  return ReadAgentString(L"ProtocolVersion", value) ? value : std::wstring(L"418");
}

std::wstring TarvoClientSettings::GetLocalVersion() {
  std::wstring value;
  return ReadAgentString(L"LocalVersion", value) ? value : _S2W(kProgramVersionText);
}

std::wstring TarvoClientSettings::GetProductCode() { return ReadAgentValue(L"ProductCode"); }

void TarvoClientSettings::SetVersionInstalled() {
  // Leaves a mark with the running version. IsNewVersionInstalled compares it at a later start,
  // and ClearVersionInstalled takes it away.
  if (Platform()) Platform()->WriteString(m_RegistryLocation, L"VersionInstalled", GetLocalVersion());
}

bool TarvoClientSettings::IsNewVersionInstalled() {
  std::wstring installed;
  // Without a mark nothing counts as new, which covers a first start and a cleared mark.
  if (!Platform() || !Platform()->ReadString(m_RegistryLocation, L"VersionInstalled", installed)) return false;
  // Tests for difference, not order: mark "2.1" is new against both "2.2" and "2.0".
  return installed != GetLocalVersion();
}

void TarvoClientSettings::ClearVersionInstalled() {
  if (Platform()) Platform()->DeleteValue(m_RegistryLocation, L"VersionInstalled");
}

void TarvoClientSettings::SetAutoProxyTestVersion() {
  CRegistryKey key(m_RegistryLocation);
  key.SetValue(GetLocalVersion(), L"AutoProxyTestVer");
  Sleep(100);
}

void TarvoClientSettings::ClearAutoProxyTestVersion() {
  CRegistryKey key(m_RegistryLocation);
  key.EraseValue(L"AutoProxyTestVer");
}

bool TarvoClientSettings::IsAutoProxyTestCurrent() {
  std::wstring value;
  // The mark holds only for the version that wrote it, so an update makes it stale without anyone
  // clearing it.
  return ReadAgentString(L"AutoProxyTestVer", value) && value == GetLocalVersion();
}

// MSXML is the default; only a stored "1" turns it off. SetAlternateXmlReader writes that to the
// registry, so the choice outlasts the process.
bool TarvoClientSettings::UseMsxmlReader() { return ReadAgentValue(L"AlternateXmlReader") != L"1"; }

void TarvoClientSettings::SetAlternateXmlReader() {
  CRegistryKey key(m_RegistryLocation);
  key.SetValue(std::wstring(L"1"), L"AlternateXmlReader");
}

bool TarvoClientSettings::IsMessageDebug() { return ReadAgentValue(L"MessageDebug") == L"1"; }

bool TarvoClientSettings::IsSkipUpdate() {
  CRegistryKey key(m_RegistryLocation);
  int value = 0;
  return key.GetValue(value, L"Skip Update") && value != 0;
}

bool TarvoClientSettings::IsAgentDisabled() {
  std::wstring value;
  return Platform() && Platform()->ReadString(m_RegistryLocation, L"Agent Disabled", value) && value == L"true";
}

// Enabling deletes the value instead of writing "false". The service settings are touched on
// disabling only.
void TarvoClientSettings::SetAgentDisabled(bool disabled) {
  if (disabled) {
    if (Platform()) Platform()->WriteString(m_RegistryLocation, L"Agent Disabled", L"true");
    if (CClientConfiguration* service = g_ServiceSettings()) service->SetDefaultCheck(true);
  } else if (Platform()) {
    Platform()->DeleteValue(m_RegistryLocation, L"Agent Disabled");
  }
}

bool TarvoClientSettings::IsDebug() {
  int32_t value = 0;
  // Any positive number turns debugging on, while IsDeveloperDebug asks for one exact number.
  // SetDebug(0) ends both.
  return Platform() && Platform()->ReadNumber(m_RegistryLocation, L"debug", value) && value > 0;
}

bool TarvoClientSettings::IsDeveloperDebug() {
  int32_t value = 0;
  return Platform() && Platform()->ReadNumber(m_RegistryLocation, L"debug", value) && value == DeveloperModeCode();
}

void TarvoClientSettings::SetDebug(int value) {
  if (Platform()) Platform()->WriteNumber(m_RegistryLocation, L"debug", value);
}

void TarvoClientSettings::ClearDebug() { SetDebug(0); }

int TarvoClientSettings::GetRegistryLogLevel() {
  std::wstring value;
  // 5 is the level when nothing is stored. The level is kept as text, and _wtoi reads text that
  // does not begin with a number as 0.
  if (!Platform() || !Platform()->ReadString(m_RegistryLocation, L"loglevel", value)) return 5;
  return _wtoi(value.c_str());
}

// ---------------------------------------------------------------------------------------------------
// Account, connection and user-interface state

std::wstring TarvoClientSettings::ClientID() {
  CSLockGuard guard(this);
  return m_clientId;
}

void TarvoClientSettings::SetClientID(const std::wstring& id) {
  CSLockGuard guard(this);
  m_clientId = id;
}

std::wstring TarvoClientSettings::GetAuthorizationKey() {
  CSLockGuard guard(this);
  return m_authorizationKey;
}

// The hosts are worked out before the lock is taken: the address rules read locked members themselves.
bool TarvoClientSettings::LoadCredentials(CClientConfiguration& configuration, const std::wstring& fallbackHost,
                                          const std::wstring& userName, bool /*plainStorageRequest*/) {
  // The fallback host serves only when the settings give none. The host matters because the
  // credential store is opened by host and user name.
  std::wstring host = GetServerHost(*this);
  if (host.empty()) host = fallbackHost;
  bool haveKey = false;
  {
    // The key and the client ID are replaced under one lock, so no reader gets the new key with
    // the previous ID.
    CSLockGuard guard(this);
    CCredentialStore store(m_RegistryLocation, host, userName);
    m_authorizationKey = store.GetAuthorization();
    m_clientId = store.GetClientId();
    haveKey = !m_authorizationKey.empty();
    LogClient(L"!!!").Info(L"Client ID = " + m_clientId);
  }
  // With a stored key the password is no longer needed for a login. It is cleared after the lock
  // is released, because the configuration takes its own lock.
  if (haveKey) configuration.ClearPassword();
  // Also true when no key was found; GetAuthorizationKey is then empty.
  return true;
}

bool TarvoClientSettings::SetAuthorizationKey(const std::wstring& userName, const std::wstring& key) {
  Check(key.length() > 0, "key.length() > 0", __LINE__, "TarvoClientSettings");
  if (key.empty()) return false;
  {
    // The key in memory changes before it is stored, so this session uses it even if storing
    // fails. False after this point means only that the next start will not find the key.
    CSLockGuard guard(this);
    m_authorizationKey = key;
  }
  CCredentialStore store(m_RegistryLocation, GetServerHost(*this), userName);
  return KeyStored(store.SetAuthorization(key));
}

bool TarvoClientSettings::SetClientIdAndAuthorizationKey(const std::wstring& userName, const std::wstring& clientId,
                                                         const std::wstring& key) {
  Check(key.length() > 0, "key.length() > 0", __LINE__, "TarvoClientSettings");
  if (key.empty()) return false;
  {
    // ID and key belong together, so they change under one lock here and go to the store in one
    // call.
    CSLockGuard guard(this);
    m_clientId = clientId;
    m_authorizationKey = key;
  }
  CCredentialStore store(m_RegistryLocation, GetServerHost(*this), userName);
  return KeyStored(store.SetClientIdAndAuthorization(clientId, key));
}

// The password is what the next start logs in with when no key is stored: it goes only once the key is.
bool TarvoClientSettings::KeyStored(bool stored) {
  if (!stored) {
    LogClient(L"tcs").Error(L"The authorization key could not be stored; the password is kept for the next login");
    return false;
  }
  if (CClientConfiguration* configuration = g_Settings()) configuration->ClearPassword();
  LogClient(L"tcs").Info(L"Writing auth key");
  return true;
}

void TarvoClientSettings::SaveClientId(const std::wstring& userName) {
  // Takes a copy through ClientID, so that the lock is free again when the host is worked out.
  const std::wstring clientId = ClientID();
  CCredentialStore(m_RegistryLocation, GetServerHost(*this), userName).SetClientId(clientId);
}

void TarvoClientSettings::WipeAuthorizationKey(CClientConfiguration& configuration) {
  const std::wstring host = GetConnectHost(*this, configuration);
  // The key is written under the server host: with a client pool configured the connect host differs,
  // and wiping only there would leave the key to be loaded again at the next start.
  const std::wstring serverHost = GetServerHost(*this);
  const std::wstring userName = configuration.GetUsername();
  // Hosts and user name are read beforehand, as those calls take locks of their own.
  // LoadCredentials reads the store under this same lock, so a load running at the same time
  // cannot bring back the key between the two steps.
  CSLockGuard guard(this);
  m_authorizationKey.clear();
  CCredentialStore(m_RegistryLocation, host, userName).DeleteAuthorization();
  if (serverHost != host) CCredentialStore(m_RegistryLocation, serverHost, userName).DeleteAuthorization();
  LogClient(L"tcs").Info(L"Wiping Authorization Key!");
}

void TarvoClientSettings::SetServerTimeout(const std::wstring& text) {
  CSLockGuard guard(this);
  m_serverTimeout = text;
}

std::wstring TarvoClientSettings::GetServerTimeoutText() {
  CSLockGuard guard(this);
  return m_serverTimeout;
}

int TarvoClientSettings::GetServerTimeout() {
  CSLockGuard guard(this);
  // Text that is empty or does not begin with a number gives 0.
  return _wtoi(m_serverTimeout.c_str());
}

void TarvoClientSettings::SetUserName(const std::wstring& name) {
  {
    CSLockGuard guard(this);
    m_userName = name;
  }
  // Called after the lock is released, because a scoreboard tells its subscribers under further
  // locks. The same order is kept for the logon time and the server error.
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetLoginUserName(name);
}

std::wstring TarvoClientSettings::GetUserName() {
  CSLockGuard guard(this);
  return m_userName;
}

void TarvoClientSettings::SetLogonTime(int64_t time) {
  {
    CSLockGuard guard(this);
    m_logonTime = time;
  }
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetLogonTime(time);
}

void TarvoClientSettings::SetServerError(const std::wstring& text) {
  {
    CSLockGuard guard(this);
    m_serverError = text;
  }
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetServerError(text);
}

void TarvoClientSettings::SetConnectionPort(int port) {
  CSLockGuard guard(this);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetConnectionPort(port);
}

void TarvoClientSettings::SetUsingProxy(bool usingProxy) {
  CSLockGuard guard(this);
  m_usingProxy = usingProxy;
}

bool TarvoClientSettings::IsUsingProxy() {
  CSLockGuard guard(this);
  return m_usingProxy;
}

void TarvoClientSettings::SetLanguage(const std::wstring& language) {
  // ResetStringTable gets here while it holds the string table's lock. With a separate lock the
  // language does not wait for a thread that holds the settings' lock.
  CSLockGuard guard(m_languageLock);
  m_language = language;
}

std::wstring TarvoClientSettings::GetLanguage() {
  CSLockGuard guard(m_languageLock);
  return m_language;
}

void TarvoClientSettings::SetAnnouncement(const std::wstring& text) {
  CSLockGuard guard(this);
  m_announcement = text;
}

bool TarvoClientSettings::TakeAnnouncement(std::wstring& text) {
  // Testing and clearing happen under one lock, so of two callers just one gets the announcement.
  // On false, text stays untouched.
  CSLockGuard guard(this);
  if (m_announcement.empty()) return false;
  text = m_announcement;
  m_announcement.clear();
  return true;
}

void TarvoClientSettings::SetBootStart(bool bootStart) {
  CSLockGuard guard(this);
  m_bootStart = bootStart;
}

bool TarvoClientSettings::IsBootStart() {
  CSLockGuard guard(this);
  return m_bootStart;
}

void TarvoClientSettings::RaiseRuntimeMissing() {
  CSLockGuard guard(this);
  m_runtimeMissing = true;
}

bool TarvoClientSettings::TakeRuntimeMissing() {
  CSLockGuard guard(this);
  // Reading resets the flag, so each raise is reported once; several raises before a read count as
  // one.
  bool raised = m_runtimeMissing;
  m_runtimeMissing = false;
  return raised;
}

bool TarvoClientSettings::SetSetupActive(bool active) {
  CSLockGuard guard(this);
  // The previous state is returned so that a caller can see whether setup was already active, or
  // put the state back later.
  bool previous = m_setupActive;
  m_setupActive = active;
  return previous;
}

bool TarvoClientSettings::IsSetupActive() {
  CSLockGuard guard(this);
  return m_setupActive;
}

std::wstring TarvoClientSettings::GetCrashReportUserName() {
  // Read straight from the registry, so it works before any configuration object is loaded. Both
  // values must be present; otherwise a fixed text is used.
  std::wstring user = ReadConfigurationValue(L"username");
  std::wstring email = ReadConfigurationValue(L"email");
  if (!user.empty() && !email.empty()) return user + L"_" + email;
  return L"uknownUser";
}

// ---------------------------------------------------------------------------------------------------
// Chain command

void TarvoClientSettings::SetChainCommand(bool elevated, const std::wstring& program, const std::wstring& arguments) {
  // The three parts are stored together, so a reader cannot get a program with another command's
  // arguments. A later call replaces the command, and an empty program withdraws it.
  CSLockGuard guard(this);
  m_chainElevated = elevated;
  m_chainProgram = program;
  m_chainArguments = arguments;
  // The command is already set at this point; below log level 3 only the log lines are left out.
  if (!LogLevelEnabled(3)) return;
  LogClient log(L"TCS");
  log.Info(L"==================");
  log.Info(L"SET CHAIN COMMAND:");
  log.Info(L"==================");
  log.Info(std::wstring(L"> elevated: ") + (elevated ? L"true" : L"false"));
  log.Info(L"> program:  " + program);
  log.Info(L"> command:  " + arguments);
  log.Info(L"==================");
}

bool TarvoClientSettings::GetChainCommand(bool& elevated, std::wstring& program, std::wstring& arguments) {
  CSLockGuard guard(this);
  // An empty program stands for no command, and the outputs stay untouched. Reading does not use
  // the command up.
  if (m_chainProgram.empty()) return false;
  elevated = m_chainElevated;
  program = m_chainProgram;
  arguments = m_chainArguments;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Free functions

std::wstring GetAgentRegistryPath() { return L"Software\\" + BrandText(stringRegistryPath); }

std::wstring GetBrandDefaultPath() { return BrandText(stringDefaultPath); }

namespace {
// The program path the tests give the agent (empty: the real one), so that the files beside the program
// lie in their sandbox.
std::wstring& ModulePathForTests() {
  // A static inside the function is made at first use, so the path can be set or read whatever the
  // order of static initialisation.
  static std::wstring path;
  return path;
}
}  // namespace

void SetModulePathForTests(const std::wstring& path) { ModulePathForTests() = path; }

std::wstring GetModulePath() {
  if (!ModulePathForTests().empty()) return ModulePathForTests();
  std::wstring path(1024, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // When the buffer is too small, the call fills it and returns its full size, terminator
  // included. A length of 60 is kept as 60, while 1024 becomes 1023 characters of a cut path.
  // Failure returns 0 and gives an empty path.
  path.resize(n < path.size() ? n : path.size() - 1);
  return path;
}

std::wstring GetModuleFolder() { return CSplitPath(GetModulePath()).GetDirectory(true); }

std::wstring GetModuleName() { return CSplitPath(GetModulePath()).GetFileName(true); }

std::wstring GetTempFolder() {
  WCHAR path[MAX_PATH + 1] = {0};
  DWORD n = GetTempPathW(MAX_PATH, path);
  // A result above MAX_PATH is the size that would have been needed, not a length, and the buffer
  // then holds no usable path. On success n leaves out the terminator.
  return n > 0 && n <= MAX_PATH ? std::wstring(path, n) : std::wstring();
}

std::wstring GetCurrentUserName() {
  std::wstring name(1024, L'\0');
  DWORD size = 1024;
  if (!GetUserNameW(name.data(), &size)) return std::wstring();
  // The returned size includes the terminator, so the length is measured from the text itself.
  name.resize(std::wcslen(name.c_str()));
  return name;
}

std::wstring GetUserProfileFolder() { return ShellFolder(kFolderProfile); }

std::wstring GetProfilesRoot() {
  // The trailing backslash has to go first, or the cut would only remove it: "C:\Users\me\" gives
  // "C:\Users". A profile without any backslash gives an empty root.
  std::wstring profile = WithoutTrailingBackslash(GetUserProfileFolder());
  size_t slash = profile.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : profile.substr(0, slash);
}

std::wstring GetLegacyProjectsName() {
  CBrandLoader* brand = Brand();
  // Fixed English words, independent of the language in use, because GetDefaultProjectsFolder
  // looks for an existing folder of this name.
  return L"My " + (brand ? brand->GetShortProductName(false) : std::wstring()) + L" Projects";
}

bool RunProgram(bool elevated, const std::wstring& program, const std::wstring& arguments) {
  // Elevation by prompt came with Windows version 6.0; where the check fails, the program is
  // opened in the ordinary way.
  if (elevated && CheckOSVersion(6, 0, false)) {
    StartElevated(program, arguments, nullptr);
  } else {
    ShellExecuteW(nullptr, L"open", program.c_str(), arguments.c_str(), nullptr, SW_SHOW);
  }
  // Says nothing about whether the program started, as neither result is looked at.
  return true;
}

// Starts this same program a second time, without elevation, with "-crash" as its argument.
void StartCrashUploader() { RunProgram(false, GetModulePath(), L"-crash"); }
