#include "CSMultiLockable.h"

#include "windows.h"

CSMultiLockable::CSMultiLockable() : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

CSMultiLockable::~CSMultiLockable() { CloseHandle(m_mutex); }

CSMultiLockGuard::CSMultiLockGuard(CSMultiLockable& lockable) : m_lockable(lockable) {
  // An abandoned mutex is owned by the waiter, so it is taken like a free one.
  DWORD result = WaitForSingleObject(m_lockable.m_mutex, INFINITE);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    m_held = true;
    m_lockable.m_count.fetch_add(1);
  }
}

CSMultiLockGuard::~CSMultiLockGuard() {
  if (!m_held) return;
  if (m_lockable.m_count.fetch_sub(1) - 1 >= 0) ReleaseMutex(m_lockable.m_mutex);
}
