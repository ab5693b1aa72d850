#include "ThreadChecker.h"

#include "Check.h"
#include "windows.h"

CThreadChecker::CThreadChecker() : m_owner(GetCurrentThreadId()) {}

bool CThreadChecker::CalledOnOwnerThread() const {
  const DWORD self = GetCurrentThreadId();
  DWORD owner = m_owner.load();
  if (owner == self) return true;
  // Detached: the first thread to get here takes it; a second one racing it sees the winner.
  if (owner == 0 && m_owner.compare_exchange_strong(owner, self)) return true;
  return owner == self;
}

bool CThreadChecker::CheckOwnerThread(const char* text, int line, const char* file) const {
  const bool owner = CalledOnOwnerThread();
  Check(owner, text, line, file);
  return owner;
}

void CThreadChecker::Detach() { m_owner.store(0); }
