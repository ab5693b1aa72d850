// CNewBackupDialog is the modal "Manage Backups" dialog: the folders to back up in the folder tree, the
// file types (all, or only the checked backup sets), the excluded extensions and files (the filter
// dialog), and whether the selection fits the account's quota, shown as a coloured headline with a
// status icon and as a pie chart of the quota. The tree counts the selection's size on worker threads;
// the verdict waits until the last count has ended. OK commits the tree's choices to the configuration
// being edited; Cancel puts the backup sets back as they were (the exclusions stay as the filter
// dialog stored them).
//
//   CNewBackupDialog dialog(&sheetCopy, page, clientBackup, clientScoreboard);
//   if (dialog.DoModal() == IDOK) ...   // folders, sets and exclusions are in sheetCopy
//
// The dialog subscribes to the client scoreboard once it is set up and unsubscribes when it ends; the
// quota-changed notification arrives on the scoreboard's thread and only posts the dialog a message.
// Everything else runs on the UI thread.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "backup/BackupSet.h"
#include "backup/TarvoBackupConfiguration.h"
#include "scoreboard/Scoreboard.h"
#include "ui/PieChartCtrl.h"
#include "ui/SFileTreeCtrl.h"
#include "ui/MarkupStatic.h"
#include "ui/SmallControls.h"
#include "ui/TarvoDialog.h"

class CTarvoScoreboard;

constexpr UINT IDD_NEW_BACKUP_DIALOG = 325;
constexpr int IDC_BACKUP_TREE = 1296;
constexpr int IDC_BACKUP_SETS = 1008;
constexpr int IDC_BACKUP_EXCLUDE = 1299;
constexpr int IDC_BACKUP_ALL_TYPES = 1101;
constexpr int IDC_BACKUP_SELECTED_TYPES = 1102;
constexpr int IDC_BACKUP_PIE = 1305;
constexpr int IDC_BACKUP_ICON_PLACE = 1315;
constexpr int IDC_BACKUP_HEADLINE = 1316;
constexpr int IDC_BACKUP_ANIMATION = 1322;

// The dialog's private messages.
constexpr UINT WM_BACKUP_QUOTA_CHANGED = 1690;
constexpr UINT WM_BACKUP_POPULATE_TREE = 1801;
// Its timers: the pie follows the selection (200 ms), the total follows the quota (120 s).
constexpr UINT_PTR kBackupPieTimer = 1;
constexpr UINT_PTR kBackupQuotaTimer = 2;

class CNewBackupDialog : public CTarvoDialog, public IScoreboardNotificationHandler {
 public:
  // configuration: the copy being edited (borrowed); clientBackup: the client engine's, whose quota the
  // dialog follows; scoreboard: the client's, whose quota notifications it hears (both may be null).
  CNewBackupDialog(CTarvoBackupConfiguration* configuration, HWND parent, CTarvoBackupConfiguration* clientBackup,
                   CTarvoScoreboard* scoreboard);
  ~CNewBackupDialog() override;

  std::wstring GetStringSection() override { return L"ui.dialog.backup"; }
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnTimer(UINT_PTR id) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // IScoreboardNotificationHandler (the scoreboard's thread).
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;

  // The window's size at the screen's density (pixels per inch).
  static SIZE SizeForDensity(int dpi);

  // Reading for tests and the pages that open the dialog.
  CSFileTreeCtrl& Tree() { return m_tree; }
  CPieChartCtrl& Pie() { return m_pie; }
  CSCheckListBox& SetList() { return m_setList; }
  const CAnimationControl& Animation() const { return m_animation; }
  // The name of the status animation shown now; empty while it is hidden.
  const std::wstring& ShownStatus() const { return m_shownStatus; }
  COLORREF HeadlineColor() const { return m_headlineColor; }
  const std::wstring& HeadlineText() const { return m_headlineText; }
  int PendingCalculations() const { return m_pendingCalculations; }
  int UsedSlice() const { return m_usedSlice; }
  int OtherSlice() const { return m_otherSlice; }
  int FreeSlice() const { return m_freeSlice; }

 protected:
  // The filter dialog on the two lists; IDOK when they were rewritten (tests answer it themselves).
  virtual INT_PTR RunFilterDialog(std::list<std::wstring>& masks, std::list<std::wstring>& files);

 private:
  void ApplyDensitySize();
  void FitHeadlineFont(const std::wstring& text);
  void SetHeadline(const std::wstring& text, COLORREF color);
  void ShowStatus(const std::wstring& animation, bool show);
  void SetUpPieChart();
  void FillSetList();
  void StoreSelectedSets();
  void OnCalculationStarted();
  void OnCalculationCompleted();
  void OnCalculationsFinished();
  void OnPieTimer();
  void OnQuotaTimer();
  void OnQuotaChanged();
  // The chart's total (or that it is not known yet), and the verdict once the first figures come.
  void ShowQuota(const QuotaRecord& quota);
  // The headline, status icon and Finish for a counted selection (bytes, other computers' included).
  void ShowVerdict(const QuotaRecord& quota, int64_t selection);
  void OnOnlyTheseTypes();
  void OnAllTypes();
  void OnExclude();
  void EndWith(int result);
  void Unsubscribe();
  QuotaRecord ReadQuota() const;

  CTarvoBackupConfiguration* m_configuration;
  CTarvoBackupConfiguration* m_clientBackup;
  CTarvoScoreboard* m_scoreboard;
  std::unique_ptr<platform::ResourceTableRegistration> m_template;
  std::unique_ptr<platform::ResourceTableRegistration> m_strips;
  int m_freeSlice = -1;
  int m_usedSlice = -1;
  int m_otherSlice = -1;
  HFONT m_fittedFont = nullptr;  // made when the headline's text had to shrink
  int m_pendingCalculations = 0;
  CSFileTreeCtrl m_tree;
  CPieChartCtrl m_pie;
  CAnimationControl m_animation;
  CSCheckListBox m_setList;
  std::vector<BackupSet> m_workingSets;
  std::vector<BackupSet> m_savedSets;
  bool m_pieUpdateRequest = false;
  bool m_counted = false;  // a count of the selection has ended
  CMarkupStatic m_headline;
  std::wstring m_headlineText;
  COLORREF m_headlineColor = 0;
  std::wstring m_shownStatus;
  std::atomic<HWND> m_postTarget{nullptr};  // the window the scoreboard's thread posts to; null: none
  bool m_subscribed = false;
  bool m_timers = false;
};
