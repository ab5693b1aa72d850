// The list of the files the user holds locked in synced projects: when each lock was taken, its project
// and its file. Ticked locks are released ("Unlock Files": "forced_unlock", silent, on the scoreboard
// given, not awaited); a double-click shows the file in its folder. The dialog works on its own copy of
// the locking report's list and closes once no lock is left (at once for an empty list).
//
//   CLockEditorDialog(locks, parent, scoreboard).DoModal();
//
// UI thread only.
#pragma once

#include <map>
#include <string>

#include "synchost/SyncReports.h"
#include "ui/MarkupStatic.h"
#include "ui/SReportCtrl.h"
#include "ui/TarvoDialog.h"

class CTarvoScoreboard;

constexpr UINT IDD_LOCK_EDITOR = 381;
constexpr int IDC_LOCK_EDITOR_LIST = 1331;
constexpr int IDC_LOCK_EDITOR_HEADLINE = 1420;
constexpr int IDC_LOCK_EDITOR_SELECT_ALL = 1016;
constexpr int IDC_LOCK_EDITOR_UNLOCK = 1448;

// A locked path split into its project (the first name below the projects folder) and the file within
// it ("." for the project folder itself); both empty for a path outside the folder. The folder matches
// as a prefix followed by "\" or the end, ignoring case as the file system does.
void SplitLockPath(const std::wstring& projectsFolder, const std::wstring& path, std::wstring& project,
                   std::wstring& file);

class CLockEditorDialog : public CTarvoDialog, public IReportRowEventHandler {
 public:
  // The scoreboard is borrowed; null posts nothing.
  CLockEditorDialog(const std::map<std::string, LockReportEntry>& locks, HWND parent, CTarvoScoreboard* scoreboard);

  std::wstring GetStringSection() override { return L"ui.dialog.lock_editor"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void OnRowDblClick(CSReportRow* row, const ReportClickArgs* args) override;
  void OnRowClick(CSReportRow*, const ReportClickArgs*) override {}

  CSReportCtrl& Report() { return m_Report; }
  const std::wstring& GetHeadlineMarkup() const { return m_Message.GetMarkupText(); }

  class MyReportCtrl : public CSReportCtrl {
   public:
    MyReportCtrl() : CSReportCtrl(L"ui.dialog.lock_editor") {}
    void SetupReport() override;
  };

 protected:
  // Shows the file selected in its folder.
  virtual void ShowItem(const std::wstring& path);

 private:
  void ShowLocks();
  void OnUnlock();
  void OnSelectAll();

  std::map<std::string, LockReportEntry> m_Locks;
  MyReportCtrl m_Report;
  CMarkupStatic m_Message;
  HWND m_SelectAll = nullptr;
  CTarvoScoreboard* m_scoreboard;
};
