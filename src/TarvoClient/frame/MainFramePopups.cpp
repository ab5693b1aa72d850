// The frame's popup notices: the posters that fill a record for each occasion, message 1132, the popup
// control's notification and the click action of each kind. A record carries its own click target, so a
// click acts on what the popup being clicked named and never on what an earlier popup set.
#include <memory>
#include <utility>

#include "Core/FileTools.h"
#include "Core/SplitPath.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameNotices.h"
#include "frame/MainFramePopupRecords.h"
#include "win_shell.h"

namespace {

// The settings page a click on a backup-setting popup opens.
constexpr int kBackupSettingsPage = 358;

// Copies the record to the heap, because each poster builds it as a local or temporary that dies
// on return, while the queued copy has to last until OnShowPopup takes it.
std::unique_ptr<PopupSettings> NewPopupRecord(const PopupSettings& record) {
  return std::make_unique<PopupSettings>(record);
}

}  // namespace

// --- Posters (any thread).

void CMainFrame::PostUpdateAvailablePopup(const std::wstring& text) {
  // With the last argument false, OnShowPopup empties the record's click target, even if the
  // factory had filled one.
  QueuePopup(NewPopupRecord(MakeUpdateAvailablePopup(text)), L"", false);
  m_upgradeNotePending = false;
}

// Every condition has to hold before anything happens, the update check included: with a
// connection count of 0 or 2 the method returns without a popup and without asking the host.
void CMainFrame::PostLoginNotice(const std::wstring& text) {
  CBrandLoader* brand = Brand();
  CClientConfiguration* settings = g_ClientSettings();
  CTarvoScoreboard* scoreboard = Scoreboard();
  // The null tests come before the calls on the same pointers, so their order in this condition
  // matters.
  if (!brand || !brand->HasFeature(featureShowLoginPopup) || !settings || !settings->GetLoginBalloon() ||
      !scoreboard || scoreboard->GetConnectionCount() != 1) {
    return;
  }
  if (m_host) m_host->CheckForUpdate(nullptr);
  QueuePopup(NewPopupRecord(MakeLoginNoticePopup(text)), L"", false);
}

// The url goes in twice: the factory gets it for the record, and the queue gets it as the click
// target, which OnShowPopup writes over the record's own. An empty url is allowed; OnPopupClicked
// then does nothing for a server message.
void CMainFrame::PostPopup(const std::wstring& message, const std::wstring& url, const std::wstring& linkText,
                           int timeout, const std::wstring& image) {
  QueuePopup(NewPopupRecord(MakeServerMessagePopup(message, url, linkText, timeout, image)), url, true);
}

void CMainFrame::ShowLockNotice(const std::wstring& text, int imageId) {
  PopupSettings record;
  record.text = text;
  // The image travels as decimal text, so id 369 becomes L"369".
  record.image = std::to_wstring(imageId);
  record.duration = 2;
  // Sharing the server message kind is harmless here because that branch of OnPopupClicked stops
  // at an empty target.
  record.kind = kPopupServerMessage;
  // A lock notice names nothing to open: a click on it opens no address an earlier popup set.
  QueuePopup(NewPopupRecord(record), L"", false);
}

void CMainFrame::PostRestoreComplete(const std::wstring& path, const std::wstring& restoreName, int64_t bytes,
                                     int64_t files) {
  // The folder test runs now, on the posting thread; a folder created or deleted before the popup
  // shows no longer changes the record.
  PopupSettings record = MakeRestoreCompletePopup(path, restoreName, bytes, files, FolderBrowser::IsFolder(path));
  // The factory picks the target, but OnShowPopup overwrites the record's field with the queued
  // one. Without handing this copy to QueuePopup, the factory's choice would be lost.
  std::wstring target = record.clickTarget;
  QueuePopup(NewPopupRecord(record), target, true);
}

// The byte count is accepted but unused; the popup is built from the files restored so far, and a
// click gets the path as given.
void CMainFrame::PostRestoreFailed(const std::wstring& path, const std::wstring& restoreName, int64_t,
                                   int64_t filesRestored) {
  QueuePopup(NewPopupRecord(MakeRestoreFailedPopup(path, restoreName, filesRestored)), path, true);
}

void CMainFrame::PostRestoreCancelled(const std::wstring& path, const std::wstring& restoreName, int64_t,
                                      int64_t filesRestored) {
  QueuePopup(NewPopupRecord(MakeRestoreCancelledPopup(path, restoreName, filesRestored)), path, true);
}

void CMainFrame::PostPrintComplete(const std::wstring& user, const std::wstring& file) {
  // The factory takes the file first and the user second, the reverse of this method's parameters.
  // Both are strings, so a swap would compile unnoticed.
  QueuePopup(NewPopupRecord(MakePrintCompletePopup(file, user)), L"", false);
}

void CMainFrame::PostDownloadComplete(const std::wstring& file) {
  // The target is the file itself; whether a click opens it or only its folder is decided in
  // OnPopupClicked.
  QueuePopup(NewPopupRecord(MakeDownloadCompletePopup(file)), file, true);
}

void CMainFrame::PostLargeStoreBegin(int64_t bytes, int64_t files) {
  // Not while backups are suspended or not used on this connection.
  if (m_backupSetting.load() != 0) return;
  // Files come before bytes here, unlike in the signature; both are int64_t, so the compiler does
  // not catch a mix-up.
  QueuePopup(NewPopupRecord(MakeLargeStoreBeginPopup(files, bytes)), L"", false);
}

void CMainFrame::PostLargeStoreEnd(int64_t bytes, int64_t files) {
  // The setting is read afresh, so a change between begin and end can let one of the two notices
  // appear without the other.
  if (m_backupSetting.load() != 0) return;
  QueuePopup(NewPopupRecord(MakeLargeStoreEndPopup(files, bytes)), L"", false);
}

void CMainFrame::PostStorageError(const std::wstring& url) {
  QueuePopup(NewPopupRecord(MakeStorageErrorPopup(url)), url, true);
}

void CMainFrame::PostUpgradeMessage(int64_t timeoutMinutes, const std::wstring& linkUrl, const std::wstring& linkText,
                                    const std::wstring& message) {
  // Message, link text, address and timeout are reordered for the factory; three of them are
  // strings, so check the order when changing either signature.
  QueuePopup(NewPopupRecord(MakeUpgradeMessagePopup(message, linkText, linkUrl, timeoutMinutes)), linkUrl, true);
}

void CMainFrame::PostDebugBalloon(const std::wstring& message) {
  QueuePopup(NewPopupRecord(MakeDebugBalloonPopup(message)), L"", false);
}

// The subscription mode selects the reaction: 3 announces the new projects, 2 asks the scoreboard
// to commit them as known without a popup, and other values do nothing.
void CMainFrame::PostNewProjects() {
  CClientConfiguration* settings = g_ClientSettings();
  if (!settings) return;
  switch (settings->GetProjectsSubscription()) {
    case 3:
      QueuePopup(NewPopupRecord(MakeNewProjectsPopup()), L"", false);
      break;
    case 2:
      if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestCommitKnownProjects();
      break;
    default:
      break;
  }
}

// --- The user-interface thread.

void CMainFrame::RegisterStickyPopups() {
  // The key has to equal the score key that OnScoreMessage passes to UpdateSticky, or the sticky
  // popup would never follow the violation count.
  m_tracker.RegisterSticky(L"int.sync.violations", MakeSyncViolationsSticky());
  m_tracker.RegisterSticky(L"sync_caching_error", MakeCachingErrorSticky());
}

// Takes ownership of the posted pointer, so the wrapper is freed on every return. The record alone
// moves on to the tracker through release().
LRESULT CMainFrame::OnShowPopup(LPARAM queued) {
  std::unique_ptr<CQueuedPopup> popup(reinterpret_cast<CQueuedPopup*>(queued));
  if (!popup || !popup->record) return 0;
  // The record opens what its poster named, or nothing.
  popup->record->clickTarget = popup->setsClickTarget ? popup->clickTarget : std::wstring();
  m_tracker.ShowPopup(popup->record.release());
  // Setting a timer with the same id replaces the running one, so a new popup restarts the
  // one-second tick instead of adding a second timer.
  if (m_hWnd) SetTimer(m_hWnd, kTimerPopupClose, 1000, nullptr);
  return 0;
}

LRESULT CMainFrame::OnPopupNotify(WPARAM what, LPARAM item) {
  // A change of the popup's state changes nothing here: the tracker keeps its current and sticky popups.
  if (what != kPopupItemClicked) return 1;
  // The cast is valid only for a click, which is why the notification code is tested first.
  const CPopupItem* clicked = reinterpret_cast<const CPopupItem*>(item);
  if (clicked == nullptr) return 1;
  // Item id 0 just closes the message popup; a click on an item with another id counts as a click
  // on the popup and runs its action.
  if (clicked->GetID() == 0) {
    m_popupMessage.Close();
  } else {
    OnPopupClicked();
  }
  return 1;
}

void CMainFrame::OnPopupClicked() {
  m_popupMessage.Close();
  m_popupStatus.Close();
  // A pending action of the tracker takes precedence: when one ran, the current popup's kind is
  // not looked at.
  if (m_tracker.RunPendingAction()) return;
  const int kind = m_tracker.GetCurrentPopup().kind;
  // Copied rather than referenced, since an action below may open a window whose message loop
  // shows another popup and replaces the tracker's current one.
  const std::wstring target = m_tracker.GetCurrentPopup().clickTarget;
  IFrameNoticeActions* actions = GetFrameNoticeActions();
  auto shell = [this](const wchar_t* verb, const std::wstring& file) {
    ShellExecuteW(m_hWnd, verb, file.c_str(), nullptr, nullptr, SW_SHOW);
  };
  switch (kind) {
    case kPopupUpdateAvailable:
      if (m_host) m_host->CheckForUpdate(nullptr);
      break;
    case kPopupLoginNotice:
      if (actions) actions->ShowMainWindow();
      break;
    case kPopupDownloadComplete:
      if (target.empty()) break;
      // Only pictures are opened directly. For other files the folder is shown instead, so a click
      // on the popup does not start a downloaded program.
      if (IsDownloadedPicture(target)) {
        shell(L"open", target);
      } else {
        shell(L"explore", CSplitPath(target).GetDirectory(true));
      }
      break;
    case kPopupServerMessage:
      if (target.empty()) break;
      if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->LoadProtectedUrl(target);
      break;
    case kPopupRestore:
      if (!target.empty()) shell(L"explore", target);
      break;
    case kPopupBackupStarting:
      if (m_progressDialog) m_progressDialog->ShowProgressWindow();
      break;
    case kPopupBackupError:
      if (actions) actions->ShowMainWindow();
      if (m_progressDialog) m_progressDialog->ShowProgressWindow();
      break;
    case kPopupUpgradeMessage:
      if (!target.empty() && actions) actions->ShowUpgradeHtml(target);
      break;
    case kPopupDebugBalloon:
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) shell(L"explore", settings->GetConfigFolder());
      break;
    case kPopupBackupSetting:
      if (actions) actions->ShowMainWindow();
      ShowSettings(kBackupSettingsPage, false);
      break;
    case kPopupNewProjects:
      // Goes through the frame's message queue, so the click handler can finish before the project
      // dialog starts.
      PostFrameNotice(m_hWnd, WM_FRAME_ADD_PROJECTS, 0, 0);
      break;
    case kPopupSyncViolations:
      PostFrameNotice(m_hWnd, WM_FRAME_SYNC_VIOLATIONS_DIALOG, 0, 0);
      break;
    default:  // print complete, backup completed, caching error and kinds nobody produces: nothing
      break;
  }
}
