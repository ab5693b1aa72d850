// Notes when the logged-on user has not touched keyboard or mouse for a while. The main frame
// initialises it at creation and calls CheckUserIdle once a second; each change between active and idle
// sets the score "bool.idle" on the process's main scoreboard, calls the handler and posts g_IdleMessage
// (wParam 1 for idle, 0 for active) to the target window, at most one change per check.
//
//   InitIdleDetection(frame, &handler);
//   CheckUserIdle();   // from the frame's one-second timer
//
// UI thread only; the values are not locked.
#pragma once

#include "win_window.h"

class IdleDetectionHandler {
 public:
  virtual ~IdleDetectionHandler() = default;
  virtual void OnUserIdle() = 0;
  virtual void OnUserActive() = 0;
};

// Where the detector reads the time of the last input and the current tick count: the session's
// (GetLastInputInfo, GetTickCount) unless a test installs its own.
class IIdleInputSource {
 public:
  virtual ~IIdleInputSource() = default;
  // False when the time of the last input cannot be read; the state then stays as it is.
  virtual bool GetLastInputTick(DWORD& tick) = 0;
  virtual DWORD GetNow() = 0;
};

extern int g_IdleEnabled;
extern unsigned g_IdleMinutes;
extern HWND g_IdleTargetWnd;
extern UINT g_IdleMessage;
extern IdleDetectionHandler* g_IdleHandler;
extern int g_UserIdle;

// The message posted to the target window on each change (1270).
constexpr UINT WM_USER_IDLE_CHANGED = 1270;

// Keeps the handler (borrowed) and the target window.
void InitIdleDetection(HWND target, IdleDetectionHandler* handler);
// One minute.
void SetDefaultIdleThreshold();
// One check.
void CheckUserIdle();
// Replaces the input source (borrowed; null: the session's) and returns the previous one.
IIdleInputSource* SetIdleInputSourceForTests(IIdleInputSource* source);
