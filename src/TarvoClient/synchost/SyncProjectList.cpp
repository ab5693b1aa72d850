/*
 * Keeps a local copy of the sync projects and refreshes it on request. A request takes a
 * notification from GetNotification and hands it to the engine host or to the registered client
 * source; without either, the notification is answered with false and an empty list. A direct
 * notification stores the answer in the list and sets the event that WaitForList waits on, while a
 * window notification posts a copy that has to come back through OnProjectListMessage. Queries and
 * subscription marks work on the stored records under the list's lock.
 */
#include "synchost/SyncProjectList.h"

#include <atomic>
#include <memory>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "synchost/AmbisyncEngine.h"
#include "win_message.h"

namespace {

// Milliseconds of one turn in WaitForList. It is read again for each turn, so a change takes hold
// at the next one; 10 turns of 1000 make 10 s.
std::atomic<DWORD> g_waitStep{1000};
std::atomic<IClientProjectSource*> g_clientSource{nullptr};
const int kWaits = 10;

}  // namespace

DWORD CSyncProjectList::SetWaitStepForTests(DWORD milliseconds) { return g_waitStep.exchange(milliseconds); }

void CDirectNotification::Notify(bool result, const SyncProjectRecords& records) {
  // NotifyAndDelete deletes the notification after Notify returns, so an exception that left here
  // would leak it.
  try {
    m_pList->OnProjectListReceived(result, records);
  } catch (...) {
    Check(false, "FALSE", __LINE__, "DirectNotification");
  }
}

void CWindowsNotification::Notify(bool result, const SyncProjectRecords& records) {
  // The message is handled after this call has returned, when the caller's records may be gone, so
  // it carries its own copy. Ownership passes to the handler once the post has succeeded.
  auto copy = std::make_unique<SyncProjectRecords>(records);
  if (PostMessageW(m_hWnd, kMessage, result ? 1 : 0, reinterpret_cast<LPARAM>(copy.get()))) copy.release();
  // A window that is gone takes nothing: the copy is freed here.
}

CSyncProjectList::CSyncProjectList() { m_ListArrived.Reset(); }

CSyncProjectList::~CSyncProjectList() {
  // This is a window notification that no request has taken. One handed out by GetNotification is
  // no longer held here.
  delete m_pNotification;
}

void CSyncProjectList::OnProjectListReceived(bool result, const SyncProjectRecords& records) {
  {
    CSMultiLockGuard guard(*this);
    // The answer replaces the records even when the result is false, so a failure with an empty
    // list empties this one.
    if (&records != &m_Projects) m_Projects = records;
    m_Result = result;
  }
  // A listener that fails must not keep the waiters for the list waiting: it is logged, and the list
  // counts as arrived.
  try {
    // Called after the lock is released, so a slow listener does not block readers of the list.
    OnProjectListChanged(result);
  } catch (const std::exception& e) {
    LogClient("amb").Info(L"project list listener failed: " + _S2W(e.what()));
  } catch (...) {
    LogClient("amb").Info(L"project list listener failed");
  }
  // Set last: a waiter that wakes finds the new records and the listener already finished.
  m_ListArrived.Set();
}

void CSyncProjectList::OnProjectListMessage(WPARAM wParam, LPARAM lParam) {
  // Frees the posted copy on every way out. A zero lParam counts as an empty list.
  std::unique_ptr<SyncProjectRecords> records(reinterpret_cast<SyncProjectRecords*>(lParam));
  OnProjectListReceived(wParam != 0, records ? *records : SyncProjectRecords());
}

void CSyncProjectList::SetNotifyWindow(HWND window) {
  CSMultiLockGuard guard(*this);
  // A window set earlier but not yet used by a request is dropped.
  delete m_pNotification;
  m_pNotification = new CWindowsNotification(window);
}

IProjectFetchNotification* CSyncProjectList::GetNotification(bool wait) {
  CSMultiLockGuard guard(*this);
  // The window serves one request: it is handed out and forgotten, and later requests are answered
  // directly until SetNotifyWindow is called again. A waiting request needs the event, so it
  // leaves the window in place.
  if (!wait && m_pNotification != nullptr) {
    IProjectFetchNotification* window = m_pNotification;
    m_pNotification = nullptr;
    return window;
  }
  return new CDirectNotification(this);
}

// True means that an answer came, not that it was good; GetResult tells that. The caller must not
// hold the list's lock, because an answer delivered on another thread needs it before the event is
// set.
bool CSyncProjectList::WaitForList(IProjectFetchNotification* notification) {
  for (int i = 0; i < kWaits; ++i)
    if (m_ListArrived.Wait(g_waitStep.load())) return true;
  if (notification != nullptr) {
    if (CAmbisyncEngine* host = g_pAmbisyncEngine()) {
      // Withdrawn: the caller owns the notification again. An answer that came meanwhile consumed it.
      if (host->CancelProjectRequest(notification)) {
        delete notification;
      } else {
        // The answer was taken from the host's table and is being delivered into this list: it must
        // have landed before the caller may let the list go.
        return m_ListArrived.Wait(g_waitStep.load() * kWaits);
      }
    }
  }
  return false;
}

size_t CSyncProjectList::GetCount() {
  CSMultiLockGuard guard(*this);
  return m_Projects.size();
}

// The index holds only until the next answer replaces the records. With 3 records, index 2 gives
// the last one and index 3 returns false with out unchanged.
bool CSyncProjectList::GetProject(size_t index, SyncProjectRecord& out) {
  CSMultiLockGuard guard(*this);
  if (index >= m_Projects.size()) return false;
  auto at = m_Projects.begin();
  std::advance(at, static_cast<long>(index));
  out = *at;
  return true;
}

bool CSyncProjectList::FindProject(const std::wstring& id, SyncProjectRecord& out) {
  CSMultiLockGuard guard(*this);
  for (const SyncProjectRecord& record : m_Projects)
    if (record.id == id) {
      out = record;
      return true;
    }
  return false;
}

// Ignores case, unlike FindProject, which compares ids exactly. If several names match, the first
// record wins.
bool CSyncProjectList::FindProjectByName(const std::wstring& name, SyncProjectRecord& out) {
  CSMultiLockGuard guard(*this);
  for (const SyncProjectRecord& record : m_Projects)
    if (EqualsNoCase(record.name, name)) {
      out = record;
      return true;
    }
  return false;
}

bool CSyncProjectList::HasQuotaError() {
  CSMultiLockGuard guard(*this);
  for (const SyncProjectRecord& record : m_Projects)
    if (record.outOfQuota) return true;
  return false;
}

int64_t CSyncProjectList::GetTotalSize() {
  CSMultiLockGuard guard(*this);
  int64_t sum = 0;
  for (const SyncProjectRecord& record : m_Projects) sum += record.totalSize;
  return sum;
}

int64_t CSyncProjectList::GetTotalFiles() {
  CSMultiLockGuard guard(*this);
  int64_t sum = 0;
  for (const SyncProjectRecord& record : m_Projects) sum += record.totalFiles;
  return sum;
}

int64_t CSyncProjectList::GetTotalFolders() {
  CSMultiLockGuard guard(*this);
  int64_t sum = 0;
  for (const SyncProjectRecord& record : m_Projects) sum += record.totalFolders;
  return sum;
}

// FindProject takes the lock again while it is held here, so the lock must allow nesting on one
// thread. Ids that are not listed add nothing.
int64_t CSyncProjectList::GetSizeOf(const std::set<std::wstring>& ids) {
  CSMultiLockGuard guard(*this);
  int64_t sum = 0;
  for (const std::wstring& id : ids) {
    SyncProjectRecord record;
    if (FindProject(id, record)) sum += record.totalSize;
  }
  return sum;
}

// Adding projects of 300 and 100 bytes and removing one of 150 gives 250; the result is negative
// when more is removed than added.
int64_t CSyncProjectList::GetSizeDelta(const std::set<std::wstring>& added, const std::set<std::wstring>& removed) {
  return GetSizeOf(added) - GetSizeOf(removed);
}

// Leaves out records with exactly this name. Entries already in out stay, unless a listed id
// overwrites them.
void CSyncProjectList::GetIdToNameMap(std::map<std::wstring, std::wstring>& out, const std::wstring& name) {
  CSMultiLockGuard guard(*this);
  for (const SyncProjectRecord& record : m_Projects)
    if (record.name != name) out[record.id] = record.name;
}

std::map<std::wstring, std::wstring> CSyncProjectList::GetNamesOf(const std::set<std::wstring>& ids) {
  CSMultiLockGuard guard(*this);
  std::map<std::wstring, std::wstring> names;
  for (const std::wstring& id : ids) {
    SyncProjectRecord record;
    if (FindProject(id, record)) names[id] = record.name;
  }
  return names;
}

void CSyncProjectList::CopyProjects(SyncProjectRecords& out) {
  CSMultiLockGuard guard(*this);
  out = m_Projects;
}

// Marks the local copy alone; the next answer overwrites the mark. An unknown id changes nothing.
void CSyncProjectList::SetSubscribed(const std::wstring& id) {
  CSMultiLockGuard guard(*this);
  for (SyncProjectRecord& record : m_Projects)
    if (record.id == id) {
      record.subscribed = true;
      return;
    }
}

void CSyncProjectList::SetUnsubscribed(const std::wstring& id) {
  CSMultiLockGuard guard(*this);
  for (SyncProjectRecord& record : m_Projects)
    if (record.id == id) {
      record.subscribed = false;
      return;
    }
}

// One lock spans both loops, so readers never see half of the change. An id in both arguments ends
// up unsubscribed, since that loop runs second.
void CSyncProjectList::MarkSubscriptions(const std::map<std::wstring, std::wstring>& subscribe,
                                         const std::set<std::wstring>& unsubscribe) {
  CSMultiLockGuard guard(*this);
  for (const auto& entry : subscribe) SetSubscribed(entry.first);
  for (const std::wstring& id : unsubscribe) SetUnsubscribed(id);
}

bool CSyncProjectList::GetResult() {
  CSMultiLockGuard guard(*this);
  return m_Result;
}

// ---- The service's list

CServiceSyncProjectList::~CServiceSyncProjectList() {
  // Done before the base class destroys the records and the event, because a direct notification
  // holds a plain pointer to this list.
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->ForgetProjectList(this);
}

bool CServiceSyncProjectList::RequestAllProjects(bool wait, const std::wstring& reason) {
  TimeLimit limit(L"CServiceSyncProjectList::RequestAllProjects", 100);
  IProjectFetchNotification* notification = GetNotification(wait);
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  if (host == nullptr) {
    // Also deletes the notification, and a window waiting for its message still gets one, with an
    // empty list.
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return false;
  }
  // From here the notification belongs to the host and may already be deleted. Without waiting,
  // true means just that the request was passed on.
  host->RequestAllProjects(notification, reason);
  return wait ? WaitForList(notification) : true;
}

bool CServiceSyncProjectList::RequestSubscribedProjects(bool wait, const std::wstring& reason) {
  TimeLimit limit(L"CServiceSyncProjectList::RequestSubscribedProjects", 100);
  IProjectFetchNotification* notification = GetNotification(wait);
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  if (host == nullptr) {
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return false;
  }
  host->RequestSubscribedProjects(notification, reason);
  return wait ? WaitForList(notification) : true;
}

bool CServiceSyncProjectList::RequestNotSubscribedProjects(bool wait, const std::wstring& reason) {
  TimeLimit limit(L"CServiceSyncProjectList::RequestNotSubscribedProjects", 100);
  IProjectFetchNotification* notification = GetNotification(wait);
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  if (host == nullptr) {
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return false;
  }
  host->RequestNotSubscribedProjects(notification, reason);
  return wait ? WaitForList(notification) : true;
}

// ---- The interactive process's list

IClientProjectSource* SetClientProjectSource(IClientProjectSource* source) { return g_clientSource.exchange(source); }

// The member pointer selects which of the three requests is sent, so they share one path.
bool CClientSyncProjectList::Ask(bool wait, void (IClientProjectSource::*request)(IProjectFetchNotification*)) {
  IProjectFetchNotification* notification = GetNotification(wait);
  // Loaded once, so the null test and the call use the same pointer even if the source is
  // exchanged meanwhile.
  IClientProjectSource* source = g_clientSource.load();
  if (source == nullptr) {
    notification->NotifyAndDelete(false, SyncProjectRecords());
    return false;
  }
  (source->*request)(notification);
  // The answer came before the request returned.
  return wait ? WaitForList(nullptr) : true;
}

bool CClientSyncProjectList::RequestAllProjects(bool wait, const std::wstring&) {
  return Ask(wait, &IClientProjectSource::RequestAllProjects);
}

bool CClientSyncProjectList::RequestSubscribedProjects(bool wait, const std::wstring&) {
  return Ask(wait, &IClientProjectSource::RequestSubscribedProjects);
}

bool CClientSyncProjectList::RequestNotSubscribedProjects(bool wait, const std::wstring&) {
  return Ask(wait, &IClientProjectSource::RequestNotSubscribedProjects);
}
