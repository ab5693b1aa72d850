// What the main window's frame asks of the windows and engines outside it in this build: the
// mass-delete warning (answered on the client scoreboard), the lock editor over the project-sync
// client's locks, the sync violations dialog, the add-project picker (its picks subscribed through the
// project-sync client), the sync-load error, the projects-folder warning of a sync error state, the
// default project subscriptions and the drop folder of the project-sync client, the restore client's
// status windows, the backup alert, the mobile-broadband warning, the automatic-proxy help and the
// logging dialog. The other prompts keep the frame's default (nothing happens, a dialog counts as
// cancelled). The main window installs it for the frame's life.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/MainFramePrompts.h"

class CDialog;
class CFileDeleteWarningDlg;

class CMainWindowPrompts : public IFramePromptHooks {
 public:
  void ShowSyncErrorState(int code) override;
  void ConfigureDefaultProjectSubscriptions() override;
  std::wstring ProjectDropFolder() override;
  void ShowLockEditor() override;
  void RunSyncViolationsDialog(HWND parent) override;
  // The projects not subscribed yet, new ones pre-checked; the picks are subscribed, and every project
  // counts as known afterwards whatever the user answered.
  void AddProjects(HWND parent) override;
  void RunSyncLoadErrorDialog() override;
  // The client's backup folders on storage the backups may not use are released and listed.
  void RunBackupAlertDialog(HWND parent) override;

  void OpenRestoreDialog(int64_t restoreId, const std::wstring& path) override;
  void CloseRestoreDialog(int64_t restoreId) override;
  void CloseRestoreDialogs() override;
  void BringRestoreDialogsForward() override;

  int RunWirelessAdapterWarning(HWND parent) override;
  // The session controller of this process takes the answer; beside a Windows service there is none.
  void AnswerWirelessAdapter(bool accepted) override;
  void RunProxyHelpDialog(HWND parent) override;
  void RunLogDialog(HWND parent) override;

  int RunDeleteWarning(HWND parent, int64_t folders, int64_t files) override;
  void UpdateDeleteWarning(int64_t folders, int64_t files) override;
  void EndDeleteWarning(int result) override;

  // For tests: runs once the next dialog these prompts open (the delete warning, the violations dialog,
  // the add-project picker) is up, inside its modal loop (null: nothing).
  void SetDialogScriptForTests(std::function<void(CDialog&)> script) { m_dialogScript = std::move(script); }

 private:
  CFileDeleteWarningDlg* m_deleteWarning = nullptr;  // the one open, owned by RunDeleteWarning
  int64_t m_deleteFolders = 0;
  int64_t m_deleteFiles = 0;
  std::function<void(CDialog&)> m_dialogScript;
};
