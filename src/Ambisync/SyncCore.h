// The engine core that the interface object builds at Initialize and destroys at Release: the host's
// callback, the engine proxy with its engine (and the engine thread), the timer table (which becomes
// g_Timers) and the directory scanner, and the watcher while the engine watches.
#pragma once

#include <memory>

#include "engine/DirectoryScanner.h"
#include "engine/MyWatcher.h"
#include "engine/SyncCoreProxy.h"
#include "windows/Timers.h"

class IAmbisyncCallback;

namespace tarvo::sync {

struct SSyncCore {
  explicit SSyncCore(IAmbisyncCallback* callback) : pCallback(callback) {}
  // Halts the engine (once more: it returns at once when it is halted) before anything it may use goes.
  ~SSyncCore() { proxy.Halt(); }
  SSyncCore(const SSyncCore&) = delete;
  SSyncCore& operator=(const SSyncCore&) = delete;

  // The watcher the host's events go to, or null; shared, so a host thread that holds it while the
  // engine ends the watch finishes its call on a live object.
  std::shared_ptr<CWatcherInterface> Watcher() {
    CMutexLock hold(watcherLock);
    return pWatcher;
  }

  IAmbisyncCallback* const pCallback;  // borrowed from the host
  CSyncCoreProxy proxy;
  CTimerTable timers;
  CDirectoryScanner scanner;
  CMutex watcherLock;  // guards pWatcher
  std::shared_ptr<CWatcherInterface> pWatcher;
};

}  // namespace tarvo::sync
