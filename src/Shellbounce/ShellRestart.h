// The restart of the Windows shell: every Explorer started from the Windows folder is asked to end
// (end-session and quit messages to its windows, then up to 20 passes of a quit to one of its threads,
// each waiting up to 500 ms), a straggler is terminated after a last wait of 10 s, and a new Explorer is
// started. Only the calling user's processes are seen. The progress lines go to the standard output,
// what failed to the standard error ("Shellbounce: ..."); its caller learns no outcome.
//
//   CShellRestart restart;
//   restart.Run();
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windows.h"

class CShellRestart {
 public:
  CShellRestart();

  // Stops the shell processes and, when some were found, starts a new shell. Nothing escapes it.
  void Run();
  // True when shell processes were found and handled.
  bool StopShellProcesses();
  // True once the launch was attempted.
  bool StartShell();
  // Polls the process's end at once and after each 100 ms of the limit: true when it ended or cannot be
  // opened, false while it still runs.
  bool WaitForProcessEnd(DWORD processId, DWORD limitMs);

  // ---- For tests
  // The shell's program (default: the Windows folder's "explorer.exe"), compared without regard to case.
  void SetReferencePathForTests(const std::wstring& path) { m_referencePath = path; }
  // Replaces Sleep (a fake clock).
  void SetSleepForTests(std::function<void(DWORD)> sleep) { m_sleep = std::move(sleep); }
  // Replaces the standard error as the place of the failure lines.
  void SetFailureOutputForTests(std::function<void(const std::string&)> report) { m_report = std::move(report); }
  // Replaces the launch of the new shell.
  void SetLaunchForTests(std::function<void(const std::wstring&)> launch) { m_launch = std::move(launch); }
  // Each wait as it was made: the process and its limit.
  struct Wait {
    DWORD processId;
    DWORD limitMs;
  };
  const std::vector<Wait>& Waits() const { return m_waits; }
  int Polls() const { return m_polls; }

 private:
  // The shell's program, or false when the Windows folder cannot be read.
  bool ReferencePath(std::wstring& path);
  std::vector<DWORD> ShellProcesses(const std::wstring& reference);
  void PostCloseMessages(DWORD processId);
  void PostQuitToAThread(DWORD processId);
  void Print(const char* text);
  // One failure line with the last error.
  void ReportFailure(const std::string& what);

  std::wstring m_referencePath;
  std::function<void(DWORD)> m_sleep;
  std::function<void(const std::wstring&)> m_launch;
  std::function<void(const std::string&)> m_report;
  std::vector<Wait> m_waits;
  int m_polls = 0;
};
