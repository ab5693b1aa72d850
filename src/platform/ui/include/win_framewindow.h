// Stands in for an application's main frame window: a hidden top-level window with a procedure that
// gets the messages sent and posted to it and its timers (WM_TIMER), shown and hidden with ShowWindow,
// whose close box sends it WM_CLOSE; and the user interface's event pump for a program's message loop.
// As on Windows its procedure is asked for its size limits before a move or resize gives it a size
// (WM_GETMINMAXINFO; the answer also bounds the user's resizing), told of a new place and size
// (WM_MOVE, WM_SIZE, whoever moved it) and of its showing or hiding (WM_SHOWWINDOW). On the thread that
// made the user interface, GetMessageW delivers the interface's events while it waits.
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
