// Exclusive locks over a Windows mutex and their scoped guards. A CSLockable is not re-entrant: the thread
// that holds it must not take it again. Ordinary code takes a lock only through a guard.
#pragma once

#include <atomic>

#include "win_types.h"

class CSLockable {
 public:
  CSLockable();
  ~CSLockable();
  CSLockable(const CSLockable&) = delete;
  CSLockable& operator=(const CSLockable&) = delete;

  // Waits without time limit; true when taken. The holder's thread id is recorded.
  bool Lock();
  // Waits at most the given milliseconds; false on time-out or failure, with no report.
  bool LockWithTimeout(DWORD milliseconds);
  // Gives the lock back; an Unlock without a matching Lock releases nothing.
  void Unlock();

  // The holder's thread id, 0 while free.
  DWORD Owner() const { return m_owner.load(); }

 private:
  bool Taken(DWORD waitResult);

  HANDLE m_mutex;
  std::atomic<LONG> m_count{0};
  std::atomic<DWORD> m_owner{0};
};

// Holds a CSLockable from construction to destruction.
class CSLockGuard {
 public:
  explicit CSLockGuard(CSLockable& lockable) : m_lockable(lockable) { m_lockable.Lock(); }
  explicit CSLockGuard(CSLockable* lockable) : CSLockGuard(*lockable) {}
  ~CSLockGuard() { m_lockable.Unlock(); }
  CSLockGuard(const CSLockGuard&) = delete;
  CSLockGuard& operator=(const CSLockGuard&) = delete;

 private:
  CSLockable& m_lockable;
};

// Takes the lock only when TryLock succeeds, and then releases it at destruction.
class CSTryLockGuard {
 public:
  explicit CSTryLockGuard(CSLockable& lockable) : m_lockable(lockable) {}
  ~CSTryLockGuard() {
    if (m_locked) m_lockable.Unlock();
  }
  CSTryLockGuard(const CSTryLockGuard&) = delete;
  CSTryLockGuard& operator=(const CSTryLockGuard&) = delete;

  // Waits at most the given milliseconds; remembers and returns whether the lock was taken.
  bool TryLock(DWORD milliseconds) {
    m_locked = m_lockable.LockWithTimeout(milliseconds);
    return m_locked;
  }

 private:
  CSLockable& m_lockable;
  bool m_locked = false;
};

// Inside a locked region: releases the caller's lock for its own lifetime and takes it back after.
class CSUnlockGuard {
 public:
  explicit CSUnlockGuard(CSLockable& lockable) : m_lockable(lockable) { m_lockable.Unlock(); }
  ~CSUnlockGuard() { m_lockable.Lock(); }
  CSUnlockGuard(const CSUnlockGuard&) = delete;
  CSUnlockGuard& operator=(const CSUnlockGuard&) = delete;

 private:
  CSLockable& m_lockable;
};
