/*
 * Carries out the frame's prompts: it fetches the sync client, backup configuration, session or
 * restore client at the time of the call, and mostly returns without showing anything if that
 * object is absent. Dialogs run modally, so a method returns only after the user's answer while
 * messages are still handled in between. The delete warning depends on this: m_deleteWarning and
 * the two counts let later calls update or end the dialog that RunDeleteWarning is still waiting
 * on.
 */
#include "app/MainWindowPrompts.h"

#include <set>
#include <utility>

#include "app/LockEditorDialog.h"
#include "app/SystemServices.h"
#include "backup/RestoreClient.h"
#include "config/ClientConfiguration.h"
#include "backup/TarvoBackupConfiguration.h"
#include "frame/MainFrame.h"
#include "protocol/ServerCtrl.h"
#include "synchost/ProjectSyncClient.h"
#include "ui/FileDeleteWarningDlg.h"
#include "ui/FolderChooser.h"
#include "ui/LogDialog.h"
#include "ui/ProxyDialog.h"
#include "ui/SharesPage.h"
#include "ui/SyncLoadErrorDialog.h"
#include "ui/WirelessDongleWarningDialog.h"
#include "ui/sync/AddProjectDialog.h"
#include "ui/sync/SyncViolationsDialog.h"

namespace {

// A dialog with a script that runs once it is open (tests).
template <class Dialog>
class CScriptedDialog : public Dialog {
 public:
  template <class... Args>
  explicit CScriptedDialog(std::function<void(CDialog&)> script, Args&&... args)
      : Dialog(std::forward<Args>(args)...), m_script(std::move(script)) {}
  // The script is posted rather than called, so it runs from the dialog's message loop after
  // initialisation has finished. Without a script nothing is posted.
  BOOL OnInitDialog() override {
    BOOL result = Dialog::OnInitDialog();
    if (m_script && this->m_hWnd) PostMessageW(this->m_hWnd, kRunScript, 0, 0);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kRunScript) return Dialog::WindowProc(message, wParam, lParam);
    // The member is emptied before the call, so the script runs once even if the message arrives
    // again while it is running.
    if (auto script = std::exchange(m_script, nullptr)) script(*this);
    return 0;
  }

 private:
  static constexpr UINT kRunScript = WM_APP + 78;
  std::function<void(CDialog&)> m_script;
};

}  // namespace

void CMainWindowPrompts::ShowSyncErrorState(int code) {
  if (CProjectSyncClient* sync = g_pProjectSyncClient()) sync->OnMpfWarning(code);
}

void CMainWindowPrompts::ConfigureDefaultProjectSubscriptions() {
  if (CProjectSyncClient* sync = g_pProjectSyncClient()) sync->ConfigureDefaultProjectSubscriptions();
}

std::wstring CMainWindowPrompts::ProjectDropFolder() {
  // Without a projects folder or a drop folder's name there is no drop folder (the files would land in
  // the projects folder itself or at the drive's root).
  CClientConfiguration* settings = g_ClientSettings();
  CProjectSyncClient* sync = g_pProjectSyncClient();
  if (!settings || !sync || settings->GetString(L"projects_folderpath").empty() ||
      settings->GetString(L"project_drop_folder").empty())
    return std::wstring();
  return sync->GetDropFolderPath();
}

void CMainWindowPrompts::ShowLockEditor() {
  CProjectSyncClient* sync = g_pProjectSyncClient();
  if (!sync) return;
  // No locks leaves this map empty; the dialog is still started and then ends itself during its
  // initialisation.
  std::map<std::string, LockReportEntry> locks;
  sync->GetLocks(locks);
  CLockEditorDialog(locks, nullptr, g_ClientEngineScoreboard()).DoModal();
}

void CMainWindowPrompts::RunSyncViolationsDialog(HWND parent) {
  // Taking the script out of the member means it serves one dialog only, and the next one opens
  // without it.
  CScriptedDialog<CSyncViolationsDialog>(std::exchange(m_dialogScript, nullptr), parent).DoModal();
}

void CMainWindowPrompts::AddProjects(HWND parent) {
  CProjectSyncClient* sync = g_pProjectSyncClient();
  if (!sync) return;
  CClientSyncProjectList projects;
  projects.RequestNotSubscribedProjects(true, L"OnAddProjects");
  std::set<std::wstring> subscribe, unsubscribe;
  // The dialog gets the addresses of both sets, which are read only after IDOK. The known projects
  // are committed whatever the answer.
  CScriptedDialog<CAddProjectDialog> dialog(std::exchange(m_dialogScript, nullptr), parent, &projects, &subscribe,
                                            &unsubscribe, true);
  if (dialog.DoModal() == IDOK) sync->UpdateSubscriptions(projects.GetNamesOf(subscribe), unsubscribe);
  sync->CommitKnownProjects();
}

void CMainWindowPrompts::RunSyncLoadErrorDialog() { CSyncLoadErrorDialog(g_ClientEngineScoreboard()).DoModal(); }

void CMainWindowPrompts::RunBackupAlertDialog(HWND parent) {
  CTarvoBackupConfiguration* backup = g_ClientBackupConfiguration();
  if (!backup) return;
  // The folders are removed before the dialog opens, so it reports a change already made and its
  // answer is not used.
  std::vector<std::wstring> removed;
  RemoveUnacceptableFolders(*backup, removed);
  CBackupAlertDialog(parent, removed).DoModal();
}

int CMainWindowPrompts::RunWirelessAdapterWarning(HWND parent) {
  return static_cast<int>(CWirelessDongleWarningDialog(parent).DoModal());
}

void CMainWindowPrompts::AnswerWirelessAdapter(bool accepted) {
  // The pointer is loaded once, so the null check and the call use the same value.
  ServerCtrl* session = g_ServerCtrl.load();
  if (!session) return;
  if (accepted) session->AcceptWirelessAdapter();
  else session->RejectWirelessAdapter();
}

void CMainWindowPrompts::RunProxyHelpDialog(HWND parent) { CAutoProxyHelpDialog(parent).DoModal(); }

void CMainWindowPrompts::RunLogDialog(HWND parent) { CLogDialog(parent).DoModal(); }

int CMainWindowPrompts::RunDeleteWarning(HWND parent, int64_t folders, int64_t files) {
  // The modal loop can lead back here while a warning is open. The second request is answered as
  // cancelled, and the open dialog and its counts stay untouched.
  if (m_deleteWarning) return IDCANCEL;
  CScriptedDialog<CFileDeleteWarningDlg> dialog(std::exchange(m_dialogScript, nullptr), parent, folders, files,
                                                 g_ClientEngineScoreboard());
  m_deleteFolders = folders;
  m_deleteFiles = files;
  // Points at a local object, so it must be cleared as soon as DoModal returns and before the
  // dialog is destroyed. The counts are set first because EndDeleteWarning decides by them.
  m_deleteWarning = &dialog;
  const int result = static_cast<int>(dialog.DoModal());
  m_deleteWarning = nullptr;
  return result;
}

// The counts are kept even when no warning is open. For example, an update to 2 folders and 0
// files makes EndDeleteWarning leave the dialog open, and only after an update to 0 and 0 does it
// end it.
void CMainWindowPrompts::UpdateDeleteWarning(int64_t folders, int64_t files) {
  m_deleteFolders = folders;
  m_deleteFiles = files;
  if (m_deleteWarning) m_deleteWarning->UpdateCounts(folders, files);
}

void CMainWindowPrompts::EndDeleteWarning(int result) {
  // The warning stays while anything is left to confirm: the frame ends it when no files are left, yet
  // deleted folders still wait for the user's answer.
  if (!m_deleteWarning || m_deleteFolders > 0 || m_deleteFiles > 0) return;
  // The pointer is set before DoModal creates the window, so the handle is checked too. The result
  // given here becomes the return value of RunDeleteWarning.
  if (m_deleteWarning->m_hWnd) m_deleteWarning->EndDialog(result);
}

// --- The restore client's status windows (the frame's parent: the main frame).

void CMainWindowPrompts::OpenRestoreDialog(int64_t restoreId, const std::wstring& path) {
  // The id is narrowed to int here and in CloseRestoreDialog alike, so both calls name the same
  // page. Before a main frame exists the page is opened without a parent.
  if (CRestoreClient* client = CRestoreClient::Instance())
    client->OpenPage(g_MainFrame ? g_MainFrame->GetSafeHwnd() : nullptr, static_cast<int>(restoreId), path);
}

void CMainWindowPrompts::CloseRestoreDialog(int64_t restoreId) {
  if (CRestoreClient* client = CRestoreClient::Instance()) client->ClosePage(static_cast<int>(restoreId));
}

void CMainWindowPrompts::CloseRestoreDialogs() {
  if (CRestoreClient* client = CRestoreClient::Instance()) client->CloseAllPages();
}

void CMainWindowPrompts::BringRestoreDialogsForward() {
  if (CRestoreClient* client = CRestoreClient::Instance()) client->ShowAllPages();
}
