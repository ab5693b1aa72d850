// The scheduler's operations that read their work from the sync database.
#include <string>

#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/ResetSubscribeCommands.h"
#include "command/UpdateScheduler.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/FolderStatusManager.h"
#include "store/SyncOperation.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// Each row of the query as an item, fresh per row (a re-evaluation may keep a reference to it).
template <class Each>
void ForEachItem(sqlite3x::sqlite3_command& select, Each each) {
  // The reader stays open while the callback runs, so a callback may start further queries, as the
  // folder walks do. A callback that deletes the selected rows would change the table under the
  // running query.
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) {
    CSmartPtr<CSyncItem> item = new CSyncItem(row);
    each(item);
  }
}

}  // namespace

// Does nothing without a store and a database. Flags and locks count as work too: an in-sync row
// with flags 0 and no lock_id is left out, the same row with flags 4 is read and evaluated.
void CUpdateScheduler::Load() {
  LogInfo("Sync scheduler load");
  CSyncStore* store = m_pEngine->Store();
  CSyncDatabase* db = m_pEngine->Database();
  if (!store || !db) return;
  if (store->IsEmpty()) QueueReset();
  sqlite3x::sqlite3_command select(
      *db, "select * from sync_items where (status!=? and status!=?) or lock_id is not null or flags!=0");
  select.bind(1, int32_t{IN_SYNC});
  select.bind(2, int32_t{NEW_PLACEHOLDER});
  ForEachItem(select, [&](const CSmartPtr<CSyncItem>& item) {
    // Telling the engine comes on top of the evaluation: an obsolete row still has its commands
    // updated below.
    if (item->GetStatus() == AGENT_OBSOLETE) m_pEngine->NoteObsoleteItems();
    UpdateItemCommands(*item);
  });
}

// Ownership passes to AddCommand, which also deals with a command of the same kind already under
// the key.
void CUpdateScheduler::QueueReset() { AddCommand(new CResetUpdateCommand()); }

// Looks one level down and by status alone: an in-sync child is left out even when it has flags,
// and grandchildren are not visited.
void CUpdateScheduler::ProcessChildren(const CSyncItem& folder) {
  sqlite3x::sqlite3_command select(*m_pEngine->Database(),
                                   "select * from sync_items where parent_id=? and status!=? and status!=?");
  select.bind(1, folder.GetId());
  select.bind(2, int32_t{IN_SYNC});
  select.bind(3, int32_t{NEW_PLACEHOLDER});
  ForEachItem(select, [&](const CSmartPtr<CSyncItem>& item) { UpdateItemCommands(*item); });
}

void CUpdateScheduler::ReloadFolderHierarchy(CSyncItem& folder) {
  LogInfo("ReloadFolderHierarchy for " + folder.ToString());
  if (folder.GetStatus() != IN_SYNC || folder.GetFlags() != 0) UpdateItemCommands(folder);
  // The children of an obsolete folder are not visited. The check comes after the folder's own
  // evaluation, so its own commands are still updated.
  if (folder.GetStatus() == AGENT_OBSOLETE) return;
  // Folders are selected whatever their status, since a settled folder may hold unsettled items
  // further down.
  sqlite3x::sqlite3_command select(*m_pEngine->Database(),
                                   "select * from sync_items where parent_id=? and (status!=? and status!=? or "
                                   "item_type=? or flags!=0)");
  select.bind(1, folder.GetId());
  select.bind(2, int32_t{IN_SYNC});
  select.bind(3, int32_t{NEW_PLACEHOLDER});
  select.bind(4, int32_t{ITEM_FOLDER});
  ForEachItem(select, [&](const CSmartPtr<CSyncItem>& child) {
    if (child->GetItemType() == ITEM_FOLDER) {
      // The recursive call evaluates the child folder itself first, so it is not evaluated here as
      // well.
      ReloadFolderHierarchy(*child);
    } else if (child->GetStatus() != IN_SYNC) {
      UpdateItemCommands(*child);
    }
  });
}

void CUpdateScheduler::RescheduleDirtyRoots() {
  sqlite3x::sqlite3_command select(*m_pEngine->Database(), "select * from sync_items where parent_id=0 and status=?");
  select.bind(1, int32_t{AGENT_DIRTY});
  ForEachItem(select, [&](const CSmartPtr<CSyncItem>& root) {
    const int64_t key = root->GetId();
    // A root without commands has nothing to bring forward. The return ends the callback for this
    // row, and the query goes on with the next root.
    if (m_Commands.find(key) == m_Commands.end()) {
      UpdateItemCommands(*root);
      return;
    }
    for (auto it = m_Commands.lower_bound(key); it != m_Commands.end() && it->first == key;) {
      CCommand& command = *it->second;
      ++it;
      // The timed list is keyed by due time, so a new m_Due takes effect through Schedule, which
      // files the command again.
      command.m_Due = SyncNow();
      Schedule(command);
    }
  });
}

// The folder's own commands are not touched. Each child's commands are aborted before the walk
// goes below that child, so parents come before their contents.
void CUpdateScheduler::AbortDescendants(int64_t folderId) {
  sqlite3x::sqlite3_command select(*m_pEngine->Database(), "select id,item_type from sync_items where parent_id=?");
  select.bind(1, folderId);
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) {
    const int64_t id = row.getint64(0);
    for (auto it = m_Commands.lower_bound(id); it != m_Commands.end() && it->first == id;) {
      CCommand& command = *it->second;
      ++it;
      CCommandContext context(*m_pEngine, id);
      command.Abort(context);
      // Abort may finish the command or give it a new due time. Schedule deletes it in the first
      // case and files it again in the second, so the command must not be used afterwards.
      Schedule(command);
    }
    if (row.getint(1) == ITEM_FOLDER) AbortDescendants(id);
  }
}

void CUpdateScheduler::RequeueSubtree(int64_t folderId) {
  sqlite3x::sqlite3_command select(*m_pEngine->Database(), "select id,item_type from sync_items where parent_id=?");
  select.bind(1, folderId);
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) {
    const int64_t id = row.getint64(0);
    for (auto it = m_Commands.lower_bound(id); it != m_Commands.end() && it->first == id;) {
      CCommand& command = *it->second;
      ++it;
      // The running command and finished ones keep their state: neither is given a new due time
      // from here.
      if (&command == m_pCurrent || command.IsFinished()) continue;
      command.m_Due = SyncNow();
      Schedule(command);
    }
    if (row.getint(1) == ITEM_FOLDER) RequeueSubtree(id);
  }
}

void CUpdateScheduler::ClearAbandonedTransfers() {
  LogInfo("Clear abandoned transfers");
  CSyncStore* store = m_pEngine ? m_pEngine->Store() : nullptr;
  if (!store) return;
  std::vector<CSmartPtr<CSyncItem>> abandoned;
  // Selects files still marked for an update from the server that have no local name. The flags
  // term holds when the FLAG_REQ_UPDATE bit is set, whatever other bits are there.
  sqlite3x::sqlite3_command select(
      *m_pEngine->Database(), "select * from sync_items where item_type=? and status=? and name is null and flags&?");
  select.bind(1, int32_t{ITEM_FILE});
  select.bind(2, int32_t{SERVER_DIRTY});
  select.bind(3, int32_t{FLAG_REQ_UPDATE});
  ForEachItem(select, [&](const CSmartPtr<CSyncItem>& item) {
    if (!m_pEngine->HasPendingDownload(item->GetId())) abandoned.push_back(item);
  });
  // The rows are deleted from a collected list, after the query and its reader are gone, so no row
  // disappears under a running select.
  for (const CSmartPtr<CSyncItem>& item : abandoned) {
    LogInfo("Sync delete abandoned transfer " + item->ToString());
    // The status is set before the folder status is updated, so that update already sees the item
    // as obsolete rather than as a pending download.
    item->SetStatus(AGENT_OBSOLETE);
    if (item->GetItemType() == ITEM_FOLDER) {
      store->FolderStatus().UpdateItem(*item, NO_SYNC_OPERATION);
    } else {
      store->FolderStatus().UpdateItemStatus(*item, NO_SYNC_OPERATION);
    }
    store->DeleteItem(*item);
  }
}

}  // namespace tarvo::sync
