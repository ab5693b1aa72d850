#include "CSLockable.h"

#include "windows.h"

CSLockable::CSLockable() : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

CSLockable::~CSLockable() { CloseHandle(m_mutex); }

bool CSLockable::Taken(DWORD waitResult) {
  // An abandoned mutex (its holder ended while holding it) is owned by us now: the lock must not
  // stay held for ever, so it counts as taken.
  if (waitResult != WAIT_OBJECT_0 && waitResult != WAIT_ABANDONED) return false;
  if (m_count.fetch_add(1) + 1 != 1) {
    // Taken again by its holder (a programming error): the mutex counted the recursion once more
    // than we release, so undo it; the count keeps the nesting and the last Unlock frees the lock.
    ReleaseMutex(m_mutex);
    return true;
  }
  m_owner.exchange(GetCurrentThreadId());
  return true;
}

bool CSLockable::Lock() { return Taken(WaitForSingleObject(m_mutex, INFINITE)); }

bool CSLockable::LockWithTimeout(DWORD milliseconds) { return Taken(WaitForSingleObject(m_mutex, milliseconds)); }

void CSLockable::Unlock() {
  if (m_count.load() <= 0 || m_owner.load() != GetCurrentThreadId()) return;  // no matching Lock
  if (m_count.load() == 1) {
    m_owner.exchange(0);
    m_count.fetch_sub(1);
    ReleaseMutex(m_mutex);
  } else {
    m_count.fetch_sub(1);
  }
}
