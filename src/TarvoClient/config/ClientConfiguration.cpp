// The agent configuration: defaults, computed defaults, autostart entries, bandwidth rules and the
// protected values.
#include "config/ClientConfiguration.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>

#include "Core/Base64.h"
#include "Core/Check.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/LongPath.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/ConfigurationKeys.h"
#include "config/DesktopIntegrationServices.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "win_dpapi.h"
#include "win_module.h"
#include "win_shelllink.h"
#include "win_crt.h"
#include "win_sysinfo.h"
#include "windows.h"

namespace {

// The text of a product of setting values, worked out in 64 bits and held to the 32-bit range the
// settings read back, as their own numbers are: large values give the largest one, never a wrapped one.
std::wstring ClampedText(int64_t value) {
  return IntToWString(static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
}

// Both pointers are borrowed: the setters only store them, so whoever made a configuration must
// clear its slot before destroying it. They are atomic because any thread may ask for the current
// one.
std::atomic<CClientConfiguration*> s_serviceSettings{nullptr};
std::atomic<CClientConfiguration*> s_clientSettings{nullptr};

constexpr int kRunRoot = 2;  // HKEY_CURRENT_USER
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Publishes the configuration on the global queue's worker.
class ScoreboardRequest : public IRequest {
 public:
  explicit ScoreboardRequest(CClientConfiguration* configuration) : m_configuration(configuration) {}
  void Execute(HANDLE) override { m_configuration->Commit(); }
  const char* GetName() override { return "ConfigSendRequest"; }

 private:
  // Not owned: the configuration must still exist when the queue's worker gets round to Execute.
  CClientConfiguration* m_configuration;
};

// Null both before a brand loader is made and when the brand has no such string; callers treat the
// two cases alike.
const wchar_t* BrandTextOrNull(int id) { return Brand() ? Brand()->GetString(id) : nullptr; }

bool BrandHasFeature(int feature) { return Brand() && Brand()->HasFeature(feature); }

// The length is held to the buffer size, so a longer path comes back cut at 1024 characters, and a
// failed call (length 0) gives the empty text.
std::wstring ExecutablePath() {
  WCHAR path[1024] = {0};
  DWORD length = GetModuleFileNameW(nullptr, path, 1024);
  return std::wstring(path, std::min<DWORD>(length, 1024));
}

std::wstring ShellFolderPath(int folder) {
  WCHAR path[520] = {0};
  if (SHGetFolderPathW(nullptr, folder, nullptr, 0, path) != S_OK) return std::wstring();
  return path;
}

}  // namespace

CClientConfiguration* g_ServiceSettings() { return s_serviceSettings.load(); }
CClientConfiguration* g_ClientSettings() { return s_clientSettings.load(); }
// The service's configuration wins when both are set. The result is null until one of the setters
// has run.
CClientConfiguration* g_Settings() {
  CClientConfiguration* service = s_serviceSettings.load();
  return service ? service : s_clientSettings.load();
}
bool g_IsClient() { return s_clientSettings.load() != nullptr; }
bool g_IsService() { return s_serviceSettings.load() != nullptr; }
void SetServiceSettings(CClientConfiguration* configuration) { s_serviceSettings = configuration; }
void SetClientSettings(CClientConfiguration* configuration) { s_clientSettings = configuration; }

CClientConfiguration::CClientConfiguration() {
  for (size_t i = 0; i < _defaultPropsCount; ++i) {
    // A name listed twice in the table would silently replace the earlier default, so the check
    // demands that each is new.
    Check(m_DefaultValues.find(_defaultProps[i].pName) == m_DefaultValues.end(),
          "m_DefaultValues.find( _defaultProps[i].pName ) == m_DefaultValues.end()", 142, "ClientConfiguration");
    m_DefaultValues[_defaultProps[i].pName] = _defaultProps[i].value;
  }
}

CClientConfiguration::~CClientConfiguration() = default;

void CClientConfiguration::SignalChange() { m_changeEvent.Set(); }

bool CClientConfiguration::IsDeveloperMode() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings && settings->IsDeveloperDebug();
}

// The values are bound from the registry first, so the forced autostart value below lands on top
// of whatever was stored. The second parameter is not used.
bool CClientConfiguration::Bind(const std::wstring& olderFilePath, bool) {
  bool result = RegistryBind(L"configuration", olderFilePath);
  AddWatchItem(L"projects_folderpath");
  if (IsJomBrand()) SetBool(L"autostart", false);
  return result;
}

// Runs the base binding first, then stores the user's shell folders under their keys. They are
// looked up again at each call, so a moved folder is picked up; one that cannot be found is stored
// as the empty text.
void CClientConfiguration::ClientBind() {
  Settings::ClientBind();
  SetValue(L"print_enable", L"true", true);
  const std::pair<const wchar_t*, int> folders[] = {{L"folder_pictures", 0x0027}, {L"folder_documents", 0x0005},
                                                    {L"folder_desktop", 0x0010}, {L"folder_movies", 0x000E},
                                                    {L"folder_music", 0x000D}};
  for (const auto& [key, folder] : folders) SetValue(key, ShellFolderPath(folder), false);
}

const wchar_t* CClientConfiguration::GetBrandString(int id) { return BrandTextOrNull(id); }

// Works out a default in order of precedence: values computed from the machine, the client
// settings or the brand come first, and the static table answers only for keys no branch has
// taken. A key known to neither gives the empty text. Some branches read other settings through
// GetString or GetInt, so a new branch must not depend on its own key.
std::wstring CClientConfiguration::GetDefault(const std::wstring& key) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (key == L"client_id") return settings ? settings->ClientID() : std::wstring();
  if (key == L"max_logging_sz") return L"5";
  if (key == L"project_drop_folder") {
    const wchar_t* text = GetBrandString(stringDropFolder);
    return text ? text : L"";
  }
  if (key == L"loglevel") return IntToWString(settings ? settings->GetRegistryLogLevel() : 5);
  if (key == L"projects_folderpath") return settings ? settings->GetDefaultProjectsFolder() : std::wstring();
  if (key == L"desktop_name") {
    WCHAR name[261] = {0};
    DWORD size = 261;
    return GetComputerNameW(name, &size) ? std::wstring(name) : std::wstring();
  }
  if (key == L"ip_host_address") return settings ? GetConnectHost(*settings, *this) : std::wstring();
  if (key == L"FolderPath") return GetBrandDefaultPath();
  if (key == L"default_restore_folder") return settings ? settings->GetDefaultRestoreFolder() : std::wstring();
  const wchar_t* ratio = GetBrandString(stringDefaultBandwidthRatio);
  // A brand without a ratio makes the account's own speeds the default limits.
  if (!ratio) {
    if (key == L"bw_kbytes_up") return GetString(L"acct_up_bandwidth");
    if (key == L"bw_kbytes_down") return GetString(L"acct_down_bandwidth");
  } else {
    int r = _wtoi(ratio);
    // The ratio is a percentage of the upload speed alone: "75" with an account speed of 1000
    // gives 750 up, while the download default stays at the full account speed. A ratio outside 1
    // to 100, or text that is no number (read as 0), is ignored and the table answers.
    if (r >= 1 && r <= 100) {
      if (key == L"bw_enable_limit") return L"true";
      if (key == L"bw_kbytes_up") return ClampedText(static_cast<int64_t>(GetInt(L"acct_up_bandwidth")) * r / 100);
      if (key == L"bw_kbytes_down") return IntToWString(GetInt(L"acct_down_bandwidth"));
    }
  }
  if (const wchar_t* start = GetBrandString(stringDefaultBandwidthStart)) {
    // The brand gives whole hours and the setting holds seconds since midnight: "9" becomes 32400.
    if (key == L"bw_timed_start") return ClampedText(static_cast<int64_t>(_wtoi(start)) * 3600);
    const wchar_t* end = GetBrandString(stringDefaultBandwidthEnd);
    // One second less than the full hour, so the end hour itself is outside the window: "17"
    // becomes 61199, which is 16:59:59.
    if (key == L"bw_timed_end" && end) return ClampedText(static_cast<int64_t>(_wtoi(end)) * 3600 - 1);
    if (key == L"bw_enable_timed") return L"true";
  }
  auto found = m_DefaultValues.find(key);
  return found != m_DefaultValues.end() ? found->second : std::wstring();
}

void CClientConfiguration::CollectDefaultKeys(std::set<std::wstring>& keys) { keys.insert(L"projects_folderpath"); }

// The commit is queued instead of made here, so the caller does not wait for it. The lock covers
// the test of the scoreboard pointer; without a scoreboard there is nothing to publish to and no
// request is made.
void CClientConfiguration::NotifyPostUpdate() {
  CSMultiLockGuard guard(this);
  if (m_pScoreboard) PostGlobalRequest(new ScoreboardRequest(this));
}

void CClientConfiguration::UpgradeDefaults(int) {
  SetValue(L"filters", L"*.tmp;*.ithm;~*.*", true);
  SetValue(L"FileVersion", L"6", false);
}

// Adds only missing keys; a key already in the map keeps its value, even an empty one. The table
// supplies the names but GetDefault the values, so a computed default goes in ahead of the table's
// text.
void CClientConfiguration::MergeDefaults(std::map<std::wstring, std::wstring>& values) {
  for (const auto& entry : m_DefaultValues)
    if (!values.count(entry.first)) values[entry.first] = GetDefault(entry.first);
}

// Marks a value with a trailing "*" when it equals the table's default: a default of "5" that
// still reads "5" is listed as "5*". The comparison is with the table's text, not with a computed
// default.
void CClientConfiguration::ListDefaultKeys(std::map<std::wstring, std::wstring>& keys) {
  for (size_t i = 0; i < _defaultPropsCount; ++i) {
    std::wstring value = Settings::GetString(_defaultProps[i].pName);
    if (value == _defaultProps[i].value) value += L"*";
    keys[_defaultProps[i].pName] = value;
  }
}

void CClientConfiguration::ResetDontShowFlags() {
  std::map<std::wstring, std::wstring> values;
  GetAll(values);
  // The prefix is ten characters long, which is the count compared. The loop walks a copy of the
  // settings, so writing to them inside it cannot upset the iteration; one commit then covers all
  // the changes.
  for (const auto& entry : values)
    if (entry.first.compare(0, 10, L"dont_show_") == 0) SetBool(entry.first, false);
  Commit();
}

// ---- start with the system

void CClientConfiguration::ApplyAutostart() {
  if (BrandHasFeature(featurePortableConfiguration)) return;
  // The Run value is the preferred entry and the shortcut the fallback. The shortcut is removed
  // first, so that one left from an earlier fallback does not start the program a second time
  // beside the Run value.
  if (GetAutostart()) {
    RemoveStartupShortcut();
    if (!WriteRunValue()) CreateStartupShortcut();
  } else {
    RemoveRunValue();
    RemoveStartupShortcut();
  }
}

bool CClientConfiguration::WriteRunValue() {
  // True here means "nothing to do": ApplyAutostart takes false as a failed write and would create
  // the shortcut instead.
  if (BrandHasFeature(featurePortableConfiguration) || !g_IsClient()) return true;
  // The quotes keep a path with blanks together as one program name in the command line.
  std::wstring data = L"\"" + ExecutablePath() + L"\" -boot ";
  const wchar_t* name = BrandTextOrNull(stringRunKey);
  CRegistryKey key(kRunRoot, kRunKey, false);
  return key.SetValue(data, name ? name : L"");
}

void CClientConfiguration::RemoveRunValue() {
  if (BrandHasFeature(featurePortableConfiguration) || !g_IsClient()) return;
  const wchar_t* name = BrandTextOrNull(stringRunKey);
  CRegistryKey key(kRunRoot, kRunKey, false);
  key.EraseValue(name ? name : L"");
}

// The empty text means there is no place for a shortcut, and both callers then do nothing. The
// file name uses the brand's own short name, not the shown one with its fallback, so that creating
// and removing agree on the same file.
std::wstring CClientConfiguration::GetStartupShortcutPath() {
  // The user's autostart folder is "autostart" in the configuration folder of the desktop session.
  std::wstring folder = ShellFolderPath(0x001A);
  if (folder.empty() || !Brand()) return std::wstring();
  return folder + L"\\autostart\\" + Brand()->GetShortProductName(true) + L".desktop";
}

void CClientConfiguration::CreateStartupShortcut() {
  if (BrandHasFeature(featurePortableConfiguration)) return;
  std::wstring path = GetStartupShortcutPath();
  if (path.empty()) return;
  // Makes only the last folder of the path. The result is not looked at, since the folder usually
  // exists already; if it is really missing, the save below fails.
  CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
  // A shell link: the desktop starts its entry's program ("-boot") at login. One that cannot be made is
  // left out.
  IShellLinkW* link = nullptr;
  if (FAILED(CreateShellLink(&link))) return;
  const std::wstring program = ExecutablePath();
  link->SetPath(program.c_str());
  link->SetArguments(L"-boot");
  link->SetDescription(ShownProductName(true).c_str());
  link->SetIconLocation(program.c_str(), 0);
  // The program starts minimised and does not take the focus at login.
  link->SetShowCmd(SW_SHOWMINNOACTIVE);
  link->Resolve(nullptr, SLR_NO_UI | SLR_UPDATE);
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(link->QueryPersistFile(&persist))) {
    persist->Save(path.c_str(), TRUE);
    // Each interface obtained here holds a reference of its own, so the file interface is released
    // as well as the link.
    persist->Release();
  }
  link->Release();
}

void CClientConfiguration::RemoveStartupShortcut() {
  if (BrandHasFeature(featurePortableConfiguration)) return;
  std::wstring path = GetStartupShortcutPath();
  if (!path.empty()) DeleteFileLong(path);
}

// For this brand autostart is off whatever is stored; SetAutostart keeps to the same rule by
// storing false.
bool CClientConfiguration::GetAutostart() { return IsJomBrand() ? false : GetBool(L"autostart"); }

void CClientConfiguration::SetAutostart(bool v) { SetBool(L"autostart", IsJomBrand() ? false : v); }

// ---- accessors with rules

void CClientConfiguration::SetCluster(const std::wstring& domain, const std::wstring& clientPool) {
  // The domain is written last here and removed first in ClearCluster, so a new domain does not
  // appear before its pool has been set.
  SetValue(L"cluster_clientpool", clientPool, false);
  SetValue(L"cluster_domain", domain, false);
}

bool CClientConfiguration::GetClusterDomain(std::wstring& domain) {
  domain = GetString(L"cluster_domain");
  return !domain.empty();
}

bool CClientConfiguration::GetClusterClientPool(std::wstring& clientPool) {
  clientPool = GetString(L"cluster_clientpool");
  return !clientPool.empty();
}

void CClientConfiguration::ClearCluster() {
  RemoveValue(L"cluster_domain");
  RemoveValue(L"cluster_clientpool");
}

// Speeds below 10 are replaced, but differently: upload rises to the minimum of 10, download to
// 1000. A stored 3 and 3 therefore read as 10 and 1000. GetBandwidthLimits relies on both results
// being at least 10.
void CClientConfiguration::GetAccountBandwidth(int& up, int& down) {
  up = GetInt(L"acct_up_bandwidth");
  down = GetInt(L"acct_down_bandwidth");
  if (up < 10) up = 10;
  if (down < 10) down = 1000;
}

void CClientConfiguration::SetAccountBandwidth(int up, int down) {
  if (up < 10) up = 10;
  if (down < 10) down = 1000;
  SetInt(L"acct_up_bandwidth", up);
  SetInt(L"acct_down_bandwidth", down);
}

namespace {
// A grant's speed of "0" (or no number at all) gives no speed: stored as such it would read as the
// lowest upload speed and hold the first backups at 10 KB/s until the user moved the slider.
bool IsGivenSpeed(const std::wstring& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }) &&
         text.find_first_not_of(L'0') != std::wstring::npos;
}
}  // namespace

void CClientConfiguration::SetAccountBandwidthText(const std::wstring& up, const std::wstring& down) {
  // The two speeds stand or fall together: "512" with "0" stores 1000 for both, not 512 and 1000.
  // Signs, blanks and decimal points also make a text count as not given.
  if (IsGivenSpeed(up) && IsGivenSpeed(down)) {
    SetValue(L"acct_up_bandwidth", up, false);
    SetValue(L"acct_down_bandwidth", down, false);
  } else {
    SetValue(L"acct_up_bandwidth", L"1000", false);
    SetValue(L"acct_down_bandwidth", L"1000", false);
  }
}

void CClientConfiguration::GetBandwidthLimits(int& up, int& down) {
  int accountUp = 0, accountDown = 0;
  GetAccountBandwidth(accountUp, accountDown);
  // The lower of the account's speed and the user's limit applies. The account's speeds are
  // already at least 10, so only a user limit below 10, such as 0, leads to the replacement by
  // 1000 below.
  up = std::min(accountUp, GetInt(L"bw_kbytes_up"));
  down = std::min(accountDown, GetInt(L"bw_kbytes_down"));
  if (up < 10) up = 1000;
  if (down < 10) down = 1000;
}

void CClientConfiguration::SetBandwidthLimits(int up, int down) {
  // Replaced before the comparison with the account, so the stored limit stays within the
  // account's speed: 5 becomes 1000, and with an account speed of 500 it is stored as 500.
  if (up < 10) up = 1000;
  if (down < 10) down = 1000;
  int accountUp = 0, accountDown = 0;
  GetAccountBandwidth(accountUp, accountDown);
  SetInt(L"bw_kbytes_up", std::min(accountUp, up));
  SetInt(L"bw_kbytes_down", std::min(accountDown, down));
}

// Both times are filled in even when the boost is off; the result tells only whether it is
// enabled, so callers must test it before using them.
bool CClientConfiguration::GetSpeedBoost(int64_t& start, int64_t& end) {
  start = static_cast<int32_t>(GetInt(L"speedboost_start"));
  end = static_cast<int32_t>(GetInt(L"speedboost_end"));
  return GetBool(L"speedboost_enable");
}

void CClientConfiguration::SetSpeedBoost(bool enable, int64_t start, int64_t end) {
  SetBool(L"speedboost_enable", enable);
  // The settings hold 32-bit numbers, so only the low 32 bits of each time are kept.
  SetInt(L"speedboost_start", static_cast<int32_t>(static_cast<uint32_t>(start & 0xFFFFFFFF)));
  SetInt(L"speedboost_end", static_cast<int32_t>(static_cast<uint32_t>(end & 0xFFFFFFFF)));
}

// A stored -1 means no override and leaves the caller's value untouched, so it can be preset with
// a default. Any other number counts as an override, 0 included.
bool CClientConfiguration::GetPingTimeOverride(int& value) {
  int stored = GetInt(L"ping_time_override");
  if (stored == -1) return false;
  value = stored;
  return true;
}

// The stored switch counts only in developer mode; otherwise chunking is on whatever the settings
// say.
bool CClientConfiguration::GetEnableChunking() { return IsDeveloperMode() ? GetBool(L"EnableChunking") : true; }

int CClientConfiguration::GetRescanInterval() {
  int minutes = GetInt(L"rescan_interval");
  // Zero and negative intervals become one minute, so a caller never gets an interval without a
  // wait.
  return minutes <= 0 ? 1 : minutes;
}

// ---- protected values

std::wstring CClientConfiguration::ProtectValue(const std::wstring& text) {
  // Empty text stays empty instead of becoming an encrypted blob, so an unset secret is still
  // recognisable as such; UnprotectValue maps it back the same way.
  if (text.empty()) return std::wstring();
  std::string utf8 = _W2S(text);
  DATA_BLOB in{static_cast<DWORD>(utf8.size()), reinterpret_cast<BYTE*>(utf8.data())};
  DATA_BLOB out{0, nullptr};
  // The machine flag asks for protection tied to the computer instead of to one user's account.
  // The other flag makes the call fail where it would otherwise have to prompt.
  if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE,
                        &out))
    return std::wstring();  // never store the secret in the clear
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The output buffer is allocated by the call and owned here, so it is freed once its bytes are
  // copied. The blob is binary and goes through Base64 to fit a text setting.
  LocalFree(out.pbData);
  return _S2W(Base64Encode(blob));
}

// False means the text is not in the protected form, and the output is then left unchanged;
// GetProtected takes that as the sign of an older value. Empty input is a success with empty text.
bool CClientConfiguration::UnprotectValue(const std::wstring& stored, std::wstring& text) {
  if (stored.empty()) {
    text.clear();
    return true;
  }
  std::string blob = Base64Decode(_W2S(stored));
  if (blob.empty()) return false;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out))
    return false;
  text = _S2W(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData));
  LocalFree(out.pbData);
  return true;
}

std::wstring CClientConfiguration::GetProtected(const std::wstring& key) {
  std::wstring stored = GetString(key);
  std::wstring text;
  // The protected form is tried first; only a value that does not decrypt is read as an older one.
  // Reading does not convert it: it takes the new form the next time SetProtected stores it.
  if (UnprotectValue(stored, text)) return text;
  // The older forms: Base64 of the UTF-8 text for the account secrets, plain text for the proxy's.
  return key == L"proxy_password" ? stored : Base64DecodeUtf8(stored);
}

// When protection fails, the key receives the empty text, which later reads as no secret.
void CClientConfiguration::SetProtected(const std::wstring& key, const std::wstring& text) {
  SetValue(key, ProtectValue(text), false);
}

bool CClientConfiguration::IsOfficePluginEnabled() {
  // The registration is looked up only when the setting is on.
  return GetBool(L"office_plugin_enabled") && QueryOfficePluginRegistered();
}
