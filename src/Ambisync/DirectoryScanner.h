// The directory scanner of the engine core: one worker thread of its own, started and stopped with the
// library. In this build it takes no scan requests (the engine that would ask for them does not run),
// so the thread only waits for its stop.
#pragma once

#include "windows/SyncEvent.h"
#include "windows/Thread.h"

namespace tarvo::sync {

class CDirectoryScanner {
 public:
  CDirectoryScanner() = default;
  // Stops the thread.
  ~CDirectoryScanner();
  CDirectoryScanner(const CDirectoryScanner&) = delete;
  CDirectoryScanner& operator=(const CDirectoryScanner&) = delete;

  // Starts the thread and waits until it runs; true when it runs (also when it already ran), false
  // (logged) when it cannot be created.
  bool Start();
  // Ends the thread and waits for it; returns at once when it does not run.
  void Stop();
  bool IsRunning() { return m_Thread.Running().IsSet(); }

 private:
  static void ThreadMain(void* self);

  CThread m_Thread;
  CSyncEvent m_Wake;
};

}  // namespace tarvo::sync
