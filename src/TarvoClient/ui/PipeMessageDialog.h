// The "Messages" page of the progress window, present in developer mode: the messages the interactive
// agent's client engine exchanges with the service engine over the pipes, drained once a second from
// the engine's pipe message log. One row per message (direction, a number counted for the whole
// process, the time shown, the name, the text), and below the list the whole text of the chosen row.
// The capture can be paused (what comes meanwhile is dropped), incoming or outgoing messages and the
// frequent "$StatusReport" and "$ScoreChanged" left out, and the list emptied. Credential values never
// show: the log keeps them masked, and the page masks them again before it shows a text.
//
//   CPipeMessageDialog page(&g_ClientEngine()->GetMessageLog());
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ui/SReportCtrl.h"
#include "ui/UnifiedProgressDialog.h"

class CNamedPipeMessageLog;

constexpr UINT IDD_PIPE_MESSAGES = 410;
constexpr int IDC_PIPE_PAUSE = 1065;
constexpr int IDC_PIPE_RESET = 1066;
constexpr int IDC_PIPE_LIST = 1241;
constexpr int IDC_PIPE_TEXT = 1434;
constexpr int IDC_PIPE_EXCLUDE_STATUS = 1435;
constexpr int IDC_PIPE_EXCLUDE_SCORES = 1436;
constexpr int IDC_PIPE_EXCLUDE_INCOMING = 1438;
constexpr int IDC_PIPE_EXCLUDE_OUTGOING = 1440;

class CPipeMessageReport;

// A message row, keyed by the number before its own.
class CPipeMessageRow : public CSReportRow {
 public:
  CPipeMessageRow(CPipeMessageReport& report, const std::wstring& key);
};

// The messages in the order they came, at most 500 (and the two the limit keeps more).
class CPipeMessageReport : public CSReportCtrl {
 public:
  explicit CPipeMessageReport(const std::wstring& section);
  void SetupReport() override;
  // A row of the direction's arrow, the next number, the time now, the name and the text.
  void AddMessage(bool incoming, const std::wstring& name, const std::wstring& data);
  // The number the next row shows less one: one count for the whole process, which no emptying resets.
  static int64_t LastSequence();
};

class CPipeMessageDialog : public CUnifiedProgressPage, public IReportRowEventHandler {
 public:
  // The log is borrowed and outlives the page.
  explicit CPipeMessageDialog(CNamedPipeMessageLog* log);

  UINT GetTemplateId() override { return IDD_PIPE_MESSAGES; }
  std::wstring GetPageTitleKey() override { return L"ui.dialog.pipe_messages"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override { DrainMessageLog(id); }
  // Takes every message out of the log (timer 0 only) and adds the ones the choices let through.
  virtual void DrainMessageLog(UINT_PTR timerId);

  // A click (or the selection) puts the row's text into the text box; so does a double click.
  void OnRowClick(CSReportRow* row, const ReportClickArgs* args) override;
  void OnRowDblClick(CSReportRow* row, const ReportClickArgs* args) override { OnRowClick(row, args); }

  CPipeMessageReport& Messages() { return m_messages; }

  // The text a message shows: credential values masked, a line break after every ">", as wide text.
  static std::wstring DisplayText(const std::string& text);

 private:
  CNamedPipeMessageLog* m_log;
  CPipeMessageReport m_messages;
  bool m_paused = false;
  std::set<std::wstring> m_excluded;
  bool m_excludeIncoming = false;
  bool m_excludeOutgoing = false;
};
