/*
 * Turns folder watch callbacks into calls on a target. CChangeQueue stores file changes as objects
 * under its lock, and its own thread takes them out oldest first and delivers them, so a slow
 * target does not hold up whoever reports a change. CFileSystemWatcher keeps one referenced
 * handler per folder in a map under its own lock and leaves the watching to m_watcher.
 */
#include "FileSystem/FileSystemWatcher.h"

#include "Core/Check.h"
#include "Core/CSleepThrottle.h"
#include "Core/LogFile.h"
#include "windows.h"

namespace {
constexpr DWORD kStartWaitMs = 5000;

// A change of one path, delivered to the target's callback of its kind.
class PathChange : public CChangeQueue::IChangeType {
 public:
  using Callback = void (CFileSytemNotification::*)(const std::wstring&);
  // The member pointer selects the callback, so one class serves added, removed, modified and
  // rescan changes; a rename needs two paths and has its own class.
  PathChange(Callback callback, std::wstring path) : m_callback(callback), m_path(std::move(path)) {}
  void Deliver(CFileSytemNotification* target) override { (target->*m_callback)(m_path); }

 private:
  Callback m_callback;
  std::wstring m_path;
};

class RenameChange : public CChangeQueue::IChangeType {
 public:
  RenameChange(std::wstring oldPath, std::wstring newPath) : m_old(std::move(oldPath)), m_new(std::move(newPath)) {}
  void Deliver(CFileSytemNotification* target) override { target->On_FileNameChanged(m_old, m_new); }

 private:
  std::wstring m_old;
  std::wstring m_new;
};
}  // namespace

CChangeQueue::CChangeQueue(CFileSytemNotification* target) : RFThread("ChangeQueue", nullptr), m_pTarget(target) {}

CChangeQueue::~CChangeQueue() {
  // The thread is stopped before the queue is emptied; changes still queued are deleted without
  // being delivered.
  Stop();
  CSLockGuard guard(*this);
  for (IChangeType* change : m_queue) delete change;
  m_queue.clear();
}

void CChangeQueue::Start() {
  if (!IsRunning()) WaitStartThread(kStartWaitMs);
}

void CChangeQueue::Stop() { StopThread(); }

void CChangeQueue::On_FileAdded(const std::wstring& path) { Push(new PathChange(&CFileSytemNotification::On_FileAdded, path)); }
void CChangeQueue::On_FileRemoved(const std::wstring& path) {
  Push(new PathChange(&CFileSytemNotification::On_FileRemoved, path));
}
void CChangeQueue::On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) {
  Push(new RenameChange(oldPath, newPath));
}
void CChangeQueue::On_FileModified(const std::wstring& path) {
  Push(new PathChange(&CFileSytemNotification::On_FileModified, path));
}
void CChangeQueue::On_RescanNeeded(const std::wstring& folder) {
  Push(new PathChange(&CFileSytemNotification::On_RescanNeeded, folder));
}
// Watch events skip the queue and run on the caller's thread, so they can reach the target before
// file changes that were reported earlier.
void CChangeQueue::On_WatchError(DWORD error, const std::wstring& folder) { m_pTarget->On_WatchError(error, folder); }
void CChangeQueue::On_WatchStarted(DWORD error, const std::wstring& folder) { m_pTarget->On_WatchStarted(error, folder); }
void CChangeQueue::On_WatchStopped(const std::wstring& folder) { m_pTarget->On_WatchStopped(folder); }
// Asked directly because the caller needs the answer at once.
bool CChangeQueue::On_Filter(DWORD kind, const std::wstring& path, const std::wstring* newPath) {
  return m_pTarget->On_Filter(kind, path, newPath);
}

void CChangeQueue::Push(IChangeType* change) {
  CSLockGuard guard(*this);
  m_queue.push_back(change);
  // The event stays set until a wait consumes it, so a push that lands between an empty Pop and
  // the wait still wakes the thread.
  m_workEvent.Set();
}

// Passes ownership of the oldest change to the caller; null when the queue is empty.
CChangeQueue::IChangeType* CChangeQueue::Pop() {
  CSLockGuard guard(*this);
  if (m_queue.empty()) return nullptr;
  IChangeType* change = m_queue.front();
  m_queue.erase(m_queue.begin());
  return change;
}

bool CChangeQueue::ThreadMain() {
  CSleepThrottle throttle(500, 100);
  HANDLE work = m_workEvent.GetHandle();
  while (KeepRunning()) {
    if (IChangeType* change = Pop()) {
      // Paces delivery with the queue's lock free, so pushes go on during a pause.
      throttle.Tick();
      change->Deliver(m_pTarget);
      delete change;
    } else {
      // Every record pushed sets the (auto-reset) work event, and a stop or the pool's shutdown ends
      // the wait too, so an empty queue is not looked at again until one of them comes.
      WaitForHandles(&work, 1, INFINITE, false);
    }
  }
  return true;
}

CFileSystemWatcher::CFileSystemWatcher(CFileSytemNotification* target) : m_pTarget(target) {}

CFileSystemWatcher::~CFileSystemWatcher() {
  m_watcher.StopWatchingAll();
  CSLockGuard guard(*this);
  for (auto& entry : m_handlers) entry.second->ReleaseReference();
  m_handlers.clear();
}

// Call with the lock held. Releases the entry of a watch that started but has since ended by
// itself, such as after a failed read. An entry whose start failed is kept until EndWatch.
void CFileSystemWatcher::ForgetDroppedWatch(const std::wstring& folder) {
  auto found = m_handlers.find(folder);
  if (found == m_handlers.end() || !found->second->m_bStarted || found->second->GetWatchCount() > 0) return;
  found->second->ReleaseReference();
  m_handlers.erase(found);
}

bool CFileSystemWatcher::BeginWatch(const std::wstring& folder) {
  CSLockGuard guard(*this);
  LogClient log(L"FSW");
  log.Trace(L"Begin Watch on: " + folder);
  // Refused here because WatchDirectory would replace the running watch with a new one.
  if (m_watcher.IsWatchingFolder(folder)) {
    log.Trace(L"error: already watching: " + folder);
    return false;
  }
  ForgetDroppedWatch(folder);
  if (m_handlers.count(folder)) {
    log.Trace(L"error: Change handler found for: " + folder);
    return false;
  }
  auto* handler = new CChangeHandler(m_pTarget);
  m_handlers[folder] = handler;
  // On an error, such as 161 for a path that is no folder, the handler stays in the map with
  // m_bStarted false.
  bool started = m_watcher.WatchDirectory(folder, handler) == 0;
  handler->m_bStarted = started;
  return started;
}

void CFileSystemWatcher::EndWatch(const std::wstring& folder) {
  CSLockGuard guard(*this);
  LogClient(L"FSW").Trace(L"Ending Watch on: " + folder);
  auto found = m_handlers.find(folder);
  if (found == m_handlers.end()) return;
  // The lock is held during the stop, so nothing it waits for may need this lock on another
  // thread.
  found->second->StopWatch();
  found->second->ReleaseReference();
  m_handlers.erase(found);
}

bool CFileSystemWatcher::IsWatching(const std::wstring& folder) {
  CSLockGuard guard(*this);
  ForgetDroppedWatch(folder);
  return m_handlers.count(folder) != 0;
}
