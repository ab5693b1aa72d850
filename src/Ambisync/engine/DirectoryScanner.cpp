/*
 * Lists folders for its clients on one worker thread and returns each listing through a callback.
 * Scan checks the folder on the calling thread and queues a request; Run takes requests from the
 * front, ScanFolder reads the folder, and Deliver puts its subfolders at the front of the queue
 * before calling the client. Cancelling uses the same queue: CancelClient puts a marker in front,
 * which CommitSubfolders looks for before a delivery. The queue and the changes of the wake event
 * are guarded by m_Lock, while client callbacks run outside it.
 */
#include "engine/DirectoryScanner.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/PathParts.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "windows.h"
#include "windows/FileOps.h"
#include "windows/LongPath.h"

namespace tarvo {

// Overwrites both links, so the entry must not be in another list. Linking in front needs no tail
// pointer and reverses the order: after a, b and c, First() is c.
void CFileEntryList::PushFront(sync::SFileEntry* entry) {
  entry->prev = nullptr;
  entry->next = m_first;
  if (m_first != nullptr) m_first->prev = entry;
  m_first = entry;
  ++m_count;
}

void CFileEntryList::Clear() {
  while (m_first != nullptr) {
    // The link lives inside the entry, so it must be read before the delete.
    sync::SFileEntry* next = m_first->next;
    delete m_first;
    m_first = next;
  }
  m_count = 0;
}

}  // namespace tarvo

namespace tarvo::sync {

namespace {

// After each listed folder the thread rests this long, so a large tree does not hog the disk.
constexpr DWORD kRestAfterFolderMs = 10;

// A label only: the code recognises a marker by recursive == kCancelMarker, not by this text.
const char kCancelPath[] = "<cancel>";

// The order of the arguments matters: Scan asks both ways round, once whether the new path is
// covered and once whether it covers a queued one.
bool IsSameOrUnder(const std::string& path, const std::string& folder) { return CPathParts(path).IsSameOrUnder(folder); }

// Closes a folder listing when it goes out of scope.
struct SListing {
  HANDLE handle;
  ~SListing() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

}  // namespace

CDirectoryScanner::~CDirectoryScanner() {
  Stop();
  // Needed when Stop was called earlier on the scanner thread, say from a callback: that call
  // cleared the running flag without joining, so the Stop above returned at once. A thread cannot
  // join itself, hence the test.
  if (!m_Thread.IsCurrentThread()) m_Thread.Join();
}

bool CDirectoryScanner::Start() {
  if (m_Thread.Running().IsSet()) return true;
  int error = m_Thread.Start(&CDirectoryScanner::ThreadMain, this);
  if (error != 0) {
    LogError("CDirectoryScanner::Start: failed, errno " + std::to_string(error));
    return false;
  }
  return true;
}

void CDirectoryScanner::Stop() {
  if (!m_Thread.Running().IsSet()) return;
  LogInfo("Stopping directory scanner...");
  {
    // Under the lock, so the thread cannot miss the wake between its look at the queue and its wait.
    CMutexLock hold(m_Lock);
    m_Thread.Running().Reset();
    m_Wake.Set();
  }
  // Joined after the lock is released, because the thread needs m_Lock in TakeRequest or
  // CommitSubfolders before it can end.
  if (!m_Thread.IsCurrentThread()) m_Thread.Join();
}

void CDirectoryScanner::Scan(tarvo::CDirectoryScannerClient* client, const std::string& path, bool recursive) {
  SFileEntry entry;
  const os::EStatusCode status = entry.Load(path);
  if (status != os::SUCCESS) {
    // The status number is the C run time's error number of the failure (2, no such file).
    const int number = static_cast<int>(status);
    LogInfo("Cannot scan " + path + ": (" + std::to_string(number) + ") " + std::strerror(number));
    CSmartPtr<CDirectoryScannerResult> result(new CDirectoryScannerResult(this, client, recursive, path));
    result->status = status;
    // Bypasses the queue, so this result can arrive before those of requests made earlier.
    client->OnDirectoryScanCompleted(result);
    return;
  }
  if (client->IgnoreScan(path, entry)) {
    ++m_Ignored;
    return;
  }
  // Fetched before locking, so no client code runs under m_Lock, and stored in the request, so the
  // scanner thread need not ask the client later.
  std::string root = client->ScanRoot();
  CMutexLock hold(m_Lock);
  for (auto it = m_Requests.begin(); it != m_Requests.end();) {
    SScanRequest& queued = *it;
    // Another client's request covers nothing here, since its result goes to that client alone.
    // Markers must stay where they are until the scanner thread has seen them.
    if (queued.client != client || queued.recursive == kCancelMarker) {
      ++it;
      continue;
    }
    if (queued.recursive == 1 && IsSameOrUnder(path, queued.path)) return;
    if (queued.path == path) {
      // The waiting request is widened and keeps its place in the queue.
      if (recursive) queued.recursive = 1;
      return;
    }
    // An equal path has returned above, so this drops only folders strictly below. With C:\p\a and
    // C:\q queued, a recursive scan of C:\p removes the first and goes in behind C:\q.
    if (recursive && IsSameOrUnder(queued.path, path)) {
      it = m_Requests.erase(it);
    } else {
      ++it;
    }
  }
  // m_Lock is still held and AppendRequest takes it again, so the mutex must allow its owner to
  // lock it twice. Letting go in between would let another thread queue the same folder after the
  // check.
  AppendRequest(SScanRequest{client, path, recursive ? 1 : 0, std::move(root)});
}

void CDirectoryScanner::AppendRequest(SScanRequest request) {
  CMutexLock hold(m_Lock);
  if (m_Requests.empty()) ResetStatistics();  // a new scan run
  m_Requests.push_back(std::move(request));
  m_Wake.Set();
}

// No folder is being listed when the thread asks for its next one, so markers found in front have
// nothing left to cancel.
bool CDirectoryScanner::TakeRequest(SScanRequest& request) {
  CMutexLock hold(m_Lock);
  while (!m_Requests.empty() && m_Requests.front().recursive == kCancelMarker) m_Requests.pop_front();
  if (m_Requests.empty()) {
    // Reset here, under the lock, rather than after the wait: a request added from now on sets it again.
    m_Wake.Reset();
    return false;
  }
  request = std::move(m_Requests.front());
  m_Requests.pop_front();
  return true;
}

bool CDirectoryScanner::IsQueuedUnder(const std::string& path) {
  CMutexLock hold(m_Lock);
  for (const SScanRequest& queued : m_Requests) {
    if (queued.recursive != kCancelMarker && IsSameOrUnder(queued.path, path)) return true;
  }
  return false;
}

// Only requests at or below the path are considered: a recursive one queued for a folder above it
// stays and will still reach the path.
void CDirectoryScanner::CancelScan(tarvo::CDirectoryScannerClient* client, const std::string& path, bool allBelow) {
  CMutexLock hold(m_Lock);
  for (auto it = m_Requests.begin(); it != m_Requests.end();) {
    const bool mine = it->client == client && it->recursive != kCancelMarker;
    if (mine && !allBelow && it->path == path) {
      m_Requests.erase(it);
      return;
    }
    if (mine && allBelow && IsSameOrUnder(it->path, path)) {
      it = m_Requests.erase(it);
    } else {
      ++it;
    }
  }
}

void CDirectoryScanner::CancelClient(tarvo::CDirectoryScannerClient* client) {
  CMutexLock hold(m_Lock);
  m_Requests.remove_if([client](const SScanRequest& queued) { return queued.client == client; });
  // Added even if no folder of this client is being listed, as that is not known here; a needless
  // marker is simply discarded later. Markers enter only at the front and are removed before
  // subfolders go there, so they stay ahead of real requests. A Scan made after the cancel goes in
  // at the back and survives.
  m_Requests.push_front(SScanRequest{client, kCancelPath, kCancelMarker, {}});
}

bool CDirectoryScanner::HasQueuedRequests() {
  CMutexLock hold(m_Lock);
  return !m_Requests.empty();
}

void CDirectoryScanner::ResetStatistics() {
  m_Files = 0;
  m_Folders = 0;
  m_Ignored = 0;
  m_StartTick = GetTickCount64();
}

// Each counter is read on its own, so during a scan the values may stem from slightly different
// moments.
void CDirectoryScanner::GetStatistics(SStatistics& statistics) const {
  statistics.files = m_Files;
  statistics.folders = m_Folders;
  statistics.ignored = m_Ignored;
  statistics.startTick = m_StartTick;
}

void CDirectoryScanner::LogStatistics() {
  const bool scanning = HasQueuedRequests();
  const uint64_t elapsed = GetTickCount64() - m_StartTick;
  LogInfo(std::string("Directory scanner ") + (scanning ? "scanning" : "finished") + ": files " +
          std::to_string(m_Files) + " folders " + std::to_string(m_Folders) + " ignored " +
          std::to_string(m_Ignored) + " elapsed " + std::to_string(elapsed) + " ms");
}

void CDirectoryScanner::ThreadMain(void* self) { static_cast<CDirectoryScanner*>(self)->Run(); }

void CDirectoryScanner::Run() {
  ResetStatistics();
  for (;;) {
    if (!m_Thread.Running().IsSet()) {
      LogInfo("Directory scanner stopped");
      return;
    }
    SScanRequest request;
    if (!TakeRequest(request)) {
      LogStatistics();
      // A Stop that came before TakeRequest reset the event has lost its wake, but its cleared
      // flag is seen here. A Stop or a new request after that reset leaves the event set, so the
      // wait ends at once.
      if (m_Thread.Running().IsSet()) m_Wake.WaitMs(-1);
      continue;
    }
    ScanFolder(request);
  }
}

CDirectoryScanner::ECommit CDirectoryScanner::CommitSubfolders(tarvo::CDirectoryScannerClient* client,
                                                               std::list<SScanRequest>& subfolders) {
  // One lock spans the check and the queueing. A CancelClient that comes earlier has left its
  // marker to be found here; one that comes later finds the subfolders in the queue and removes
  // them.
  CMutexLock hold(m_Lock);
  if (!m_Thread.Running().IsSet()) {
    m_Requests.clear();
    return kStopped;
  }
  bool cancelled = false;
  while (!m_Requests.empty() && m_Requests.front().recursive == kCancelMarker) {
    // Markers of other clients are dropped as well: only one folder is listed at a time, and it
    // belongs to this client.
    if (m_Requests.front().client == client) cancelled = true;
    m_Requests.pop_front();
  }
  if (cancelled) return kCancelled;
  // With C:\q waiting and a and b found in C:\p, the queue becomes a, b, C:\q; if a then holds a1,
  // it becomes a1, b, C:\q.
  m_Requests.splice(m_Requests.begin(), subfolders);
  return kDeliver;
}

void CDirectoryScanner::Deliver(const CSmartPtr<CDirectoryScannerResult>& result, std::list<SScanRequest>& subfolders) {
  switch (CommitSubfolders(result->client, subfolders)) {
    case kDeliver: result->client->OnDirectoryScanCompleted(result); break;
    case kCancelled: LogInfo("Cancel directory scan client on delivery"); break;
    case kStopped: break;
  }
}

void CDirectoryScanner::ScanFolder(const SScanRequest& request) {
  CSmartPtr<CDirectoryScannerResult> result(
      new CDirectoryScannerResult(this, request.client, request.recursive != 0, request.path));
  ++m_Folders;
  std::list<SScanRequest> subfolders;

  WIN32_FIND_DATAW data;
  SListing listing{os::FindFirstFileBelowLong(Utf8ToWide(request.root), Utf8ToWide(request.path + "\\*.*"), &data)};
  if (listing.handle == INVALID_HANDLE_VALUE) {
    result->status = os::FILE_NOT_FOUND;
    LogInfo("Cannot scan " + request.path + ": LastError=" + std::to_string(GetLastError()));
    // A client cancelled meanwhile, or a scanner stopped, gets no result, as for a folder that was read.
    Deliver(result, subfolders);
    return;
  }
  // The opening call has already filled data with the first item, so the body runs before the
  // first FindNextFileW.
  for (;;) {
    const std::wstring wideName = data.cFileName;
    if (wideName == L"." || wideName == L"..") {
      ++m_Ignored;
    } else {
      const std::string name = WideToUtf8(wideName.c_str());
      const std::string itemPath = request.path + "\\" + name;
      auto entry = std::make_unique<SFileEntry>();
      entry->Fill(itemPath, data);
      // A file's change time comes with the listing, so that a rewrite which put its time and size back
      // is found without opening each file.
      if (!entry->IsFolder() && !entry->link) entry->changeTime = os::ListedChangeTime(listing.handle);
      if (entry->hiddenOrSystem) {
        ++m_Ignored;
      } else {
        entry->name = name;
        // Read before release(), which leaves entry null. Hidden items never get that far and are
        // freed by the unique_ptr.
        const bool folder = entry->IsFolder();
        result->entries.PushFront(entry.release());
        if (!folder) ++m_Files;
        // A linked folder is listed but not walked into.
        if (folder && request.recursive != 0 && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
          subfolders.push_back(SScanRequest{request.client, itemPath, 1, request.root});
      }
    }
    // The listing is incomplete at this point, but CommitSubfolders tests the same flag and holds
    // it back.
    if (!m_Thread.Running().IsSet()) break;
    if (!FindNextFileW(listing.handle, &data)) {
      const DWORD error = GetLastError();
      // Running out of files is the normal end. After any other error the entries read so far are
      // still delivered and their subfolders queued, so a client must look at status before it
      // takes an absent entry for a deleted file.
      if (error != ERROR_NO_MORE_FILES) {
        LogCritical("Cannot scan " + request.path + ": find next failed: LastError=" + std::to_string(error));
        result->status = os::FILE_NOT_FOUND;
      }
      break;
    }
  }
  // Closed before the callback and the rest, so that the folder is not kept open meanwhile; the
  // reset handle keeps SListing from closing it twice.
  FindClose(listing.handle);
  listing.handle = INVALID_HANDLE_VALUE;

  Deliver(result, subfolders);
  CThread::Sleep(kRestAfterFolderMs);
}

}  // namespace tarvo::sync
