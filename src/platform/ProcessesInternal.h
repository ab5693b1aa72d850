// Inside the Windows layer only: the process starter that CreateProcessW and the shell's execution share,
// the lookup of a program by CreateProcessW's rules, and command lines split and built as strings.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "win_types.h"

namespace platform {

// CommandLineToArgvW's split, as strings (TokenizeCommandLine with the program rule).
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

// One argument as a command line writes it: bare when it is not empty and has only letters, digits,
// "-", "/" and "_", else in quotes with backslashes doubled before a quote and each quote escaped, so
// SplitCommandLine gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

// The arguments joined by blanks, each written by QuoteArgument.
std::wstring BuildCommandLine(const std::vector<std::wstring>& arguments);

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's POSIX path
  std::string directory;          // POSIX working folder; empty: this process's
  bool nullStdio = false;         // stdin, stdout and stderr on /dev/null
  bool newSession = false;        // the child leaves this process's terminal session
};

// Starts the program as a child (posix_spawn, argv as given, no shell) and returns a waitable process
// handle, or null with the last error (2 missing, 5 not executable, 267 a missing working folder).
HANDLE SpawnProcess(const SpawnRequest& request, DWORD* processId);

// The POSIX path of a program named as CreateProcessW names it: a path is mapped, a bare name is looked
// up in the executable's folder, <Windows>\System32, the Windows folder and PATH; a missing name ending
// ".exe" is tried without it. False with the last error (2, 3) when none is found.
bool FindProgram(const std::wstring& name, std::string& posix);

// OpenProcess: a handle sharing the state of a child started here, else one watched through a pidfd.
HANDLE OpenProcessHandle(DWORD processId);

// Whether the process exists and has not ended: a process that ended stays a zombie (its /proc entry
// still there) until its parent reaps it, which the reaper of a child started here does only after it
// told the waiters.
bool IsProcessRunning(pid_t pid);

// The process id behind a process handle (or the pseudo handle of this process); 0 when it is neither.
pid_t ProcessIdOfHandle(HANDLE process);

}  // namespace platform
