#include "app/MainWindowPrompts.h"

#include <utility>

#include "app/LockEditorDialog.h"
#include "app/ProjectSyncClient.h"
#include "app/SystemServices.h"
#include "config/ClientConfiguration.h"
#include "ui/FileDeleteWarningDlg.h"
#include "ui/LogDialog.h"
#include "ui/ProxyDialog.h"
#include "ui/SyncLoadErrorDialog.h"
#include "ui/WirelessDongleWarningDialog.h"

namespace {

// The warning with a script that runs once it is open (tests).
class CScriptedDeleteWarning : public CFileDeleteWarningDlg {
 public:
  CScriptedDeleteWarning(HWND parent, int64_t folders, int64_t files, CTarvoScoreboard* board,
                         std::function<void(CFileDeleteWarningDlg&)> script)
      : CFileDeleteWarningDlg(parent, folders, files, board), m_script(std::move(script)) {}
  BOOL OnInitDialog() override {
    BOOL result = CFileDeleteWarningDlg::OnInitDialog();
    if (m_script) PostMessageW(m_hWnd, kRunScript, 0, 0);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kRunScript) return CFileDeleteWarningDlg::WindowProc(message, wParam, lParam);
    if (auto script = std::exchange(m_script, nullptr)) script(*this);
    return 0;
  }

 private:
  static constexpr UINT kRunScript = WM_APP + 78;
  std::function<void(CFileDeleteWarningDlg&)> m_script;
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
  std::map<std::string, LockReportEntry> locks;
  sync->GetLocks(locks);
  CLockEditorDialog(locks, nullptr, g_ClientScoreboard()).DoModal();
}

void CMainWindowPrompts::RunSyncLoadErrorDialog() { CSyncLoadErrorDialog(g_ClientScoreboard()).DoModal(); }

int CMainWindowPrompts::RunWirelessAdapterWarning(HWND parent) {
  return static_cast<int>(CWirelessDongleWarningDialog(parent).DoModal());
}

void CMainWindowPrompts::RunProxyHelpDialog(HWND parent) { CAutoProxyHelpDialog(parent).DoModal(); }

void CMainWindowPrompts::RunLogDialog(HWND parent) { CLogDialog(parent).DoModal(); }

int CMainWindowPrompts::RunDeleteWarning(HWND parent, int64_t folders, int64_t files) {
  if (m_deleteWarning) return IDCANCEL;
  CScriptedDeleteWarning dialog(parent, folders, files, g_ClientScoreboard(), std::exchange(m_deleteWarningScript, nullptr));
  m_deleteFolders = folders;
  m_deleteFiles = files;
  m_deleteWarning = &dialog;
  const int result = static_cast<int>(dialog.DoModal());
  m_deleteWarning = nullptr;
  return result;
}

void CMainWindowPrompts::UpdateDeleteWarning(int64_t folders, int64_t files) {
  m_deleteFolders = folders;
  m_deleteFiles = files;
  if (m_deleteWarning) m_deleteWarning->UpdateCounts(folders, files);
}

void CMainWindowPrompts::EndDeleteWarning(int result) {
  // The warning stays while anything is left to confirm: the frame ends it when no files are left, yet
  // deleted folders still wait for the user's answer.
  if (!m_deleteWarning || m_deleteFolders > 0 || m_deleteFiles > 0) return;
  if (m_deleteWarning->m_hWnd) m_deleteWarning->EndDialog(result);
}
