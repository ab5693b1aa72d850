/*
 * Changes the count and its event under one lock, so they agree.
 */
#include "app/PendingRequests.h"

void CPendingRequests::Add() {
  CSLockGuard guard(&m_lock);
  if (m_count++ == 0) m_none.Reset();
}

void CPendingRequests::Remove() {
  CSLockGuard guard(&m_lock);
  if (--m_count == 0) m_none.Set();
}

int CPendingRequests::Count() {
  CSLockGuard guard(&m_lock);
  return m_count;
}

void CPendingRequests::WaitUntilNone() {
  // Waits without m_lock, which Remove needs.
  m_none.Wait(INFINITE);
}
