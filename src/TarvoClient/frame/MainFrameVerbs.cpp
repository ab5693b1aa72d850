// The command verbs of a received URI that the frame runs itself; the others go to the program.
#include <cwchar>
#include <cwctype>

#include "Core/LogFile.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/UrlQuery.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/ShortcutManager.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "frame/MainFramePrompts.h"
#include "pipes/PipeConfiguration.h"
#include "ui/CreditsDialog.h"
#include "ui/StringEditor.h"
#include "win_prompt.h"
#include "win_shell.h"

namespace {

// The argument as a whole decimal number; false when it is not one.
bool ReadNumber(const std::wstring& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (wchar_t ch : text)
    if (!std::iswdigit(ch)) return false;
  value = std::stoi(text);
  return true;
}

void SetLogLevel(int level) {
  if (LogFile* log = g_LogFile()) log->SetLevel(level);
  if (CClientConfiguration* settings = g_ClientSettings()) {
    settings->SetInt(L"loglevel", level);
    settings->Commit();
  }
}

void SetAndCommit(const wchar_t* key, bool value) {
  if (CClientConfiguration* settings = g_ClientSettings()) {
    settings->SetBool(key, value);
    settings->Commit();
  }
}

}  // namespace

std::wstring CMainFrame::ProductCaption() { return ShownProductName(true); }

// Cancel is the box's default: where nobody answers it (no user interface to show it), the verb does
// not run.
bool CMainFrame::ConfirmUriVerb(const std::wstring& verb) {
  const std::wstring text = L"A link asks the agent to run the command \"" + verb + L"\". Run it?";
  const bool agreed = MessageBoxW(m_hWnd, text.c_str(), ProductCaption().c_str(), MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) == IDOK;
  if (!agreed) LogClient("Mfr").Info(L"URI command declined: " + verb);
  return agreed;
}

void CMainFrame::BringForward() {
  if (m_hWnd) SetForegroundWindow(m_hWnd);
}

void CMainFrame::ExploreFolder(const std::wstring& folder) {
  if (!folder.empty()) ShellExecuteW(m_hWnd, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOW);
}

void CMainFrame::RestartAgent() {
  if (m_host) m_host->RestartAgent(false);
  ChainAndTerminate(false, std::wstring());
}

void CMainFrame::RestartElevated() {
  if (m_host) m_host->RestartAgent(true);
  ChainAndTerminate(true, std::wstring());
}

// Stores the pending upgrade (the address and the version the update check then acts on) and runs the
// check without a parent window.
void CMainFrame::RunUpgradeVerb(const std::wstring& version, const std::wstring& download) {
  if (download.empty()) {
    MessageBoxW(m_hWnd, L"Upgrade command failed, \"Download=\" missing", L"", MB_OK);
    return;
  }
  if (version.empty()) {
    MessageBoxW(m_hWnd, L"Upgrade command failed, \"NewVer=\" missing", L"", MB_OK);
    return;
  }
  if (!ConfirmUriVerb(L"upgrade")) return;
  StorePendingUpgrade(download, version);
  if (m_host) m_host->CheckForUpdate(nullptr);
}

void CMainFrame::RunUriCommand(const std::wstring& uri) {
  const CUrlQuery query(uri);
  const std::wstring verb = MakeLower(query.GetBase());
  const std::wstring argument = query.GetFirstName();
  CTarvoScoreboard* scoreboard = Scoreboard();
  CClientConfiguration* settings = g_ClientSettings();
  auto is = [&](std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names)
      if (verb == MakeLower(name)) return true;
    return false;
  };
  TarvoClientSettings* registry = TarvoClientSettings::Instance();
  if (is({L"settings", L"preferences", L"prefs"})) {
    BringForward();
    ShowSettings(378, false);
  } else if (is({L"About"})) {
    BringForward();
    OnAppAbout();
  } else if (is({L"resetIcons"})) {
    if (settings) {
      RemoveAllShortcuts(*settings);
      CreateAgentShortcut(*settings);
      CreateProjectsShortcuts(*settings, std::wstring());
      CreateOnlineShortcut(*settings);
    }
  } else if (is({L"credits"})) {
    BringForward();
    CCreditsDialog().DoModal();
  } else if (is({L"Upgrade"})) {
    std::wstring version, download;
    for (const auto& [name, value] : query.GetParams()) {
      if (MakeLower(name) == L"newver") version = value;
      if (MakeLower(name) == L"download") download = value;
    }
    RunUpgradeVerb(version, download);
  } else if (is({L"ShowLog"})) {
    // The log opens by its absolute path in the desktop's viewer: no program is looked up by name.
    const std::wstring path = g_LogFile() ? g_LogFile()->GetPath() : std::wstring();
    if (!path.empty()) ShellExecuteW(m_hWnd, L"open", path.c_str(), nullptr, nullptr, SW_SHOW);
  } else if (is({L"LogDialog"})) {
    BringForward();
    FramePromptHooks().RunLogDialog(m_hWnd);
  } else if (is({L"Data"})) {
    if (registry) ExploreFolder(registry->GetDataFolder());
  } else if (is({L"xml"})) {
    const std::wstring path = g_LogFile() ? g_LogFile()->GetPath() : std::wstring();
    if (!path.empty()) SelectInFolder(path);
  } else if (is({L"private"})) {
    if (registry) ExploreFolder(registry->GetConfigFolderPath());
  } else if (is({L"open"})) {
    OnShowMainWindow();
  } else if (is({L"exit"})) {
    TerminateClient();
  } else if (is({L"initagent", L"agentinit"})) {
    if (ConfirmUriVerb(verb)) OnAgentInit();
  } else if (is({L"register", L"unregister"})) {
    // The desktop integration's installation steps are the program's.
    if (ConfirmUriVerb(verb) && m_host) m_host->RunCommandVerb(uri);
  } else if (is({L"installtype"})) {
    if (argument == L"vip") {
      MessageBoxW(m_hWnd, L"'vip' is not supported, did you mean 'live'?", L"Error", MB_OK);
    } else if (!argument.empty() && registry && ConfirmUriVerb(verb)) {
      registry->SetDeploymentString(argument);
      RestartAgent();
    }
  } else if (is({L"elevate"})) {
    RestartElevated();
  } else if (is({L"reconnect"})) {
    if (scoreboard) scoreboard->RequestSoftDisconnect();
  } else if (is({L"updateid"})) {
    // An empty id would leave the agent without one and its key wiped: nothing changes then.
    const std::wstring id = query.GetParam(L"id");
    if (!id.empty() && registry && settings && ConfirmUriVerb(verb)) {
      registry->SetClientID(id);
      SaveClientID(*registry, settings->GetUsername());
      registry->WipeAuthorizationKey(*settings);
      RestartAgent();
    }
  } else if (is({L"confirmdeletes", L"noconfirmdeletes"})) {
    if (scoreboard) scoreboard->RequestSyncDebugConfirmDelete(verb == L"confirmdeletes");
  } else if (is({L"fixPermissions"})) {
    if (scoreboard) scoreboard->RequestSyncFixPermissions();
  } else if (is({L"Logging", L"Loglevel"})) {
    // The argument is read as a C number: what does not begin with digits is 0.
    const long level = std::wcstol(argument.c_str(), nullptr, 10);
    if (level >= 0 && level <= 5) SetLogLevel(static_cast<int>(level));
  } else if (is({L"supportlog.begin"})) {
    SetLogLevel(5);
  } else if (is({L"supportlog.end"})) {
    SetLogLevel(1);
    if (registry) ExploreFolder(registry->GetConfigFolderPath());
  } else if (is({L"NoGreens", L"YesGreens"})) {
    SetAndCommit(L"di_overlays_no_green", verb == L"nogreens");
  } else if (is({L"editStrings"})) {
    BringForward();
    CStringEditor(m_hWnd).DoModal();
  } else if (is({L"betaupdate"})) {
    if (!argument.empty()) SetAndCommit(L"$beta_updates4.11", argument == L"1");
  } else if (is({L"silentupdate", L"silentupgrade"})) {
    if (!argument.empty()) SetAndCommit(L"auto_upgrade", argument == L"1");
  } else if (is({L"projects"})) {
    const wchar_t* pipe = Brand() ? Brand()->GetString(stringDesktopPipeName) : nullptr;
    WriteDesktopIntegrationPipeName(pipe ? pipe : L"");
    ExploreProjectsFolder();
  } else if (is({L"resetCluster"})) {
    if (settings && ConfirmUriVerb(verb)) {
      settings->Remove(L"cluster_domain");
      settings->Remove(L"cluster_clientpool");
      settings->Commit();
    }
  } else if (is({L"rescan"})) {
    int hours = 0;
    if (ReadNumber(argument, hours) && hours >= 1 && hours <= 23 && settings) {
      settings->SetInt(L"rescan_interval", hours * 60);
      settings->Commit();
      const std::wstring text = L"Rescan Interval set to " + std::to_wstring(hours) + L" hours";
      MessageBoxW(m_hWnd, text.c_str(), ProductCaption().c_str(), MB_OK);
    }
  } else {
    // The status view's words come from another process here, never from the user at this computer;
    // the verbs of the dialogs and the desktop integration are the program's.
    BringForward();
    if (m_statusNotification && m_statusNotification->OnStatusCommand(verb, false)) return;
    if (m_host) m_host->RunCommandVerb(uri);
  }
}
