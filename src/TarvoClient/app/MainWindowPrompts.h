// What the main window's frame asks of the windows and engines outside it in this build: the
// mass-delete warning (answered on the client scoreboard), the lock editor over the project-sync
// client's locks, the sync-load error, the projects-folder warning of a sync error state, the default
// project subscriptions and the drop folder of the project-sync client, the mobile-broadband warning, the
// automatic-proxy help and the logging dialog. The other prompts keep the
// frame's default (nothing happens, a dialog counts as cancelled). The main window installs it for the
// frame's life.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/MainFramePrompts.h"

class CFileDeleteWarningDlg;

class CMainWindowPrompts : public IFramePromptHooks {
 public:
  void ShowSyncErrorState(int code) override;
  void ConfigureDefaultProjectSubscriptions() override;
  std::wstring ProjectDropFolder() override;
  void ShowLockEditor() override;
  void RunSyncLoadErrorDialog() override;
  int RunWirelessAdapterWarning(HWND parent) override;
  void RunProxyHelpDialog(HWND parent) override;
  void RunLogDialog(HWND parent) override;

  int RunDeleteWarning(HWND parent, int64_t folders, int64_t files) override;
  void UpdateDeleteWarning(int64_t folders, int64_t files) override;
  void EndDeleteWarning(int result) override;

  // For tests: runs once the next warning is open, inside its modal loop (null: nothing).
  void SetDeleteWarningScriptForTests(std::function<void(CFileDeleteWarningDlg&)> script) {
    m_deleteWarningScript = std::move(script);
  }

 private:
  CFileDeleteWarningDlg* m_deleteWarning = nullptr;  // the one open, owned by RunDeleteWarning
  int64_t m_deleteFolders = 0;
  int64_t m_deleteFiles = 0;
  std::function<void(CFileDeleteWarningDlg&)> m_deleteWarningScript;
};
