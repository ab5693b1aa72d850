// The interactive agent's main window as the application object makes it: the document, the frame, the
// status view inside the frame's window, the progress window the frame drives, what the frame asks of the
// engines of this process (IMainFrameHost), the frame's notice actions (IFrameNoticeActions) that exist in
// this build, and the runner that starts a downloaded installer. Made and destroyed on the user-interface
// thread.
//
//   CMainWindow window;
//   if (window.Create(statusTemplate)) ...   // hidden; the loop of the thread then pumps it
//   window.Close();                          // at shutdown, before the engines stop
#pragma once

#include <memory>
#include <string>

#include "app/DesktopInstallSteps.h"
#include "app/MainWindowPrompts.h"
#include "frame/MainDoc.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameNotices.h"
#include "frame/ProgressWindow.h"
#include "frame/StatusFormView.h"

class CMainWindow : public IMainFrameHost, public IFrameNoticeActions {
 public:
  CMainWindow() = default;
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // The document titled, the frame made (hidden) with the status view's template, the view made inside it,
  // the progress window given to the frame, the notice actions and the frame's prompts installed; false
  // when the frame's window could not be made (nothing is left then). Without the view the frame still
  // runs (the failure is logged).
  bool Create(UINT statusViewTemplate);
  // The notice actions and prompts removed and the frame torn down (at shutdown, once the shutdown is signalled).
  void Close();
  CMainFrame* Frame() { return m_frame.get(); }
  CStatusFormView* View() { return m_view.get(); }
  CFrameProgressWindow* Progress() { return m_progress.get(); }
  CMainWindowPrompts& Prompts() { return m_prompts; }
  HWND GetSafeHwnd() const { return m_frame ? m_frame->GetSafeHwnd() : nullptr; }

  // IMainFrameHost.
  CTarvoScoreboard* ClientScoreboard() override;
  bool IsService() override;
  void IncludeBackupFolder(const std::wstring& folder) override;
  // The desktop integration's "register" and "unregister" (confirmed by the frame); other verbs of no
  // part of this build are logged.
  void RunCommandVerb(const std::wstring& uri) override;
  void WakeCommunications() override;
  // The desktop's restart registration (an autostart entry with "-restart" for the next login).
  void SetRestartRegistration(bool registered) override;
  UINT StatusViewTemplate() override { return m_statusViewTemplate; }
  void RequestStorageInfo(bool force) override;
  void IncludeDocumentsWhenNoFolder() override;
  bool ShowSettings(int page, bool topmost) override;
  // The frame's own check; another process's request (the frame's window as parent) drops its result.
  bool CheckForUpdate(HWND parent) override;
  // The restore client's windows go while the agent is offline.
  void CloseRestoreWindowsWhenOffline(bool online) override;
  // The transfer is the communications thread's of this process; beside a Windows service there is none.
  bool CancelFileTransfer(const std::wstring& file) override;
  // Once online: the autologin and open shortcuts made again (the user may have deleted them).
  void RecreateShortcuts() override;
  // The account handler's upgrade steps, unless a setup runs.
  void RunAccountUpgradeSteps() override;
  void RegisterOfficeCloudStorage(bool force) override;
  bool AreOverlayIconsVisible() override;
  // The shell is told of the change (a path item).
  void ShellChangeNotify(uint32_t eventId, uint32_t flags, const std::wstring& path) override;
  // The client settings' flag that automatic proxy detection could not run, read and cleared.
  bool TakeProxyHelpRequest() override;

  // IFrameNoticeActions.
  void ShowMainWindow() override;
  void ShowUpgradeHtml(const std::wstring& url) override;
  void StorePendingUpgrade(const std::wstring& url, const std::wstring& version) override;
  void NotifyProjectsFolderChanged() override;

 private:
  UINT m_statusViewTemplate = kStatusViewTemplate;
  CDesktopInstallSteps m_installSteps;
  std::unique_ptr<CMainDoc> m_document;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CFrameProgressWindow> m_progress;
  FrameStatusViewActions m_viewActions;
  std::unique_ptr<CStatusFormView> m_view;
  CMainWindowPrompts m_prompts;
};
