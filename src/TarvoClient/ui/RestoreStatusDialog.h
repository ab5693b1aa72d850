// The status window of one restore the service runs on this computer: a modeless, branded window with
// the destination folder, how many files are restored, the time left and the rate, each file being
// received with its progress and each file and folder done, and the Cancel button (after a question).
// The restore client (backup/RestoreClient.h) makes it hidden when the service announces the restore,
// shows it on the user's command, hands it the restore's records and destroys it.
//
//   auto* window = new CRestoreStatusDialog(frame, 7, L"C:\\Restored", g_ClientEngineScoreboard());
//   window->CreateDialogWindow();   // hidden; registers itself with the restore client
//
// The window deletes itself when the client closes it (HideDialog(true)). Records arrive on any thread
// and are queued under the window's lock; the window applies them, in order, on its own thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "backup/RestoreClient.h"
#include "backup/RestoreRecord.h"
#include "ui/MarkupStatic.h"
#include "ui/SmallControls.h"
#include "ui/TarvoDialog.h"

class CTarvoScoreboard;

constexpr UINT IDD_RESTORE_STATUS = 317;
constexpr int IDC_RESTORE_ACTIVE = 1008;
constexpr int IDC_RESTORE_COMPLETED = 1196;
constexpr int IDC_RESTORE_PROGRESS = 1212;
constexpr int IDC_RESTORE_CANCEL = 1214;
constexpr int IDC_RESTORE_UNUSED = 1215;
constexpr int IDC_RESTORE_TEXT = 1420;
// The window's messages: queued records are waiting; the restore completed, was cancelled, failed.
constexpr UINT WM_RESTORE_RECORDS = 1468;
constexpr UINT WM_RESTORE_COMPLETED = 1469;
constexpr UINT WM_RESTORE_CANCELLED = 1470;
constexpr UINT WM_RESTORE_FAILED = 1471;

class CRestoreStatusDialog : public CTarvoDialog, public IRestoreStatusPage {
 public:
  // scoreboard: where the cancel request goes (borrowed). No window yet.
  CRestoreStatusDialog(HWND parent, int restoreId, const std::wstring& path, CTarvoScoreboard* scoreboard);
  ~CRestoreStatusDialog() override;

  // Makes the window, hidden; false when it cannot be made.
  bool CreateDialogWindow();

  std::wstring GetStringSection() override { return L"ui.dialog.restore"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Escape and the close box hide the window; it goes on following the restore.
  void OnCancel() override;
  void OnClose() override { OnCancel(); }

  // IRestoreStatusPage.
  void ShowDialog() override;
  void HideDialog(bool destroy) override;
  void QueueRecord(const CRestoreRecord& record) override;
  void PostFinalState(RestoreEnd end) override;
  void ResetStartTime() override { m_startTime = 0; }

  int GetRestoreId() const { return m_restoreId; }
  const std::wstring& GetRestoreName() const { return m_restoreName; }
  bool IsActive() const { return m_active; }
  const std::wstring& GetProgressText() const { return m_progress.GetMarkupText(); }

 protected:
  // Seconds since 1970 now (tests set the clock).
  virtual int64_t Now() const;
  // The question before a cancel; true for Yes.
  virtual bool ConfirmCancel();

 private:
  void UpdateFromRecord(const CRestoreRecord& record);
  void ShowFinalState(const std::wstring& key);
  void SetProgressText(const std::wstring& value2, const std::wstring& value3);
  // The entry's path as the lists show it: without the restore path in front.
  std::wstring ShownName(const std::wstring& path) const;
  std::wstring SectionText(const std::wstring& name, const std::map<std::wstring, std::wstring>& values = {}) const;

  HWND m_owner;
  int m_restoreId;
  std::wstring m_path;
  std::wstring m_restoreName;
  CTarvoScoreboard* m_scoreboard;
  int64_t m_startTime;
  bool m_active = true;
  CSLockable m_queueLock;
  std::deque<CRestoreRecord> m_queue;  // under m_queueLock
  CMarkupStatic m_progress;
  CSListCtrl m_activeColumns;
  CSListCtrl m_completedColumns;
};
