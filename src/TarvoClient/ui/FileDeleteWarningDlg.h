// The warning shown when many files and folders were deleted from the local projects folder: the user
// confirms that the deletes go to the service and to the other users of the projects ("Confirm
// Delete"), or has the files restored ("Restore Files", also Escape and the automatic answer once 330
// seconds have passed). The answer is posted as "sync_confirm_delete_response" (resp 1 or 0, hold: the
// "Do not show again for 1 hour" box) on the scoreboard given, and not awaited.
//
//   CFileDeleteWarningDlg dialog(parent, folders, files, scoreboard);
//   dialog.DoModal();              // the frame may call UpdateCounts while it runs
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

class CTarvoScoreboard;

constexpr UINT IDD_FILE_DELETE_WARNING = 423;
constexpr int IDC_DELETE_WARNING_MESSAGE = 1420;
constexpr int IDC_DELETE_WARNING_HOLD = 1016;
constexpr UINT_PTR kDeleteWarningTimer = 5150;
// The time the user has to answer before the files are restored.
constexpr int64_t kDeleteWarningSeconds = 330;

class CFileDeleteWarningDlg : public CTarvoDialog {
 public:
  // The scoreboard is borrowed; null posts nothing.
  CFileDeleteWarningDlg(HWND parent, int64_t folders, int64_t files, CTarvoScoreboard* scoreboard);

  std::wstring GetStringSection() override { return L"ui.dialog.sync_file_delete"; }
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void OnOK() override;      // Confirm Delete
  void OnCancel() override;  // Restore Files

  // New counts from a later request: shown from the next tick on, the deadline kept. The dialog stays
  // open while either count is positive and closes unanswered (IDCANCEL) when neither is.
  void UpdateCounts(int64_t folders, int64_t files);

  // The markup the message shows now.
  const std::wstring& GetMessageMarkup() const { return m_Message.GetMarkupText(); }
  // The clock, in seconds since 1970 (null: the system's).
  void SetClockForTests(std::function<int64_t()> clock) { m_clock = std::move(clock); }

 private:
  void UpdateMessage(int64_t secondsLeft);
  void Answer(int response, int result);
  int64_t Now() const;

  int64_t m_FileCount;
  int64_t m_FolderCount;
  int64_t m_Deadline = 0;
  CMarkupStatic m_Message;
  HWND m_DoNotShow = nullptr;
  CTarvoScoreboard* m_scoreboard;
  std::function<int64_t()> m_clock;
};
