// The shadow-copy service's install commands, the projects folder as Office's cloud storage, and the
// projects folder's icon and tooltip.
#include <algorithm>
#include <map>
#include <vector>

#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/TextFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "desktop/ShellManager.h"

namespace {

const wchar_t kCloudStorageKey[] = L"Software\\Microsoft\\Office\\Common\\Cloud Storage";
const wchar_t kServicesManagerCache[] = L"Software\\Microsoft\\Office\\15.0\\Common\\ServicesManagerCache";
const wchar_t kOptInPrefix[] = L"OFFOPTIN_DOCSTORAGE_LIMITED_";
const int kThumbnailSizes[] = {16, 20, 24, 32, 40, 48};
// Office 2013 is the eighth generation the agent knows.
constexpr int kOffice2013 = 8;
const wchar_t kDesktopIniTemplate[] =
    L"[.ShellClassInfo]\nConfirmFileOp=0\nNoSharing=0\nIconFile=ProjectIcon.ico\nIconIndex=0\n"
    L"InfoTip=%brand% Synced Projects";

// The brand's provider name; empty when it has none. An empty name would make the provider key the
// "Cloud Storage" key itself, whose other providers are not ours to write or erase.
std::wstring ProviderName() {
  CBrandLoader* brand = Brand();
  const wchar_t* name = brand ? brand->GetString(stringCloudStorageId) : nullptr;
  return name ? name : L"";
}

std::wstring BrandAddress(int kind) {
  CBrandLoader* brand = Brand();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!brand || !settings) return L"";
  const wchar_t* address = brand->GetAddress(kind, settings->GetDeploymentString(), false);
  return address ? address : L"";
}

// The icon file's bytes as they are (the program's own resource folder); false when it cannot be read.
bool ReadIconBytes(const std::wstring& path, std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return ok;
}

}  // namespace

const wchar_t kShadowCopyServiceName[] = L"Tarvo.Umbrakit";

std::wstring ShadowCopyServiceProgram() {
  return GetModuleFolder() + (Is64BitWindows() ? L"vss.x64\\Umbrahost.x64.exe" : L"vss.Win32\\Umbrahost.Win32.exe");
}

void QueueShadowCopyServiceInstall(InstallHelperCommands& commands) {
  bool installed = false, enabled = false, running = false;
  QueryServiceState(kShadowCopyServiceName, installed, enabled, running);
  if (running || (installed && !enabled)) return;
  AddInstallHelperCommand(commands, ShadowCopyServiceProgram(), L"installService");
}

void QueueShadowCopyServiceUninstall(InstallHelperCommands& commands) {
  AddInstallHelperCommand(commands, ShadowCopyServiceProgram(), L"uninstallService");
}

void RegisterOfficeCloudStorage(bool force) {
  const std::wstring name = ProviderName();
  if (name.empty()) return;
  if (GetOfficeVersion() < kOffice2013) return;
  CClientConfiguration* configuration = g_Settings();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CBrandLoader* brand = Brand();
  if (!configuration || !settings || !brand) return;
  const std::wstring projects = configuration->GetProjectsFolderPath();
  CRegistryKey provider(2, std::wstring(kCloudStorageKey) + L"\\" + name, false);
  std::wstring registered;
  if (!force && provider.GetValue(registered, L"LocalFolderRoot") && registered == projects) return;
  const std::wstring projectsName = brand->GetProjectsName(true);
  provider.SetValue(projects, L"LocalFolderRoot");
  provider.SetValue(projectsName, L"Description");
  provider.SetValue(projectsName, L"DisplayName");
  provider.SetValue(GetWebUrl(*settings, *configuration, true), L"ManageURL");
  const std::wstring downloads = BrandAddress(addressDownloadsUrl);
  if (!downloads.empty()) provider.SetValue(downloads, L"LearnMoreURL");
  // Without the brand's icon address no thumbnail address can be formed.
  const std::wstring icons = BrandAddress(addressCloudThumbnails);
  if (icons.empty()) return;
  CRegistryKey thumbnails(2, std::wstring(kCloudStorageKey) + L"\\" + name + L"\\Thumbnails", false);
  for (int size : kThumbnailSizes) {
    const std::wstring n = std::to_wstring(size);
    thumbnails.SetValue(icons + n + L".png", L"Url" + n + L"x" + n);
  }
}

void UnregisterOfficeCloudStorage() {
  const std::wstring name = ProviderName();
  if (name.empty()) return;
  {
    CRegistryKey provider(2, std::wstring(kCloudStorageKey) + L"\\" + name, false);
    provider.EraseAll();
  }
  CRegistryKey storage(2, kCloudStorageKey, false);
  storage.EraseKey(name);
  std::vector<std::wstring> identities;
  {
    CRegistryKey identitiesKey(2, std::wstring(kServicesManagerCache) + L"\\Identities", false);
    identitiesKey.EnumSubKeys(identities);
  }
  std::sort(identities.begin(), identities.end(), Utf16Less());
  for (const std::wstring& identity : identities) {
    const std::wstring prefix = identity.substr(0, identity.find(L'_'));
    CRegistryKey identityKey(2, std::wstring(kServicesManagerCache) + L"\\Identities\\" + identity, false);
    identityKey.EraseKey(kOptInPrefix + name + L"_" + prefix);
    CRegistryKey catalog(2, std::wstring(kServicesManagerCache) + L"\\ServicesCatalog", false);
    catalog.EraseKey(kOptInPrefix + name);
  }
}

int WriteProjectsFolderDesktopIni(const std::wstring& folder, const std::wstring& iconSource) {
  std::wstring iconPath, iniPath;
  GetProjectsFolderIniPaths(folder, iconPath, iniPath);
  // The projects folder belongs to its user: both files are replaced whole by a rename, which takes the
  // place of a link the user may have put there instead of writing through it, and nothing is written
  // when the folder itself or one above it is a link.
  const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  std::string icon;
  if (!platform::HasNoLinkBelow(nullptr, folder.c_str())) {
    LogClient("SHI").Error(L"The projects folder's icon is not written: a link leads to " + folder);
    return 0;
  }
  if (!ReadIconBytes(iconSource, icon)) {
    // Removed as the replacements reach them: a link at the name goes as itself, and none on the way
    // is followed.
    for (const std::wstring& path : {iconPath, iniPath}) {
      SetFileAttributesBelowLong(L"", path, FILE_ATTRIBUTE_NORMAL);
      DeleteFileBelowLong(L"", path);
    }
    return 0;
  }
  if (!platform::ReplaceFileBelowW(nullptr, iconPath.c_str(), icon.data(), static_cast<DWORD>(icon.size()),
                                   hiddenSystem)) {
    LogClient("SHI").LastError(L"ReplaceFile " + iconPath);
    return 0;
  }
  CBrandLoader* brand = Brand();
  CPlaceholderMap placeholders({{L"brand", brand ? brand->GetShortCompanyName(true) : L""}});
  // The file is a text file of the shell: its lines end in CR LF.
  std::string ini;
  for (char c : _W2S(placeholders.Expand(kDesktopIniTemplate))) ini += c == '\n' ? std::string("\r\n") : std::string(1, c);
  if (!platform::ReplaceFileBelowW(nullptr, iniPath.c_str(), ini.data(), static_cast<DWORD>(ini.size()), hiddenSystem))
    LogClient("SHI").LastError(L"ReplaceFile " + iniPath);
  else
    SetFileAttributesBelowLong(L"", folder, FILE_ATTRIBUTE_SYSTEM);
  return 0;
}
