// Stands in for the messages that pass between the windows of one user's processes (user32): registered
// window messages, global atoms, hidden top-level windows found by their title, posted messages and
// thread message queues. A per-user bus in <runtime>/user-<uid>/ (0700) keeps "bus.db", a small SQLite
// file of the registered names, the atoms and the windows (handle, process, title); a process with
// windows listens on "wm-<pid>.sock" (0600) and takes posts only from a peer of its own user or root
// (SO_PEERCRED). Differences from Windows: a window made here has no procedure and no look (a hidden
// window of a program without a user interface): what is posted to it waits in its thread's queue for
// GetMessageW or PeekMessageW, and DispatchMessageW does nothing with it. The user-interface part of
// the layer (src/platform/ui) answers PostMessageW and FindWindowW for its own windows first.
#pragma once

#include "win_types.h"

typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef WORD ATOM;

struct POINT {
  LONG x, y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
// In a process of a login session the layer posts WM_QUERYENDSESSION, then WM_ENDSESSION (TRUE), to the
// process's windows when the login manager ends the session (the user logs off, or the system goes
// down); a shutdown it calls off gives WM_ENDSESSION (FALSE). A post stands for Windows' send: the
// query's answer does not hold the end back.
// The lParam bits of WM_QUERYENDSESSION and WM_ENDSESSION: the user logs off (the system is not going
// down), or the application is asked to close.
constexpr LPARAM ENDSESSION_CLOSEAPP = 0x00000001;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);
// Posted to the process's windows for the system's suspend and resume, and for drives that come and go
// (win_events.h).
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
// Every top-level window of the user's session.
#define HWND_BROADCAST ((HWND)(uintptr_t)0xFFFF)

// One number (0xC000-0xFFFF) per name for every process of the user, the name compared without case;
// 0 with the last error for an empty name or when the numbers are used up.
UINT RegisterWindowMessageW(LPCWSTR name);

// A counted global atom of the user's session for a text of 1 to 255 characters (the same atom for the
// same text, compared without case); 0 with 87 for an empty or longer text.
ATOM GlobalAddAtomW(LPCWSTR name);
// The atom's text into the buffer (cut to size - 1 characters); its length, 0 with 6 for no such atom.
UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size);
// One count less; the atom goes at 0. 0 on success, else the atom (with 6).
ATOM GlobalDeleteAtom(ATOM atom);

// A hidden top-level window of the calling thread with the title (class, styles, place and size are
// kept by no one); other processes of the user find it by its title. Null with the last error when the
// bus or the process's socket cannot be made.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Windows made by CreateWindowExW, and the user interface's modeless dialogs (win_window.h); FALSE
// with 1400 for others.
BOOL DestroyWindow(HWND window);
// A top-level window of the user's processes whose title equals windowName exactly (className is not
// compared); null when there is none.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// Queues the message for the window's thread, in this process or in another of the user's;
// HWND_BROADCAST reaches every window made by CreateWindowExW. FALSE with 1400 for a window that is
// gone.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with 1444 for a thread that has no queue yet (made by its first GetMessageW, PeekMessageW or
// CreateWindowExW). WM_QUIT to a thread of another process of the user asks that process to end
// (SIGTERM), as a program without a message loop here has no other way to hear it.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);
// Calls proc for every top-level window made by CreateWindowExW in the user's processes, until it answers
// FALSE (then FALSE). The user interface's own windows are not listed.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
// The thread and process that made the window (for a window of another process its main thread); 0 for
// a window that is gone.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
// Waits for the next message of the calling thread's queue (for the window, null for all; within
// min-max, 0-0 for all); FALSE for WM_QUIT.
BOOL GetMessageW(LPMSG message, HWND window, UINT min, UINT max);
// The same without waiting: FALSE when nothing waits; PM_REMOVE takes the message. With PM_REMOVE and a
// window of the user interface (also one destroyed since), a message posted to it and not yet delivered is
// taken first.
BOOL PeekMessageW(LPMSG message, HWND window, UINT min, UINT max, UINT remove);
// Posts WM_QUIT with the code to the calling thread.
void PostQuitMessage(int exitCode);
// Nothing to translate here: FALSE.
BOOL TranslateMessage(const MSG* message);
// No window procedures here: 0.
LRESULT DispatchMessageW(const MSG* message);

// Sounds the system beep: the user interface's, when the program has one (asked on its own thread, so
// any thread may beep); a program without one makes no sound. Always TRUE. The type is MB_BEEP or one of
// the message box icons of win_prompt.h.
constexpr UINT MB_BEEP = 0xFFFFFFFF;
BOOL MessageBeep(UINT type);

namespace platform::test {
// How many beeps MessageBeep was asked for in this process.
int BeepCount();
}  // namespace platform::test
