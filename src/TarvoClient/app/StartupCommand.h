// The command objects of the program entry. Every command word of the command line (and the default,
// with no word) is one CStartupCommand in the command table (StartupCommandTable.h); the entry asks the
// chosen command for its roles, elevates when it needs full rights and calls Run, which clears the last
// error and calls the command's Execute. A command that performs another as one of its steps calls the
// step's RunAsChildOf and reports a failed Windows call with CheckLastError: one line under "!!!", the
// report on the console and, for a top-level command or when forced, an error box.
//
// Also here, the routines the commands share: the elevated relaunch, the restart of the agent, the
// service name, the argument splitter and the registration of the brand's URL scheme.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

class IStartupCommand {
 public:
  // The command runs the interactive agent (tray and user interface).
  virtual bool RunsUI() = 0;
  // The command runs the engines (service role); also the service-mode flag of the client settings.
  virtual bool RunsEngine() = 0;
  // Stores the arguments, clears the last error and calls Execute: 0 when it answered true, else -1.
  virtual int Run(HINSTANCE hInstance, HINSTANCE hPrevInstance, const std::wstring& commandLine, int cmdShow) = 0;
  // The command must run with full administrator rights.
  virtual bool NeedsElevation() = 0;
  // The command's work.
  virtual bool Execute() = 0;
  virtual ~IStartupCommand() = default;
};

class CStartupCommand : public IStartupCommand {
 public:
  CStartupCommand() = default;
  CStartupCommand(const CStartupCommand&) = delete;
  CStartupCommand& operator=(const CStartupCommand&) = delete;

  // The base answers report a failed check ("FALSE") and answer false: every command overrides them.
  bool RunsUI() override;
  bool RunsEngine() override;
  bool NeedsElevation() override;
  int Run(HINSTANCE hInstance, HINSTANCE hPrevInstance, const std::wstring& commandLine, int cmdShow) final;

  // Runs this command as a step of the parent (asserted not null) with the parent's arguments; true
  // when Execute answered true. A step shows no error box unless the step forces one.
  bool RunAsChildOf(CStartupCommand* pParentCommand);
  // After a step: true when the thread's last error is 0 (logged as "NO ERRORS"); otherwise reports it
  // (ReportError with the system's text), clears it and answers false.
  bool CheckLastError(const std::wstring& context, bool forceMessageBox);
  // After a step that failed: logs under "!!!" and shows, with the box forced, the report of the context
  // with the step's recorded action and message; a step that recorded none is checked as
  // CheckLastError(context, true).
  void ReportFailedStep(const CStartupCommand& step, const std::wstring& context);
  // Logs the failed step under "!!!", keeps its message and context, and shows the report.
  void ReportError(DWORD code, const std::wstring& context, const std::wstring& message, bool forceMessageBox);
  // Prints (and so logs) the error report; the box is asked for with showMessageBox.
  void ShowError(const std::wstring& context, bool showMessageBox);

  bool HasParent() const { return m_HasParent; }
  const std::wstring& GetCommandLine() const { return m_CommandLine; }
  const std::wstring& GetLastMessage() const { return m_LastMessage; }
  const std::wstring& GetLastAction() const { return m_LastAction; }

  // The report ShowError prints: context, then the last action and message.
  static std::wstring FormatErrorReport(const std::wstring& context, const std::wstring& action,
                                        const std::wstring& message);

 protected:
  bool m_HasParent = false;
  int m_CmdShow = 0;
  std::wstring m_CommandLine;
  HINSTANCE m_hInstance = nullptr;
  HINSTANCE m_hPrevInstance = nullptr;
  std::wstring m_LastMessage;
  std::wstring m_LastAction;
};

// Starts the agent's own executable through the shell with "runas" and the parameters, and waits for it
// to end. False at once, reporting nothing, for a refused or impossible elevation; otherwise true with
// the elevated instance's exit code (1 when it cannot be read).
bool RelaunchElevated(const std::wstring& parameters, DWORD& exitCode);

// Prints "Starting Agent..." and starts the agent's own executable with "-boot", without waiting.
void RestartAgent();
// The agent's own executable, read into a buffer of the given size (empty when it does not fit).
std::wstring OwnExecutable(DWORD size);

// The Windows service name of this agent (false) or its display name (true); empty without client
// settings.
std::wstring GetAgentServiceName(bool displayName);

// Splits an argument text into words at blanks; a word that starts with a double quote runs to the next
// one (the quotes are dropped). Tabs between words are skipped but do not end a word. Blank space after
// the last word can give one final empty word.
std::vector<std::wstring> SplitArguments(const std::wstring& text);

// Writes the keys that make the brand's URL scheme (brand string 16) start this executable with
// "-uri", under the current user and the local machine; values already right are not rewritten. Nothing
// happens when the brand has no scheme.
void RegisterUriProtocol();
// Deletes those keys (and the scheme's key under the classes root); failures are ignored.
void UnregisterUriProtocol();
// The same for a given scheme and program path.
void RegisterUriProtocolFor(const std::wstring& protocol, const std::wstring& appPath);
void UnregisterUriProtocolFor(const std::wstring& protocol);
