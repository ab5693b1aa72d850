/*
 * Copies requested source files into a cache folder once they have stopped changing, and hands the
 * owner each copy with its MD5 digest. RequestAcquire files a request and wakes the worker thread;
 * each Pass takes the next request by id, lets Examine judge the file and copies it if the
 * admission limits allow. A finished copy becomes an outstanding item, which counts against those
 * limits until it is removed. The object's lock guards the requests but is not held during a copy
 * or digest, so the worker uses its own copy of the item and looks the request up again
 * afterwards.
 */
#include "synchost/SmartFileCache.h"

#include <vector>

#include "Core/CSleepThrottle.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/FolderDeleter.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/MD5.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/XmlWriter.h"
#include "config/ResumableMD5.h"
#include "transfer/push/CopierThread.h"
#include "win_file.h"
#include "win_handle.h"
#include "win_thread.h"

namespace {

// The copy looks for a wake-up, a shutdown or a changed source once per block, so this is also the
// amount handled between two such checks.
const DWORD kBlockSize = 65536;
const int64_t kCalmInterval = 5;     // seconds between two calmness checks
const int64_t kNotCalmLogAge = 60;   // seconds before an unsettled file is logged
const int64_t kProgressLogSeconds = 5;

LogClient& Sfc() {
  static LogClient log("SFC");
  return log;
}

std::wstring Num(int64_t value) { return std::to_wstring(value); }

}  // namespace

// ---- Outstanding items

bool SmartFileCache_OutstandingItems::CanAdmit(int64_t size, int64_t freeSpace, bool& tooBig) {
  // A refusal comes in two kinds: tooBig means the drive lacks room, which the caller counts as a
  // failure of the request; a plain false means the cache is busy, and the request just waits.
  CSLockGuard guard(*this);
  tooBig = false;
  if (freeSpace < size) {
    Sfc().Info(L"Not enough free disc space to cache the file " + Num(size) + L"/" + Num(freeSpace));
    tooBig = true;
    return false;
  }
  // Leaving exactly the reserve free is still accepted.
  if (freeSpace - size < kReserve) {
    Sfc().Info(L"Space left in cache is less than 500MB, file not cached");
    tooBig = true;
    return false;
  }
  // At least two copies must be held for this limit to apply, so a single huge one does not block
  // the next file. The size of the file asked about is not part of the total.
  if (m_TotalBytes > kTotalLimit && m_TotalCount >= 2) {
    Sfc().Info(L"Cache total size >1GB, file will not be cached now");
    return false;
  }
  // Both limits must be reached: many tiny files, or a few larger ones, are still let through.
  if (m_TotalCount >= kBusyCount && m_TotalBytes >= kBusyBytes) {
    Sfc().Info(L"more than 10 files AND more than 32MB in cache already, file will not be cached now");
    return false;
  }
  Sfc().Info(L"OK to cache file");
  return true;
}

// The size is read from the copy on disk now, and the totals keep using this record. Adding a
// source again replaces its entry, so it is not counted twice.
void SmartFileCache_OutstandingItems::Add(const std::wstring& source, const std::wstring& cachedPath) {
  CSLockGuard guard(*this);
  FolderBrowser::FileInfo info;
  FolderBrowser::GetFileInfoDirect(info, cachedPath);
  m_Items[source] = {cachedPath, info};
  Sfc().Info(source + L" added to outstanding items in cache");
  Recompute();
}

// Removing an item also deletes its cached file, so the caller must be done with the copy. An
// unknown source is ignored.
void SmartFileCache_OutstandingItems::Remove(const std::wstring& source) {
  CSLockGuard guard(*this);
  auto found = m_Items.find(source);
  if (found == m_Items.end()) return;
  DeleteOwnerOnlyFile(found->second.first);
  m_Items.erase(found);
  Recompute();
  Sfc().Info(source + L" removed from outstanding items in cache");
}

int64_t SmartFileCache_OutstandingItems::TotalBytes() {
  CSLockGuard guard(*this);
  return m_TotalBytes;
}

int64_t SmartFileCache_OutstandingItems::TotalCount() {
  CSLockGuard guard(*this);
  return m_TotalCount;
}

// Call with the lock held. The totals are rebuilt from the map, so a replaced entry needs no
// correction of its own.
void SmartFileCache_OutstandingItems::Recompute() {
  m_TotalCount = static_cast<int64_t>(m_Items.size());
  m_TotalBytes = 0;
  for (const auto& entry : m_Items) m_TotalBytes += static_cast<int64_t>(entry.second.second.size);
}

void SmartFileCache_OutstandingItems::WriteDebugXml(CXmlWriter& writer) {
  // Held for the whole section, so the totals written first agree with the items listed after
  // them.
  CSLockGuard guard(*this);
  writer.StartElement(L"OutstandingItems", true);
  writer.StartElement(L"Statistics", false);
  writer.WriteAttribute(L"TotalFiles", m_TotalCount);
  writer.WriteAttribute(L"TotalBytes", m_TotalBytes);
  writer.CloseStartTag();
  writer.EndElement();
  writer.StartElement(L"Items", true);
  for (const auto& [source, entry] : m_Items) {
    writer.StartElement(L"Item", false);
    writer.WriteAttribute(L"cachedPath", entry.first);
    writer.WriteAttribute(L"FileTime", entry.second.writeTime);
    writer.WriteAttribute(L"FileSize", static_cast<int64_t>(entry.second.size));
    writer.CloseStartTag();
    writer.WriteText(XmlEscape(source));
    writer.EndElement();
  }
  writer.EndElement();
  writer.EndElement();
}

// ---- The cache

CSmartFileCache::CSmartFileCache(ISmartFileCacheOwner* owner, const std::wstring& cacheFolder,
                                 const std::wstring& configFolder)
    : RFThread("smartFileCache", nullptr), m_pOwner(owner), m_CacheFolder(cacheFolder), m_ConfigFolder(configFolder) {}

// The worker uses the members of this object, so it has to end before they are destroyed.
CSmartFileCache::~CSmartFileCache() { StopThread(); }

// A clock set in m_Clock replaces the system time; FreeSpace can be overridden in the same way.
int64_t CSmartFileCache::Now() const { return m_Clock ? m_Clock() : TimeTool::Now(); }

int64_t CSmartFileCache::FreeSpace(const std::wstring& path) const {
  return m_FreeSpace ? m_FreeSpace(path) : GetFreeSpace(path);
}

// The name depends on the whole source path: files of the same name in different folders get
// different copies, while a later request for the same path finds the earlier copy again.
std::wstring CSmartFileCache::AssetPathFor(const std::wstring& source) const {
  return m_CacheFolder + L"\\" + MD5OfString(source);
}

void CSmartFileCache::Start() {
  if (IsRunning()) return;
  Check(m_CacheFolder.length() > 0, "folder.length() > 0", __LINE__, "SmartFileCache");
  if (!m_CacheFolder.empty()) {
    CFolderDeleter deleter;
    deleter.askBeforeReadOnly = false;
    // Copies of an earlier run are not kept. This happens before the thread starts, so the worker
    // cannot be writing into a folder that is being deleted.
    deleter.Delete(m_CacheFolder, false);
    CreateOwnerOnlyFolder(m_CacheFolder);
  }
  WaitStartThread(1000);
  CSLockGuard guard(*this);
  Sfc().Info(L"CSmartFileCache::Locked_Start");
}

void CSmartFileCache::Stop() {
  // The thread is stopped before the lock is taken: the worker needs the same lock in its passes,
  // and waiting for it with the lock held could block both.
  StopThread();
  CSLockGuard guard(*this);
  Sfc().Info(L"CSmartFileCache::Locked_Stop");
}

void CSmartFileCache::SetSourceFolder(const std::wstring& folder) {
  CSLockGuard guard(*this);
  m_SourceFolder = folder;
}

void CSmartFileCache::RequestAcquire(const std::wstring& source, int64_t fileTime, int64_t fileSize,
                                     int64_t requestId) {
  CSLockGuard guard(*this);
  Sfc().Info(L"request acquire " + source);
  // Drops an earlier request for this path and deletes its finished copy, so a path has one
  // pending request at most. The lock is taken a second time in there and therefore has to be
  // reentrant.
  AbortAcquire(source);
  SmartFileCacheItem item;
  item.Created = Now();
  item.SourceFilename = source;
  item.AssetFilename = AssetPathFor(source);
  item.requestId = requestId;
  item.FileTime = fileTime;
  item.FileSize = fileSize;
  // A request under an id still pending for another path replaces that one.
  auto old = m_Requests.find(requestId);
  // If id 7 was pending for A and now comes for B, A's entry must go, or a later abort of A would
  // remove B's request.
  if (old != m_Requests.end()) m_Context.erase(old->second.SourceFilename);
  m_Requests[requestId] = item;
  m_Context[source] = requestId;
  // Besides waking an idle worker, this breaks off a copy or digest in progress; the request
  // concerned stays pending and is tried again.
  m_Wake.Set();
}

// Deletes a finished copy too, but the result tells only whether a request was pending. No wake-up
// is set here: a copy under way runs on, and Pass then discards it.
bool CSmartFileCache::AbortAcquire(const std::wstring& source) {
  CSLockGuard guard(*this);
  m_Items.Remove(source);
  auto found = m_Context.find(source);
  if (found == m_Context.end()) return false;
  Sfc().Info(L"abort acquire " + source);
  m_Requests.erase(found->second);
  m_Context.erase(found);
  return true;
}

bool CSmartFileCache::HasRequest(int64_t requestId) {
  CSLockGuard guard(*this);
  return m_Requests.count(requestId) != 0;
}

size_t CSmartFileCache::RequestCount() {
  CSLockGuard guard(*this);
  return m_Requests.size();
}

// Goes round the requests in id order and returns false once at the end of each round. With ids 3,
// 5 and 9 the answers are 3, 5, 9, false, then 3 again. If 5 vanishes while it is current, the
// next one is still 9.
bool CSmartFileCache::ChooseItem() {
  CSLockGuard guard(*this);
  if (m_CurrentValid) {
    auto at = m_Requests.find(m_Current.requestId);
    if (at == m_Requests.end()) {
      // The request is gone: go on after its id.
      at = m_Requests.upper_bound(m_Current.requestId);
    } else {
      ++at;
    }
    if (at == m_Requests.end()) {
      m_CurrentValid = false;
      return false;
    }
    m_Current = at->second;
    return true;
  }
  if (m_Requests.empty()) return false;
  m_Current = m_Requests.begin()->second;
  m_CurrentValid = true;
  return true;
}

// A check time of 0 means never examined, which is due at once; a request last checked at second
// 100 is due again at 105.
bool CSmartFileCache::AnyDue(int64_t now) {
  CSLockGuard guard(*this);
  for (const auto& [id, item] : m_Requests)
    if (item.TimeCalmLastChecked == 0 || now - item.TimeCalmLastChecked >= kCalmInterval) return true;
  return false;
}

// Writes the worker's copy back only while the id still stands for the same path. Otherwise a
// request filed meanwhile under that id would be overwritten with old data.
void CSmartFileCache::StoreItem(const SmartFileCacheItem& item) {
  CSLockGuard guard(*this);
  auto at = m_Requests.find(item.requestId);
  if (at != m_Requests.end() && at->second.SourceFilename == item.SourceFilename) at->second = item;
}

void CSmartFileCache::CountFailure(int64_t requestId) {
  CSLockGuard guard(*this);
  auto at = m_Requests.find(requestId);
  // Counted on the stored request, which stays pending for another try; the count sets no limit
  // here.
  if (at != m_Requests.end()) ++at->second.Failures;
}

void CSmartFileCache::RemoveRequest(int64_t requestId) {
  CSLockGuard guard(*this);
  auto at = m_Requests.find(requestId);
  if (at == m_Requests.end()) return;
  auto context = m_Context.find(at->second.SourceFilename);
  // The path's entry goes only if it still names this id, so one that leads to another request is
  // kept.
  if (context != m_Context.end() && context->second == requestId) m_Context.erase(context);
  m_Requests.erase(at);
}

bool CSmartFileCache::ThreadMain() {
  while (KeepRunning() && !g_ShuttingDown) {
    const DWORD wait = Pass();
    const HANDLE wake = m_Wake.GetHandle();
    // A false result of the wait ends the loop only if the thread has also been told to stop.
    if (!WaitForHandles(&wake, 1, wait, false) && !KeepRunning()) break;
  }
  return true;
}

// Handles one request at most and returns the milliseconds to wait before the next pass.
DWORD CSmartFileCache::Pass() {
  bool busy = false;
  // A request that arrives from here on interrupts this pass's copy or digest; earlier ones are seen
  // by the choice below.
  m_Wake.Reset();
  try {
    if (ChooseItem()) {
      // A private copy, since the request may be aborted or replaced by another thread while the
      // file is examined or copied.
      SmartFileCacheItem item = m_Current;
      const std::wstring& path = item.SourceFilename;
      switch (Examine(item)) {
        case kCalm: {
          bool tooBig = false;
          FolderBrowser::FileInfo info;
          const int64_t size =
              FolderBrowser::GetFileInfoDirect(info, path) ? static_cast<int64_t>(info.size) : item.FileSize;
          // The room is measured here on the drive of the configuration folder, and by CopyFile
          // again on that of the cached file; the reserve must be left on both.
          if (m_Items.CanAdmit(size, FreeSpace(m_ConfigFolder), tooBig)) {
            Sfc().Info(L"Starting copy on: " + path);
            // Saved before the copy starts, so the check time holds even if the copy is broken
            // off. The retry then has to wait out the 5 s in Examine.
            StoreItem(item);
            const int result = CopyFile(item);
            if (result == kCopied) {
              if (!HasRequest(item.requestId)) {
                // Aborted while the copy ran: nobody waits for this copy, so it must not linger.
                Sfc().Info(L"Copy discarded (ABORTED): " + path);
                DeleteOwnerOnlyFile(item.AssetFilename);
                break;
              }
              // Entered before the owner is told, so an owner that aborts the path from within the
              // callback finds the copy and gets it deleted.
              m_Items.Add(path, item.AssetFilename);
              if (m_pOwner) m_pOwner->NotifyFileCacheAcquisitionOK(item);
              Sfc().Info(L"Copy Completed On: " + path);
              RemoveRequest(item.requestId);
            } else if (result == kCopyNotCalm) {
              Sfc().Info(L"Copy FAILED (!CALM): " + path);
              // The request is kept here and after a lack of space, and a later round tries it
              // again.
              CountFailure(item.requestId);
            } else if (result == kNoSpace) {
              Sfc().Info(L"Copy FAILED (!SPACE): " + path);
              CountFailure(item.requestId);
            } else {
              // A source that cannot be opened is final: the request is dropped, and the owner is
              // told unless it was aborted in the meantime.
              if (HasRequest(item.requestId) && m_pOwner) m_pOwner->NotifyFileCacheAcquisitionFailed(item);
              Sfc().Info(L"COPY/OPEN FAILED: " + path);
              RemoveRequest(item.requestId);
            }
          } else if (tooBig) {
            Sfc().Info(L"Copy FAILED (FILE_TOO_BIG): " + path);
            StoreItem(item);
            CountFailure(item.requestId);
          } else {
            Sfc().Info(L"Cache is too busy for: " + path);
            StoreItem(item);
            busy = true;
          }
          break;
        }
        case kNotCalm:
          // Keeps the time and size just seen, which the next check compares against.
          StoreItem(item);
          break;
        case kMissing:
          Sfc().Info(L"ACQUIRE FAILED - FILE NOT FOUND: " + path);
          if (m_pOwner) m_pOwner->NotifyFileCacheAcquisitionFailed(item);
          RemoveRequest(item.requestId);
          break;
        case kMatched:
          Sfc().Info(L"ACQUIRED: " + path);
          // The copy from an earlier acquisition is still good, so the request is met without
          // copying.
          m_Items.Add(path, item.AssetFilename);
          if (m_pOwner) m_pOwner->NotifyFileCacheAcquisitionOK(item);
          RemoveRequest(item.requestId);
          break;
      }
    }
  } catch (...) {
    // An exception ends this pass and not the thread. The next pass begins a new round at the
    // lowest id.
    CSLockGuard guard(*this);
    m_CurrentValid = false;
  }
  // A request not yet due for its next check is not worth a pass before the next second.
  if (busy || RequestCount() == 0 || !AnyDue(Now())) return 1000;
  return 10;
}

// Calls a file calm after two looks at least 5 s apart that found the same size and write time. If
// it is first seen at second 100 and unchanged at 105, it is calm; if it had changed at 105, the
// new values are noted and 110 is the earliest chance.
int CSmartFileCache::Examine(SmartFileCacheItem& item) {
  const int64_t now = Now();
  // Too early for another look: the answer is "not calm" without touching the disk.
  if (item.TimeCalmLastChecked != 0 && now - item.TimeCalmLastChecked < kCalmInterval) return kNotCalm;
  Sfc().Trace(L"Caching: " + item.SourceFilename);
  // Has to be read before the next line overwrites the time it depends on.
  const bool firstCheck = item.TimeCalmLastChecked == 0;
  item.TimeCalmLastChecked = now;

  FolderBrowser::FileInfo source;
  if (!FolderBrowser::GetFileInfoDirect(source, item.SourceFilename)) {
    Sfc().Info(L"File does not exist: " + item.SourceFilename);
    ++item.Failures;
    return kMissing;
  }
  const int64_t size = static_cast<int64_t>(source.size);
  FolderBrowser::FileInfo asset;
  const bool haveCopy = FolderBrowser::GetFileInfoDirect(asset, item.AssetFilename);
  // Size and write time suffice for a match because CopyFile gives the copy the write time of its
  // source.
  if (haveCopy && asset.size == source.size && asset.writeTime == source.writeTime) {
    Sfc().Info(L"asset matched: " + item.AssetFilename);
    if (item.MD5Digest.empty()) item.MD5Digest = DigestOf(item.AssetFilename, static_cast<int64_t>(asset.size));
    // The digest is empty when it was interrupted or failed. The file then goes through the calm
    // test like one without a copy.
    if (!item.MD5Digest.empty()) return kMatched;
  } else if (haveCopy) {
    Sfc().Info(L"asset found (not matched): " + item.AssetFilename);
  }

  // The first look is never enough, even if the file agrees with the values given in the request.
  if (firstCheck || source.writeTime != item.FileTime || size != item.FileSize) {
    if (now - item.Created > kNotCalmLogAge) {
      Sfc().Debug(L"file is NOT calm: " + item.SourceFilename);
      Sfc().Debug(L"expected: " + Num(item.FileSize) + L" bytes, time=" + Num(item.FileTime));
      Sfc().Debug(L"found: " + Num(size) + L" bytes, time=" + Num(source.writeTime));
    }
    item.FileTime = source.writeTime;
    item.FileSize = size;
    return kNotCalm;
  }
  Sfc().Info(L"file is calm: " + item.SourceFilename);
  return kCalm;
}

bool CSmartFileCache::SourceChanged(const std::wstring& path, const FolderBrowser::FileInfo& before) {
  FolderBrowser::FileInfo now;
  // The file counts as missing only if both ways of reading its details fail. Missing counts as
  // changed, so the copy is given up.
  if (!FolderBrowser::GetFileInfo(now, path) && !FolderBrowser::GetFileInfoDirect(now, path)) {
    Sfc().Info(L"FileChanged -- file missing: " + path);
    return true;
  }
  if (now.size != before.size) {
    Sfc().Info(L"FileChanged -- size changed: " + path);
    return true;
  }
  if (now.writeTime != before.writeTime) {
    Sfc().Info(L"FileChanged -- timestamp changed: " + path);
    return true;
  }
  return false;
}

int CSmartFileCache::CopyFile(SmartFileCacheItem& item) {
  const std::wstring& sourcePath = item.SourceFilename;
  const std::wstring& assetPath = item.AssetFilename;
  if (LogLevelEnabled(4)) Sfc().Debug(L"DoCopyFile " + sourcePath + L" .to. " + assetPath);

  FolderBrowser::FileInfo source;
  if (FolderBrowser::GetFileInfoDirect(source, sourcePath)) {
    const int64_t freeSpace = FreeSpace(assetPath);
    // The same test as in CanAdmit, repeated for the drive the copy is written to.
    if (freeSpace < static_cast<int64_t>(source.size) + SmartFileCache_OutstandingItems::kReserve) {
      Sfc().Trace(L"Free Disk Space: " + Num(freeSpace));
      Sfc().Trace(L"File Size: " + Num(static_cast<int64_t>(source.size)));
      return kNoSpace;
    }
  }
  std::wstring sourceFolder;
  {
    CSLockGuard guard(*this);
    // Taken as a copy, so the lock is not held while files are read and written.
    sourceFolder = m_SourceFolder;
  }
  // The source may have been swapped for a link since it was last examined: what the link leads to is
  // never read, so none of its bytes can reach the copy.
  platform::ScopedHandle input(OpenFileBelowForRead(sourceFolder, sourcePath, 0));
  if (!input.IsValid()) {
    // Saved at once, since the link check below may change the last error.
    const DWORD error = GetLastError();
    // Access denied can also mean plain missing rights, so the path itself is checked before the
    // log speaks of a link.
    if (error == ERROR_ACCESS_DENIED &&
        !platform::HasNoLinkBelow(sourceFolder.empty() ? nullptr : sourceFolder.c_str(), sourcePath.c_str()))
      Sfc().Info(L"Not cached, the path goes through a link or leaves its folder: " + sourcePath);
    else
      Sfc().Info(L"open for read failed (" + Num(error) + L"): " + sourcePath);
    return kOpenFailed;
  }
  FILETIME creationTime{}, lastAccessTime{}, lastWriteTime{};
  Check(GetFileTime(input.Get(), &creationTime, &lastAccessTime, &lastWriteTime) != FALSE,
        "GetFileTime( hInputFile, &creationTime, &lastAccessTime, &lastWriteTime )", __LINE__, "SmartFileCache");

  // The copy is written under a temporary name and renamed over its own when whole, so the name never
  // holds a partial copy that a later check could take for a match.
  const std::wstring partPath = assetPath + L".part";
  CreateOwnerOnlyFolder(GetParentFolder(assetPath));
  SetLastError(0);
  // The DELETE right is needed for the rename and for discarding the file, both of which go
  // through this handle. CREATE_ALWAYS replaces a partial file left by an earlier attempt.
  platform::ScopedHandle output(CreateOwnerOnlyFile(partPath, GENERIC_WRITE | DELETE, CREATE_ALWAYS,
                                                    FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!output.IsValid()) {
    Sfc().LastError(L"opening output file " + assetPath);
    return kCopyNotCalm;
  }

  CSleepThrottle throttle(10, 100);
  // The digest is built from the blocks as they pass, so the finished copy need not be read again.
  CResumableMD5 md5;
  std::vector<char> buffer(kBlockSize);
  const uint64_t size = source.size;
  uint64_t copied = 0;
  int64_t lastProgress = Now();
  bool ok = false;
  for (;;) {
    throttle.Tick();
    if (Now() - lastProgress >= kProgressLogSeconds) {
      lastProgress = Now();
      Sfc().Info(L"SyncCaching: " + Num(static_cast<int64_t>(copied)) + L"-of-" + Num(item.FileSize) + L" on " +
                 sourcePath);
    }
    // Leaving the loop here keeps ok false: the partial file is discarded and the request tried
    // again later.
    if (m_Wake.IsSet() || g_ShuttingDown || SourceChanged(sourcePath, source)) break;
    // Met only by an empty source, which is complete without a read; other files finish at the
    // same test after the write.
    if (copied >= size) {
      item.MD5Digest = md5.GetHexDigest();
      ok = true;
      break;
    }
    SetLastError(0);
    DWORD read = 0;
    if (!ReadFile(input.Get(), buffer.data(), kBlockSize, &read, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        ok = true;
        break;
      }
      Sfc().LastError(L"ReadFile");
      break;
    }
    if (read == 0) {
      // The source ended before its size.
      IdleWait(1000);
      break;
    }
    md5.Update(buffer.data(), read);
    DWORD written = 0;
    // A short write, as on a full disk, is treated like a failed one.
    if (!WriteFile(output.Get(), buffer.data(), read, &written, nullptr) || written < read) break;
    copied += read;
    // A source of 150000 bytes ends here after blocks of 65536, 65536 and 18928 bytes.
    if (copied >= size) {
      item.MD5Digest = md5.GetHexDigest();
      Check(item.MD5Digest.length() > 0, "item.MD5Digest.length()>0", __LINE__, "SmartFileCache");
      ok = true;
      break;
    }
  }
  // Looks once more, since the source may have changed while the last block was read.
  if (ok && SourceChanged(sourcePath, source)) ok = false;
  // Done after the last write, which would itself change the write time, and before the rename, so
  // the final name appears with the times that Examine compares.
  if (ok) ok = SetFileTime(output.Get(), &creationTime, &lastAccessTime, &lastWriteTime) != FALSE;
  // Renamed in the folder it was made in, as held open since: never along the cache's path again.
  if (ok) ok = RenameOwnerOnlyFile(output.Get(), assetPath);
  if (!ok) {
    // Logged first, while the last error still belongs to the step that failed.
    Sfc().LastError(L"acquiring " + sourcePath);
    FILE_DISPOSITION_INFO discard{TRUE};
    // Marks the open file for deletion; it disappears when the handle is closed below.
    SetFileInformationByHandle(output.Get(), FileDispositionInfo, &discard, sizeof discard);
  }
  output.Close();
  if (!ok) return kCopyNotCalm;
  Sfc().Info(L"acquired for backup: " + sourcePath);
  return kCopied;
}

// An empty result means the digest could not be completed. With a pause of 10 ms before each block
// of 65536 bytes, it reads at most about 6.5 MB a second.
std::wstring CSmartFileCache::DigestOf(const std::wstring& path, int64_t size) {
  platform::ScopedHandle file(OpenFileForRead(path, 0));
  if (!file.IsValid()) return std::wstring();
  CResumableMD5 md5;
  std::vector<char> buffer(kBlockSize);
  int64_t done = 0;
  for (;;) {
    if (done >= size) break;
    Sleep(10);
    // A new request interrupts the digest as well as a shutdown does, so a large file does not
    // hold up the worker.
    if (g_ShuttingDown || m_Wake.IsSet()) {
      Sfc().Info(L"CalculateMD5 failed: " + Num(GetLastError()) + L" Global Shutdown");
      return std::wstring();
    }
    SetLastError(0);
    DWORD read = 0;
    if (ReadFile(file.Get(), buffer.data(), kBlockSize, &read, nullptr)) {
      if (read == 0) break;  // end of file
      md5.Update(buffer.data(), read);
      done += read;
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) break;
    if (error == ERROR_LOCK_VIOLATION) {
      Sfc().Info(L"CalculateMD5 failed: " + Num(error) + L" 1:VERSION_CHANGED");
      return std::wstring();
    }
  }
  return md5.GetHexDigest();
}

void CSmartFileCache::WriteDebugXml(CXmlWriter& writer) {
  // The items take their own lock while this one is held, the same order as in AbortAcquire. The
  // reverse order elsewhere could deadlock.
  CSLockGuard guard(*this);
  writer.StartElement(L"CachingRequests", true);
  for (const auto& [id, item] : m_Requests) {
    writer.StartElement(L"request", false);
    writer.WriteAttribute(L"id", item.requestId);
    writer.WriteAttribute(L"Created", item.Created);
    writer.WriteAttribute(L"Failures", static_cast<int64_t>(item.Failures));
    writer.WriteAttribute(L"FileTime", item.FileTime);
    writer.WriteAttribute(L"FileSize", item.FileSize);
    writer.WriteAttribute(L"TimeCalmLastChecked", item.TimeCalmLastChecked);
    writer.WriteAttribute(L"OK", item.OK ? L"true" : L"false");
    writer.CloseStartTag();
    // The pairs point at the item's own strings, which stay valid because the lock keeps the
    // request in place.
    for (const auto& [name, text] : {std::pair<const wchar_t*, const std::wstring*>{L"SourceFilename", &item.SourceFilename},
                                     {L"AssetFilename", &item.AssetFilename},
                                     {L"MD5Digest", &item.MD5Digest}}) {
      writer.StartElement(name, true);
      writer.WriteText(XmlEscape(*text));
      writer.EndElement();
    }
    writer.EndElement();
  }
  writer.EndElement();
  writer.StartElement(L"ContextMap", true);
  for (const auto& [file, id] : m_Context) {
    writer.StartElement(L"context", false);
    writer.WriteAttribute(L"id", id);
    writer.WriteAttribute(L"File", file);
    writer.CloseStartTag();
    writer.EndElement();
  }
  writer.EndElement();
  m_Items.WriteDebugXml(writer);
}
