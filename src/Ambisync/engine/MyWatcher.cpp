#include "engine/MyWatcher.h"

#include <exception>
#include <iterator>
#include <utility>

#include "base/PathParts.h"
#include "base/SyncLog.h"
#include "engine/WatcherDetector.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace {

// A created event further back than this no longer absorbs the events of its children.
constexpr int kCollapseLookBack = 10;

}  // namespace

CMyWatcher::CMyWatcher(const std::string& folder, void* context, CWatcherClient* client)
    : CWatcherInterface(context, client), folder(folder) {
  SetTimer(&timer, -1, -1);  // never due until an event arrives
}

CMyWatcher::~CMyWatcher() {
  // The table's lock is held while a handler runs: once this returns, ProcessEvents is not running.
  CancelTimer(&timer);
  StopTimer(&timer);
}

uint32_t CMyWatcher::Count() {
  CMutexLock hold(lock);
  return count;
}

void CMyWatcher::LogAll(const Lines& lines) {
  for (const std::string& line : lines) LogInfo(line);
}

void CMyWatcher::Finish(const Lines& lines, bool wasEmpty) {
  LogAll(lines);
  // A queue that already holds events keeps its running delay: a burst is delivered 2 s after its first.
  // The interface's Stop empties the timer table while the core keeps its watcher for the next Start:
  // a timer no longer in the table is set anew, or the queue would never be delivered again.
  if (wasEmpty) {
    if (!RestartTimer(&timer, kSettleDelay)) SetTimer(&timer, kSettleDelay, -1);
  } else if (!IsTimerActive(&timer)) {
    SetTimer(&timer, kSettleDelay, -1);
  }
}

bool CMyWatcher::InsertLocked(SWatcherEvent event, Lines& lines) {
  const bool wasEmpty = count == 0;
  lines.push_back("Watcher insert event (" + std::to_string(count + 1) + ") type " + std::to_string(event.kind) +
                  " path " + event.path);
  events.push_front(std::move(event));
  ++count;
  return wasEmpty;
}

CMyWatcher::EventList::iterator CMyWatcher::RemoveLocked(EventList::iterator it, Lines& lines) {
  lines.push_back("Remove event " + std::to_string(it->kind) + " path " + it->path);
  --count;
  return events.erase(it);
}

bool CMyWatcher::IsCollapsedLocked(const std::string& path, Lines& lines) {
  const CPathParts parts(path);
  int looked = 0;
  for (auto it = events.begin(); it != events.end() && looked < kCollapseLookBack; ++it, ++looked) {
    if (it->kind == kDeleted) break;
    if (it->kind != kCreated || !parts.IsSameOrUnder(it->path)) continue;
    lines.push_back("Watcher create event " + path + " collapsed to " + it->path);
    if (it->path.size() == path.size()) {
      it->entry.Load(it->path);
    } else {
      it->coversOthers = true;
    }
    return true;
  }
  return false;
}

bool CMyWatcher::LoadVisibleEntry(const std::string& path, SFileEntry& entry) {
  // The watcher detection's marker counts as hidden where dot names do, yet its event is the proof
  // the detection waits for.
  return entry.Load(path) == os::SUCCESS && (!entry.hiddenOrSystem || CWatcherDetector::IsMarkerPath(path));
}

void CMyWatcher::OnItemCreated(const std::string& path) {
  Lines lines;
  bool collapsed;
  {
    CMutexLock hold(lock);
    collapsed = IsCollapsedLocked(path, lines);
  }
  if (collapsed) {
    LogAll(lines);
    return;
  }
  SWatcherEvent event{SFileEntry(), std::string(), path, kCreated};
  if (!LoadVisibleEntry(path, event.entry)) {
    LogInfo("Ignore create event " + path);
    // A name that cannot be read by its path (nor had by other members: "a:b.txt") is still the user's
    // file, which stays here: the engine tells the user of it.
    if (!IsNameOthersCanMake(path.substr(path.rfind('\\') + 1))) {
      Lines lines;
      bool wasEmpty;
      {
        CMutexLock hold(lock);
        wasEmpty = InsertLocked(SWatcherEvent{SFileEntry(), std::string(), path, kUnreadable}, lines);
      }
      Finish(lines, wasEmpty);
    }
    return;
  }
  bool wasEmpty;
  {
    CMutexLock hold(lock);
    wasEmpty = InsertLocked(std::move(event), lines);
  }
  Finish(lines, wasEmpty);
}

void CMyWatcher::OnItemChanged(const std::string& path) {
  SWatcherEvent event{SFileEntry(), std::string(), path, kChanged};
  // Changes of folders are not reported; nor are those of items gone or hidden since.
  if (!LoadVisibleEntry(path, event.entry) || event.entry.IsFolder()) return;
  Lines lines;
  bool wasEmpty;
  {
    CMutexLock hold(lock);
    wasEmpty = !IsCollapsedLocked(path, lines) && InsertLocked(std::move(event), lines);
  }
  Finish(lines, wasEmpty);
}

void CMyWatcher::OnItemDeleted(const std::string& path) {
  Lines lines;
  bool wasEmpty;
  {
    CMutexLock hold(lock);
    // The deletes of the content, reported before the folder's own, fold into it.
    auto it = events.begin();
    while (it != events.end() && it->kind == kDeleted && CPathParts(it->path).IsSameOrUnder(path))
      it = RemoveLocked(it, lines);
    wasEmpty = InsertLocked(SWatcherEvent{SFileEntry(), std::string(), path, kDeleted}, lines);
  }
  Finish(lines, wasEmpty);
}

void CMyWatcher::OnItemRenamed(const std::string& oldPath, const std::string& newPath) {
  Lines lines;
  bool wasEmpty;
  {
    CMutexLock hold(lock);
    wasEmpty = InsertLocked(SWatcherEvent{SFileEntry(), newPath, oldPath, kRenamed}, lines);
  }
  Finish(lines, wasEmpty);
}

void CMyWatcher::OnPathChanged(const std::string& path) {
  Lines lines;
  bool wasEmpty = false;
  {
    CMutexLock hold(lock);
    bool duplicate = false;
    for (auto it = events.begin(); it != events.end();) {
      if (it->kind == kPathChanged && it->path == path) {
        // The pending path change covers this one, and the events removed on the way.
        duplicate = true;
        break;
      }
      if (it->kind <= kDeleted && CPathParts(it->path).IsDirectChildOf(path)) {
        it = RemoveLocked(it, lines);
      } else {
        ++it;
      }
    }
    if (!duplicate) wasEmpty = InsertLocked(SWatcherEvent{SFileEntry(), std::string(), path, kPathChanged}, lines);
  }
  Finish(lines, wasEmpty);
}

bool CMyWatcher::TakeEvent(EventList& taken) {
  CMutexLock hold(lock);
  if (events.empty()) {
    count = 0;
    return false;
  }
  taken.splice(taken.begin(), events, std::prev(events.end()));
  --count;
  return true;
}

void CMyWatcher::Deliver(const SWatcherEvent& event) {
  switch (event.kind) {
    case kCreated:
      LogInfo("OnWatcherNotifyItemCreated " + event.path);
      if (client) client->OnWatcherNotifyItemCreated(event.path, 0, event.entry);
      if (event.coversOthers && event.entry.IsFolder()) {
        // The items folded into the folder's event are reached by a scan of it.
        LogInfo("OnWatcherNotifyPathChanged " + event.path);
        if (client) client->OnWatcherNotifyPathChanged(event.path, true);
      }
      break;
    case kChanged:
      LogInfo("OnWatcherNotifyItemChanged " + event.path);
      if (client) client->OnWatcherNotifyItemChanged(event.path, 0, event.entry);
      break;
    case kDeleted:
      LogInfo("OnWatcherNotifyItemDeleted " + event.path);
      if (client) client->OnWatcherNotifyItemDeleted(event.path, 0, event.entry);
      break;
    case kRenamed:
      LogInfo("OnWatcherNotifyItemRenamed " + event.path + " to " + event.newPath);
      if (client) client->OnWatcherNotifyItemRenamed(event.path, 0, event.newPath);
      break;
    case kUnreadable:
      LogInfo("OnWatcherNotifyItemUnreadable " + event.path);
      if (client) client->OnWatcherNotifyItemUnreadable(event.path);
      break;
    default:
      LogInfo("OnWatcherNotifyPathChanged " + event.path);
      if (client) client->OnWatcherNotifyPathChanged(event.path, false);
      break;
  }
}

void CMyWatcher::ProcessEvents(CTarget&) {
  for (;;) {
    EventList taken;
    if (!TakeEvent(taken)) return;
    // One failing event must not strand the rest: the timer is armed again only by an insert into an
    // empty queue.
    try {
      Deliver(taken.front());
    } catch (const std::exception& e) {
      LogError("Watcher event delivery failed: " + taken.front().path + ": " + e.what());
    } catch (...) {
      LogError("Watcher event delivery failed: " + taken.front().path);
    }
  }
}

}  // namespace tarvo::sync
