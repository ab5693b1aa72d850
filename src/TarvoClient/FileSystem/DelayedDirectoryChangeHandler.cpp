#include "FileSystem/DelayedDirectoryChangeHandler.h"

#include <deque>
#include <memory>

#include "Core/Check.h"
#include "Core/Guarded.h"
#include "windows.h"

// Kinds of records: the callback they stand for.
namespace {
constexpr DWORD kAdded = 1;
constexpr DWORD kRemoved = 2;
constexpr DWORD kModified = 3;
constexpr DWORD kRenamed = 4;
constexpr DWORD kWatchError = 5;
constexpr DWORD kWatchStarted = 6;
constexpr DWORD kWatchStopped = 7;
constexpr DWORD kRescanNeeded = 8;
constexpr DWORD kStopSliceMs = 5000;
}  // namespace

struct CDirChangeNotification {
  CDelayedDirectoryChangeHandler* handler;
  DWORD kind;
  std::wstring first;
  std::wstring second;  // the new name of a rename
  DWORD error;
};

namespace {
// The records of one run of the notification thread. A null record ends the thread. A queue of its own
// per run lets a new thread start while the last one is still ending.
struct NotificationQueue {
  std::mutex lock;  // guards records
  std::condition_variable ready;
  std::deque<CDirChangeNotification*> records;

  void Push(CDirChangeNotification* record) {
    {
      std::lock_guard<std::mutex> guard(lock);
      records.push_back(record);
    }
    ready.notify_one();
  }
  CDirChangeNotification* Pop() {
    std::unique_lock<std::mutex> guard(lock);
    ready.wait(guard, [this] { return !records.empty(); });
    CDirChangeNotification* record = records.front();
    records.pop_front();
    return record;
  }
};

struct ThreadStart {
  std::shared_ptr<NotificationQueue> queue;
  HANDLE started;
};

// The thread shared by all delayed handlers, and how many of them live; the objects are made and
// destroyed by the watch owners' threads, so the statics change under this lock.
std::mutex s_lock;
LONG s_useCount = 0;                        // under s_lock
HANDLE s_hThread = nullptr;                 // under s_lock
std::atomic<DWORD> s_dwThreadID{0};         // set under s_lock
std::shared_ptr<NotificationQueue> s_queue;  // under s_lock; null while no thread runs

unsigned WINAPI NotificationThreadMain(void* data) {
  std::shared_ptr<NotificationQueue> queue = static_cast<ThreadStart*>(data)->queue;
  SetEvent(static_cast<ThreadStart*>(data)->started);  // the starter's block goes after this
  while (CDirChangeNotification* record = queue->Pop()) {
    // Dispatch catches what the owner throws; the record is freed there.
    record->handler->DispatchNotification(record);
  }
  return 0;
}
}  // namespace

CDelayedNotificationThread::CDelayedNotificationThread() {
  std::lock_guard<std::mutex> guard(s_lock);
  if (++s_useCount != 1) return;
  ThreadStart start{std::make_shared<NotificationQueue>(), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  unsigned id = 0;
  HANDLE thread = start.started ? reinterpret_cast<HANDLE>(
                                      _beginthreadex(nullptr, 0, NotificationThreadMain, &start, 0, &id))
                                : nullptr;
  if (thread) {
    // The thread holds its queue once it has started: wait for it, the start block lives on this stack.
    WaitForSingleObject(start.started, INFINITE);
    s_hThread = thread;
    s_dwThreadID = id;
    s_queue = start.queue;
  }
  if (start.started) CloseHandle(start.started);
}

CDelayedNotificationThread::~CDelayedNotificationThread() {
  std::shared_ptr<NotificationQueue> queue;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    if (--s_useCount > 0) return;
    s_useCount = 0;
    queue.swap(s_queue);
    thread = s_hThread;
    s_hThread = nullptr;
    s_dwThreadID = 0;
  }
  if (!queue) return;
  // Outside the lock: a new watch may start the next thread while this one ends.
  queue->Push(nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

bool CDelayedNotificationThread::PostNotification(CDirChangeNotification* record) {
  std::shared_ptr<NotificationQueue> queue;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    queue = s_queue;
  }
  Check(queue != nullptr, "s_hThread && s_dwThreadID", __LINE__, __FILE__);
  if (!queue) return false;
  queue->Push(record);
  return true;
}

DWORD CDelayedNotificationThread::GetThreadId() { return s_dwThreadID.load(); }

CDelayedDirectoryChangeHandler::CDelayedDirectoryChangeHandler(CDirectoryChangeHandler* realHandler)
    : m_pNotifier(new CDelayedNotificationThread),
      m_pRealHandler(realHandler),
      m_hWatchStoppedDispatchedEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  Check(realHandler != nullptr, "pRealHandler", __LINE__, __FILE__);
  Check(m_hWatchStoppedDispatchedEvent != nullptr, "m_hWatchStoppedDispatchedEvent", __LINE__, __FILE__);
}

CDelayedDirectoryChangeHandler::~CDelayedDirectoryChangeHandler() {
  WaitDelivered();
  // The watch record takes the owner's handler out first; one left here would be the record's to free.
  Check(m_pRealHandler.load() == nullptr, "m_pRealHandler == NULL", __LINE__, __FILE__);
  delete m_pNotifier;
  if (m_hWatchStoppedDispatchedEvent) CloseHandle(m_hWatchStoppedDispatchedEvent);
}

bool CDelayedDirectoryChangeHandler::Post(DWORD kind, const std::wstring& first, const std::wstring& second,
                                          DWORD error) {
  auto* record = new CDirChangeNotification{this, kind, first, second, error};
  {
    std::lock_guard<std::mutex> guard(m_deliveryLock);
    ++m_undelivered;
  }
  if (m_pNotifier->PostNotification(record)) return true;
  delete record;
  Delivered();
  return false;
}

void CDelayedDirectoryChangeHandler::On_FileAdded(const std::wstring& path) { Post(kAdded, path, L"", 0); }
void CDelayedDirectoryChangeHandler::On_FileRemoved(const std::wstring& path) { Post(kRemoved, path, L"", 0); }
void CDelayedDirectoryChangeHandler::On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) {
  Post(kRenamed, oldPath, newPath, 0);
}
void CDelayedDirectoryChangeHandler::On_FileModified(const std::wstring& path) { Post(kModified, path, L"", 0); }
void CDelayedDirectoryChangeHandler::On_WatchError(DWORD error, const std::wstring& folder) {
  Post(kWatchError, folder, L"", error);
}
void CDelayedDirectoryChangeHandler::On_WatchStarted(DWORD error, const std::wstring& folder) {
  Post(kWatchStarted, folder, L"", error);
}
void CDelayedDirectoryChangeHandler::On_RescanNeeded(const std::wstring& folder) {
  Post(kRescanNeeded, folder, L"", 0);
}

void CDelayedDirectoryChangeHandler::On_WatchStopped(const std::wstring& folder) {
  if (m_hWatchStoppedDispatchedEvent) ResetEvent(m_hWatchStoppedDispatchedEvent);
  if (Post(kWatchStopped, folder, L"", 0)) WaitWatchStoppedDispatched();
}

bool CDelayedDirectoryChangeHandler::WaitWatchStoppedDispatched() {
  if (!m_hWatchStoppedDispatchedEvent) return false;
  while (WaitForSingleObject(m_hWatchStoppedDispatchedEvent, kStopSliceMs) != WAIT_OBJECT_0) {
  }
  return true;
}

CDirectoryChangeHandler* CDelayedDirectoryChangeHandler::DetachRealChangeHandler() {
  return m_pRealHandler.exchange(nullptr);
}

void CDelayedDirectoryChangeHandler::WaitDelivered() {
  std::unique_lock<std::mutex> guard(m_deliveryLock);
  m_allDelivered.wait(guard, [this] { return m_undelivered == 0; });
}

void CDelayedDirectoryChangeHandler::Delivered() {
  std::lock_guard<std::mutex> guard(m_deliveryLock);
  // Notified under the lock: the waiter may delete this handler as soon as it sees 0.
  if (--m_undelivered == 0) m_allDelivered.notify_all();
}

void CDelayedDirectoryChangeHandler::DispatchNotification(CDirChangeNotification* record) {
  std::unique_ptr<CDirChangeNotification> owned(record);
  CDirectoryChangeHandler* real = m_pRealHandler.load();
  // The owner's failure loses this record only; the thread goes on with the next.
  Guarded("CDelayedDirectoryChangeHandler: DispatchNotification", [&] {
    bool pass = real && (record->kind >= kWatchError ||
                         real->On_Filter(record->kind, record->first, record->kind == kRenamed ? &record->second : nullptr));
    if (!pass) return;
    switch (record->kind) {
      case kAdded: real->On_FileAdded(record->first); break;
      case kRemoved: real->On_FileRemoved(record->first); break;
      case kModified: real->On_FileModified(record->first); break;
      case kRenamed: real->On_FileNameChanged(record->first, record->second); break;
      case kWatchError: real->On_WatchError(record->error, record->first); break;
      case kWatchStarted: real->On_WatchStarted(record->error, record->first); break;
      case kWatchStopped: real->On_WatchStopped(record->first); break;
      case kRescanNeeded: real->On_RescanNeeded(record->first); break;
      default: break;
    }
  });
  // However the delivery ended, the watcher waiting for the stop goes on.
  if (record->kind == kWatchStopped && m_hWatchStoppedDispatchedEvent) SetEvent(m_hWatchStoppedDispatchedEvent);
  owned.reset();
  Delivered();  // last: the handler may be gone after it
}
