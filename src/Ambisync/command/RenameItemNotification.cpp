#include "command/RenameItemNotification.h"

#include <cstdlib>
#include <set>

#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/ProjectNames.h"
#include "command/UpdateScheduler.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

bool NeedsRename(const CSyncItem& item) {
  return item.HasFlag(FLAG_NOTIFY_RENAME) && !item.HasFlag(FLAG_NOTIFY_DIRTY | FLAG_CONFLICT) && item.HasName() &&
         item.HasServerName() && item.HasSrvFileId();
}

// The item, when it is loaded and stored, is evaluated again.
void ReevaluateItem(CCommandContext& context, const CSmartPtr<CSyncItem>& item) {
  if (context.HasItem() && item && item->HasId()) context.Engine().Scheduler().UpdateItemCommands(*item);
}

}  // namespace

const char* CRenameItemNotification::Name() const { return kinds::RenameItemNotification; }

void CRenameItemNotification::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!item || store == nullptr || db == nullptr || !NeedsRename(*item)) {
    Finish();
    return;
  }
  if (item->GetName() == item->GetServerName()) {
    // Renamed back to the name the server has: nothing to send (a change of letter case alone differs).
    LogError("Sync rename command for same name: " + item->ToString());
    sqlite3x::sqlite3_transaction transaction(*db);
    store->CommitRename(*item, item->GetName());
    transaction.commit();
    Finish();
    ReevaluateItem(context, item);
    return;
  }
  if (store->GetEffectivePermissions(*item) < PERM_CREATE) {
    // The local name stays as the user set it.
    if (item->GetStatus() == AGENT_DIRTY && !item->HasFlag(FLAG_NOTIFY_DIRTY)) {
      store->NotifyPermissionDenied(*item, PERM_CREATE);
    }
    Finish();
    return;
  }
  if (!CanSendRequest(context)) return;
  if (CheckCircularRename(context)) return;
  if (item->IsFolder()) {
    SendRenameFolder(context, false);
  } else {
    SendRenameFile(context);
  }
}

bool CRenameItemNotification::CheckCircularRename(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  const CSmartPtr<CSyncItem> holder = store.FindSiblingWithServerName(*item);
  if (!holder) return false;
  int64_t smallest = item->GetId();
  // A chain that runs into a loop without this item ends there: the item waits like behind any holder.
  std::set<int64_t> seen{item->GetId()};
  CSmartPtr<CSyncItem> current = holder;
  while (current && current->HasFlag(FLAG_NOTIFY_RENAME)) {
    LogError("Sync: check circular rename " + current->ToString());
    if (current->GetId() < smallest) smallest = current->GetId();
    if (current->GetId() == item->GetId() || EqualUtf8NoCase(current->GetEffectiveName(), item->GetServerSideName())) {
      LogCritical("Sync: detected circular rename with " + current->ToString());
      if (item->GetId() != smallest) {
        // The member with the smallest id breaks the cycle; the others wait for it.
        Delay(kChainDelay);
        return true;
      }
      const std::string temporary = store.MakeRenamedName(*item);
      LogCritical("Sync: try to rename item ID " + std::to_string(item->GetId()) + " to " + temporary);
      m_NewName = temporary;
      m_TemporaryRename = true;
      SendRename(context, temporary);
      return true;
    }
    if (!seen.insert(current->GetId()).second) break;
    current = store.FindSiblingWithServerName(*current);
  }
  LogCritical("Sync: waits for item " + holder->ToString());
  Delay(kChainDelay);
  return true;
}

void CRenameItemNotification::SendRename(CCommandContext& context, const std::string& newName) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  ParameterMap parameters{{"projectid", store.GetProjectId(item)},
                          {"fileid", item->GetSrvFileId()},
                          {item->IsFolder() ? "folder" : "filename", item->GetNameOnServer()},
                          {"newname", newName}};
  if (item->IsFolder()) {
    SendRequest(context, kRenameFolder, "cl_sync_rename_folder", parameters);
  } else {
    SendRequest(context, kRenameFile, "cl_sync_rename_file", parameters);
  }
}

void CRenameItemNotification::SendRenameFile(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  m_TemporaryRename = false;
  m_NewName = item->GetName();
  SendRename(context, m_NewName);
}

void CRenameItemNotification::SendRenameFolder(CCommandContext& context, bool numbered) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  if (!numbered) m_NameCounter = 0;
  const std::string wire = numbered ? MakeUniqueProjectName(m_NameCounter, context, item->GetName()) : item->GetName();
  m_TemporaryRename = false;
  // The number goes only on the wire and into the project's row; the item keeps its local name.
  m_NewName = item->GetName();
  SendRename(context, wire);
}

void CRenameItemNotification::OnCommit(CCommandContext& context, const std::string&) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!item || store == nullptr || db == nullptr) {
    Finish();
    return;
  }
  // Items of the folder that wanted the name this item gives up may go on now.
  const CSyncItemList named = store->GetItemsNamed(*item, item->GetServerSideName());
  if (m_TemporaryRename) {
    // The cycle is broken: the final name follows in a second, still under notify-rename.
    sqlite3x::sqlite3_transaction transaction(*db);
    item->SetServerName(m_NewName);
    store->UpdateItem(*item, NO_SYNC_OPERATION);
    transaction.commit();
    Delay(1);
  } else {
    const bool root = item->IsProjectRoot();
    sqlite3x::sqlite3_transaction transaction(*db);
    if (root && m_NameCounter != 0) {
      store->CommitProjectRename(*item, m_NewName, m_NewName + " " + std::to_string(m_NameCounter));
    } else {
      store->CommitRename(*item, m_NewName);
    }
    transaction.commit();
    if (root) {
      context.Engine().ProjectsChanged();
    } else if (item->IsFolder()) {
      context.Engine().Scheduler().ProcessChildren(*item);
    }
    Finish();
    ReevaluateItem(context, item);
  }
  if (!named.IsEmpty()) context.Engine().Scheduler().ProcessItems(named);
}

void CRenameItemNotification::OnError(CCommandContext& context, ResponseCode code, const std::string&) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!item || store == nullptr || db == nullptr) {
    Finish();
    return;
  }
  if (m_TemporaryRename) {
    if (!HandleReject(context, code)) WakeNow();
    return;
  }
  if (code == codes::DELETED) {
    sqlite3x::sqlite3_transaction transaction(*db);
    store->MarkRejected(*item);
    transaction.commit();
    Finish();
    return;
  }
  if (code == codes::EXISTS) {
    if (item->IsProjectRoot()) {
      SendRenameFolder(context, true);
      return;
    }
    sqlite3x::sqlite3_transaction transaction(*db);
    const bool clash = store->ResolveEncodingNameClash(*item);
    transaction.commit();
    if (clash || item->GetName() != m_NewName) {
      // A conflicting new upload, or the user renamed the item again meanwhile: the next step sends.
      WakeNow();
      return;
    }
  }
  if (!HandleReject(context, code)) Delay(kRetryDelay);
}

}  // namespace tarvo::sync
