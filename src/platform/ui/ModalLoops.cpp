// The modal loops of the user interface and the UI thread's own queue: while a dialog or a box is open,
// the messages queued for the thread reach the program's handler, and a quit ends the loop (and the
// loops it is nested in) and stays queued for the thread's own message loop, so that a program asked to
// end does not wait for the user to close a dialog first.
#include "WindowsInternal.h"
#include "win_message.h"

namespace platform::ui {
namespace {

struct ModalLoop {
  const std::function<void()>* end;
  bool ended = false;
};

// The loops that run, innermost last. UI thread only.
std::vector<ModalLoop>& RunningModalLoops() {
  static std::vector<ModalLoop> loops;
  return loops;
}

std::function<void(MSG&)>& ModalLoopMessageHandler() {
  static std::function<void(MSG&)> handler;
  return handler;
}

bool QuitWaits() {
  MSG waiting{};
  return PeekMessageW(&waiting, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) && waiting.message == WM_QUIT;
}

}  // namespace

bool RunModalLoop(const std::function<void()>& run, const std::function<void()>& end) {
  if (QuitWaits()) return false;
  std::vector<ModalLoop>& loops = RunningModalLoops();
  loops.push_back({&end});
  const size_t depth = loops.size();
  run();
  // Loops inside this one have returned before it.
  loops.resize(depth - 1);
  return true;
}

void SetModalLoopMessageHandler(std::function<void(MSG&)> handler) { ModalLoopMessageHandler() = std::move(handler); }

void ServeModalLoops() {
  std::vector<ModalLoop>& loops = RunningModalLoops();
  if (loops.empty()) return;
  // The messages queued before a quit go first, as the program's own loop would take them. A handler
  // may open a modal loop of its own, which serves the queue meanwhile; the bound only keeps a queue
  // that refills as fast as it is served from holding the loop.
  if (ModalLoopMessageHandler()) {
    const std::function<void(MSG&)> handler = ModalLoopMessageHandler();
    for (int served = 0; served < 256; ++served) {
      MSG next{};
      if (!PeekMessageW(&next, nullptr, 0, 0, PM_NOREMOVE) || next.message == WM_QUIT) break;
      if (!PeekMessageW(&next, nullptr, 0, 0, PM_REMOVE)) break;
      handler(next);
    }
  }
  if (loops.empty() || !QuitWaits()) return;
  // Ending a loop may run code (a dialog's procedure on its hiding), so each loop is looked up again.
  for (size_t i = loops.size(); i-- > 0;) {
    if (i >= loops.size() || loops[i].ended) continue;
    loops[i].ended = true;
    (*loops[i].end)();
  }
}

}  // namespace platform::ui
