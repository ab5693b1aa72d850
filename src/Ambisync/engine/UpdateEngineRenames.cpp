// The update engine's renames: a rename the watcher saw on the local disk, recorded for the server.
// Engine thread only.
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

void CUpdateEngine::HandleItemRenamed(const std::string& path, int64_t watcherId, const std::string& newName) {
  // The watcher may hand the whole new path: only its last component is the name.
  const size_t slash = newName.find_last_of('\\');
  const std::string name = slash == std::string::npos ? newName : newName.substr(slash + 1);
  LogCritical("Sync rename item notification: path=" + path + " new-name=" + name +
              " wid=" + std::to_string(watcherId));
  const CSmartPtr<CSyncItem> item = m_pStore->FindItem(path, watcherId, 0);
  if (!item) {
    LogError("Rename of " + path + " to " + name + " ignored, item not found");
    return;
  }
  sqlite3x::sqlite3_transaction transaction(m_Db);
  bool accepted;
  if (item->IsFolder()) {
    const std::string parent = GetParentPath(path);
    accepted = IsFolderAccepted(parent.empty() ? name : parent + "\\" + name);
  } else {
    accepted = IsFileNameAccepted(name);
  }
  CSyncItemList list;
  if (accepted) {
    list = m_pStore->RenameLocalItem(item, name);
    if (item->IsFolder() && item->GetParentId() == 0) m_ProjectManager.OnProjectsChanged();
  } else {
    // A name the filters refuse takes the item out of sync: its server copy is deleted.
    list = m_pStore->OnLocalItemGone(item);
    m_ObsoleteItems.Touch();
  }
  transaction.commit();
  UpdateCommands(list);
}

}  // namespace tarvo::sync
