// The installer's commands: the uninstall (asked from the installer's removal, "uninstall", or started
// by the user, "uninstallStart", which then runs the installer's removal), the stop of a running agent
// ("stop") and the elevated run of an install-helper script ("installHelper").
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "Core/StringUtil.h"
#include "app/Commands.h"
#include "app/InstallHelper.h"
#include "app/InstallHelperScript.h"
#include "app/StartupCommandConsole.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/ShortcutManager.h"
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
void RemoveCompanyKey(bool report) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return;
  RegistryLocation location(2, settings->GetAgentLocation().path);
  size_t named = 0;
  for (size_t i = 0; i < location.path.size(); ++i)
    if (location.path[i] != L'\\' && (i == 0 || location.path[i - 1] == L'\\')) ++named;
  if (named < 3) {
    if (report) PrintLine(L"The registry path " + InQuotes(location.path) + L" names no company key: nothing removed");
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

// The Start menu folder of the brand in the programs folder of the location, with everything in it.
void RemoveStartMenuFolder(ShortcutLocation location, const wchar_t* line) {
  const wchar_t* name = BrandString(stringStartMenu);
  std::wstring programs;
  if (!name || !GetShortcutFolder(location, programs) || programs.empty()) return;
  PrintLine(line);
  install::RemoveTree(RemoveTrailingBackslash(programs) + L"\\" + name, &PrintLine);
}

}  // namespace

void SetUninstallSurveyEncoder(SurveyValueEncoder encoder) { s_surveyEncoder = encoder; }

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

  CInstallHelperScript script;
  QueueShadowCopyServiceUninstall(script.Commands());
  QueueOfficePluginUninstall(script.Commands());
  script.Execute();

  if (removeAll) {
    OpenUninstallSurvey(configuration);
    PrintSection(L"Removing Configuration");
    PrintLine(L"Removing Private Files...");
    install::RemovePrivateFiles();
    PrintLine(L"Removing Registry Entries...");
    RemoveCompanyKey(true);
    const std::wstring projects = configuration.GetProjectsFolderPath();
    if (!projects.empty()) {
      PrintLine(L"Removing Workplace Folder...");
      if (ConfirmProjectsFolderRemoval(projects)) install::RemoveTree(projects, &PrintLine);
    }
    UnregisterOfficeCloudStorage();
  }

  PrintSection(L"Final Cleanup");
  PrintLine(L"Removing Shortcuts...");
  RemoveAllShortcuts(configuration);
  PrintLine(L"Removing Autostart...");
  CClientConfiguration::RemoveRunValue();
  CClientConfiguration::RemoveStartupShortcut();
  RemoveStartMenuFolder(ShortcutLocation::Programs, L"Removing Start Menu...");
  RemoveStartMenuFolder(ShortcutLocation::CommonPrograms, L"Removing All Users Start Menu...");
  PrintLine(L"Removing URI Configuration...");
  UnregisterUriProtocol();
  // The configuration the user keeps for a re-installation, with the shortcut records cleared above.
  if (!removeAll) configuration.OnMaintenanceTimer(L"");
  // The final clean-up forgets the shortcut records in the configuration's registry key, which makes
  // that key again: the full removal leaves no key of the agent behind.
  if (removeAll) RemoveCompanyKey(false);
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

// The script is the first word of the command line that names an existing file or folder; the words
// after it are not looked at.
bool CStartup_InstallHelper::Execute() {
  LogClient log("INS");
  log.Info(L"Running Install Helper");
  for (const std::wstring& word : SplitArguments(m_CommandLine)) {
    FolderBrowser::FileInfo info;
    if (word.empty() || !FolderBrowser::GetFileInfo(info, word)) continue;
    log.Info(L"Using command file: " + word);
    CInstallHelperScript script;
    script.Run(word);
    return true;
  }
  log.Info(L"No Command File!");
  return true;
}
