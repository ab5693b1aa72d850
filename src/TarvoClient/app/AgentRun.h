// The commands that run the agent itself through the application object (CMyApp): the interactive
// agent (its engines only: the user interface is not part of this build), the Windows service role
// with its control handler, and the service role in a console window.
#pragma once

#include "windows.h"

// The interactive agent until the process is asked to end (a console event or SIGTERM); true. Prints
// that another agent runs, and returns true, when one holds the client mutex.
bool RunInteractiveAgent();
// The service command: the service control dispatcher with the agent's one service, until the service
// has stopped; false, with the last error set, when the dispatcher could not start (a run from a
// command line instead of by the service manager).
bool RunServiceDispatcher();
// The service role in this process with the log echoed to the console, until the terminate key
// (Alt-F4; the end of standard input reads as it). The exit runs also after a failed start-up.
void RunServiceConsole();

// The service's control handler (the context is the application object); answers 0 for every control.
// Stop and shutdown run the whole exit inside the call and report stopped with 0, or 999 when a
// restart of the service was asked for.
DWORD WINAPI AgentServiceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
