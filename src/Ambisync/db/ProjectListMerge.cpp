// The merge of the server's project list into project_info.
#include <map>

#include "db/CoreClient.h"
#include "db/TableRecords.h"

namespace tarvo::sync {

// Leaves out the file id and the known flag: the id is the key the caller matched or sets itself,
// and a stored known flag must outlast the new list.
void CProjectInfo::SetFromListEntry(const SProjectListEntry& entry) {
  SetName(entry.name);
  SetOwner(entry.owner);
  SetTotalSize(entry.totalSize);
  SetTotalFiles(entry.totalFiles);
  SetTotalFolders(entry.totalFolders);
  SetReadonly(entry.readOnly);
  SetSubscribed(entry.subscribed);
  SetOutOfQuota(entry.outOfQuota);
}

void CProjectInfo::MarkAllKnown(sqlite3x::sqlite3_connection& db) { db.executenonquery("update project_info set known=1"); }

void CProjectInfo::UpdateProjectList(sqlite3x::sqlite3_connection& db, std::vector<SProjectListEntry>& list) {
  // File ids compare byte for byte here: the server's ids are exact keys.
  std::map<std::string, CSmartPtr<CProjectInfo>> stored;
  {
    sqlite3x::sqlite3_command select(db, "select * from project_info");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      CSmartPtr<CProjectInfo> info = new CProjectInfo(row);
      stored[info->GetFileId()] = info;
    }
  }
  // Taken now because the loop below erases matched rows and can empty the map.
  const bool firstList = stored.empty();
  bool newSubscribed = false;

  // An exception before the commit rolls all the row changes back when the transaction is
  // destroyed.
  sqlite3x::sqlite3_transaction transaction(db);
  for (SProjectListEntry& entry : list) {
    auto found = stored.find(entry.projectId);
    if (found != stored.end()) {
      CProjectInfo& info = *found->second;
      info.SetFromListEntry(entry);
      info.Update(db);
      entry.known = info.GetKnown();
      // What stays in the map is missing from the new list and is deleted after the loop.
      stored.erase(found);
      continue;
    }
    CProjectInfo info;
    info.SetFromListEntry(entry);
    info.SetFileId(entry.projectId);
    info.SetKnown(entry.subscribed);
    info.Create(db);
    newSubscribed = newSubscribed || entry.subscribed;
  }
  for (auto& [fileId, info] : stored) info->Delete(db);
  // A first list with a subscription makes every project known: of three projects with one
  // subscribed, all three are marked. With none subscribed, all three rows stay unknown.
  if (firstList && newSubscribed) {
    MarkAllKnown(db);
    for (SProjectListEntry& entry : list) entry.known = true;
  }
  transaction.commit();
}

}  // namespace tarvo::sync
