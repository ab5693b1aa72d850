// The watcher of the engine's projects folder. The host watches the folder for the engine and reports
// what changed through the interface object; while the engine watches, the core holds one watcher
// object, which queues the host's events (from the host's threads) and hands them, oldest first, to the
// engine's watcher client on the engine thread, 2 seconds after the first of a burst. Without a watcher
// object the host's events are dropped.
//
// This build's watcher delivers every event as it came: it neither merges events nor reads the items'
// entries from the disk, and the engine that would ask for it does not run.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "windows/Timers.h"
#include "windows/FileEntry.h"
#include "windows/Mutex.h"

namespace tarvo::sync {

// The receiver of the watcher's events (the update engine), called on the engine thread. The id is
// always 0 and recursive always false from the watcher.
class CWatcherClient {
 public:
  virtual void OnWatcherNotifyItemCreated(const std::string& path, int64_t id, const SFileEntry& entry) = 0;
  virtual void OnWatcherNotifyItemChanged(const std::string& path, int64_t id, const SFileEntry& entry) = 0;
  virtual void OnWatcherNotifyItemDeleted(const std::string& path, int64_t id, const SFileEntry& entry) = 0;
  virtual void OnWatcherNotifyItemRenamed(const std::string& oldPath, int64_t id, const std::string& newPath) = 0;
  virtual void OnWatcherNotifyPathChanged(const std::string& path, bool recursive) = 0;

 protected:
  ~CWatcherClient() = default;
};

class CWatcherInterface {
 public:
  CWatcherInterface(void* context, CWatcherClient* client) : context(context), client(client) {}
  virtual ~CWatcherInterface() = default;
  CWatcherInterface(const CWatcherInterface&) = delete;
  CWatcherInterface& operator=(const CWatcherInterface&) = delete;

  // The host's events; any thread.
  virtual void OnItemCreated(const std::string& path) = 0;
  virtual void OnItemChanged(const std::string& path) = 0;
  virtual void OnItemDeleted(const std::string& path) = 0;
  virtual void OnItemRenamed(const std::string& oldPath, const std::string& newPath) = 0;
  virtual void OnPathChanged(const std::string& path) = 0;

  void* const context;  // the owner's, kept unused
  CWatcherClient* const client;
};

class CMyWatcher : public CWatcherInterface {
 public:
  // Made and destroyed on the engine thread, with the core's timer table in place.
  CMyWatcher(const std::string& folder, void* context, CWatcherClient* client);
  // Takes its timer out of the table; queued events are dropped undelivered.
  ~CMyWatcher() override;

  void OnItemCreated(const std::string& path) override { Insert({0, path, {}}); }
  void OnItemChanged(const std::string& path) override { Insert({1, path, {}}); }
  void OnItemDeleted(const std::string& path) override { Insert({2, path, {}}); }
  void OnItemRenamed(const std::string& oldPath, const std::string& newPath) override { Insert({3, oldPath, newPath}); }
  void OnPathChanged(const std::string& path) override { Insert({4, path, {}}); }

  const std::string& Folder() const { return folder; }

 private:
  struct SWatcherEvent {
    int32_t kind;  // 0 created, 1 changed, 2 deleted, 3 renamed, 4 everything below the path
    std::string path;
    std::string newPath;
  };

  void Insert(SWatcherEvent event);
  // The timer's handler, on the engine thread: delivers every queued event, oldest first.
  void ProcessEvents(CTarget&);

  CMutex lock;  // guards events
  CTarget timer{this, &CMyWatcher::ProcessEvents};
  std::list<SWatcherEvent> events;  // oldest first
  const std::string folder;
};

}  // namespace tarvo::sync
