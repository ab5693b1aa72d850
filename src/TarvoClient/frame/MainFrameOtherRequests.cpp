// The frame's other single requests: the projects folder, settings pages and dialogs, the restore
// client's status dialogs, the add-project dialog, a dropped file, the guest status, the shell's change
// notifications, the modeless warning, markup message boxes, a file opened for editing, a debug response
// shown in its folder, and the web dashboard.
//
// What reaches the shell from outside is held to safe forms: a file named by a notice is shown selected
// in its folder, and only when it lies in one of the agent's own folders; a file is opened for editing
// only in developer mode and only inside the configuration folder.
#include <map>
#include <memory>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "account/TarvoWebApi.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "frame/MainFrame.h"
#include "frame/MainFramePrompts.h"
#include "ui/TarvoDialog.h"
#include "ui/TarvoMessageBox.h"
#include "win_file.h"
#include "win_path.h"
#include "win_shell.h"

namespace {

constexpr int kSettingsPageGeneral = 358;
constexpr int kSettingsPageProjects = 378;
constexpr int kSettingsPageBackup = 325;
constexpr uint32_t kShellChangeDelayMs = 1000;

// The path lies in the configuration folder or the projects folder.
bool InAgentFolder(const std::wstring& path) {
  if (platform::ContainmentOf(path, AgentConfigurationFolder()) == platform::Containment::Inside) return true;
  CClientConfiguration* settings = g_ClientSettings();
  return settings && platform::ContainmentOf(path, settings->GetProjectsFolderPath()) == platform::Containment::Inside;
}

}  // namespace

void CMainFrame::SelectInFolder(const std::wstring& path) {
  // The path travels as one argument.
  const std::wstring select = L"/select,\"" + path + L"\"";
  ShellExecuteW(m_hWnd, L"open", L"explorer.exe", select.c_str(), nullptr, SW_SHOW);
}

bool CMainFrame::OnOtherCommand(UINT id) {
  CTarvoScoreboard* scoreboard = Scoreboard();
  switch (id) {
    case 32791:
      ExploreProjectsFolder();
      return true;
    case 32792:
      TarvoWebApi::OpenWebFrontEnd();
      return true;
    case 32799:
      ShowSettings(kSettingsPageGeneral, false);
      return true;
    case 32785:
      // "Check for updates" (the tray row, the status panel's button and its word): the check without a
      // parent window; an update found is downloaded and offered.
      if (m_host) m_host->CheckForUpdate(nullptr);
      return true;
    case 32781:
      FramePromptHooks().RunLogDialog(m_hWnd);
      return true;
    case 32794:
      if (m_progressDialog) m_progressDialog->ShowProgressWindow();
      return true;
    case 32795:
      FramePromptHooks().BringRestoreDialogsForward();
      return true;
    case 32811:
      if (scoreboard && scoreboard->IsOnline()) FramePromptHooks().ShowLockEditor();
      return true;
    case 32817:
      ShowSyncViolationsDialog();
      return true;
    default:
      return false;
  }
}

void CMainFrame::ExploreProjectsFolder() {
  CClientConfiguration* settings = g_ClientSettings();
  if (settings) ExploreFolder(settings->GetProjectsFolderPath());
}

LRESULT CMainFrame::OnOtherRequest(UINT message, WPARAM, LPARAM lParam, bool& handled) {
  handled = true;
  IFramePromptHooks& hooks = FramePromptHooks();
  switch (message) {
    case WM_FRAME_PROXY_HELP:
      hooks.RunProxyHelpDialog(m_hWnd);
      return 0;
    case WM_FRAME_SHOW_PROJECTS_FOLDER:
      ExploreProjectsFolder();
      return 0;
    case WM_FRAME_RESTORE_OPEN_DIALOG: {
      std::unique_ptr<CScoreboardParameterList> list = TakeFrameList(lParam);
      if (list) hooks.OpenRestoreDialog(list->GetInt64(L"restoreID"), list->GetString(L"path"));
      return 0;
    }
    case WM_FRAME_RESTORE_SHUTDOWN:
      hooks.CloseRestoreDialogs();
      return 0;
    case WM_FRAME_RESTORE_CLOSE_DIALOG:
      hooks.CloseRestoreDialog(static_cast<int64_t>(lParam));
      return 0;
    case WM_FRAME_ILLEGAL_BACKUP:
      BringForward();
      hooks.RunBackupAlertDialog(m_hWnd);
      return 0;
    case WM_FRAME_SHOW_PROJECT_SETTINGS:
      ShowSettings(kSettingsPageProjects, false);
      return 0;
    case WM_FRAME_SHOW_BACKUP_SETTINGS:
      ShowSettings(kSettingsPageBackup, false);
      return 0;
    case WM_FRAME_ADD_PROJECTS:
      // The projects are the service engine's: an agent beside a separate service has none to offer.
      if (m_host && m_host->IsService()) hooks.AddProjects(m_hWnd);
      return 0;
    case WM_FRAME_MPF_SAVE: {
      std::unique_ptr<std::wstring> file(reinterpret_cast<std::wstring*>(lParam));
      // The drop folder is the service engine's: an agent beside a separate service leaves the file.
      if (file && m_host && m_host->IsService()) PlaceDroppedFile(*file);
      return 0;
    }
    case WM_FRAME_REMOTE_DEBUG_RESPONSE: {
      const std::wstring path = TakeFrameAtomText(lParam, 260);
      if (path.empty()) return 0;
      // A file the debug response names is shown in its folder, never opened or run.
      if (!InAgentFolder(path)) {
        LogClient("MFR").Info(L"Not in the agent's folders, not shown: " + path);
        return 0;
      }
      SelectInFolder(path);
      return 0;
    }
    case WM_FRAME_GUEST_STATUS:
      OnGuestStatus(lParam != 0);
      return 0;
    case WM_FRAME_SHELL_CHANGE: {
      std::unique_ptr<CScoreboardParameterList> list = TakeFrameList(lParam);
      if (!list) return 0;
      CShellNotification entry;
      entry.dueTick = Ticks() + kShellChangeDelayMs;
      entry.eventId = static_cast<uint32_t>(list->GetInt64(L"wEventId"));
      entry.flags = static_cast<uint32_t>(list->GetInt64(L"uFlags"));
      entry.path = list->GetString(L"filename");
      m_shellQueue.push_back(entry);
      if (m_host) m_host->ShellChangeNotify(entry.eventId, entry.flags, entry.path);
      return 0;
    }
    case WM_FRAME_SET_MODELESS_WARNING:
      OnModelessWarning(std::unique_ptr<CModelessWarningRecord>(reinterpret_cast<CModelessWarningRecord*>(lParam)));
      return 0;
    case WM_FRAME_CLEAR_MODELESS_WARNING:
      delete reinterpret_cast<std::wstring*>(lParam);  // whatever its id, the open box closes
      if (m_modelessWarning) m_modelessWarning->OnCloseBox();
      return 0;
    case WM_FRAME_XAML_MESSAGE_BOX: {
      std::unique_ptr<CScoreboardParameterList> list = TakeFrameList(lParam);
      if (!list) return 0;
      m_tracker.ShowMessageBox(list->GetString(L"title"), list->GetString(L"xaml"), list->GetString(L"dont_show_key"),
                               list->GetInt(L"bitmap"), list->GetBool(L"quiet"));
      return 0;
    }
    case WM_FRAME_SHELL_EDIT: {
      std::unique_ptr<CScoreboardParameterList> list = TakeFrameList(lParam);
      if (!list) return 0;
      OnShellEdit(list->GetString(L"file"), list->GetInt(L"msgid"));
      return 0;
    }
    default:
      handled = false;
      return 0;
  }
}

void CMainFrame::PlaceDroppedFile(const std::wstring& file) {
  const std::wstring folder = FramePromptHooks().ProjectDropFolder();
  if (folder.empty()) return;
  CreateFolderForFile(folder + L"\\.");
  if (!FolderBrowser::FileExists(file)) return;
  const CSplitPath parts(file);
  const std::wstring name = parts.GetFileName(true);
  const std::wstring target = folder + L"\\" + name;
  if (!MoveFileExW(file.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) {
    LogClient("MFR").Warning(L"The dropped file could not be placed: " + file);
    return;
  }
  std::wstring base = folder;
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  const std::wstring folderName = base.substr(base.find_last_of(L'\\') + 1);
  if (CTarvoScoreboard* scoreboard = Scoreboard()) {
    const std::wstring text = CPlaceholderMap({{L"filename", name}, {L"folder", folderName}})
                                  .Expand(GetUIString(L"ui.popup.dropped_file", L"Placed %filename%\nin project: %folder%"));
    scoreboard->NotifyServerMessage(text, L"", L"", 10, L"", L"", L"");
  }
}

void CMainFrame::OnGuestStatus(bool flag) {
  CClientConfiguration* settings = g_ClientSettings();
  if (!settings) return;
  const bool guest = flag && !FrameFeatureOn(L'B') && FrameFeatureOn(L'2');
  if (guest == settings->GetGuestStatus()) return;
  settings->SetGuestStatus(guest);
  settings->Commit();
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestAgentRestart(L"guest-status-change");
}

void CMainFrame::OnModelessWarning(std::unique_ptr<CModelessWarningRecord> record) {
  if (!record || m_modelessWarning) return;  // one box at a time: a warning while one is open is dropped
  if (!ShouldShowMessage(record->id)) return;
  std::unique_ptr<CTarvoMessageBox> box(MakeFrameMessageBox(m_hWnd));
  m_modelessWarning = box.get();
  box->ShowBoldMessage(record->text, record->id, record->silent ? TRUE : FALSE);
  m_modelessWarning = nullptr;
}

void CMainFrame::OnShellEdit(const std::wstring& file, int msgid) {
  CTarvoScoreboard* scoreboard = Scoreboard();
  // A peer asks for this: only a developer's agent edits, and only its own configuration files.
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  bool edited = false;
  if (settings && settings->IsDeveloperDebug() &&
      platform::ContainmentOf(file, AgentConfigurationFolder()) == platform::Containment::Inside) {
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"edit", file.c_str(), nullptr, L".", SW_SHOWNORMAL));
    edited = result > 32;
  } else {
    LogClient("MFR").Info(L"Not a configuration file of a developer's agent, not edited: " + file);
  }
  if (!scoreboard) return;
  if (edited) scoreboard->SendClientOk(msgid);
  else scoreboard->SendClientError(msgid, L"Unable to edit/open " + file);
}

void CMainFrame::OpenDashboard() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ClientSettings();
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (!settings || !configuration || !scoreboard) return;
  const std::wstring rcId = settings->ClientID();
  std::unique_ptr<IWebApiTranscriptRecorder> transcript;
  if (IWebApiAgent* agent = GetWebApiAgent()) transcript = agent->NewTranscript();
  if (transcript) transcript->SetUser(scoreboard->GetLoginUserName());
  std::wstring token, ticket;
  {
    CComScope com;  // the web API's calls run with COM initialised on this thread
    if (!TarvoWebApi::CreateOnetimeToken(rcId, token, transcript.get()) ||
        !TarvoWebApi::GenerateLoginTicketFromSecret(rcId, scoreboard->GetAgentKey(), token, ticket, transcript.get()))
      return;
  }
  if (ticket.empty()) return;  // no page opens without a ticket
  const std::wstring pattern = L"%hostname%directnavigation?view=%command%&ticket=%ticket%&rcID=%rcid%";
  std::map<std::wstring, std::wstring> values = {{L"hostname", GetWebUrl(*settings, *configuration, true)},
                                                 {L"command", L"dashboard"},
                                                 {L"ticket", L""},
                                                 {L"rcid", rcId}};
  // The log names the address without its ticket: the ticket logs the user in.
  LogClient("DIS").Info(L"Executing: " + CPlaceholderMap(values).Expand(pattern));
  values[L"ticket"] = ticket;
  scoreboard->LoadProtectedUrl(CPlaceholderMap(values).Expand(pattern));
}
