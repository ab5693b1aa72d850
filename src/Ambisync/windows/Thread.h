// A plain worker thread that calls its procedure again and again while its running event is set.
// The owner ends it by resetting the running event (the procedure returns, the thread ends) and then
// joining it. An exception that escapes the procedure is logged and the loop goes on.
//
// The thread leaves the process locale alone: the locale is process-wide here, and the library's text
// operations do not depend on it.
#pragma once

#include <atomic>

#include "windows.h"
#include "windows/SyncEvent.h"

namespace tarvo::sync {

class CThread {
 public:
  using Procedure = void (*)(void* argument);

  CThread() = default;
  // Closes the thread's handle; the owner joins the thread before.
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Stores the procedure and its argument, then starts as the plain Start does.
  int Start(Procedure procedure, void* argument);
  // Starts the thread and waits until it runs: 0, or the error number when it cannot be created.
  int Start();
  bool IsCurrentThread() const;
  // Waits without limit for the thread to end; returns at once when it never started.
  void Join();
  // The thread's id while it runs, 0 before and after.
  DWORD ThreadId() const { return threadId; }
  // Set while the thread runs its procedure; resetting it ends the thread after the current call.
  CSyncEvent& Running() { return running; }

  static void Sleep(DWORD milliseconds);
  static void Yield();

 protected:
  CSyncEvent running;
  CSyncEvent go;
  std::atomic<DWORD> threadId{0};
  HANDLE threadHandle = nullptr;
  Procedure procedure = nullptr;
  void* argument = nullptr;

 private:
  static DWORD WINAPI Body(LPVOID self);
};

}  // namespace tarvo::sync
