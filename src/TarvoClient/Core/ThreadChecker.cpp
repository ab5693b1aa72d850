#include "ThreadChecker.h"

#include "Check.h"
#include "windows.h"

namespace {
std::atomic<unsigned long> g_failedChecks{0};
}  // namespace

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
  if (!owner) g_failedChecks.fetch_add(1);
  Check(owner, text, line, file);
  return owner;
}

void CThreadChecker::Detach() { m_owner.store(0); }

unsigned long CThreadChecker::FailedChecks() { return g_failedChecks.load(); }
