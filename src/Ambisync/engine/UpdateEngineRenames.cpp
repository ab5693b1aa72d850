// The update engine's renames: a rename the watcher saw on the local disk, recorded for the server, and
// a rename the server asks for, recorded for the local rename. Engine thread only.
#include "base/ParameterMap.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/RenameItemRequest.h"
#include "db/ConsistencyError.h"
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

void CUpdateEngine::HandleRenameRequest(uint32_t messageId, const ParameterMap& parameters, int32_t itemType) {
  const char* kind = itemType == ITEM_FILE ? "file" : itemType == ITEM_FOLDER ? "folder" : "<UNKNOWN>";
  LogCritical(std::string("Sync request rename ") + kind + ": " + ParametersToString(parameters));
  const auto fileId = parameters.find("fileid");
  const auto newName = parameters.find("newname");
  if (fileId == parameters.end() || newName == parameters.end()) {
    SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  if (!IsAcceptableServerName(newName->second)) {
    // A separator, "." or ".." would move the item out of its folder or onto another item.
    LogError("Sync request rename refused, invalid name: " + newName->second);
    SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  const CSmartPtr<CSyncItem> item = m_pStore->GetItemByFileId(fileId->second);
  // The server hears of an error exactly once, with the code of its kind.
  const char* answer = nullptr;
  bool answered = false;
  Guarded("CRenameItemRequest", [&] {
    try {
      if (!item) {
        answer = codes::FILE_NOT_FOUND;
        return;
      }
      if (item->GetItemType() != itemType) {
        LogError("Sync error item type: " + item->ToString());
        answer = codes::SYNC_ERROR;
        return;
      }
      CSyncItemList list;
      {
        sqlite3x::sqlite3_transaction transaction(m_Db);
        list = m_pStore->ApplyServerRename(item, newName->second);
        transaction.commit();
      }
      SendCommitResponse(messageId);
      answered = true;
      m_Scheduler.ProcessItems(list);
      if (item->IsFolder() && item->GetParentId() == 0) m_ProjectManager.OnProjectsChanged();
    } catch (const sqlite3x::database_error&) {
      answer = codes::FAILURE;
      throw;
    } catch (const CFileExistsError&) {
      answer = codes::FILE_EXIST;
      throw;
    } catch (const CConsistencyError&) {
      answer = codes::SYNC_ERROR;
      throw;
    } catch (...) {
      answer = codes::FAILURE;
      throw;
    }
  });
  if (answer != nullptr && !answered) SendErrorResponse(messageId, answer);
}

}  // namespace tarvo::sync
