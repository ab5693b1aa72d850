// The "Debug" page of the progress window, present with a debug level set: a running journal of what
// the interactive agent hears on its scoreboard, one row per event (time, event type, description):
// the online state each time the scoreboard delivers it, and the server's messages, message boxes,
// finished prints, downloads and restores, large backups, aborted transfers, low disk space and memory
// and the journal items any component posts ("notify.journalling.item"). It lives in memory only; each
// row can be removed with its "x".
//
//   CJournalProgressDialog page(g_ClientEngineScoreboard());
//
// The scoreboard's thread only queues copies (CScoreboardInbox) and posts 1135 or 1246; the journal is
// written on the user-interface thread.
#pragma once

#include <string>

#include "scoreboard/Scoreboard.h"
#include "ui/SReportCtrl.h"
#include "ui/UnifiedProgressDialog.h"

class CTarvoScoreboard;

constexpr UINT IDD_JOURNAL_PROGRESS = 397;
constexpr int IDC_JOURNAL_LIST = 1241;
// Posted by the scoreboard's thread: score changes, notifications are waiting.
constexpr UINT WM_JOURNAL_SCORES = 0x46F;
constexpr UINT WM_JOURNAL_NOTIFICATIONS = 0x4DE;

class CJournalReport;

// A journal row: keyed by its description, which no lookup uses; its "x" removes it, and only it.
class CJournalRow : public CSReportRow {
 public:
  CJournalRow(CJournalReport& report, const std::wstring& description);
  void OnButton(const std::wstring& command) override;

 private:
  CJournalReport& m_report;
};

// The journal: oldest first, at most 500 rows (and the two the limit keeps more).
class CJournalReport : public CSReportCtrl {
 public:
  explicit CJournalReport(const std::wstring& section);
  void SetupReport() override;
  // A row of the time now, the event type and the description.
  void AddEntry(const std::wstring& name, const std::wstring& description);
};

class CJournalProgressDialog : public CUnifiedProgressPage, public IScoreboardNotificationHandler {
 public:
  // The scoreboard is borrowed and outlives the page.
  explicit CJournalProgressDialog(CTarvoScoreboard* scoreboard);
  // Unsubscribes first; what is still queued is dropped.
  ~CJournalProgressDialog() override;
  void StopListening() override;

  UINT GetTemplateId() override { return IDD_JOURNAL_PROGRESS; }
  std::wstring GetPageTitleKey() override { return L"ui.dialog.journal"; }
  BOOL OnInitDialog() override;

  void OnScoreChanged(const CScoreboardScore& score) override;
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  CJournalReport& Journal() { return m_journal; }

 private:
  void DrainScoreChanges();
  void DrainNotifications();

  CTarvoScoreboard* m_scoreboard;
  CJournalReport m_journal;
  CScoreboardInbox m_events;
  bool m_subscribed = false;
};
