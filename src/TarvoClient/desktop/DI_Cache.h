// CDI_Cache: the desktop integration's status cache. Per folder it keeps the finished reply of every
// item whose status the sync engine delivered, so that the shell's frequent icon queries are answered
// from memory, and it holds the queue of single items whose status the engine's cache thread refreshes.
//
//   cache.StoreFolder(handler, "C:\\P\\A", items);   // the folder's delivered replies
//   CDesktopIntegrationRequest r(L"!gi|C:\\P\\A\\b.txt");
//   cache.AnswerRequest(r);                           // true: the kept reply appended to r's reply
//
// Folder and item keys are UTF-8, compared byte by byte (case matters). A folder not used for more than
// an hour (3600 s) leaves at the next Expire. Every operation but Expire and RefreshAll takes the cache
// lock for its whole length and does nothing (false) while the process shuts down; Expire and
// RefreshAll need the caller to hold the lock (Lock()). The lock is not re-entrant.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/CSleepThrottle.h"
#include "desktop/DI_CacheData.h"

class CDesktopIntegrationRequest;
class CXmlWriter;
class IDIFolderHandler;

class CDI_Cache {
 public:
  CDI_Cache();
  ~CDI_Cache();
  CDI_Cache(const CDI_Cache&) = delete;
  CDI_Cache& operator=(const CDI_Cache&) = delete;

  // A hit appends the item's kept reply to the request's reply, copies the item's properties into it,
  // stamps the folder's last use and returns true. A miss sets the request's cache state: 0 for an
  // uncached folder, 1 for an uncached item of a cached folder.
  bool AnswerRequest(CDesktopIntegrationRequest& request);
  // Stores the request's reply as its item's (false, nothing stored, when the folder is not cached).
  // An existing item takes the reply and every non-empty property of the request; others stay.
  bool StoreItem(CDesktopIntegrationRequest& request);
  // Replaces the folder's items with the delivered ones (the folder made when missing; an existing one
  // keeps its handler). A non-empty set stamps the folder's last use.
  void StoreFolder(IDIFolderHandler* handler, const std::string& folder, const CDI_DeliveredItems& items);
  bool HasFolder(const std::string& folder);
  // The cached item's properties of the path (split as requests split it); false when not cached.
  bool GetItemProperties(const std::string& path, CDI_CacheData& properties);
  // Deletes every folder whose path contains the text anywhere.
  void RemoveFoldersContaining(const std::string& text);
  // Deletes every folder whose path contains the root (one trailing backslash dropped) followed by a
  // backslash, anywhere, and appends their paths to removed. The root folder itself stays.
  void RemoveFoldersUnder(const std::string& root, std::vector<std::string>& removed);
  // Caller holds the lock: deletes every folder last used more than 3600 s ago.
  void Expire();
  // The locked form of Expire (the cache thread's sweep).
  void ExpireLocked();
  // Caller holds the lock: Expire, then asks each remaining folder's handler to load it again.
  void RefreshAll();
  // The refresh queue (first in first out, duplicates kept). A path queued sets the queued event.
  void QueueRefresh(const std::string& path);
  bool PopRefresh(std::string& path);
  // Auto-reset; set by QueueRefresh, for the thread that sleeps while the queue is empty.
  HANDLE RefreshQueuedEvent() const { return m_refreshQueued.GetHandle(); }
  void WriteDebugXml(CXmlWriter& writer);

  CSLockable& Lock() { return m_lock; }

  // For tests: the clock (seconds since 1970) the last-use times come from; null: the real one.
  void SetClockForTests(std::function<int64_t()> clock) { m_clock = std::move(clock); }

 private:
  struct Item {
    std::string name;
    std::string reply;
    CDI_CacheData properties;
  };
  struct Folder {
    IDIFolderHandler* handler = nullptr;
    std::string path;
    std::map<std::string, std::unique_ptr<Item>> items;
    int64_t lastUse = 0;
  };
  int64_t Now() const;

  CSLockable m_lock;
  std::map<std::string, std::unique_ptr<Folder>> m_folders;  // under m_lock
  std::deque<std::string> m_refresh;                         // under m_lock
  EventObject m_refreshQueued{false};
  CSleepThrottle m_throttle{1000, 20};
  std::function<int64_t()> m_clock;
};
