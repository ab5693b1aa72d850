// The callbacks of a folder watch. CDirectoryChangeHandler is what an owner derives from to hear about
// changes in the folders a CDirectoryChangeWatcher watches for it; the watcher never calls the owner's
// handler itself but through a CDelayedDirectoryChangeHandler, which moves each callback to the one
// process-wide notification thread:
//
//   completion thread: CDelayedDirectoryChangeHandler::On_FileAdded(path)  -> a record queued
//   notification thread: owner's On_Filter(1, path, null), then owner's On_FileAdded(path)
//
// So the owner's code runs on one thread, one record at a time, in the order the records were made,
// for all watches of the process together. Every path is a full path.
#pragma once

#include <atomic>
#include <string>

#include "Core/CSLockable.h"
#include "FileSystem/FileSytemNotification.h"
#include "win_types.h"

class CDirectoryChangeWatcher;

// The callbacks are those of CFileSytemNotification. Reference-counted (1 after construction); lives
// on the heap and goes with its last ReleaseReference.
class CDirectoryChangeHandler : public CFileSytemNotification {
 public:
  CDirectoryChangeHandler();
  // Stops the watches held for this handler first.
  ~CDirectoryChangeHandler() override;
  CDirectoryChangeHandler(const CDirectoryChangeHandler&) = delete;
  CDirectoryChangeHandler& operator=(const CDirectoryChangeHandler&) = delete;

  // A read of a watched folder failed; the default reports a failed check.
  void On_WatchError(DWORD error, const std::wstring& folder) override;

  LONG AddReference();
  // Deletes the handler at 0; returns the new count.
  LONG ReleaseReference();

  // Records that the watcher holds one more watch for this handler; a handler attached to another
  // watcher is stopped there first. Returns the watch count.
  LONG AttachWatcher(CDirectoryChangeWatcher* watcher);
  // One watch fewer; at 0 the watcher is forgotten. Returns the new count.
  LONG DetachWatcher(CDirectoryChangeWatcher* watcher);
  // Stops every watch the attached watcher holds for this handler; true when none is attached.
  bool StopWatch();
  // How many watches the attached watcher holds for this handler.
  LONG GetWatchCount();

 private:
  std::atomic<LONG> m_refCount{1};
  CSLockable m_lock;                              // guards the two below
  CDirectoryChangeWatcher* m_pWatcher = nullptr;  // borrowed
  LONG m_watchCount = 0;
};
