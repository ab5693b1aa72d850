// Guarded: runs a piece of work whose failure must not end its caller (a worker's next request, a
// socket's next event, a watcher's next record). An exception that escapes the work is logged as an
// error on the channel "GRD" with the operation's name and what was caught, and dropped:
//
//   Guarded("CRequestQueue worker: Execute", [&] { request->Execute(stop); });
//
// Answers true when the work ran to its end, false when it threw. Nothing is swallowed silently.
#pragma once

#include <exception>
#include <utility>

// Logs one caught failure of the operation; `what` is null for an exception of no known type.
void LogGuardedFailure(const char* operation, const char* what);

template <class Work>
bool Guarded(const char* operation, Work&& work) {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const std::exception& error) {
    LogGuardedFailure(operation, error.what());
  } catch (...) {
    LogGuardedFailure(operation, nullptr);
  }
  return false;
}
