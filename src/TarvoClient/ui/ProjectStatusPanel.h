// The "Project Sync" page of the progress window: two-way sync while it happens, from the service's
// report "SyncStatusReport". A header with the inbound and outbound totals and the time left, the
// transfers in progress ("Currently syncing:") and the items finished recently ("Files recently
// synced:"), which outlive the process in "projects_completed.xml" of the configuration folder (the main
// window's recently-synced files read that file: its columns are icon, time, project, file, status).
//
//   CProjectStatusPanel page(g_ClientEngineScoreboard());
//   (the progress window makes its window; OnInitDialog loads the completed items and subscribes)
//
// The scoreboard's thread copies the report under the page's lock and posts message 1690; the lists and
// the header change on the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "scoreboard/Scoreboard.h"
#include "scoreboard/ScoreboardSyncReport.h"
#include "ui/MarkupStatic.h"
#include "ui/SReportCtrl.h"
#include "ui/UnifiedProgressDialog.h"

class CTarvoScoreboard;

constexpr UINT IDD_PROJECT_STATUS = 382;
constexpr int IDC_SYNC_COMPLETED = 1008;
constexpr int IDC_SYNC_ACTIVE = 1009;
constexpr int IDC_SYNC_OPEN_FOLDER = 1065;
constexpr int IDC_SYNC_SETTINGS_COMMAND = 1066;
constexpr int IDC_SYNC_COMPLETED_LABEL = 1295;
constexpr int IDC_SYNC_ACTIVE_LABEL = 1296;
constexpr int IDC_SYNC_HEADER = 1375;
// Posted by the scoreboard's thread: a new report is waiting.
constexpr UINT WM_PROJECT_LIST_READY = 0x69A;

// The project and the path inside it of a file of the projects folder (SplitProjectPath): the path must
// lie below the folder; the project is the next part, the file the rest, or "." for the project's own
// folder. False, outputs unchanged, for a path outside the folder.
bool FormatPath(const std::wstring& projectFolder, const std::wstring& path, std::wstring& projectName,
                std::wstring& filePath);
// "1.5 MB of 2 MB", with " (extra)" after it when extra is not empty.
std::wstring FormatTransferStatus(const std::wstring& extra, int64_t done, int64_t size);
// The summary of one direction: "Complete" (online) or "Agent Offline..." without files left, else the
// files left with the bytes (when any) and the rate.
std::wstring FormatDirectionSummary(int64_t files, int64_t bytes, int64_t rate, bool online);

// A sync action of the report's notifications: its string-table name and whether it came from the
// server (1) or is this client's own (0).
struct SyncAction {
  std::wstring name;
  int direction = 0;
};

// The transfers in progress, keyed by the local path: icon (0 outgoing, 1 incoming), project, file and
// transfer status; sorted by the file.
class CActiveProjectReport : public CSReportCtrl {
 public:
  explicit CActiveProjectReport(const std::wstring& section) : CSReportCtrl(section) {}
  void SetupReport() override;
  // Sets the status of the displayed row of the key, or adds a row (shown once the refresh ends).
  void UpdateActiveRow(const std::wstring& key, bool outgoing, const std::wstring& project, const std::wstring& file,
                       const std::wstring& status);
};

// The items finished recently, newest first, at most 500 (and the two the limit keeps more).
class CCompletedProjectReport : public CSReportCtrl {
 public:
  explicit CCompletedProjectReport(const std::wstring& section);
  void SetupReport() override;
  // A finished transfer: its size, "sent" or "received", and " (extra)" when extra is not empty.
  void AddCompletedTransfer(bool outgoing, const std::wstring& project, const std::wstring& file, int64_t size,
                            const std::wstring& extra);
  void AddCompletedRow(bool outgoing, const std::wstring& project, const std::wstring& file, const std::wstring& text);
};

class CProjectStatusPanel : public CUnifiedProgressPage,
                            public IScoreboardNotificationHandler,
                            public IReportRowEventHandler {
 public:
  // The scoreboard is borrowed and outlives the page.
  explicit CProjectStatusPanel(CTarvoScoreboard* scoreboard);
  // Unsubscribes first.
  ~CProjectStatusPanel() override;
  void StopListening() override;

  UINT GetTemplateId() override { return IDD_PROJECT_STATUS; }
  std::wstring GetPageTitleKey() override { return L"ui.dialog.sync"; }
  BOOL OnInitDialog() override;
  void SaveCompletedItems() override;
  void LoadCompletedItems() override;

  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;
  // A double click on a finished item shows it in Explorer; a click does nothing.
  void OnRowDblClick(CSReportRow* row, const ReportClickArgs* args) override;
  void OnRowClick(CSReportRow*, const ReportClickArgs*) override {}

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void RefreshLists();
  void UpdateHeader();
  std::wstring GetOutboundSummary();
  std::wstring GetInboundSummary();
  // The action of a notification's code; a code the table lacks is an action of no name, outgoing.
  static SyncAction LookUpSyncAction(int code);

  CActiveProjectReport& ActiveList() { return m_active; }
  CCompletedProjectReport& CompletedList() { return m_completed; }
  const std::wstring& GetHeader() const { return m_header.GetMarkupText(); }

 protected:
  // Shows the item in Explorer, selected.
  virtual void ShowItem(const std::wstring& path);

 private:
  static const std::map<int, SyncAction> s_SyncActions;

  CTarvoScoreboard* m_scoreboard;
  CSLockable m_ReportLock;
  CScoreboardSyncReport m_LastReport;  // under m_ReportLock
  CCompletedProjectReport m_completed;
  CActiveProjectReport m_active;
  CMarkupStatic m_header;
  bool m_subscribed = false;
};
