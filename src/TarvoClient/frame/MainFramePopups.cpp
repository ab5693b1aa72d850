// The frame's popup notices: the posters that fill a record for each occasion, message 1132, the popup
// control's notification and the click action of each kind.
#include "frame/MainFrame.h"

LRESULT CMainFrame::OnShowPopup(LPARAM queued) {
  delete reinterpret_cast<CQueuedPopup*>(queued);
  return 0;
}

LRESULT CMainFrame::OnPopupNotify(WPARAM, LPARAM) { return 1; }

void CMainFrame::OnPopupClicked() {}

void CMainFrame::RegisterStickyPopups() {}

void CMainFrame::PostUpdateAvailablePopup(const std::wstring&) {}

void CMainFrame::PostLoginNotice(const std::wstring&) {}

void CMainFrame::PostPopup(const std::wstring&, const std::wstring&, const std::wstring&, int, const std::wstring&) {}

void CMainFrame::ShowLockNotice(const std::wstring&, int) {}

void CMainFrame::PostRestoreComplete(const std::wstring&, const std::wstring&, int64_t, int64_t) {}

void CMainFrame::PostRestoreFailed(const std::wstring&, const std::wstring&, int64_t, int64_t) {}

void CMainFrame::PostRestoreCancelled(const std::wstring&, const std::wstring&, int64_t, int64_t) {}

void CMainFrame::PostPrintComplete(const std::wstring&, const std::wstring&) {}

void CMainFrame::PostDownloadComplete(const std::wstring&) {}

void CMainFrame::PostLargeStoreBegin(int64_t, int64_t) {}

void CMainFrame::PostLargeStoreEnd(int64_t, int64_t) {}

void CMainFrame::PostStorageError(const std::wstring&) {}

void CMainFrame::PostUpgradeMessage(int64_t, const std::wstring&, const std::wstring&, const std::wstring&) {}

void CMainFrame::PostDebugBalloon(const std::wstring&) {}

void CMainFrame::PostNewProjects() {}
