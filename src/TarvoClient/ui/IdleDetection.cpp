/*
 * Compares the time since the last input with a threshold and reports only the changes between
 * active and idle. CheckUserIdle does the work when called: it reads the ticks through the
 * replaceable input source, then tells the scoreboard, the handler and the target window in that
 * order. The settings and the last reported state are plain globals, so InitIdleDetection has to
 * run first for the handler and window to be told.
 */
#include "ui/IdleDetection.h"

#include "config/WebApiTranscriptRecorder.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_thread.h"

int g_IdleEnabled = 1;
unsigned g_IdleMinutes = 1;
HWND g_IdleTargetWnd = nullptr;
UINT g_IdleMessage = WM_USER_IDLE_CHANGED;
IdleDetectionHandler* g_IdleHandler = nullptr;
int g_UserIdle = 0;

namespace {

class SessionInput : public IIdleInputSource {
 public:
  bool GetLastInputTick(DWORD& tick) override {
    LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
    if (!GetLastInputInfo(&info)) return false;
    tick = info.dwTime;
    return true;
  }
  DWORD GetNow() override { return GetTickCount(); }
};

SessionInput g_sessionInput;
IIdleInputSource* g_inputSource = &g_sessionInput;

// The service engine's scoreboard when the process has one, else the client engine's.
CTarvoScoreboard* MainScoreboard() {
  if (CTarvoScoreboard* service = g_ServiceScoreboard()) return service;
  IWebApiAgent* agent = GetWebApiAgent();
  return agent ? agent->GetClientScoreboard() : nullptr;
}

}  // namespace

// The handler is kept even when g_IdleEnabled is 0; only the target window is then left unchanged.
void InitIdleDetection(HWND target, IdleDetectionHandler* handler) {
  g_IdleHandler = handler;
  g_IdleMessage = WM_USER_IDLE_CHANGED;
  // The check for Windows NT 4.0, which lacks the last-input call, never holds here.
  if (g_IdleEnabled) g_IdleTargetWnd = target;
}

void SetDefaultIdleThreshold() { g_IdleMinutes = 1; }

IIdleInputSource* SetIdleInputSourceForTests(IIdleInputSource* source) {
  // The session's source is reported as null, so passing the returned value back in restores
  // whatever was installed before.
  IIdleInputSource* previous = g_inputSource == &g_sessionInput ? nullptr : g_inputSource;
  g_inputSource = source ? source : &g_sessionInput;
  return previous;
}

void CheckUserIdle() {
  DWORD lastInput = 0;
  if (!g_inputSource->GetLastInputTick(lastInput)) return;
  // Unsigned 32-bit arithmetic: the difference is right across the tick counter's wrap.
  DWORD sinceInput = g_inputSource->GetNow() - lastInput;
  // The limit itself still counts as active: with one minute, 60000 ms is active and 60001 ms is
  // idle.
  bool idle = static_cast<DWORD>(g_IdleMinutes * 60000u) < sinceInput;
  if (idle == (g_UserIdle == 1)) return;
  if (CTarvoScoreboard* scoreboard = MainScoreboard()) scoreboard->SetIdle(idle);
  if (g_IdleHandler) {
    if (idle) g_IdleHandler->OnUserIdle();
    else g_IdleHandler->OnUserActive();
  }
  if (g_IdleTargetWnd) PostMessageW(g_IdleTargetWnd, g_IdleMessage, idle ? 1 : 0, 0);
  // Stored last, so a handler that reads g_UserIdle during its call still sees the previous state.
  g_UserIdle = idle ? 1 : 0;
}
