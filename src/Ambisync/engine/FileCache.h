// The download file cache: the host downloads a new server version of a file into a file of the
// engine's hidden cache folder, and the engine moves the finished copy onto the item's path itself
// (the previous content goes to the sync trash). The cache registers downloads and tells the host where
// to write them, says from which offset a download can resume, turns the host's end of a download into
// a DOWNLOAD_RESPONSE for the waiting command, places finished copies, answers what is cached or being
// downloaded, deletes an item's cache files and removes obsolete ones on a timer.
//
// One file of the folder holds one version of one item: "<item id>-<server lut>". The lut is the
// server's text, so it is written as it is only when it consists of letters, digits, "_" and "-";
// any other lut is written as "~" and its bytes in lower-case hex ("..\x" gives "42-~2e2e5c78"): no
// lut can name a file outside the folder, and the two forms never meet. A name over 127 characters is
// refused (the download is not registered) rather than shortened, since the lookups and the clean-up
// find files by name alone. Nothing else is kept on disk: the table of active downloads lives in memory.
//
//   cache.Start(&engine, config->GetCacheFolder());
//   cache.RegisterDownload(messageId, *item, transferId, &request);   // the host downloads
//   cache.OnDownloadFinished(transferId, status, signature);          // -> the item's command
//   if (cache.PlaceFromCache(*item) == PLACE_DONE) store.UpdateItem(*item, ...);
//
// Engine thread only; no locks of its own (the download record's lock is the engine's).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/ParameterMap.h"
#include "command/RequestCodec.h"
#include "windows/StatusCode.h"
#include "windows/Timers.h"

namespace sqlite3x {
class sqlite3_connection;
}

namespace tarvo::sync {

class CSyncItem;
class CSyncStore;
class CUpdatedItems;
struct SFileCacheDownloadRequest;
struct SFileEntry;

// What the cache uses of the engine that owns it; the update engine gives it these.
class IFileCacheOwner {
 public:
  virtual CSyncStore& Store() = 0;
  virtual sqlite3x::sqlite3_connection& Connection() = 0;
  // The engine's table of expected local changes.
  virtual CUpdatedItems& UpdatedItems() = 0;
  // CAmbisyncCoreClient::NotifyTransferDone.
  virtual void NotifyTransferDone(uint32_t transferId) = 0;
  // The scheduler hands the result to the item's command (CUpdateScheduler::OnFileResponse).
  virtual void OnFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                              const ParameterMap& parameters) = 0;
  // The sync trash's CTrashFolder::ReplaceFile: the file at the target (if any) goes to the trash,
  // recorded with the mtime and size it is expected to have, and the cache file takes its place; with
  // oldExpected nothing is placed where no file is (FILE_NOT_FOUND).
  virtual os::EStatusCode UpdateFile(const std::string& target, int64_t mtime, int64_t size,
                                     const std::string& cachePath, bool oldExpected) = 0;

 protected:
  ~IFileCacheOwner() = default;
};

enum EPlaceResult {
  PLACE_DONE = 0,
  PLACE_PARENT_NOT_READY = 1,
  PLACE_NOT_IN_CACHE = 2,
  PLACE_FAILED = 3,
  // The item's local file is gone from its path (moved or deleted since the engine last saw it, its
  // watcher event still on the way): nothing is placed there.
  PLACE_LOCAL_FILE_MOVED = 4,
};

class CFileCache {
 public:
  // The clean-up runs this long after Start, then this long after the end of each run.
  static constexpr double kFirstCleanupSeconds = 180;
  static constexpr double kCleanupPeriodSeconds = 5400;
  // The longest cache file name (the name was formed in 128 characters).
  static constexpr size_t kMaxNameLength = 127;

  CFileCache() = default;
  // Stops the cache, then takes its timer out of the table.
  ~CFileCache();
  CFileCache(const CFileCache&) = delete;
  CFileCache& operator=(const CFileCache&) = delete;

  // A started cache keeps its owner, folder and table. Otherwise keeps them (the table emptied) and
  // arms the clean-up. True. below: the folder that holds the cache folder (the master project folder,
  // which other users may change), below which the cache folder is listed without following a link;
  // empty: the cache folder itself.
  bool Start(IFileCacheOwner* owner, const std::string& folder, const std::string& below = std::string());
  // Every active download ends with a transfer-done notification (ascending transfer id); the timer is
  // cancelled, owner and folder forgotten.
  void Stop();
  bool IsStarted() const { return m_Owner != nullptr; }
  // The folder the downloads are written to (empty while stopped).
  const std::string& Folder() const { return m_Folder; }

  // Registers the item's download under the transfer id (replacing an entry of that id, without a
  // notification) and fills the record: false (record not valid) when stopped or when the item's cache
  // file name cannot be formed. The item carries the announced mtime and size.
  bool RegisterDownload(uint32_t messageId, const CSyncItem& item, uint32_t transferId,
                        SFileCacheDownloadRequest* request);
  // The size of the cache file of that lut (the download resumes there), -1 when the item holds that
  // version already (not ServerDirty, named, same lut), else 0.
  int64_t GetDownloadOffset(const CSyncItem& item, const std::string& lut);
  // The host's end of a download: a DOWNLOAD_RESPONSE with "lut", "size" and a non-empty "signature"
  // for the item's command; an unknown transfer id is logged and dropped.
  void OnDownloadFinished(uint32_t transferId, os::EStatusCode status, const std::string& signature);
  // Moves the item's cached copy (of its srv_lut) onto its path; on PLACE_DONE the item's mtime, size,
  // node_id and watcher_id follow the placed file (not saved: the caller saves the item). A missing
  // parent row throws the record's CConsistencyError.
  // With evenIfMoved false, an item that holds a local file no longer at its path is not placed
  // (PLACE_LOCAL_FILE_MOVED).
  EPlaceResult PlaceFromCache(CSyncItem& item, bool evenIfMoved = false);
  // Ends the item's first active download and deletes every cache file of the item.
  void DeleteCacheFiles(const CSyncItem& item);
  // Whether the item's cache file of its srv_lut exists; the entry then holds its mtime and size.
  bool FindCachedCopy(const CSyncItem& item, SFileEntry& entry);
  // Whether the cache file of that lut has exactly that size and mtime.
  bool CheckCachedCopy(const CSyncItem& item, int64_t size, int64_t mtime, const std::string& lut);
  bool IsDownloading(const CSyncItem& item) const;
  // Whether a download is registered under the transfer id.
  bool IsTransferRegistered(uint32_t transferId) const { return m_Downloads.count(transferId) != 0; }
  bool IsTransferInProgress(const CSyncItem& item, const std::string& lut) const;
  // The timer's job: deletes the files no item holds as its current version (what is no cache file, a
  // name without a hyphen or without a number before it, stays), then re-arms the timer.
  void Cleanup();

  // The item's cache file name for the lut ("<id>-<lut>", the lut encoded as above); false when it
  // would be longer than kMaxNameLength.
  static bool CacheFileName(int64_t itemId, const std::string& lut, std::string& name);
  // The clean-up timer's key in the engine's timer table.
  CTarget& CleanupTimer() { return m_CleanupTimer; }

 private:
  struct SCachedDownload {
    int64_t itemId = 0;
    int64_t size = 0;
    std::string cacheName;
    std::string serverLut;
  };

  void OnCleanupTimer(CTarget&);
  static bool StartsWithNumber(const std::string& text);
  void EndAllDownloads();
  // The folder joined with the name; empty when the name cannot be formed.
  std::string CachePath(int64_t itemId, const std::string& lut) const;
  std::string TargetPath(const CSyncItem& item);

  IFileCacheOwner* m_Owner = nullptr;
  std::string m_Folder;
  std::string m_Below;  // the folder the cache folder's listings stay below
  std::map<uint32_t, SCachedDownload> m_Downloads;
  CTarget m_CleanupTimer{this, &CFileCache::OnCleanupTimer};
};

}  // namespace tarvo::sync
