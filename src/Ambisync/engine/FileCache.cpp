/*
 * Joins a table of active downloads, keyed by transfer id, with a folder of cached versions whose
 * file names alone say what they hold. RegisterDownload enters a download and gives the host its
 * path; OnDownloadFinished takes the entry out and passes the result to the owner. PlaceFromCache
 * later works from the file name, without the table. Start must come first, since the store and
 * the notifications are reached through the owner, which Stop forgets. Cleanup removes outdated
 * files but spares those the table still names.
 */
#include "engine/FileCache.h"

#include <cctype>
#include <list>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/DownloadRequest.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "store/UpdatedItems.h"
#include "windows.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"
#include "windows/LongPath.h"

namespace tarvo::sync {
namespace {

// Letters, digits, "_" and "-" are written as they are; a lut of anything else is written encoded.
bool IsPlainLut(const std::string& lut) {
  // An empty lut passes too. The characters are read as unsigned because std::isalnum is undefined
  // for the negative values that bytes above 127 give where char is signed.
  for (unsigned char c : lut)
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  return true;
}

std::string EncodedLut(const std::string& lut) {
  if (IsPlainLut(lut)) return lut;
  static const char kDigits[] = "0123456789abcdef";
  // The prefix is not a plain character, so a lut that itself starts with it is encoded too: "~2e"
  // becomes "~7e3265" and cannot be taken for the encoded form of ".".
  std::string encoded = "~";
  for (unsigned char c : lut) {
    encoded += kDigits[c >> 4];
    encoded += kDigits[c & 0x0F];
  }
  return encoded;
}

const std::string& LutOf(const CSyncItem& item) {
  static const std::string kNone;
  return item.HasSrvLut() ? item.GetSrvLut() : kNone;
}

// The status text of a file operation, "<UNKNOWN>" past the last code.
const char* CacheStatusText(os::EStatusCode status) {
  return static_cast<int>(status) >= 0 && static_cast<int>(status) <= 12 ? os::StatusName(status) : "<UNKNOWN>";
}

// Decimal text as an unsigned 32-bit number: leading blanks skipped, an optional sign, the digits up to
// the first other character; 0 without digits, 4294967295 past the range.
uint32_t ParseUnsigned(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    // Tested after each digit, so the 64-bit value cannot wrap however long the text is:
    // "4294967296" stops at its last digit and gives 4294967295.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// The owner must outlive a started cache: Stop notifies it of each active download from here.
CFileCache::~CFileCache() {
  Stop();
  StopTimer(&m_CleanupTimer);
}

bool CFileCache::Start(IFileCacheOwner* owner, const std::string& folder, const std::string& below) {
  if (m_Owner) return true;
  m_Owner = owner;
  m_Folder = folder;
  m_Below = below.empty() ? folder : below;
  m_Downloads.clear();
  SetTimer(&m_CleanupTimer, kFirstCleanupSeconds, -1);
  return true;
}

void CFileCache::Stop() {
  if (!m_Owner) return;
  // Must run while the owner is still set, since the notifications go through it.
  EndAllDownloads();
  CancelTimer(&m_CleanupTimer);
  m_Owner = nullptr;
  m_Folder.clear();
  m_Below.clear();
  m_Downloads.clear();
}

void CFileCache::EndAllDownloads() {
  std::map<uint32_t, SCachedDownload> ended;
  // The table is emptied before the first notification, so a callback that asks about downloads or
  // registers one neither sees ended entries nor disturbs the loop.
  ended.swap(m_Downloads);
  for (const auto& [transferId, download] : ended) m_Owner->NotifyTransferDone(transferId);
}

bool CFileCache::CacheFileName(int64_t itemId, const std::string& lut, std::string& name) {
  // The limit counts the whole name, and encoding doubles the lut. For item 42 the prefix "42-"
  // leaves 124 characters: a plain lut may have 124, an encoded one 61 bytes, as 3 + 1 + 122 = 126
  // fits while 62 bytes would need 128.
  name = std::to_string(itemId) + "-" + EncodedLut(lut);
  return name.size() <= kMaxNameLength;
}

std::string CFileCache::CachePath(int64_t itemId, const std::string& lut) const {
  std::string name;
  if (!CacheFileName(itemId, lut, name)) return std::string();
  const std::string path = MakeAbsolutePath(m_Folder, name);
  // The name holds no separator, so the file lies directly in the folder; anything else is refused.
  return path == m_Folder + "\\" + name ? path : std::string();
}

std::string CFileCache::TargetPath(const CSyncItem& item) {
  std::string path;
  m_Owner->Store().GetItemPath(item, path);
  return path;
}

bool CFileCache::RegisterDownload(uint32_t messageId, const CSyncItem& item, uint32_t transferId,
                                  SFileCacheDownloadRequest* request) {
  request->valid = false;
  if (!m_Owner) return false;
  os::CreateHiddenFolder(m_Below, m_Folder);
  std::string name;
  const std::string cachePath = CachePath(item.GetId(), LutOf(item));
  const std::string targetPath = TargetPath(item);
  if (cachePath.empty()) {
    LogError("Sync download of " + targetPath + " refused: the cache file name for its version is longer than " +
             std::to_string(kMaxNameLength) + " characters");
    return false;
  }
  CacheFileName(item.GetId(), LutOf(item), name);
  if (m_Downloads.erase(transferId) > 0)
    LogCritical("Sync download transfer file ID " + std::to_string(transferId) + " found - clean up");
  // The lut and size are copied, so the response reports the version that was asked for even if
  // the item changes meanwhile. The cache name lets Cleanup spare the file during the download.
  SCachedDownload& download = m_Downloads[transferId];
  download.itemId = item.GetId();
  download.size = item.GetSize();
  download.cacheName = name;
  download.serverLut = LutOf(item);
  request->data.fileId = transferId;
  request->data.messageId = messageId;
  request->valid = true;
  request->data.cachePath = cachePath;
  request->data.targetPath = targetPath;
  request->data.mtime = item.GetMtime();
  request->data.size = item.GetSize();
  LogCritical("Sync request download file " + targetPath + " [fileid=" + std::to_string(transferId) +
              ", cache=" + cachePath + "]");
  return true;
}

int64_t CFileCache::GetDownloadOffset(const CSyncItem& item, const std::string& lut) {
  const std::string cachePath = CachePath(item.GetId(), lut);
  const std::string target = TargetPath(item);
  SFileEntry entry;
  // The cache is looked at before the item's own state, so a cache file of this lut wins over
  // "already placed". A file of 4096 bytes gives offset 4096.
  if (!cachePath.empty() && entry.Load(cachePath) == os::SUCCESS) {
    LogCritical("Sync file " + target + ": found in cache (" + cachePath + ") - offset " +
                std::to_string(entry.size));
    return static_cast<int64_t>(entry.size);
  }
  if (item.GetStatus() != SERVER_DIRTY && item.HasName() && item.HasSrvLut() && item.GetSrvLut() == lut) {
    LogCritical("Sync file " + target + ": already placed");
    return -1;
  }
  LogCritical("Sync file " + target + ": is not in cache (" + cachePath + ") - offset 0");
  return 0;
}

void CFileCache::OnDownloadFinished(uint32_t transferId, os::EStatusCode status, const std::string& signature) {
  auto found = m_Downloads.find(transferId);
  if (found == m_Downloads.end()) {
    LogInfo("Sync download request not found: fileid " + std::to_string(transferId));
    return;
  }
  ParameterMap parameters;
  parameters["lut"] = found->second.serverLut;
  parameters["size"] = std::to_string(found->second.size);
  if (!signature.empty()) parameters["signature"] = signature;
  // What is still needed is copied before the erase, which invalidates the entry. The erase comes
  // before the response, so a command that reacts at once finds the transfer finished and can
  // register the id again.
  const int64_t itemId = found->second.itemId;
  m_Downloads.erase(found);
  m_Owner->OnFileResponse(itemId, DOWNLOAD_RESPONSE, status, parameters);
}

EPlaceResult CFileCache::PlaceFromCache(CSyncItem& item, bool evenIfMoved) {
  const std::string target = TargetPath(item);
  CSyncStore& store = m_Owner->Store();
  if (store.IsWaitingForSibling(item)) {
    LogInfo("Sync file " + target + ": waits conflict resolution");
    return PLACE_FAILED;
  }
  const CSyncItem parent(m_Owner->Connection(), item.GetParentId());
  const int32_t parentStatus = parent.GetStatus();
  const bool parentReady = parentStatus == IN_SYNC || parentStatus == AGENT_DIRTY ||
                           (parentStatus == SERVER_DIRTY && parent.HasFlag(FLAG_REQ_RENAME));
  if (!parentReady) {
    LogInfo("Sync file " + target + ": postponed, parent folder not valid yet (id=" +
            std::to_string(item.GetParentId()) + " status=" + SyncItemStatusText(parentStatus) +
            " flags=" + std::to_string(static_cast<int32_t>(parent.GetFlags())) + ")");
    return PLACE_PARENT_NOT_READY;
  }
  const std::string cachePath = CachePath(item.GetId(), LutOf(item));
  SFileEntry entry;
  // The entry is read while the file is still in the cache; its mtime, size and file id are what
  // the item records after the placement.
  if (cachePath.empty() || entry.Load(cachePath) != os::SUCCESS) {
    LogInfo("Sync file " + target + ": is not in cache (" + cachePath + ")");
    return PLACE_NOT_IN_CACHE;
  }
  LogInfo("Sync file " + target + ": found in cache (" + cachePath + ")");
  // The download belongs where the local file now is, which its watcher event tells. The trash looks
  // again when it moves the old file aside: the file may move between here and there. A path found
  // empty when the download was registered tells nothing: a rename whose event is still on its way
  // empties it too.
  const bool oldExpected = !evenIfMoved && item.HasName();
  SFileEntry local;
  // Only FILE_NOT_FOUND counts as moved. After another load error the placement goes on, and the
  // result of UpdateFile decides.
  if (oldExpected && local.Load(target) == os::FILE_NOT_FOUND) {
    LogInfo("Sync file " + target + ": postponed, the local file is no longer at its path");
    return PLACE_LOCAL_FILE_MOVED;
  }
  // The attribute is set on the cache copy before it takes the target's place, so the file of a
  // locked item arrives read-only. If that fails, nothing is placed.
  if (store.IsItemLocked(item)) {
    const os::EStatusCode locked = os::SetReadOnly(m_Below, cachePath, true);
    LogInfo(std::string("Sync file locked -> set readonly: ") + CacheStatusText(locked));
    if (locked != os::SUCCESS) return PLACE_FAILED;
  }
  // The item's mtime and size are passed before they are replaced below: they describe the file
  // expected at the target, not the cached one.
  const os::EStatusCode placed = m_Owner->UpdateFile(target, item.GetMtime(), item.GetSize(), cachePath, oldExpected);
  // The target is looked up once more, because the status alone does not say which file was
  // missing. If the target is there, the result is a plain failure.
  if (placed == os::FILE_NOT_FOUND && oldExpected && local.Load(target) == os::FILE_NOT_FOUND) {
    LogInfo("Sync file " + target + ": postponed, the local file is no longer at its path");
    return PLACE_LOCAL_FILE_MOVED;
  }
  if (placed != os::SUCCESS) {
    LogCritical("Cannot place sync file " + target + " from cache: error " + CacheStatusText(placed));
    return PLACE_FAILED;
  }
  item.SetMtime(entry.mtime);
  item.SetSize(static_cast<int64_t>(entry.size));
  // A file id of 0 is not stored. The old node id is cleared instead, as it would belong to the
  // file that was replaced.
  if (entry.fileId != 0)
    item.SetNodeId(static_cast<int64_t>(entry.fileId));
  else
    item.ClearNodeId();
  item.ClearWatcherId();
  // The change time of the file as placed: a later rewrite that keeps its size and time moves it.
  item.RecordChangeTime(os::GetChangeTime(target));
  m_Owner->UpdatedItems().Expect(item.GetId(), entry.mtime, static_cast<int64_t>(entry.size));
  LogCritical("Sync file placed: " + target);
  return PLACE_DONE;
}

void CFileCache::DeleteCacheFiles(const CSyncItem& item) {
  for (auto it = m_Downloads.begin(); it != m_Downloads.end(); ++it) {
    if (it->second.itemId != item.GetId()) continue;
    // The id is copied and the entry erased before the host is told, so a callback sees the
    // download as gone. The loop must end there, because the erased iterator cannot be advanced.
    const uint32_t transferId = it->first;
    m_Downloads.erase(it);
    m_Owner->NotifyTransferDone(transferId);
    break;
  }
  std::list<std::string> names;
  // The hyphen closes the id in the pattern: "^42-" finds the versions of item 42 but not "421-a".
  ListFolderMatchingBelow(m_Below, m_Folder, "^" + std::to_string(item.GetId()) + "-", names);
  for (const std::string& name : names) {
    LogCritical("Sync file cache: delete cache file " + name);
    os::DeleteFileBelow(m_Below, m_Folder + "\\" + name);
  }
}

bool CFileCache::FindCachedCopy(const CSyncItem& item, SFileEntry& entry) {
  if (!item.HasSrvLut()) return false;
  const std::string cachePath = CachePath(item.GetId(), item.GetSrvLut());
  return !cachePath.empty() && entry.Load(cachePath) == os::SUCCESS;
}

bool CFileCache::CheckCachedCopy(const CSyncItem& item, int64_t size, int64_t mtime, const std::string& lut) {
  const std::string cachePath = CachePath(item.GetId(), lut);
  SFileEntry entry;
  if (cachePath.empty() || entry.Load(cachePath) != os::SUCCESS) {
    LogInfo(item.ToString() + ": not found in cache (" + cachePath + ")");
    return false;
  }
  if (static_cast<int64_t>(entry.size) == size && entry.mtime == mtime) {
    LogInfo(item.ToString() + ": found in cache (" + cachePath + ")");
    return true;
  }
  LogInfo(item.ToString() + ": found in cache with different size/mtime: expected (" + std::to_string(size) + "/" +
          std::to_string(mtime) + ") actuall (" + std::to_string(entry.size) + "/" + std::to_string(entry.mtime) +
          ")");
  return false;
}

bool CFileCache::IsDownloading(const CSyncItem& item) const {
  for (const auto& [transferId, download] : m_Downloads)
    if (download.itemId == item.GetId()) return true;
  return false;
}

bool CFileCache::IsTransferInProgress(const CSyncItem& item, const std::string& lut) const {
  for (const auto& [transferId, download] : m_Downloads) {
    if (download.itemId != item.GetId() || download.serverLut != lut) continue;
    LogCritical(item.ToString() + ": transfer in progress");
    return true;
  }
  return false;
}

void CFileCache::OnCleanupTimer(CTarget&) { Cleanup(); }

// Whether the text reads as a number (blanks, a sign, then a digit): the item id of a cache file's name.
// Anything else in the folder is not the cache's: the project list file "project_list_<client id>",
// whose client id may hold a hyphen, is the key to a recovery of the projects and must stay.
bool CFileCache::StartsWithNumber(const std::string& text) {
  // Makes sure ParseUnsigned gets at least one digit; without one it returns 0, and the file would
  // be judged as a version of item 0.
  size_t at = text.find_first_not_of(' ');
  if (at != std::string::npos && (text[at] == '+' || text[at] == '-')) ++at;
  return at != std::string::npos && at < text.size() && text[at] >= '0' && text[at] <= '9';
}

void CFileCache::Cleanup() {
  if (!m_Owner) return;
  std::list<std::string> names;
  ListFolderMatchingBelow(m_Below, m_Folder, ".*", names);
  for (const std::string& name : names) {
    bool active = false;
    // The table is asked first: a file being downloaded is kept even when its lut is not the
    // item's current one.
    for (const auto& [transferId, download] : m_Downloads) active = active || download.cacheName == name;
    // The first hyphen ends the id, since a lut may hold hyphens of its own: "42-a-b" splits into
    // item 42 and lut "a-b".
    const size_t hyphen = name.find('-');
    if (active || hyphen == std::string::npos || !StartsWithNumber(name.substr(0, hyphen))) {
      LogError("FileCache cleanup: not matched " + name);
      continue;
    }
    // Kept only as the current version of its item: the whole name must be the one the item gives.
    CSmartPtr<CSyncItem> item = m_Owner->Store().GetItem(ParseUnsigned(name.substr(0, hyphen)));
    // With item 42 at lut "b", "42-b" stays while "42-a" goes, and so does "042-b", which parses
    // to the same id but is not the name the item forms. A file whose item is not found goes too.
    std::string expected;
    if (item && item->HasSrvLut() && CacheFileName(item->GetId(), item->GetSrvLut(), expected) && expected == name)
      continue;
    LogCritical("Sync file cache: delete obsolete file " + m_Folder + "\\" + name);
    os::DeleteFileBelow(m_Below, m_Folder + "\\" + name);
  }
  RestartTimer(&m_CleanupTimer, kCleanupPeriodSeconds);
}

}  // namespace tarvo::sync
