// The state rules of CSyncItem: how status, flags and the pair of local and server names change when a
// local file event, a server answer or a user request touches an item. They change the object only.
#include "base/SyncLog.h"
#include "db/SyncItems.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

void CSyncItem::SetFromEntry(const SFileEntry& entry) {
  SetItemType(entry.IsFolder() ? ITEM_FOLDER : ITEM_FILE);
  SetMtime(entry.mtime);
  SetSize(static_cast<int64_t>(entry.size));
  SetName(entry.name);
  SetFlags(0);
  if (entry.fileId != 0) SetNodeId(static_cast<int64_t>(entry.fileId));
}

bool CSyncItem::IsFileChanged(const SFileEntry& entry) const {
  if (IsFolder()) return false;
  return m_Mtime != entry.mtime || m_Size != static_cast<int64_t>(entry.size);
}

bool CSyncItem::IsRewritten(const SFileEntry& entry) const {
  return !IsFolder() && entry.changeTime != 0 && HasChangeTime() && m_ChangeTime != entry.changeTime;
}

void CSyncItem::RecordChangeTime(int64_t value) {
  if (value == 0) {
    if (HasChangeTime()) ClearChangeTime();
  } else if (!HasChangeTime() || m_ChangeTime != value) {
    SetChangeTime(value);
  }
}

bool CSyncItem::UpdateTimes(const SFileEntry& entry) {
  const bool changed = IsFileChanged(entry);
  // Without one in the entry (a listing's), the recorded one stays unless it is of the old content.
  if (entry.changeTime != 0 || changed) RecordChangeTime(entry.changeTime);
  if (changed) {
    SetMtime(entry.mtime);
    SetSize(static_cast<int64_t>(entry.size));
    ClearSrvLastModUser();
    AddFlags(FLAG_NOTIFY_DIRTY);
    return true;
  }
  if (m_Mtime == 0) {
    // Not known yet (a new or a restored item): learnt from the disk, not a change.
    SetMtime(entry.mtime);
    SetSize(static_cast<int64_t>(entry.size));
  }
  return false;
}

bool CSyncItem::UpdateName(const SFileEntry& entry) {
  if (entry.name.empty()) return false;
  if (!HasName() && HasServerName() && m_ServerName == entry.name) {
    SetName(entry.name);
    ClearServerName();
    return false;
  }
  if (GetEffectiveName() == entry.name) return false;
  if (!HasServerName()) SetServerName(m_Name);
  SetName(entry.name);
  if (m_ServerName != m_Name) {
    AddFlags(FLAG_NOTIFY_RENAME);
    return true;
  }
  // Renamed back to the server's name: nothing is left to send.
  RemoveFlags(FLAG_NOTIFY_RENAME | FLAG_REQ_RENAME);
  ClearServerName();
  if (m_Status == AGENT_DIRTY && !HasFlag(FLAG_NOTIFY_DIRTY)) SetStatusAndFlags(IN_SYNC, 0);
  return false;
}

bool CSyncItem::UpdateFromEntry(const SFileEntry& entry) {
  // Written again with the size and the old modification time put back (cp -p, rsync -t, tar, unzip):
  // only the change time tells. A rename moves it as well, so with the name changing it tells nothing.
  const bool renamed = !entry.name.empty() && entry.name != GetEffectiveName();
  const bool rewritten = !renamed && IsRewritten(entry);
  bool timesChanged = UpdateTimes(entry);
  if (rewritten && !timesChanged) {
    ClearSrvLastModUser();
    AddFlags(FLAG_NOTIFY_DIRTY);
    timesChanged = true;
  }
  return UpdateName(entry) || timesChanged;
}

bool CSyncItem::RefreshFromDisk(const std::string& path) {
  SFileEntry entry;
  if (entry.Load(path) != tarvo::os::SUCCESS) return false;
  SetMtime(entry.mtime);
  SetSize(static_cast<int64_t>(entry.size));
  if (entry.fileId != 0) {
    SetNodeId(static_cast<int64_t>(entry.fileId));
  } else {
    ClearNodeId();
  }
  return true;
}

bool CSyncItem::IsValidParent() const {
  switch (m_Status) {
    case IN_SYNC:
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      return true;
    case AGENT_DIRTY:
      // The folder exists on the server and has no local change waiting.
      if (HasSrvFileId() && !HasFlag(FLAG_NOTIFY_DIRTY)) return true;
      [[fallthrough]];
    case AGENT_OBSOLETE:
    case DIRTY_REJECTED:
    case NEW_PLACEHOLDER:
    case PENDING_DELETE:
      LogCritical("Sync parent not valid: " + ToString());
      return false;
  }
  return false;
}

bool CSyncItem::MergeFolder(const SFileEntry& entry) {
  if (!IsFolder() || HasFlag(FLAG_REQ_RENAME)) return false;
  LogCritical("Sync: folder merge: " + ToString());
  SetFromEntry(entry);
  SetStatusAndFlags(IN_SYNC, FLAG_MERGE);
  // Without a server name of its own the folder's names agree: there is no server name to apply (an
  // empty one would rename the local folder to nothing).
  if (HasServerName() && SetServerRename(std::string(m_ServerName))) return true;
  ClearServerName();
  return false;
}

bool CSyncItem::SetServerRename(const std::string& serverName) {
  if (m_Name == serverName) return false;
  SetServerName(serverName);
  SetStatus(SERVER_DIRTY);
  AddFlags(FLAG_REQ_RENAME);
  return true;
}

void CSyncItem::TakeServerState(const CSyncItem& other) {
  const bool localRenamePending = HasFlag(FLAG_NOTIFY_RENAME) && !other.HasFlag(FLAG_REQ_RENAME);
  SetStatusAndFlags(SERVER_DIRTY, FLAG_REQ_UPDATE);
  if (!HasName()) SetName(m_ServerName);
  SetServerName(other.m_ServerName);
  if (other.HasMd5()) {
    SetMd5(other.m_Md5);
  } else {
    ClearMd5();
  }
  if (other.HasSrvLastModUser()) {
    SetSrvLastModUser(other.m_SrvLastModUser);
  } else {
    ClearSrvLastModUser();
  }
  if (other.HasSrvName()) {
    SetSrvName(other.m_SrvName);
  } else if (HasSrvName()) {
    ClearSrvName();
  }
  if (m_Name != m_ServerName) AddFlags(localRenamePending ? FLAG_NOTIFY_RENAME : FLAG_REQ_RENAME);
  if (other.IsColumnValid(COL_PERMISSIONS) &&
      (!IsColumnValid(COL_PERMISSIONS) || m_Permissions != other.m_Permissions)) {
    SetPermissions(other.m_Permissions);
  }
}

void CSyncItem::CopyValidColumns(const CSyncItem& other) {
  const SColumnTable mine = Columns();
  const SColumnTable theirs = other.Columns();
  for (int column = COL_PARENT_ID; column < kColumnCount; ++column) {
    if (!other.IsColumnValid(column)) continue;
    CopyValue(mine.columns[column], theirs.columns[column]);
    MarkSet(column);
  }
}

CSmartPtr<CSyncItem> CSyncItem::CopyRow() const {
  CSmartPtr<CSyncItem> copy = new CSyncItem();
  if (IsColumnValid(COL_ID)) copy->SetId(m_Id);
  copy->CopyValidColumns(*this);
  copy->ClearModified();
  return copy;
}

void CSyncItem::SetLocalName(const std::string& newName, bool conflict) {
  if (!conflict && GetServerSideName() == newName) {
    SetName(newName);
    if ((m_Status == AGENT_DIRTY && !HasFlag(FLAG_NOTIFY_DIRTY)) ||
        (m_Status == SERVER_DIRTY && !HasFlag(FLAG_REQ_UPDATE))) {
      SetStatusAndFlags(IN_SYNC, 0);
    }
    if (m_Status != SERVER_DIRTY && m_Status != PENDING_UPDATE) ClearServerName();
    RemoveFlags(FLAG_CONFLICT | FLAG_REQ_RENAME | FLAG_NOTIFY_RENAME);
  } else {
    if (!HasFlag(FLAG_REQ_RENAME)) AddFlags(FLAG_NOTIFY_RENAME);
    if (conflict) AddFlags(FLAG_CONFLICT);
    if (!HasServerName()) SetServerName(m_Name);
    SetName(newName);
  }
  if (!HasSrvFileId()) {
    // Not on the server yet: the create is still to be sent.
    SetStatus(AGENT_DIRTY);
    AddFlags(FLAG_NOTIFY_DIRTY);
  }
}

void CSyncItem::CommitServerName(const std::string& serverName) {
  // The server took a name this user gave: its own name is that one now.
  if (HasSrvName() && serverName != GetServerSideName()) ClearSrvName();
  RemoveFlags(FLAG_NOTIFY_RENAME);
  if (HasFlag(FLAG_REQ_RENAME)) {
    // The server's name still has to be applied locally.
    if (!HasFlag(FLAG_NOTIFY_DIRTY)) SetStatus(SERVER_DIRTY);
    return;
  }
  if (HasServerName() && m_ServerName != serverName) SetServerName(serverName);
  if (m_Status != AGENT_DIRTY) return;
  if (m_Name != serverName) {
    AddFlags(FLAG_NOTIFY_RENAME);
    return;
  }
  ClearServerName();
  if (!HasFlag(FLAG_NOTIFY_DIRTY)) SetStatusAndFlags(IN_SYNC, 0);
}

void CSyncItem::SetInSync() {
  RemoveFlags(FLAG_REQ_UPDATE);
  if (HasName() && HasServerName() && m_Name != m_ServerName) {
    if (HasFlag(FLAG_REQ_RENAME)) return;
    if (HasFlag(FLAG_NOTIFY_RENAME)) {
      SetStatus(AGENT_DIRTY);
      return;
    }
  }
  if (!HasName()) SetName(m_ServerName);
  ClearServerName();
  SetStatusAndFlags(IN_SYNC, 0);
}

void CSyncItem::MarkContentDirty() {
  switch (m_Status) {
    case SERVER_DIRTY:
      if (!HasName()) {
        LogCritical("File in ServerDirty status with no valid content, transfer request ignored: " + ToString());
        return;
      }
      LogCritical("Request for file, invalid ServerDirty status, overwrite: " + ToString());
      [[fallthrough]];
    case IN_SYNC:
    case DIRTY_REJECTED:
      SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
      ClearMd5();
      ClearSignature();
      return;
    case AGENT_DIRTY:
      AddFlags(FLAG_NOTIFY_DIRTY);
      return;
    case AGENT_OBSOLETE:
      if (HasFlag(FLAG_MISSING)) SetStatus(SERVER_DIRTY);
      return;
  }
}

int32_t CSyncItem::RequestStatus(int32_t status) {
  int32_t result = status;
  if (m_Status == AGENT_DIRTY) {
    // A local change is not given up, except by a folder whose rename is all that is pending.
    if (!(IsFolder() && HasFlag(FLAG_NOTIFY_RENAME))) result = AGENT_DIRTY;
  } else if (m_Status == DIRTY_REJECTED) {
    result = AGENT_DIRTY;
  }
  if (result != m_Status || !IsColumnValid(COL_STATUS)) SetStatus(result);
  if (result == AGENT_DIRTY) {
    AddFlags(FLAG_NOTIFY_DIRTY);
    ClearMd5();
    ClearSignature();
    if (!HasName()) {
      SetName(m_ServerName);
      ClearServerName();
    }
  }
  return result;
}

void CSyncItem::DetachLocal() {
  if (!HasServerName()) SetServerName(m_Name);
  ClearName();
  if (HasChangeTime()) ClearChangeTime();
  RemoveFlags(FLAG_REQ_RENAME | FLAG_NOTIFY_RENAME);
  ClearNodeId();
  ClearWatcherId();
}

void CSyncItem::AcceptServerName() {
  if (!HasName()) SetName(m_ServerName);
  ClearServerName();
  RemoveFlags(FLAG_REQ_RENAME | FLAG_NOTIFY_RENAME);
}

void CSyncItem::ResetServerIdentity() {
  ClearServerName();
  if (HasSrvName()) ClearSrvName();
  ClearSrvLut();
  ClearSrvFileId();
  ClearMd5();
  ClearSignature();
  ClearSrvLastModUser();
  RemoveFlags(FLAG_SEND_UNSUBSCRIBE | FLAG_NOTIFY_RENAME | FLAG_MERGE | FLAG_REQ_RENAME);
}

bool CSyncItem::IsContentDifferent(const std::string* signature, const std::string* md5) const {
  if (!HasSrvFileId() || !HasSrvLut()) return true;
  bool different = true;
  // A signature equal to the md5 text counts as no signature.
  if (signature && (!md5 || *signature != *md5) && HasSignature()) different = m_Signature != *signature;
  if (md5 && HasMd5()) return m_Md5 == *md5 ? false : different;
  return different;
}

bool CSyncItem::SetContentHashes(const std::string* signature, const std::string* md5) {
  bool changed = false;
  if (signature && (!md5 || *signature != *md5)) {
    if (!HasSignature() || m_Signature != *signature) {
      SetSignature(*signature);
      changed = true;
    }
  } else if (HasSignature()) {
    ClearSignature();
    changed = true;
  }
  if (md5) {
    if (!HasMd5() || m_Md5 != *md5) {
      SetMd5(*md5);
      changed = true;
    }
  } else if (HasMd5()) {
    ClearMd5();
    changed = true;
  }
  return changed;
}

}  // namespace tarvo::sync
