// Inside the Windows layer only: how the user-interface part answers PostMessageW and FindWindowW for
// its own windows before the bus of win_message.h is asked.
#pragma once

#include "win_message.h"

namespace platform {

struct UiWindowHooks {
  // True when the window is one of the user-interface part's; result is then PostMessageW's answer.
  bool (*post)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL& result) = nullptr;
  // One of its windows that matches, or null.
  HWND (*find)(LPCWSTR className, LPCWSTR windowName) = nullptr;
  // Sounds the beep of the user interface; called on any thread.
  void (*beep)(UINT type) = nullptr;
  // True when the window is one of its own; thread and process are then its owner's.
  bool (*owner)(HWND window, DWORD& thread, DWORD& process) = nullptr;
};

// Set once, during static initialisation of the user-interface part.
void SetUiWindowHooks(const UiWindowHooks& hooks);

}  // namespace platform
