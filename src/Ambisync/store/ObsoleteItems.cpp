// What the user is asked before local deletions go to the server: how many files and folders vanished
// locally and below which folder, the restore of those items when the user refuses, and the totals of
// the uploads still to come.
#include <set>

#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// Deleted locally, not a row the database recovery wrote.
bool IsLocallyDeleted(int32_t status, uint32_t flags) {
  return status == AGENT_OBSOLETE && (flags & FLAG_RECOVERY) == 0;
}

// A server item this agent has not placed: a download on its way, or its copy waiting to be placed. A
// local deletion leaves these standing (OnLocalItemGone keeps them): the server's file comes back.
bool IsUnplacedServerItem(const CSyncItem& item) {
  return item.HasSrvFileId() && (item.GetStatus() == PENDING_UPDATE ||
                                 (item.GetStatus() == SERVER_DIRTY && item.HasFlag(FLAG_REQ_UPDATE | FLAG_MISSING)));
}

// Where the deletions below a folder lie: -1 none yet, then the one branch holding them, then the
// folder itself once a second branch holds some.
void CombineBranch(int64_t& result, int64_t branch, int64_t folderId) {
  if (branch == -1) return;
  result = result == -1 ? branch : folderId;
}

}  // namespace

void CSyncStore::GetPendingUploadTotals(int64_t& files, int64_t& bytes) {
  files = 0;
  bytes = 0;
  if (!m_Db->is_open()) return;
  sqlite3x::sqlite3_command select(*m_Db,
                                   "select sum(case (flags & ?1) when ?2 then 0 else size end), sum(case (flags & "
                                   "?1) when ?2 then 0 else 1 end)  from sync_items where item_type=?3 and status=?4");
  select.bind(1, int32_t{FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME});
  select.bind(2, int32_t{FLAG_NOTIFY_RENAME});
  select.bind(3, int32_t{ITEM_FILE});
  select.bind(4, int32_t{AGENT_DIRTY});
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) return;
  if (!row.isnull(0)) bytes = row.getint64(0);
  if (!row.isnull(1)) files = row.getint64(1);
}

bool CSyncStore::IsReadWriteRoot(int64_t rootId) const {
  CSmartPtr<CSyncProject> project = GetProjectByFolderId(rootId);
  return project && project->GetPermissions() == READ_WRITE;
}

void CSyncStore::CountObsoleteItems(int64_t& commonFolderId, SObsoleteCounts& readWrite, SObsoleteCounts& other) {
  commonFolderId = -1;
  readWrite = SObsoleteCounts();
  other = SObsoleteCounts();
  std::vector<int64_t> roots;
  {
    sqlite3x::sqlite3_command select(*m_Db, "select id, status from sync_items where parent_id=0");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      const int32_t status = row.getint(1);
      if (status != AGENT_OBSOLETE && status != PENDING_DELETE) roots.push_back(row.getint64(0));
    }
  }
  bool first = true;
  for (int64_t root : roots) {
    const int64_t found = CountInFolder(root, true, IsReadWriteRoot(root) ? readWrite : other);
    if (found == -1) continue;
    // Deletions in two projects have no common folder.
    commonFolderId = first ? found : 0;
    first = false;
  }
}

int64_t CSyncStore::CountInFolder(int64_t folderId, bool obsoleteOnly, SObsoleteCounts& counts) {
  struct SChild {
    int64_t id;
    int32_t type;
    int32_t status;
    uint32_t flags;
  };
  std::vector<SChild> children;
  {
    sqlite3x::sqlite3_command select(*m_Db, "select id,item_type,status,flags from sync_items where parent_id=?");
    select.bind(1, folderId);
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      children.push_back({row.getint64(0), row.getint(1), row.getint(2), static_cast<uint32_t>(row.getint64(3))});
    }
  }
  int64_t result = -1;
  for (const SChild& child : children) {
    if (child.status == PENDING_DELETE) continue;
    const bool deleted = IsLocallyDeleted(child.status, child.flags);
    if (child.type == ITEM_FOLDER) {
      if (deleted) {
        // Everything below a deleted folder counts as deleted with it.
        ++counts.folders;
        CountInFolder(child.id, false, counts);
        CombineBranch(result, child.id, folderId);
      } else {
        if (!obsoleteOnly) ++counts.folders;
        CombineBranch(result, CountInFolder(child.id, obsoleteOnly, counts), folderId);
      }
    } else if (deleted) {
      ++counts.files;
      CombineBranch(result, folderId, folderId);
    } else if (!obsoleteOnly) {
      ++counts.files;
    }
  }
  return result;
}

void CSyncStore::RestoreMissingItems(CSyncItemList& list, bool readOnlyOnly) {
  for (const CSmartPtr<CSyncItem>& root : ChildItems(0)) {
    if (root->IsObsoleteOrPendingDelete()) continue;
    if (readOnlyOnly && IsReadWriteRoot(root->GetId())) continue;
    LogCritical("Sync request restore missing items for: " + root->ToString());
    RestoreChildren(list, root->GetId(), false);
  }
}

void CSyncStore::RestoreChildren(CSyncItemList& list, int64_t folderId, bool insideRestored) {
  for (const CSmartPtr<CSyncItem>& child : ChildItems(folderId)) {
    const int32_t status = child->GetStatus();
    bool restore = false;
    if (!insideRestored) {
      restore = status == AGENT_OBSOLETE && child->HasSrvFileId();
    } else if (status == PENDING_DELETE || status == NEW_PLACEHOLDER || !child->HasSrvFileId()) {
      // Never reached the server, or going anyway: nothing to bring back.
      DeleteItem(*child);
      continue;
    } else if (status == PENDING_UPDATE) {
      list.AppendOnce(child);
    } else {
      restore = true;
    }
    if (restore) RequestAgain(list, child);
    if (child->IsFolder()) RestoreChildren(list, child->GetId(), restore || insideRestored);
  }
}

void CSyncStore::RequestAgain(CSyncItemList& list, const CSmartPtr<CSyncItem>& item) {
  item->SetStatusAndFlags(SERVER_DIRTY, item->IsFolder() ? FLAG_REQ_UPDATE : FLAG_MISSING);
  item->DetachLocal();
  UpdateItem(*item, NO_SYNC_OPERATION);
  list.AppendOnce(item);
}

CSyncItemList CSyncStore::KeepUnplacedServerItems(const CSmartPtr<CSyncItem>& folder) {
  CSyncItemList list;
  std::set<int64_t> holders;
  if (!FindUnplacedServerItems(folder->GetId(), holders)) return list;
  LogCritical("Sync folder delete not sent, the server has items below it this agent never placed: " +
              folder->ToString());
  RequestAgain(list, folder);
  KeepUnplacedBelow(list, folder->GetId(), holders);
  return list;
}

bool CSyncStore::FindUnplacedServerItems(int64_t folderId, std::set<int64_t>& holders) {
  bool holds = false;
  for (const CSmartPtr<CSyncItem>& child : ChildItems(folderId)) {
    const bool below = child->IsFolder() && FindUnplacedServerItems(child->GetId(), holders);
    if (!below && !IsUnplacedServerItem(*child)) continue;
    holds = true;
    if (child->IsFolder()) holders.insert(child->GetId());
  }
  return holds;
}

void CSyncStore::KeepUnplacedBelow(CSyncItemList& list, int64_t folderId, const std::set<int64_t>& holders) {
  for (const CSmartPtr<CSyncItem>& child : ChildItems(folderId)) {
    if (child->IsFolder() && holders.count(child->GetId()) != 0) {
      RequestAgain(list, child);
      KeepUnplacedBelow(list, child->GetId(), holders);
    } else {
      // Gone as it would be alone: deleted on the server with a request of its own (a folder with all it
      // holds), or fetched again.
      list += OnLocalItemGone(child);
    }
  }
}

}  // namespace tarvo::sync
