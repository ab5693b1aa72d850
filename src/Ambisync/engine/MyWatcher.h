// The watcher of the engine's projects folder. The host watches the folder for the engine and reports
// what changed through the interface object; while the engine watches, the core holds one watcher
// object, which takes the host's events (on the host's threads), drops what the engine does not need,
// folds events into pending ones and hands the rest, oldest first, to the engine's watcher client on
// the engine thread, 2 seconds after the first event of a burst. Without a watcher object the host's
// events are dropped.
//
// Folding, with paths compared byte by byte (a path covers itself and everything below it):
// - a created or changed item that a pending created event (among the 10 newest, with no deleted event
//   in between) covers adds nothing; the same path again reloads the pending event's entry; a created
//   folder's event that absorbed items below it is followed, when delivered, by a recursive path change
//   of the folder: what was made in it before its event went out is scanned, not lost (a folder the
//   engine knows already, a project or folder the server made, has nothing else that looks inside);
// - created and changed items that cannot be read or are hidden or system are dropped, and so are
//   changes of folders;
// - a delete removes the deletes at the head of the queue that it covers (a folder's content reported
//   deleted before the folder);
// - a path change removes the pending created, changed and deleted events of the folder's direct
//   children; a second path change of the same folder adds nothing.
// Renames are queued as they come. A created item that cannot be read and whose name other members
// cannot have ("a:b.txt": this system cannot open it by its path either) is queued as such (kind 5),
// for the engine to tell the user.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "windows/FileEntry.h"
#include "windows/Mutex.h"
#include "windows/Timers.h"

namespace tarvo::sync {

// The receiver of the watcher's events (the update engine), called on the engine thread. The id is
// always 0 and recursive always false from the watcher; the entry is the item's as read from the disk
// when the event was queued (empty for deletes).
class CWatcherClient {
 public:
  virtual void OnWatcherNotifyItemCreated(const std::string& path, int64_t id, const SFileEntry& entry) = 0;
  virtual void OnWatcherNotifyItemChanged(const std::string& path, int64_t id, const SFileEntry& entry) = 0;
  virtual void OnWatcherNotifyItemDeleted(const std::string& path, int64_t id, const SFileEntry& entry) = 0;
  virtual void OnWatcherNotifyItemRenamed(const std::string& oldPath, int64_t id, const std::string& newPath) = 0;
  virtual void OnWatcherNotifyPathChanged(const std::string& path, bool recursive) = 0;
  // An item was made whose name cannot be read by its path, one other members cannot have either.
  virtual void OnWatcherNotifyItemUnreadable(const std::string&) {}

 protected:
  ~CWatcherClient() = default;
};

class CWatcherInterface {
 public:
  CWatcherInterface(void* context, CWatcherClient* client) : context(context), client(client) {}
  virtual ~CWatcherInterface() = default;
  CWatcherInterface(const CWatcherInterface&) = delete;
  CWatcherInterface& operator=(const CWatcherInterface&) = delete;

  // The host's events (UTF-8 paths); any thread.
  virtual void OnItemCreated(const std::string& path) = 0;
  virtual void OnItemChanged(const std::string& path) = 0;
  virtual void OnItemDeleted(const std::string& path) = 0;
  virtual void OnItemRenamed(const std::string& oldPath, const std::string& newPath) = 0;
  // Everything below the path may have changed.
  virtual void OnPathChanged(const std::string& path) = 0;

  void* const context;  // the owner's, kept unused
  CWatcherClient* const client;
};

class CMyWatcher : public CWatcherInterface {
 public:
  // Made on the engine thread, with the core's timer table in place.
  CMyWatcher(const std::string& folder, void* context, CWatcherClient* client);
  // Takes its timer out of the table; queued events are dropped undelivered.
  ~CMyWatcher() override;

  void OnItemCreated(const std::string& path) override;
  void OnItemChanged(const std::string& path) override;
  void OnItemDeleted(const std::string& path) override;
  void OnItemRenamed(const std::string& oldPath, const std::string& newPath) override;
  void OnPathChanged(const std::string& path) override;

  const std::string& Folder() const { return folder; }
  // The number of queued events.
  uint32_t Count();

  // The seconds from the first event of a burst to its delivery.
  static constexpr double kSettleDelay = 2.0;

 private:
  enum EKind : int32_t { kCreated = 0, kChanged = 1, kDeleted = 2, kRenamed = 3, kPathChanged = 4, kUnreadable = 5 };

  struct SWatcherEvent {
    SFileEntry entry;     // created and changed items; empty otherwise
    std::string newPath;  // renames
    std::string path;     // for a rename, the old path
    int32_t kind;
    bool coversOthers = false;  // a created folder's event that absorbed events of items below it
  };
  using EventList = std::list<SWatcherEvent>;  // the newest first

  // Lines formed under the lock and logged after it, so the host is never called with it held.
  using Lines = std::vector<std::string>;

  // Under the lock: links the event at the head; true when the queue was empty before.
  bool InsertLocked(SWatcherEvent event, Lines& lines);
  static void LogAll(const Lines& lines);
  // After the lock is released: logs the lines and arms the timer when the queue was empty before the
  // insert (or when the timer table no longer holds the timer).
  void Finish(const Lines& lines, bool wasEmpty);
  // Under the lock: true when a pending created event covers the path (reloading its entry when it is
  // for the same path).
  bool IsCollapsedLocked(const std::string& path, Lines& lines);
  // Under the lock: unlinks the event and counts it out.
  EventList::iterator RemoveLocked(EventList::iterator it, Lines& lines);
  // Loads the item's entry; true when it exists and is neither hidden nor system.
  static bool LoadVisibleEntry(const std::string& path, SFileEntry& entry);
  // The oldest event, moved into `taken`; false when the queue is empty.
  bool TakeEvent(EventList& taken);
  void Deliver(const SWatcherEvent& event);
  // The timer's handler, on the engine thread: delivers every queued event, oldest first, also those
  // queued meanwhile.
  void ProcessEvents(CTarget&);

  CMutex lock;  // guards events and count
  CTarget timer{this, &CMyWatcher::ProcessEvents};
  EventList events;
  const std::string folder;
  uint32_t count = 0;
};

}  // namespace tarvo::sync
