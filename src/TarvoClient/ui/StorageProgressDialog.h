// The "Backup Progress" page of the progress window: the state of the backup upload the service's
// storage manager runs, from its report "CScoreboardStorageReport". A two-row headline (what is pending,
// the time left and the rate), the overall progress bar, each file being backed up with its status, and
// the files backed up recently, kept across runs in "backup_completed.xml" of the configuration folder.
// With project sync off it offers the link to the backup's problem page; it always offers the backup
// settings.
//
//   CStorageProgressDialog page(g_ClientEngineScoreboard(), g_ClientBackupConfiguration());
//   (the progress window makes its window; OnInitDialog loads the completed files and subscribes)
//
// The scoreboard's thread only copies a report that reads (one that does not leaves the page as it was)
// and posts message 1135; the window work is done on the user-interface thread.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "Core/CSLockable.h"
#include "scoreboard/Scoreboard.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "ui/MarkupStatic.h"
#include "ui/SReportCtrl.h"
#include "ui/UnifiedProgressDialog.h"

class CTarvoScoreboard;
class CTarvoBackupConfiguration;

constexpr UINT IDD_STORAGE_PROGRESS = 319;
constexpr int IDC_STORE_ALERT = 1065;
constexpr int IDC_STORE_SETTINGS = 1068;
constexpr int IDC_STORE_PROGRESS = 1114;
constexpr int IDC_STORE_ACTIVE = 1241;
constexpr int IDC_STORE_COMPLETED = 1255;
constexpr int IDC_STORE_ACTIVE_LABEL = 1294;
constexpr int IDC_STORE_COMPLETED_LABEL = 1295;
constexpr int IDC_STORE_HEADLINE = 1375;
// Posted by the scoreboard's thread: a new report is waiting.
constexpr UINT WM_STORAGE_REPORT = 1135;

// The files being backed up, keyed by their full path: folder, file and transfer status.
class CActiveBackupReport : public CSReportCtrl {
 public:
  explicit CActiveBackupReport(const std::wstring& section) : CSReportCtrl(section) {}
  void SetupReport() override;
  // Sets the status of the path's row, or adds the row.
  void UpdateActiveRow(const std::wstring& path, const std::wstring& folder, const std::wstring& file,
                       const std::wstring& status);
};

// The files backed up recently, newest first, at most 500 (and the two the limit keeps more).
class CCompletedBackupReport : public CSReportCtrl {
 public:
  explicit CCompletedBackupReport(const std::wstring& section);
  void SetupReport() override;
  // A row of the time now, the folder, the file and the size.
  void AddCompletedRow(const std::wstring& folder, const std::wstring& file, int64_t size);
};

class CStorageProgressDialog : public CUnifiedProgressPage, public IScoreboardNotificationHandler {
 public:
  // Both borrowed; they outlive the page.
  CStorageProgressDialog(CTarvoScoreboard* scoreboard, CTarvoBackupConfiguration* backup);
  // Unsubscribes first.
  ~CStorageProgressDialog() override;
  void StopListening() override;

  std::wstring GetPageTitleKey() override { return L"ui.dialog.store"; }
  BOOL OnInitDialog() override;
  void SaveCompletedItems() override;
  void LoadCompletedItems() override;

  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // What the page shows (the tests read them).
  CActiveBackupReport& ActiveList() { return m_active; }
  CCompletedBackupReport& CompletedList() { return m_completed; }
  const std::wstring& GetHeadline() const { return m_headline.GetMarkupText(); }

 protected:
  // The backup's problem page (an address on the service's own https hosts): the HTML dialog.
  virtual void ShowWarningPage(const std::wstring& url);

 private:
  void OnStorageReport();
  void SetProgress(int percent, bool online);
  void SetHeadline(const std::wstring& first, const std::wstring& second);
  // The included folder's display name and the path below it; false outside every included folder.
  bool GetFileSplit(const std::wstring& path, std::wstring& folder, std::wstring& file);
  void ForgetFileSplit(const std::wstring& path) { m_splits.erase(path); }
  void ShowStorageError();

  CTarvoScoreboard* m_scoreboard;
  CTarvoBackupConfiguration* m_backup;
  CSLockable m_reportLock;
  CScoreboardStorageReport m_latestReport;  // under m_reportLock
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> m_splits;  // UI thread
  CMarkupStatic m_headline;
  CActiveBackupReport m_active;
  CCompletedBackupReport m_completed;
  bool m_projectSyncOff;
  bool m_subscribed = false;
};
