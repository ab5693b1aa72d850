// CSmartFileCache makes the stable copies that the sync-engine library uploads. A request names a file;
// the cache's thread ("smartFileCache") waits until the file is calm (two checks at least 5 s apart see
// the same size and last-write time; the first sighting never counts), copies it into the cache folder
// under the MD5 of its path while computing the copy's MD5, gives the copy the source's file times and
// tells its owner the outcome. Copies stay in the cache as outstanding items until the push that uses
// them ends (Remove); admission rules keep the cache from filling the disk.
//
//   CSmartFileCache cache(owner, configFolder + L"\\sync", configFolder);
//   cache.Start();                                   // empties the cache folder, starts the thread
//   cache.RequestAcquire(L"C:\\P\\a.doc", mtime, size, rid);
//   ... owner->NotifyFileCacheAcquisitionOK(item)   // on the cache's thread
//   cache.Items().Remove(L"C:\\P\\a.doc");         // the push ended: the copy is deleted
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "Core/FileTools.h"
#include "Core/RFThread.h"

class CXmlWriter;

// One request, also the record handed to the owner.
struct SmartFileCacheItem {
  int64_t Created = 0;  // seconds since 1970
  std::wstring SourceFilename;
  std::wstring AssetFilename;
  int64_t requestId = 0;
  int32_t Failures = 0;
  int64_t FileTime = 0;  // expected, then last seen last-write time of the source
  int64_t FileSize = 0;  // expected, then last seen size of the source
  bool OK = true;
  std::wstring MD5Digest;  // 32 lower-case hex digits of the copy, empty until known
  int64_t TimeCalmLastChecked = 0;
};

// What the cache tells its owner, on the cache's thread.
class ISmartFileCacheOwner {
 public:
  virtual void NotifyFileCacheAcquisitionOK(const SmartFileCacheItem& item) = 0;
  virtual void NotifyFileCacheAcquisitionFailed(const SmartFileCacheItem& item) = 0;

 protected:
  ~ISmartFileCacheOwner() = default;
};

// The bytes free to the caller on the volume of the path.
using FreeSpaceSource = std::function<int64_t(const std::wstring& path)>;

// The copies in the cache whose pushes have not ended, with their totals.
class SmartFileCache_OutstandingItems : public CSLockable {
 public:
  static constexpr int64_t kReserve = 536870912;      // 512 MB left free beside a new copy
  static constexpr int64_t kTotalLimit = 1073741824;  // 1 GB in the cache (with 2 copies or more)
  static constexpr int64_t kBusyBytes = 33554432;     // 32 MB ...
  static constexpr int64_t kBusyCount = 10;           // ... with 10 copies

  // Whether a copy of a source of the size may be made with the free bytes on the configuration drive;
  // tooBig: refused because the disk has too little room (else refused because the cache is busy).
  bool CanAdmit(int64_t size, int64_t freeSpace, bool& tooBig);
  // Enters the source with its copy (replacing an older entry).
  void Add(const std::wstring& source, const std::wstring& cachedPath);
  // Deletes the source's copy and forgets it; nothing when the source is not outstanding.
  void Remove(const std::wstring& source);
  int64_t TotalBytes();
  int64_t TotalCount();
  void WriteDebugXml(CXmlWriter& writer);

 private:
  void Recompute();  // under the lock

  int64_t m_TotalBytes = 0;
  int64_t m_TotalCount = 0;
  std::map<std::wstring, std::pair<std::wstring, FolderBrowser::FileInfo>> m_Items;
};

class CSmartFileCache : public RFThread, public CSLockable {
 public:
  // Outcomes of Examine.
  enum { kCalm = 0, kNotCalm = 1, kMissing = 2, kMatched = 3 };
  // Results of CopyFile.
  enum { kCopied = 0, kCopyNotCalm = 1, kNoSpace = 2, kOpenFailed = 3 };

  // owner borrowed for the cache's life; cacheFolder: where the copies go; configFolder: the drive the
  // admission asks for free space.
  CSmartFileCache(ISmartFileCacheOwner* owner, const std::wstring& cacheFolder, const std::wstring& configFolder);
  ~CSmartFileCache() override;

  // Empties the cache folder and starts the thread; nothing when the thread runs already.
  void Start();
  void Stop();
  // The folder the sources lie in (the projects folder): a source is read only below it and never
  // through a link on the way; empty (the default) means the drive or share root of each source.
  void SetSourceFolder(const std::wstring& folder);
  // A request for a stable copy of the file; replaces an earlier request for the same path.
  void RequestAcquire(const std::wstring& source, int64_t fileTime, int64_t fileSize, int64_t requestId);
  // Forgets the path's copy and its request; false when no request for the path was pending.
  bool AbortAcquire(const std::wstring& source);
  SmartFileCache_OutstandingItems& Items() { return m_Items; }
  void WriteDebugXml(CXmlWriter& writer);
  // The cached copy's path of a source: the cache folder and the MD5 of the path's UTF-8 form.
  std::wstring AssetPathFor(const std::wstring& source) const;
  const std::wstring& CacheFolder() const { return m_CacheFolder; }

  bool ThreadMain() override;
  // One pass of the thread; returns how long to wait before the next (milliseconds).
  DWORD Pass();
  // The steps of a pass, reachable for the tests.
  int Examine(SmartFileCacheItem& item);
  int CopyFile(SmartFileCacheItem& item);
  bool HasRequest(int64_t requestId);
  size_t RequestCount();

  // For tests: the clock (seconds since 1970) and the free-space source.
  void SetClockForTests(std::function<int64_t()> clock) { m_Clock = std::move(clock); }
  void SetFreeSpaceForTests(FreeSpaceSource source) { m_FreeSpace = std::move(source); }

 private:
  int64_t Now() const;
  int64_t FreeSpace(const std::wstring& path) const;
  // Under the lock: the request after the current one in id order, or the first; false when none.
  bool ChooseItem();
  // Under the lock: whether a pending request is due for its next check.
  bool AnyDue(int64_t now);
  void CountFailure(int64_t requestId);
  void RemoveRequest(int64_t requestId);
  void StoreItem(const SmartFileCacheItem& item);
  // The digest of the copy at the path, read up to the size; empty on failure.
  std::wstring DigestOf(const std::wstring& path, int64_t size);
  static bool SourceChanged(const std::wstring& path, const FolderBrowser::FileInfo& before);

  ISmartFileCacheOwner* m_pOwner;
  std::map<int64_t, SmartFileCacheItem> m_Requests;  // under the lock
  std::map<std::wstring, int64_t> m_Context;         // under the lock
  SmartFileCache_OutstandingItems m_Items;
  std::wstring m_CacheFolder;
  std::wstring m_ConfigFolder;
  std::wstring m_SourceFolder;  // under the lock
  EventObject m_Wake{true};
  // The thread's current item (a private copy) and whether it is valid.
  SmartFileCacheItem m_Current;
  bool m_CurrentValid = false;
  std::function<int64_t()> m_Clock;
  FreeSpaceSource m_FreeSpace;
};
