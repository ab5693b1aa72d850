// The installer's commands: the uninstall (asked from the installer's removal, "uninstall", or started
// by the user, "uninstallStart", which then runs the installer's removal) and the stop of a running
// agent ("stop").
#include <set>
#include <vector>

#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "Core/StringUtil.h"
#include "app/Commands.h"
#include "app/StartupCommandConsole.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "desktop/OfficePluginInstall.h"
#include "desktop/ShellManager.h"
#include "shellapi.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "windows.h"

namespace {

constexpr size_t kInstallerParametersLimit = 1024;

SurveyValueEncoder s_surveyEncoder = nullptr;

bool IsComputerDisabled() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings && settings->IsAgentDisabled();
}

const wchar_t* BrandString(int id) {
  CBrandLoader* brand = Brand();
  const wchar_t* text = brand ? brand->GetString(id) : nullptr;
  return text && *text ? text : nullptr;
}

// The folder's volume serial; false when it cannot be opened.
bool VolumeOf(const std::wstring& folder, DWORD& volume) {
  HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (known) volume = info.dwVolumeSerialNumber;
  return known;
}

// The survey page of the brand after a full removal: its placeholders get percent-encoded values, and
// only an https address is opened.
void OpenUninstallSurvey(CClientConfiguration& configuration) {
  const wchar_t* survey = BrandString(stringUninstallSurvey);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!survey || !settings) return;
  PrintLine(L"Loading survey...");
  if (!s_surveyEncoder) {
    LogClient("CMD").Info(L"No encoder for the survey address's values; not opened");
    return;
  }
  const CPlaceholderMap values({{L"rcid", _S2W(s_surveyEncoder(settings->ClientID()))},
                                {L"prefix", GetWebUrl(*settings, configuration, true)},
                                {L"user", _S2W(s_surveyEncoder(configuration.GetUsername()))}});
  const std::wstring address = values.Expand(survey);
  if (!EqualsNoCase(address.substr(0, 8), L"https://")) {
    LogClient("CMD").Info(L"The survey address is not an https address; not opened");
    return;
  }
  ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The company key of the agent's registry path ("SOFTWARE\<company>\<product>" of the current user) with
// everything in it. A path of fewer components names no company key of its own: nothing is removed, so
// the user's "SOFTWARE" key itself is never touched.
void RemoveCompanyKey() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return;
  RegistryLocation location(2, settings->GetAgentLocation().path);
  size_t named = 0;
  for (size_t i = 0; i < location.path.size(); ++i)
    if (location.path[i] != L'\\' && (i == 0 || location.path[i - 1] == L'\\')) ++named;
  if (named < 3) {
    PrintLine(L"The registry path " + InQuotes(location.path) + L" names no company key: nothing removed");
    return;
  }
  RemoveLastKeyComponent(location);
  {
    CRegistryKey company(location);
    company.EraseAll();
  }
  std::wstring name;
  SplitKeyPath(location, name);
  CRegistryKey parent(location);
  parent.EraseKey(name);
}

// The full removal deletes the projects folder only when the user agrees to the question that names
// it (No is the default, so an unattended removal keeps it); on a computer the server disabled nobody
// is asked and the folder is kept.
bool ConfirmProjectsFolderRemoval(const std::wstring& folder) {
  if (IsComputerDisabled()) {
    PrintLine(L"Keeping the projects folder " + folder);
    return false;
  }
  const std::wstring text = L"Delete the projects folder\n\n" + folder +
                            L"\n\nwith all the files in it? Files that have not reached the server are lost.\n\n"
                            L"Click NO to keep the folder.";
  const int answer = MessageBoxW(nullptr, text.c_str(), GetLongProductName().c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL | MB_DEFBUTTON2);
  if (answer == IDYES) return true;
  PrintLine(L"Keeping the projects folder " + folder);
  return false;
}

// What the install helper and the shortcut manager do for the uninstall; they come with those parts.
void RunInstallHelperCommands(const InstallHelperCommands& commands) {
  if (!commands.empty()) LogClient("INS").Info(L"The install helper is not part of this build; nothing run");
}
void RemoveAgentPrivateFiles() {}
void RemoveAgentShortcuts(CClientConfiguration&) {}
void RemoveStartMenuFolders() {}

}  // namespace

void SetUninstallSurveyEncoder(SurveyValueEncoder encoder) { s_surveyEncoder = encoder; }

void RemoveTree(const std::wstring& folder) {
  const std::wstring base = RemoveTrailingBackslash(folder) + L"\\";
  std::set<std::wstring> folders;
  DWORD volume = 0;
  const bool volumeKnown = VolumeOf(folder, volume);
  {
    WIN32_FIND_DATAW data;
    platform::ScopedFindHandle finder(FindFirstFileLong(base + L"*.*", &data));
    if (!finder.IsValid()) return;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = base + name;
      const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // A link, to a folder or a file, goes as itself; its target is never entered.
      if (isFolder && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!RemoveDirectoryW(path.c_str())) DeleteFileLong(path);
        continue;
      }
      if (isFolder) {
        folders.insert(name);
        continue;
      }
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileLong(path)) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    } while (FindNextFileW(finder.Get(), &data));
  }
  for (const std::wstring& name : folders) {
    const std::wstring path = base + name;
    // A folder on another volume is a mount point: the volume's files are not the agent's to delete.
    DWORD inner = 0;
    if (volumeKnown && VolumeOf(path, inner) && inner != volume) {
      RemoveDirectoryW(path.c_str());
      continue;
    }
    RemoveTree(path);
  }
  PrintLine(L"Removing: " + folder);
  RemoveDirectoryW(folder.c_str());
}

void CStartup_InstallerUninstall::RunUninstall(bool removeAll) {
  if (removeAll)
    if (LogFile* log = g_LogFile()) log->CloseFile();
  OpenCommandConsole(false);
  PrintBanner(L"Agent Uninstall");

  PrintLine(L"Loading configuration...");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration configuration;
  BindStoredConfiguration(configuration);
  if (settings) settings->LoadCredentials(configuration, L"", configuration.GetUsername(), false);

  PrintLine(L"Stopping Agent");
  CStartup_InstallerStop stop;
  stop.RunAsChildOf(this);

  PrintLine(L"Checking for service...");
  if (IsServiceInstalled(GetAgentServiceName(false))) {
    PrintSection(L"Service Stop");
    CStartup_ServiceStop serviceStop;
    if (!serviceStop.RunAsChildOf(this)) {
      CheckLastError(L"Stopping the service.", true);
    } else {
      PrintSection(L"Remove Service");
      CStartup_ServiceRemove serviceRemove;
      if (!serviceRemove.RunAsChildOf(this)) {
        CheckLastError(L"Removing the service.", true);
      } else {
        PrintSection(L"Delete Service Configuration");
        CStartup_RemoveServiceConfiguration removeConfiguration;
        if (removeConfiguration.RunAsChildOf(this)) {
          if (settings) settings->SetServiceMode(false);
        } else {
          CheckLastError(L"Removing service configuration.", true);
        }
      }
    }
  }

  CBrandLoader* brand = Brand();
  if (!(brand && brand->HasFeature(featureDisableDesktopIntegration))) {
    PrintSection(L"Uninstall Desktop Integration");
    UnregisterShellExtension();
  }

  InstallHelperCommands commands;
  QueueShadowCopyServiceUninstall(commands);
  QueueOfficePluginUninstall(commands);
  RunInstallHelperCommands(commands);

  if (removeAll) {
    OpenUninstallSurvey(configuration);
    PrintSection(L"Removing Configuration");
    PrintLine(L"Removing Private Files...");
    RemoveAgentPrivateFiles();
    PrintLine(L"Removing Registry Entries...");
    RemoveCompanyKey();
    const std::wstring projects = configuration.GetProjectsFolderPath();
    if (!projects.empty()) {
      PrintLine(L"Removing Workplace Folder...");
      if (ConfirmProjectsFolderRemoval(projects)) RemoveTree(projects);
    }
    UnregisterOfficeCloudStorage();
  }

  PrintSection(L"Final Cleanup");
  PrintLine(L"Removing Shortcuts...");
  RemoveAgentShortcuts(configuration);
  PrintLine(L"Removing Autostart...");
  CClientConfiguration::RemoveRunValue();
  CClientConfiguration::RemoveStartupShortcut();
  RemoveStartMenuFolders();
  PrintLine(L"Removing URI Configuration...");
  UnregisterUriProtocol();
  // The configuration the user keeps for a re-installation, with the shortcut records cleared above.
  if (!removeAll) configuration.OnMaintenanceTimer(L"");
}

bool CStartup_InstallerUninstall::Execute() {
  if (IsComputerDisabled()) {
    RunUninstall(true);
    return true;
  }
  const int answer = ShowUIMessageBox(L"ui.dialog.reinstall.msg", MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL);
  RunUninstall(answer != IDYES);
  return true;
}

bool CStartup_InstallerUninstallStart::Execute() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  std::wstring parameters = L"/x " + (settings ? settings->GetProductCode() : std::wstring()) + L" /passive /promptrestart";
  if (parameters.size() > kInstallerParametersLimit) parameters.resize(kInstallerParametersLimit);
  if (IsComputerDisabled()) {
    RunUninstall(true);
  } else {
    const int answer =
        ShowUIMessageBox(L"ui.dialog.reinstall.msg_full", MB_YESNOCANCEL | MB_ICONQUESTION | MB_SYSTEMMODAL);
    if (answer == IDCANCEL) return true;
    RunUninstall(answer != IDYES);
  }
  PrintLine(L"Starting MSI Uninstall");
  ShellExecuteW(nullptr, L"open", L"msiexec", parameters.c_str(), nullptr, SW_SHOW);
  return true;
}

// Every agent of this brand that runs for the user hears the message and ends, asking its service to
// stop first.
bool CStartup_InstallerStop::Execute() {
  PrintLine(L"executing stop command");
  PostMessageW(HWND_BROADCAST, RegisterBrandMessage(L"STOP_COMMAND"), 0, 0);
  return true;
}
