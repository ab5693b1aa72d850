// A lock that the owning thread may take again while it holds it, taken through CSMultiLockGuard. Each
// guard releases exactly once; another thread gets the lock only after every guard of the owner ended.
#pragma once

#include <atomic>

#include "win_types.h"

class CSMultiLockable {
 public:
  CSMultiLockable();
  ~CSMultiLockable();
  CSMultiLockable(const CSMultiLockable&) = delete;
  CSMultiLockable& operator=(const CSMultiLockable&) = delete;

 private:
  friend class CSMultiLockGuard;
  HANDLE m_mutex;
  std::atomic<LONG> m_count{0};  // guards currently holding the lock (all of the owning thread)
};

class CSMultiLockGuard {
 public:
  // Waits without time limit for the lock.
  explicit CSMultiLockGuard(CSMultiLockable& lockable);
  explicit CSMultiLockGuard(CSMultiLockable* lockable) : CSMultiLockGuard(*lockable) {}
  ~CSMultiLockGuard();
  CSMultiLockGuard(const CSMultiLockGuard&) = delete;
  CSMultiLockGuard& operator=(const CSMultiLockGuard&) = delete;

 private:
  CSMultiLockable& m_lockable;
  bool m_held = false;
};
