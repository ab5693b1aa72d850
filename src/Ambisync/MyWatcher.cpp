/*
 * Queues file events under a lock and hands them to the client in batches when a timer fires.
 * Insert arms the timer only if the queue was empty, and ProcessEvents empties the queue before it
 * calls the client, so the next event starts a new batch.
 */
#include "MyWatcher.h"

#include <utility>

#include "base/SyncLog.h"

namespace tarvo::sync {

CMyWatcher::CMyWatcher(const std::string& folder, void* context, CWatcherClient* client)
    : CWatcherInterface(context, client), folder(folder) {
  SetTimer(&timer, -1, -1);  // never due until an event arrives
}

CMyWatcher::~CMyWatcher() {
  CancelTimer(&timer);
  StopTimer(&timer);
}

void CMyWatcher::Insert(SWatcherEvent event) {
  bool first;
  size_t count;
  // Kind and path are copied because the event is moved into the list before the log line is
  // written.
  int32_t kind = event.kind;
  std::string path = event.path;
  {
    CMutexLock hold(lock);
    first = events.empty();
    events.push_back(std::move(event));
    count = events.size();
  }
  LogInfo("Watcher insert event (" + std::to_string(count) + ") type " + std::to_string(kind) + " path " + path);
  // A burst is delivered 2 seconds after its first event.
  if (first) RestartTimer(&timer, 2.0);
}

void CMyWatcher::ProcessEvents(CTarget&) {
  std::list<SWatcherEvent> batch;
  {
    CMutexLock hold(lock);
    // The swap lets the client's callbacks run without the lock, and events inserted meanwhile
    // wait for the next batch.
    batch.swap(events);
  }
  const SFileEntry none;
  for (const SWatcherEvent& event : batch) {
    switch (event.kind) {
      case 0: client->OnWatcherNotifyItemCreated(event.path, 0, none); break;
      case 1: client->OnWatcherNotifyItemChanged(event.path, 0, none); break;
      case 2: client->OnWatcherNotifyItemDeleted(event.path, 0, none); break;
      case 3: client->OnWatcherNotifyItemRenamed(event.path, 0, event.newPath); break;
      default: client->OnWatcherNotifyPathChanged(event.path, false); break;
    }
  }
}

}  // namespace tarvo::sync
