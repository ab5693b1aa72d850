/*
 * Keeps two separate counts for a handler: references, which decide when it is deleted, and
 * watches, which decide how long it remembers its watcher. A watcher attaches once a folder's
 * first read is issued; destroying the watch record detaches, then releases its reference.
 */
#include "FileSystem/DirectoryChangeHandler.h"

#include "Core/Check.h"
#include "FileSystem/DirectoryChangeWatcher.h"
#include "windows.h"

CDirectoryChangeHandler::CDirectoryChangeHandler() = default;

CDirectoryChangeHandler::~CDirectoryChangeHandler() { StopWatch(); }

void CDirectoryChangeHandler::On_WatchError(DWORD, const std::wstring&) { Check(false, "FALSE", __LINE__, __FILE__); }

LONG CDirectoryChangeHandler::AddReference() { return ++m_refCount; }

LONG CDirectoryChangeHandler::ReleaseReference() {
  // Kept in a local because the member is gone after the delete.
  LONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

LONG CDirectoryChangeHandler::AttachWatcher(CDirectoryChangeWatcher* watcher) {
  CSLockGuard guard(m_lock);
  if (m_pWatcher && m_pWatcher != watcher) {
    // Stopping takes this lock again through DetachWatcher: give it up meanwhile.
    CDirectoryChangeWatcher* previous = m_pWatcher;
    bool stopped;
    {
      CSUnlockGuard unlock(m_lock);
      stopped = previous->StopWatchingHandler(this);
    }
    if (!stopped) {
      Check(false, "StopWatch()", __LINE__, __FILE__);
      return m_watchCount;
    }
    m_pWatcher = watcher;
    // The stop detached the old watches, so counting restarts: 3 there, then 0, now 1 here.
    m_watchCount = 1;
    return m_watchCount;
  }
  m_pWatcher = watcher;
  return ++m_watchCount;
}

LONG CDirectoryChangeHandler::DetachWatcher(CDirectoryChangeWatcher*) {
  CSLockGuard guard(m_lock);
  // A surplus detach is held at 0, so the next attach still returns 1.
  if (--m_watchCount <= 0) {
    m_pWatcher = nullptr;
    m_watchCount = 0;
  }
  return m_watchCount;
}

bool CDirectoryChangeHandler::StopWatch() {
  CDirectoryChangeWatcher* watcher;
  {
    CSLockGuard guard(m_lock);
    watcher = m_pWatcher;
  }
  // Not under the lock: the stop detaches each watch, which takes it.
  return watcher ? watcher->StopWatchingHandler(this) : true;
}

LONG CDirectoryChangeHandler::GetWatchCount() {
  CSLockGuard guard(m_lock);
  return m_watchCount;
}
