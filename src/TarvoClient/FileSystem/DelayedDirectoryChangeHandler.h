// The watch record's own handler: each callback the watcher's completion thread makes on it becomes a
// notification record, queued for the one process-wide notification thread, which asks the owner's
// handler (m_pRealHandler) to filter it and then makes the same callback there. The thread runs while
// at least one CDelayedNotificationThread (one per delayed handler) exists.
//
// Only the watch-stopped callback waits: it returns to the watcher once the owner's On_WatchStopped has
// run. WaitDelivered lets the watch's owner wait for every record made so far before the handler goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "FileSystem/DirectoryChangeHandler.h"
#include "win_types.h"

// One callback on its way from the completion thread to the notification thread.
struct CDirChangeNotification;

class CDelayedNotifier {
 public:
  virtual ~CDelayedNotifier() = default;
  // Queues the record for delivery (ownership passes on success); false when no thread takes it.
  virtual bool PostNotification(CDirChangeNotification* record) = 0;
};

class CDelayedNotificationThread : public CDelayedNotifier {
 public:
  // The first live object starts the notification thread and waits until it runs.
  CDelayedNotificationThread();
  // The last one stops the thread and waits for its end.
  ~CDelayedNotificationThread() override;
  bool PostNotification(CDirChangeNotification* record) override;

  // The notification thread's id, 0 while none runs.
  static DWORD GetThreadId();
};

class CDelayedDirectoryChangeHandler : public CDirectoryChangeHandler {
 public:
  // realHandler is borrowed: the watch record holds the reference and takes it out before deleting
  // this handler.
  explicit CDelayedDirectoryChangeHandler(CDirectoryChangeHandler* realHandler);
  // Waits for the records still on their way, so that none meets a deleted handler.
  ~CDelayedDirectoryChangeHandler() override;

  void On_FileAdded(const std::wstring& path) override;
  void On_FileRemoved(const std::wstring& path) override;
  void On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) override;
  void On_FileModified(const std::wstring& path) override;
  void On_WatchError(DWORD error, const std::wstring& folder) override;
  void On_WatchStarted(DWORD error, const std::wstring& folder) override;
  // Returns once the owner's On_WatchStopped has run (or the record could not be queued).
  void On_WatchStopped(const std::wstring& folder) override;
  void On_RescanNeeded(const std::wstring& folder) override;

  CDirectoryChangeHandler* GetRealChangeHandler() const { return m_pRealHandler.load(); }
  // Takes the owner's handler out; records delivered later are dropped. Returns it.
  CDirectoryChangeHandler* DetachRealChangeHandler();

  // Waits until every record made so far has been delivered or dropped.
  void WaitDelivered();

  // On the notification thread: filters and delivers one record, then frees it.
  void DispatchNotification(CDirChangeNotification* record);

 private:
  // Makes and queues a record; false when it could not be queued (the callback is lost).
  bool Post(DWORD kind, const std::wstring& first, const std::wstring& second, DWORD error);
  // Waits for the watch-stopped record's delivery; false when the handler has no event.
  bool WaitWatchStoppedDispatched();
  void Delivered();

  CDelayedNotifier* m_pNotifier;
  std::atomic<CDirectoryChangeHandler*> m_pRealHandler;  // borrowed; see the constructor
  HANDLE m_hWatchStoppedDispatchedEvent;    // auto reset
  std::mutex m_deliveryLock;                // guards m_undelivered
  std::condition_variable m_allDelivered;
  long m_undelivered = 0;
};
