/*
 * Runs one worker thread that sleeps on an event from Start until Stop sets that event and joins
 * the thread.
 */
#include "DirectoryScanner.h"

#include <string>

#include "base/SyncLog.h"

namespace tarvo::sync {

CDirectoryScanner::~CDirectoryScanner() { Stop(); }

bool CDirectoryScanner::Start() {
  if (m_Thread.Running().IsSet()) return true;
  // A signal left over from an earlier Stop would end the new thread's wait at once.
  m_Wake.Reset();
  int error = m_Thread.Start(&CDirectoryScanner::ThreadMain, this);
  if (error != 0) {
    LogError("CDirectoryScanner::Start: failed, errno " + std::to_string(error));
    return false;
  }
  return true;
}

void CDirectoryScanner::Stop() {
  m_Thread.Running().Reset();
  m_Wake.Set();
  m_Thread.Join();
}

void CDirectoryScanner::ThreadMain(void* self) { static_cast<CDirectoryScanner*>(self)->m_Wake.WaitMs(-1); }

}  // namespace tarvo::sync
