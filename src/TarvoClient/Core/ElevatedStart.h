// The one way the agent starts a program with full administrator rights: through the shell with the
// verb "runas", which shows the elevation prompt (or, here, hands the start to the layer's elevator).
// Used by the elevated relaunch of the program entry (which waits for the new process) and by the
// client settings' RunProgram (which does not).
//
//   HANDLE process = nullptr;
//   if (StartElevated(program, L"-serviceAdd elevated", &process) && process) { wait; CloseHandle(process); }
#pragma once

#include <string>

#include "windows.h"

// Starts the program through the shell with "runas", the parameters, no working directory, no owner
// window and the normal show command. With process, asks for the new process's handle and stores it
// (null when the shell gave none; the caller closes it). True when the shell reported success; a
// declined elevation is a failure and leaves *process null.
bool StartElevated(const std::wstring& program, const std::wstring& parameters, HANDLE* process);
