/*
 * Builds a recursive lock from a Windows mutex, with an owner and a depth that are changed while
 * the mutex is held.
 */
#include "windows/Mutex.h"

#include <cstdlib>

#include "base/SyncLog.h"

namespace tarvo::sync {

namespace {
[[noreturn]] void Fatal(const char* what) {
  LogCritical(what);
  std::abort();
}
}  // namespace

CMutex::CMutex() : handle(CreateMutexW(nullptr, FALSE, nullptr)) {
  if (handle == nullptr) Fatal("CMutex: cannot create the mutex");
}

CMutex::~CMutex() { CloseHandle(handle); }

void CMutex::Lock() {
  DWORD result = WaitForSingleObject(handle, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) Fatal("CMutex: wait for the mutex failed");
  DWORD self = GetCurrentThreadId();
  if (++depth == 1) {
    ownerThread = self;
  } else if (ownerThread != self) {
    Fatal("CMutex: re-entry by a thread that does not own the lock");
  }
}

void CMutex::Unlock() {
  // The count must drop before the release: otherwise the next thread could reach depth 2 instead
  // of 1 and end the process in Lock.
  --depth;
  ReleaseMutex(handle);
}

}  // namespace tarvo::sync
