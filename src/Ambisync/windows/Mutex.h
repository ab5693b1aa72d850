// The library's recursive lock over an operating-system mutex. The owning thread may take it again;
// each Lock is matched by one Unlock. CMutexLock holds it for a scope.
#pragma once

#include <atomic>

#include "windows.h"

namespace tarvo::sync {

class CMutex {
 public:
  CMutex();
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Waits without limit. A failed wait, or a re-entry by a thread that is not the owner, is a fatal
  // internal error: it is logged and the process ends.
  void Lock();
  void Unlock();

 private:
  HANDLE handle;
  std::atomic<DWORD> ownerThread{0};
  std::atomic<LONG> depth{0};
};

class CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~CMutexLock() { m_mutex.Unlock(); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutex& m_mutex;
};

}  // namespace tarvo::sync
