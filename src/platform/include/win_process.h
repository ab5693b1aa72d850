// Stands in for Windows processes and command lines: CreateProcessW takes the command line apart by the
// Windows rules and starts the program with posix_spawn (never through a shell); process handles are
// waitable and report exit codes as Windows does; GetCommandLineW is rebuilt from this process's argv.
#pragma once

#include <string>
#include <vector>

#include "win_error.h"   // LocalFree
#include "win_thread.h"  // STILL_ACTIVE, GetCurrentProcessId
#include "win_types.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;
// The code a process reports when it was ended by a signal other than a fault (Ctrl+C's code).
constexpr DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;

// Starts a program. The program is applicationName when given, else the first word of commandLine; the
// words of commandLine (CommandLineToArgvW's rules) become its argv. A missing name ending ".exe" is
// tried without it; a bare name is looked up in the executable's folder, <Windows>\System32, the Windows
// folder and PATH. CREATE_NO_WINDOW and DETACHED_PROCESS put stdio on /dev/null; the show state is only
// recorded. The handles in processInformation are closed by the caller (hThread is a handle that is
// signalled with the process). Failure: FALSE with 2 (program not found), 5 (not executable) or 87.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE (259) while the process runs; then its exit code (0-255 as given), the exception code of a
// fault signal (0xC0000005 for SIGSEGV ...), STATUS_CONTROL_C_EXIT for other signals, or the code given to
// TerminateProcess. Works on handles of CreateProcessW, ShellExecuteExW and OpenProcess.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Kills the process (SIGKILL); once it is gone its handle signals and its exit code is exitCode. A process
// that has already ended gives FALSE with ERROR_ACCESS_DENIED.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// This process only (another one's handle: FALSE with ERROR_ACCESS_DENIED). Both sizes (SIZE_T)-1 empty
// the working set: the heap's free pages go back to the system (malloc_trim), so that a burst of
// short-lived memory does not stay resident. Other sizes set no limit here and give TRUE.
BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimumSize, SIZE_T maximumSize);

// A handle on a running process by id (87 when there is none): waitable, with its exit code and
// TerminateProcess; a process that is not this one's child counts as ended once it is a zombie or gone.
// Closed with CloseHandle.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);

// This process's command line, rebuilt from its argv: arguments of only letters, digits, "-", "/" and "_"
// stay bare, every other one is quoted with CommandLineToArgvW's escaping; the program is quoted by the
// program rule (backslashes as they are; a quote character, which no Windows path holds, is left out).
// The text lives as long as the process.
LPWSTR GetCommandLineW();

// Splits a command line into arguments: blanks and tabs separate them outside quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes quoting; 2n+1 give n backslashes and a
// literal quote; "" inside quotes gives a quote; other backslashes are literal. The first argument (the
// program) ends at the first blank outside quotes and takes backslashes literally. An empty line gives
// the executable's path. One block, released with LocalFree; null with 87 when cmdLine or numArgs is null.
LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* numArgs);

namespace platform {

// The layer's command-line tokenizer: CommandLineToArgvW and the system's own readers of a command line
// share it, so both agree on which parts are quoted.
//
// One stretch of an argument as it stands in the line: characters [begin, end), inside quotes or not.
// The quotes that open and close quoting belong to no run; an escaped quote (\") or a doubled one inside
// quotes ("") belongs to the run it stands in, as it is written.
struct CommandLineRun {
  size_t begin = 0;
  size_t end = 0;
  bool quoted = false;
};

// One argument: [begin, end) of the line (its quotes included), its runs in order (an empty pair of
// quotes is an empty quoted run) and its text as CommandLineToArgvW gives it.
struct CommandLineToken {
  size_t begin = 0;
  size_t end = 0;
  std::vector<CommandLineRun> runs;
  std::wstring text;
};

// The arguments of the line by CommandLineToArgvW's rules. With startsWithProgram the first one follows
// the program rule (up to a blank, or between quotes, backslashes and other quotes its own characters);
// without it the line is the part after the program, as WinMain receives it. An empty or blank line
// gives no arguments.
std::vector<CommandLineToken> TokenizeCommandLine(const std::wstring& line, bool startsWithProgram);

}  // namespace platform
