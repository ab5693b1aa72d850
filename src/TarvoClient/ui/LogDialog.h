// CLogDialog lets the user choose how much the agent writes to its log, shows where the log file is and
// opens it with the desktop's program for text files. OK sets the chosen level on the process's log sink
// at once and stores it as the agent setting "loglevel", committed to the service engine; Cancel changes
// nothing, and so does OK while no level is selected (the sink logs at a level the list does not offer).
//
//   CLogDialog(frame).DoModal();
//
// g_LogLevelNames are the log levels in the order the lists show them (Warning before Error: an entry
// stands for its level, not for its position); the dialog offers the first kLogLevelChoices of them,
// the debug page all eight. UI thread only.
#pragma once

#include <string>

#include "ui/TarvoDialog.h"

constexpr UINT IDD_LOG_DIALOG = 108;
constexpr int IDC_LOG_FILE_PATH = 1000;
constexpr int IDC_LOG_LEVEL = 1014;
constexpr int IDC_LOG_VIEW = 1015;

struct LogLevelChoice {
  int level;
  const wchar_t* key;  // string-table key of its text
};
extern const LogLevelChoice g_LogLevelNames[8];
// The levels the logging dialog offers: the first six of g_LogLevelNames (not network tracing and off).
constexpr int kLogLevelChoices = 6;

class CLogDialog : public CTarvoDialog {
 public:
  explicit CLogDialog(HWND parent);

  std::wstring GetStringSection() override { return L"ui.dialog.logging"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;
  // Opens the log file (its absolute path as the only argument of the desktop's opener); the dialog
  // stays open, a failure is not reported.
  void OnViewLogfile();
};
