// Stands in for an application's main frame window: a hidden top-level window with a procedure that
// gets the messages sent and posted to it and its timers (WM_TIMER), shown and hidden with ShowWindow,
// whose close box sends it WM_CLOSE; and the user interface's event pump for a program's message loop.
// UI thread only (PostMessageW from any thread).
#pragma once

#include <string>

#include "win_window.h"

namespace platform::ui {

// A hidden frame window with the title; the data is its GWLP_USERDATA. Null without a procedure.
HWND CreateFrameWindow(const std::wstring& title, DLGPROC proc, LONG_PTR data);
// Destroys a window CreateFrameWindow made (its timers stop, posted messages are dropped).
BOOL DestroyFrameWindow(HWND window);
// Delivers what is pending for the user interface's windows (posted messages, timers, input); when
// nothing is, waits up to the milliseconds for the first.
void ProcessEvents(DWORD maxWaitMs);

}  // namespace platform::ui
