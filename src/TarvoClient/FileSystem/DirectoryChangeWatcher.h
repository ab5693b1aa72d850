// Watches folder trees for changes. All watched folders of one watcher share one I/O completion port
// and one completion thread, which keeps one read outstanding per folder and hands each change record
// to that watch's delayed handler (DelayedDirectoryChangeHandler.h); the owner's handler hears of it
// on the notification thread, never on the completion thread.
//
//   CDirectoryChangeWatcher watcher;
//   DWORD error = watcher.WatchDirectory(L"C:\\Shared", handler);  // 0: watching
//   ...
//   watcher.StopWatchingFolder(L"C:\\Shared");  // returns after the handler's On_WatchStopped
//
// Folders are compared without letter case. A stop returns once the owner's On_WatchStopped has run,
// so its caller must not hold a lock that the owner's callbacks need. A watch whose read fails (the
// folder was deleted, say) is dropped on its own, after the records it made were delivered.
#pragma once

#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "win_types.h"

class CDirectoryChangeHandler;
class CDirWatchInfo;

class CDirectoryChangeWatcher {
 public:
  CDirectoryChangeWatcher();
  // Stops every watch and ends the completion thread.
  virtual ~CDirectoryChangeWatcher();
  CDirectoryChangeWatcher(const CDirectoryChangeWatcher&) = delete;
  CDirectoryChangeWatcher& operator=(const CDirectoryChangeWatcher&) = delete;

  // Watches the folder's tree for the handler (which gets a reference held by the watch). Returns a
  // Windows error code, also set as the last error: 0 watching; 87 no folder or handler; 161 not a
  // folder; the folder's open error; 1450 the system's watch limit; the first read's error (the
  // handler has had On_WatchStarted with it). A folder watched already is watched anew.
  DWORD WatchDirectory(const std::wstring& folder, CDirectoryChangeHandler* handler);
  bool IsWatchingFolder(const std::wstring& folder);
  // Stops the folder's watch and waits for it; false when it is not watched.
  bool StopWatchingFolder(const std::wstring& folder);
  // Stops every watch of the handler; true when there was one.
  bool StopWatchingHandler(CDirectoryChangeHandler* handler);
  // Stops every watch and ends the completion thread; false when none runs.
  bool StopWatchingAll();

 protected:
  // Called first and last on the completion thread.
  virtual void OnWatcherThreadStart() {}
  virtual void OnWatcherThreadEnd() {}

 private:
  static unsigned WINAPI CompletionThreadProc(void* watcher);
  void CompletionThread();
  // Hands the records of a completed read to the watch's handler; returns where the next read goes
  // (after a rename's first half kept at the buffer's start, else 0).
  DWORD ProcessChangeNotifications(CDirWatchInfo* info, DWORD bytes);
  void DropWatchAfterError(CDirWatchInfo* info);
  // Takes the records that match out of the list (under the lock); they are the caller's to stop.
  std::vector<CDirWatchInfo*> TakeRecords(const std::wstring* folder, CDirectoryChangeHandler* handler);
  void StopAndDestroy(const std::vector<CDirWatchInfo*>& records);
  void AddWatchRecord(CDirWatchInfo* info);
  // The port and the completion thread, made when missing; a Windows error code.
  DWORD AssociateWithPort(HANDLE directory, CDirWatchInfo* info);

  CSLockable m_lock;  // guards the fields below
  HANDLE m_hCompPort = nullptr;
  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadID = 0;
  std::vector<CDirWatchInfo*> m_DirectoriesToWatch;  // owned; an empty slot is reused
};

// Walks the change records of one read buffer.
class CNotifyBufferReader {
 public:
  // size: where the records may reach (the buffer's valid bytes).
  CNotifyBufferReader(BYTE* buffer, DWORD size) : m_pBuffer(buffer), m_dwSize(size), m_pCurrent(buffer) {}

  DWORD GetAction() const;
  std::wstring GetFileName() const;
  // The folder, a "\" unless it ends with one, and the record's name.
  std::wstring GetFullPath(const std::wstring& folder) const;
  // False at the last record, or when the next would not lie inside the buffer.
  bool NextRecord();
  // Copies the current record to the buffer's start (linked to what a read puts after it) and returns
  // its rounded size: where the next read's records begin.
  DWORD KeepRecordAtStart();

 private:
  BYTE* m_pBuffer;
  DWORD m_dwSize;
  BYTE* m_pCurrent;
};
