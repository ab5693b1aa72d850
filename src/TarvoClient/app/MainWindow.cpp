/*
 * Builds the agent's window objects in dependency order, connects them to process-wide hooks, and
 * takes them down again in Close. The hooks and the frame receive plain pointers to objects owned
 * here, so Close removes the hooks that point at this object before it destroys what they refer
 * to. Most other methods forward a request of the frame to the engine, settings or shell, and do
 * nothing when the object they need is absent.
 */
#include "app/MainWindow.h"

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/UrlQuery.h"
#include "app/AccountSetupRunner.h"
#include "app/CommunicationsThread.h"
#include "app/ServiceUpdate.h"
#include "app/SettingsHost.h"
#include "app/SystemServices.h"
#include "backup/RestoreClient.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ShortcutManager.h"
#include "config/TarvoClientSettings.h"
#include "desktop/ShellManager.h"
#include "frame/MainFrameUpgrade.h"
#include "shellapi.h"
#include "win_shellfolder.h"
#include "ui/ProgressPages.h"
#include "ui/RestoreStatusDialog.h"
#include "ui/ShellRoots.h"

namespace {

// Starts the installer the upgrade downloaded: its arguments joined so that they split back into
// exactly themselves, as the command run at the agent's exit or now through the shell, hidden.
class CProgramInstallerRunner : public IInstallerRunner {
 public:
  // A chained command is only stored in the settings for later; otherwise the program is started
  // here and the result of the start is not examined.
  void Run(const CInstallerCommand& command) override {
    const std::wstring arguments = JoinCommandArguments(command.arguments);
    if (command.chained) {
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance())
        settings->SetChainCommand(command.elevated, command.program, arguments);
      return;
    }
    ShellExecuteW(nullptr, L"open", command.program.c_str(), arguments.empty() ? nullptr : arguments.c_str(), nullptr,
                  SW_HIDE);
  }
};
CProgramInstallerRunner g_programInstallerRunner;

}  // namespace

// Close may already have run at shutdown; the second run finds no frame and stops after the hook
// checks.
CMainWindow::~CMainWindow() { Close(); }

bool CMainWindow::Create(UINT statusViewTemplate) {
  // A second call while a frame exists changes nothing and reports false.
  if (m_frame) return false;
  m_statusViewTemplate = statusViewTemplate;
  m_document = std::make_unique<CMainDoc>();
  m_document->OnNewDocument();
  m_frame = std::make_unique<CMainFrame>(this);
  // No hook has been installed at this point, so dropping the two objects undoes everything.
  if (!m_frame->Create()) {
    m_frame.reset();
    m_document.reset();
    return false;
  }
  const HWND frame = m_frame->GetSafeHwnd();
  // The progress window's pages over this process's client engine (none without it: plain pages).
  CServiceEngineBase* engine = g_ClientEngine();
  // The page factory is given the engine's message log by address, so the engine has to outlive
  // the progress window.
  m_progress = std::make_unique<CFrameProgressWindow>(
      frame, engine ? MakeProgressPageFactory({g_ClientEngineScoreboard(), g_ClientBackupConfiguration(), &engine->GetMessageLog()})
                    : nullptr);
  // The frame gets a plain pointer while m_progress keeps ownership, which is why Close destroys
  // the frame before the progress window.
  m_frame->SetProgressDialog(m_progress.get());
  m_view = std::make_unique<CStatusFormView>(statusViewTemplate, &m_viewActions, g_ClientEngineScoreboard(),
                                             g_ClientBackupConfiguration());
  if (m_view->Create(frame)) {
    ShowWindow(m_view->GetSafeHwnd(), SW_SHOW);
  } else {
    LogClient("APP").Error(L"Creating the status view failed");
    m_view.reset();
  }
  // The notice actions and prompts point into this object and are taken out again by Close. The
  // installer runner is a static object of this file, so it can stay installed after the window is
  // gone.
  SetFrameNoticeActions(this);
  SetInstallerRunner(&g_programInstallerRunner);
  SetFramePromptHooks(&m_prompts);
  // The restore client's windows: made hidden, their cancel requests on the client scoreboard.
  CRestoreClient::SetPageFactory([](HWND parent, int restoreId, const std::wstring& path) -> IRestoreStatusPage* {
    auto* window = new CRestoreStatusDialog(parent, restoreId, path, g_ClientEngineScoreboard());
    // On success the caller receives the raw pointer; a dialog whose window could not be made is
    // deleted here, and null tells the caller there is no page.
    if (window->CreateDialogWindow()) return window;
    delete window;
    return nullptr;
  });
  return true;
}

// The steps before the frame check run even if Create failed or was never called. The notice
// actions and prompts are removed only if they are still this object's, so those installed by
// another owner stay in place.
void CMainWindow::Close() {
  // The factory goes before the pages are closed, so that no new page can be made through it
  // afterwards.
  CRestoreClient::SetPageFactory(nullptr);
  if (CRestoreClient* client = CRestoreClient::Instance()) client->CloseAllPages();
  if (GetFrameNoticeActions() == this) SetFrameNoticeActions(nullptr);
  if (&FramePromptHooks() == &m_prompts) SetFramePromptHooks(nullptr);
  if (!m_frame) return;
  // The view goes while the frame it tells still stands; then, at shutdown, the frame tears itself down
  // (a frame that terminated itself has no window left), its progress window's pages saved.
  m_view.reset();
  if (m_frame->GetSafeHwnd()) m_frame->OnClose();
  m_frame.reset();
  m_progress.reset();
  m_document.reset();
}

CTarvoScoreboard* CMainWindow::ClientScoreboard() { return g_ClientEngineScoreboard(); }

bool CMainWindow::IsService() { return g_IsService(); }

void CMainWindow::IncludeBackupFolder(const std::wstring& folder) {
  if (CTarvoBackupConfiguration* backup = g_ClientBackupConfiguration()) backup->IncludeFolder(folder);
}

void CMainWindow::RunCommandVerb(const std::wstring& uri) {
  // Lower-casing makes the match ignore case: "Register" runs the same step as "register". Without
  // client settings even these two verbs fall through to the log line.
  const std::wstring verb = MakeLower(CUrlQuery(uri).GetBase());
  CClientConfiguration* settings = g_ClientSettings();
  if (verb == L"register" && settings) {
    m_installSteps.RegisterDesktopIntegration(*settings);
  } else if (verb == L"unregister" && settings) {
    m_installSteps.UnregisterDesktopIntegration(*settings, g_ClientEngineScoreboard());
  } else {
    LogClient("APP").Info(L"URI command without a handler: " + uri);
  }
}

bool CMainWindow::CheckForUpdate(HWND parent) {
  if (!m_frame) return false;
  // A given parent means the result is not wanted, so the answer is false whatever the check
  // finds. Without one, the frame's check reports through the flag, which starts as false.
  if (parent) {
    CMainFrame::CheckForUpdateDiscarded();
    return false;
  }
  bool required = false;
  m_frame->CheckForUpdate(&required);
  return required;
}

void CMainWindow::WakeCommunications() { CCommunicationsThread::WakeUp(); }

void CMainWindow::CloseRestoreWindowsWhenOffline(bool online) {
  if (CRestoreClient* client = CRestoreClient::Instance()) client->CloseAllPagesWhenOffline(online);
}

bool CMainWindow::CancelFileTransfer(const std::wstring& file) {
  return g_IsService() && CCommunicationsThread::CancelFileTransfer(file);
}

void CMainWindow::RecreateShortcuts() {
  CClientConfiguration* settings = g_ClientSettings();
  if (!settings) return;
  CreateOnlineShortcut(*settings);
  CreateAgentShortcut(*settings);
}

void CMainWindow::RunAccountUpgradeSteps() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Missing settings do not hold the steps back; only a setup known to be active does.
  if (settings && settings->IsSetupActive()) return;
  if (IAccountSetupRunner* runner = AccountSetupRunner()) runner->RunUpgradeSteps();
}

// The leading :: selects the free function; without it the method would call itself without end.
// The same holds for AreOverlayIconsVisible below.
void CMainWindow::RegisterOfficeCloudStorage(bool force) { ::RegisterOfficeCloudStorage(force); }

bool CMainWindow::AreOverlayIconsVisible() { return ::AreOverlayIconsVisible(); }

// The path is passed as a wide string in the first item, so the flags must describe a wide path
// (SHCNF_PATHW) rather than an item list.
void CMainWindow::ShellChangeNotify(uint32_t eventId, uint32_t flags, const std::wstring& path) {
  ::SHChangeNotify(static_cast<LONG>(eventId), flags, path.c_str(), nullptr);
}

bool CMainWindow::TakeProxyHelpRequest() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings && settings->TakeRuntimeMissing();
}

void CMainWindow::SetRestartRegistration(bool registered) {
  if (registered) RegisterForApplicationRestart();
  else UnregisterForApplicationRestart();
}

void CMainWindow::RequestStorageInfo(bool force) {
  if (CTarvoBackupConfiguration* backup = g_ClientBackupConfiguration()) backup->RequestStorageInfo(force);
}

// The documents folder is added only when the map of included folders is empty, so an existing
// choice is left as it is. A failed lookup or an empty path adds nothing.
void CMainWindow::IncludeDocumentsWhenNoFolder() {
  CTarvoBackupConfiguration* backup = g_ClientBackupConfiguration();
  if (!backup) return;
  IncludedFolderMap folders;
  backup->GetIncludedFolders(folders);
  std::wstring documents;
  if (folders.empty() && GetSpecialFolderPath(CSIDL_PERSONAL, documents) && !documents.empty())
    backup->IncludeFolder(documents);
}

bool CMainWindow::ShowSettings(int page, bool topmost) { return RunSettingsSheet(m_frame.get(), page, topmost); }

void CMainWindow::ShowMainWindow() {
  if (m_frame) m_frame->OnShowMainWindow();
}

void CMainWindow::ShowUpgradeHtml(const std::wstring& url) {
  if (m_frame) m_frame->ShowUpgradeHtml(url);
}

void CMainWindow::StorePendingUpgrade(const std::wstring& url, const std::wstring& version) {
  CMainFrame::StorePendingUpgrade(url, version);
}

// The shell of this build has no change notifications to send.
void CMainWindow::NotifyProjectsFolderChanged() {}
