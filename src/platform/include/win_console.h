// Stands in for the Windows console and the CRT's console input (_kbhit, _getch): the process keeps the
// terminal it was started from; "CONOUT$" and "CONIN$" open /dev/tty, else stdout and stdin; control
// events come from SIGINT, SIGQUIT, SIGHUP and SIGTERM and reach the handlers on a new thread.
#pragma once

#include "win_types.h"

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);

// TRUE: the process keeps the terminal it has (there is no separate console window to make).
BOOL AllocConsole();
// TRUE; the terminal stays.
BOOL FreeConsole();

// Adds or removes a handler. A control event (SIGINT: CTRL_C_EVENT, SIGQUIT: CTRL_BREAK_EVENT, SIGHUP:
// CTRL_CLOSE_EVENT, SIGTERM: CTRL_SHUTDOWN_EVENT) runs the handlers, last added first, on a new thread
// until one returns TRUE; when none does, the process ends as the signal would end it. A null handler with add TRUE ignores Ctrl+C, with
// add FALSE restores it.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Non-zero when a byte can be read from standard input without blocking (also at its end, which reads as
// a key).
int _kbhit();
// The next raw byte of standard input, without echo or line buffering on a terminal. At the end of input
// it gives Alt+F4 as the console does: 0, then 107, and again on each further pair of calls.
int _getch();
