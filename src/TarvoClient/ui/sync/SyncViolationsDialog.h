// The permission violations of synchronised projects: CSyncViolationsDialog lists the changes the user
// made without the right to make them (project, file, what was denied), follows the service's
// "S-ViolationsReport" while it is open and hands the checked fixes to the project-sync client. When a
// checked violation can either keep the user's changes (saved to a folder outside the projects) or throw
// them away, CSyncPermissionsMoveDeleteDialog asks which.
//
//   CSyncViolationsDialog(frame).DoModal();       // closes by itself once no violation is left
//
//   int action = 0;
//   if (CSyncPermissionsMoveDeleteDialog(&action, folder).DoModal() == IDOK) ...   // atMove or atDelete
//
// UI thread only, except OnScoreboardNotification, which runs on the scoreboard's delivery thread and
// only posts a copy of the list to the dialog (message WM_SYNC_VIOLATIONS_UPDATE, which owns it).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "db/AmbisyncInterface.h"
#include "scoreboard/Scoreboard.h"
#include "ui/MarkupStatic.h"
#include "ui/SReportCtrl.h"
#include "ui/TarvoDialog.h"

class CProjectSyncClient;

constexpr UINT IDD_SYNC_VIOLATIONS = 433;
constexpr UINT IDD_SYNC_MOVE_DELETE = 434;
constexpr int IDC_VIOLATIONS_REPORT = 1331;
constexpr int IDC_VIOLATIONS_SELECT_ALL = 1016;
constexpr int IDC_VIOLATIONS_FIX = 1066;
constexpr int IDC_MOVE_DELETE_MOVE = 1068;
constexpr int IDC_MOVE_DELETE_DELETE = 1065;
constexpr int IDC_MOVE_DELETE_MESSAGE = 1420;
// Posted to the violations dialog with a heap std::vector<SyncViolationRecord> as lParam (the dialog's
// handler owns it).
constexpr UINT WM_SYNC_VIOLATIONS_UPDATE = WM_USER + 1234;

// The fix action sent for a violation: for a denied project creation or creation (2, 4) move (3) after
// "Save", else delete (1); for a denied modification (3) move and download (6), else delete and download
// (5); other kinds keep their selection. The action is always one the violation offers: one it does not
// offer gives way to the violation's first offered action.
int ChooseViolationFix(const SyncViolationRecord& violation, int action);

class CSyncPermissionsMoveDeleteDialog : public CTarvoDialog {
 public:
  enum ActionType { atNone = 0, atMove = 1, atDelete = 2 };
  // Writes atNone to the action at once; the folder is the one the changes would be saved to.
  CSyncPermissionsMoveDeleteDialog(int* action, std::wstring folder);
  std::wstring GetStringSection() override { return L"ui.dialog.violations_move"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  const CMarkupStatic& Message() const { return m_message; }

 private:
  // The markup of a command button: caption and help text with "%folder%" filled, and the bitmap's image.
  std::wstring ButtonMarkup(const wchar_t* captionKey, const wchar_t* helpKey, int bitmap) const;

  int* m_pAction;
  std::wstring m_folder;
  std::wstring m_folderName;  // the folder's last component, as the texts show it
  CMarkupStatic m_message;
  // The command buttons draw their markup (their window texts).
  CMarkupStatic m_moveFace, m_deleteFace;
};

class CViolationsReport : public CSReportCtrl {
 public:
  CViolationsReport() : CSReportCtrl(L"ui.dialog.violations") {}
  void SetupReport() override;
};

class CViolationsReportRow : public CSReportRow {
 public:
  CViolationsReportRow(CViolationsReport& report, const SyncViolationRecord& record);
  const SyncViolationRecord& Record() const { return m_record; }

 private:
  SyncViolationRecord m_record;
  CViolationsReport* m_pReport;
};

class CSyncViolationsDialog : public CTarvoDialog, public IReportRowEventHandler, public IScoreboardNotificationHandler {
 public:
  explicit CSyncViolationsDialog(HWND parent);
  ~CSyncViolationsDialog() override;
  CSyncViolationsDialog(const CSyncViolationsDialog&) = delete;
  CSyncViolationsDialog& operator=(const CSyncViolationsDialog&) = delete;

  // Runs the dialog; when it ends, the scoreboard is left and lists posted meanwhile are freed.
  INT_PTR DoModal() override;
  std::wstring GetStringSection() override { return L"ui.dialog.violations"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // IReportRowEventHandler: a double click shows the item (or, when it is gone, its folder); a click on
  // a row (its check box among its items) refreshes the buttons.
  void OnRowDblClick(CSReportRow* row, const ReportClickArgs* args) override;
  void OnRowClick(CSReportRow* row, const ReportClickArgs* args) override;
  // IScoreboardNotificationHandler: "S-ViolationsReport" is copied and posted to the dialog.
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;

  CViolationsReport& Report() { return m_report; }
  const std::vector<SyncViolationRecord>& Violations() const { return m_violations; }

 protected:
  virtual CProjectSyncClient* SyncClient();
  virtual CScoreboard* Board();
  // The total quota of the client engine's backup configuration (0 without one).
  virtual int64_t GetTotalQuota();
  // Asks whether the changes are saved to the folder or undone: the move/delete dialog's result.
  virtual INT_PTR AskMoveOrDelete(int* action, const std::wstring& folder);
  virtual void ShowItem(const std::wstring& path);
  // Where saved changes go: the drop folder of the projects, else (no quota, or no such folder) the
  // Desktop.
  std::wstring GetMoveFolder();

 private:
  void AddViolationRow(const SyncViolationRecord& record);
  void RefreshButtons();
  void OnFix();
  void OnListUpdate(std::vector<SyncViolationRecord>* list);
  void LeaveScoreboard();

  std::vector<SyncViolationRecord> m_violations;
  CViolationsReport m_report;
  CSReportRow* m_pFirstRow = nullptr;
  bool m_loading = false;
  CScoreboard* m_pSubscribed = nullptr;  // the board the dialog is subscribed to
  HWND m_window = nullptr;               // the dialog's window, kept for the clean-up after it is gone
};
