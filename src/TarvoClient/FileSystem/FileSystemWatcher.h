// The share storage's side of folder watching. The watch registry CFileSystemWatcher keeps one change
// handler per watched share folder, all delivering to one target; the share storage makes that target
// its CChangeQueue, whose thread "ChangeQueue" hands the file changes on to the share storage one at a
// time, in the order they came:
//
//   CChangeQueue queue(&shareStorage);           // shareStorage: a CFileSytemNotification
//   CFileSystemWatcher watcher(&queue);
//   queue.Start();
//   watcher.BeginWatch(L"C:\\Users\\a\\Documents");
//   ...
//   watcher.EndWatch(L"C:\\Users\\a\\Documents");  // returns after the target's On_WatchStopped
//   queue.Stop();
//
// File changes (added, removed, renamed, modified) and rescans reach the target on the queue's thread;
// watch errors, starts and stops and the filter question reach it at once, on the notification thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "FileSystem/DirectoryChangeHandler.h"
#include "FileSystem/DirectoryChangeWatcher.h"
#include "FileSystem/FileSytemNotification.h"
#include "win_types.h"

// Queues file changes for the target and delivers them on its thread "ChangeQueue" (throttled to a
// 100 ms pause every 500 changes); the other callbacks go to the target at once. Changes still queued
// when the queue goes are dropped.
class CChangeQueue : public CSLockable, public CFileSytemNotification, public RFThread {
 public:
  // A change on its way to the target.
  class IChangeType {
   public:
    virtual ~IChangeType() = default;
    virtual void Deliver(CFileSytemNotification* target) = 0;
  };

  // target is borrowed; the thread is not started.
  explicit CChangeQueue(CFileSytemNotification* target);
  ~CChangeQueue() override;

  // Starts the thread unless it runs (a failed check when it does not run within 5 s).
  void Start();
  void Stop();

  void On_FileAdded(const std::wstring& path) override;
  void On_FileRemoved(const std::wstring& path) override;
  void On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) override;
  void On_FileModified(const std::wstring& path) override;
  void On_WatchError(DWORD error, const std::wstring& folder) override;
  void On_WatchStarted(DWORD error, const std::wstring& folder) override;
  void On_WatchStopped(const std::wstring& folder) override;
  bool On_Filter(DWORD kind, const std::wstring& path, const std::wstring* newPath) override;
  // Queued like the file changes, so the rescan comes after what was reported before the loss.
  void On_RescanNeeded(const std::wstring& folder) override;

  // Appends a change (owned from now on) and wakes the thread.
  void Push(IChangeType* change);
  // The oldest change (the caller's to delete), or null.
  IChangeType* Pop();

  bool ThreadMain() override;

 private:
  std::vector<IChangeType*> m_queue;  // under the CSLockable base; owned, oldest first
  CFileSytemNotification* m_pTarget;  // borrowed
  EventObject m_workEvent{false};
};

// The registry's handler: every callback goes to the same callback of its target.
class CChangeHandler : public CDirectoryChangeHandler {
 public:
  explicit CChangeHandler(CFileSytemNotification* target) : m_pTarget(target) {}

  void On_FileAdded(const std::wstring& path) override { m_pTarget->On_FileAdded(path); }
  void On_FileRemoved(const std::wstring& path) override { m_pTarget->On_FileRemoved(path); }
  void On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) override {
    m_pTarget->On_FileNameChanged(oldPath, newPath);
  }
  void On_FileModified(const std::wstring& path) override { m_pTarget->On_FileModified(path); }
  void On_WatchError(DWORD error, const std::wstring& folder) override { m_pTarget->On_WatchError(error, folder); }
  void On_WatchStarted(DWORD error, const std::wstring& folder) override { m_pTarget->On_WatchStarted(error, folder); }
  void On_WatchStopped(const std::wstring& folder) override { m_pTarget->On_WatchStopped(folder); }
  bool On_Filter(DWORD kind, const std::wstring& path, const std::wstring* newPath) override {
    return m_pTarget->On_Filter(kind, path, newPath);
  }
  void On_RescanNeeded(const std::wstring& folder) override { m_pTarget->On_RescanNeeded(folder); }

  // Set by the registry once the watch ran: a handler without watches then lost its watch to an error.
  bool m_bStarted = false;

 private:
  CFileSytemNotification* m_pTarget;  // borrowed
};

// One change handler per watched folder; every operation holds the registry's lock, the watch's start
// and stop handshakes included. A folder stays registered from BeginWatch to EndWatch, also when its
// watch failed to start; a watch the watcher dropped after an error leaves the registry by itself.
class CFileSystemWatcher : public CSLockable {
 public:
  // target is borrowed.
  explicit CFileSystemWatcher(CFileSytemNotification* target);
  // Stops every watch; the handlers go after that.
  virtual ~CFileSystemWatcher();

  // False when the folder is watched (in any letter case) or registered, or its watch did not start.
  bool BeginWatch(const std::wstring& folder);
  // Stops the folder's watch, waits for it and forgets the folder.
  void EndWatch(const std::wstring& folder);
  bool IsWatching(const std::wstring& folder);

 private:
  // Forgets the folder when its watch was dropped after an error (under the lock).
  void ForgetDroppedWatch(const std::wstring& folder);

  CDirectoryChangeWatcher m_watcher;
  CFileSytemNotification* m_pTarget;                     // borrowed
  std::map<std::wstring, CChangeHandler*> m_handlers;    // under the lock; owned (one reference each)
};
