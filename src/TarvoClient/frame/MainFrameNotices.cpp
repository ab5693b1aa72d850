/*
 * Passes frame notices either to the window's message queue or to an installed recorder, and holds
 * the process-wide pointer to the actions outside the frame. The recorder is looked up under a
 * lock at each post, while the actions pointer is a plain atomic that owns nothing.
 */
#include "frame/MainFrameNotices.h"

#include <atomic>
#include <utility>

#include "Core/CSLockable.h"
#include "win_message.h"

namespace {

struct FramePostRecorder {
  CSLockable lock;
  std::function<void(UINT, WPARAM, LPARAM)> recorder;  // under lock
};

FramePostRecorder& TheFramePostRecorder() {
  static FramePostRecorder* recorder = new FramePostRecorder;  // outlives every thread that posts
  return *recorder;
}
std::atomic<IFrameNoticeActions*> g_FrameNoticeActions{nullptr};

}  // namespace

bool PostFrameNotice(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    FramePostRecorder& test = TheFramePostRecorder();
    // The recorder runs with the lock held, so another thread replacing it waits until the call
    // has ended.
    CSLockGuard guard(test.lock);
    if (test.recorder) {
      test.recorder(message, wParam, lParam);
      return true;
    }
  }
  return frame != nullptr && PostMessageW(frame, message, wParam, lParam) != FALSE;
}

void SetFramePostRecorderForTests(std::function<void(UINT, WPARAM, LPARAM)> recorder) {
  FramePostRecorder& test = TheFramePostRecorder();
  CSLockGuard guard(test.lock);
  test.recorder = std::move(recorder);
}

void SetFrameNoticeActions(IFrameNoticeActions* actions) { g_FrameNoticeActions = actions; }

IFrameNoticeActions* GetFrameNoticeActions() { return g_FrameNoticeActions.load(); }
