// Inside the Windows layer only: how the user-interface part answers PostMessageW and FindWindowW for
// its own windows before the bus of win_message.h is asked, how a thread's message wait delivers the
// user interface's events on its thread, and the screen metrics only the user interface knows.
#pragma once

#include "win_message.h"

namespace platform {

struct UiWindowHooks {
  // True when the window is one of the user-interface part's; result is then PostMessageW's answer.
  bool (*post)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL& result) = nullptr;
  // Takes out the first message posted to one of its windows (within min..max; 0, 0 is every message)
  // that waits for delivery, also of a window destroyed since; false when nothing of it waits.
  bool (*take)(HWND window, UINT min, UINT max, MSG& out) = nullptr;
  // One of its windows that matches, or null.
  HWND (*find)(LPCWSTR className, LPCWSTR windowName) = nullptr;
  // True when the window is one of its own; result is then DestroyWindow's answer (its modeless
  // dialogs are destroyed, its other windows refused).
  bool (*destroy)(HWND window, BOOL& result) = nullptr;
  // Sounds the beep of the user interface; called on any thread.
  void (*beep)(UINT type) = nullptr;
  // True when the window is one of its own; thread and process are then its owner's.
  bool (*owner)(HWND window, DWORD& thread, DWORD& process) = nullptr;
  // True on the user interface's thread (the one that made its application), where a wait for the
  // thread's messages also delivers the interface's events.
  bool (*isUiThread)() = nullptr;
  // Delivers the interface's pending events; when there are none, waits up to the milliseconds for the
  // first (or for wake). Its thread only.
  void (*pump)(DWORD maxWaitMs) = nullptr;
  // A message was queued for the thread: a pump waiting on it returns. Any thread.
  void (*wake)(DWORD thread) = nullptr;
  // GetSystemMetrics of an index the interface knows (screen, virtual screen, window frame); true with
  // the value then. Its thread only.
  bool (*metric)(int index, int& value) = nullptr;
};

// Posts the message to every window of this process that the bus knows (those of CreateWindowExW).
void PostToOwnWindows(UINT message, WPARAM wParam, LPARAM lParam);

// Set once, during static initialisation of the user-interface part.
void SetUiWindowHooks(const UiWindowHooks& hooks);
// The metric's value from the user interface, when it knows the index and the caller is on its thread.
bool UiMetric(int index, int& value);

}  // namespace platform
