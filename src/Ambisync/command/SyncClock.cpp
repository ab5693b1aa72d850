/*
 * Supplies the current time in whole seconds, from the system clock or from a function set in its
 * place.
 */
#include <ctime>
#include <utility>

#include "command/CommandEngine.h"

namespace tarvo::sync {

namespace {
std::function<int64_t()>& Clock() {
  static std::function<int64_t()> clock;
  return clock;
}
}  // namespace

double SyncNow() {
  const auto& clock = Clock();
  return static_cast<double>(clock ? clock() : static_cast<int64_t>(std::time(nullptr)));
}

// An empty function brings the system clock back.
void SetSyncClock(std::function<int64_t()> clock) { Clock() = std::move(clock); }

}  // namespace tarvo::sync
