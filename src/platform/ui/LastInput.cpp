// GetLastInputInfo over the X screen saver extension: the server counts the milliseconds since the
// session's last input. The display is opened on first use and kept (UI thread only).
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "win_error.h"
#include "win_thread.h"
#include "win_window.h"

namespace {

Display* SessionDisplay() {
  static Display* display = [] {
    Display* opened = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    if (opened && !XScreenSaverQueryExtension(opened, &event, &error)) {
      XCloseDisplay(opened);
      opened = nullptr;
    }
    return opened;
  }();
  return display;
}

}  // namespace

BOOL GetLastInputInfo(LASTINPUTINFO* info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Display* display = SessionDisplay();
  XScreenSaverInfo* state = display ? XScreenSaverAllocInfo() : nullptr;
  if (!state || !XScreenSaverQueryInfo(display, DefaultRootWindow(display), state)) {
    if (state) XFree(state);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  info->dwTime = GetTickCount() - static_cast<DWORD>(state->idle);
  XFree(state);
  return TRUE;
}
