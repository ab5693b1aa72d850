// One row of sync_items in memory (CSyncItem): a file or folder of a subscribed project, project root
// folders included, with the item state rules the store and the commands apply when a local file event,
// a server answer or a user request touches it; and the list the store hands sets of items around in
// (CSyncItemList), chained through the items themselves.
//
// Column bookkeeping as every record (SqliteRecord.h): a setter marks its column modified and valid, a
// clearer marks it modified and NULL, Update writes exactly the modified columns. The state rules change
// the object only; the store writes it with Update. Every assignment of a column marks it modified even
// when the value stays; adding or removing flag bits marks flags only when they change.
//
//   CSmartPtr<CSyncItem> item = new CSyncItem(db, id);     // CConsistencyError when the row is gone
//   item->SetLocalName("Budget 2024.xlsx", false);
//   item->Update(db);                                     // "update sync_items set name=?,... where id=?"
//
// Used on the engine thread only; shared through CSmartPtr (the count alone is atomic).
#pragma once

#include <cstdint>
#include <string>

#include "base/ReferenceCounted.h"
#include "db/SqliteRecord.h"
#include "db/SyncItemStatus.h"

namespace tarvo::sync {

struct SFileEntry;

class CSyncItem : public CSqliteRecordBase, public CReferenceCounted {
 public:
  // Column index = bit in both masks = position in sync_items.
  enum EColumn {
    COL_ID, COL_PARENT_ID, COL_ITEM_TYPE, COL_NAME, COL_SERVER_NAME, COL_MTIME, COL_SIZE, COL_STATUS,
    COL_FLAGS, COL_NODE_ID, COL_WATCHER_ID, COL_SRV_FILE_ID, COL_SRV_LUT, COL_SRV_LAST_MOD_USER, COL_LOCK_ID,
    COL_MD5, COL_SIGNATURE, COL_PERMISSIONS, COL_CHANGE_TIME, COL_SRV_NAME,
  };

  // Every column NULL but flags (0).
  CSyncItem();
  CSyncItem(int32_t itemType, const std::string& name);
  // parent_id, then SetFromEntry(entry).
  CSyncItem(int64_t parentId, const SFileEntry& entry);
  // An item announced by the server, without a local name yet: status ServerDirty, mtime and size 0.
  CSyncItem(int64_t parentId, int32_t itemType, const std::string& serverName, const std::string& srvFileId,
            const std::string& srvLut, int32_t permissions, uint32_t flags);
  explicit CSyncItem(const sqlite3x::sqlite3_reader& row);
  // Load(db, id).
  CSyncItem(sqlite3x::sqlite3_connection& db, int64_t id);
  // Releases the chain behind the item without nesting one release in the next.
  ~CSyncItem() override;

  // ---- the row

  // Clears both masks and reads the 20 columns of a "select * from sync_items" row.
  void Load(const sqlite3x::sqlite3_reader& row);
  // The row with that id; none throws CConsistencyError "Sync Item not found" with the id.
  void Load(sqlite3x::sqlite3_connection& db, int64_t id);
  // Inserts the valid columns (the others NULL); the id becomes the row's (SQLite's choice when the item
  // had none). A failure leaves the object as it was.
  void Insert(sqlite3x::sqlite3_connection& db);
  // Writes the modified columns; nothing when none is. A gone row throws database_error "update of
  // non-existent sync_item" and keeps the modified mask.
  void Update(sqlite3x::sqlite3_connection& db);
  // Deletes the row; the id becomes 0 and not valid.
  void Delete(sqlite3x::sqlite3_connection& db);
  // "file id=... parent_id=... name=... server_name=... size=... mtime=... node_id=... watcher_id=...
  // status=InSync flags=0{} srv_file_id=... srv_lut=... srv_last_mod_user=... lock_id=... md5=...
  // signature=... permissions=PERM_DELETE", "<n/a>" for a NULL column; " srv_name=..." follows when the
  // server has a name of its own for the item.
  std::string ToString() const;

  // ---- state rules (the object only)

  // Type, times, size, name and folder id of a disk entry; flags 0.
  void SetFromEntry(const SFileEntry& entry);
  // Takes times and size of a disk entry; true when a file's content changed (notify-dirty added). The
  // entry's change time, when it has one, is recorded (learnt, not a change, where none was).
  bool UpdateTimes(const SFileEntry& entry);
  // Takes the local name of a disk entry; true when a local rename must be reported (notify-rename).
  bool UpdateName(const SFileEntry& entry);
  // UpdateTimes, then UpdateName: true when either reports a change to send. A file rewritten with its
  // size and old modification time kept (IsRewritten) is a change too, unless the entry renames it (a
  // rename moves the change time as well).
  bool UpdateFromEntry(const SFileEntry& entry);
  // Re-reads times, size and folder id from the disk; false (nothing changed) when the path cannot be read.
  bool RefreshFromDisk(const std::string& path);
  // Whether a file's times or size differ from the entry's; false for a folder.
  bool IsFileChanged(const SFileEntry& entry) const;
  // Whether the entry of a file shows another change time than the one recorded, both known: the file
  // was written (or its times, attributes or name were set) since, whatever its modification time says.
  bool IsRewritten(const SFileEntry& entry) const;
  // Whether new server requests may name the item as their parent; logs "Sync parent not valid: " when not.
  bool IsValidParent() const;
  // Merges a local folder into a folder item without req-rename; true when the server's name still has
  // to be applied locally. False, nothing changed, for a file or a folder with req-rename.
  bool MergeFolder(const SFileEntry& entry);
  // Records a server name that differs from the local name (ServerDirty, req-rename); false when equal.
  bool SetServerRename(const std::string& serverName);
  // Takes over the server side of an item announced anew by the server.
  void TakeServerState(const CSyncItem& other);
  // Copies every column but id that is valid in the other item.
  void CopyValidColumns(const CSyncItem& other);
  // A new item of the same row: the same values and NULLs, nothing modified, in no list.
  CSmartPtr<CSyncItem> CopyRow() const;
  // Gives the item a new local name (a rename to report, or back to the server's name).
  void SetLocalName(const std::string& newName, bool conflict);
  // Applies the name with which the server confirmed a create or a rename.
  void CommitServerName(const std::string& serverName);
  // InSync, unless a rename is still pending.
  void SetInSync();
  // The local content is to be sent.
  void MarkContentDirty();
  // Sets a new status keeping local changes (an AgentDirty item stays dirty); returns the status held.
  int32_t RequestStatus(int32_t status);
  // Drops the local side: the item keeps only its server side.
  void DetachLocal();
  // The server's name becomes the local name.
  void AcceptServerName();
  // Drops all the item knows of its server copy.
  void ResetServerIdentity();
  // The server has a name of its own for the item, other than its server-side name (the local form of it
  // the agent made: a character or name the system refuses, a case clash), or none (null). Only what is
  // sent to the server carries it; a rename by this user, or by the server, ends it.
  void SetSrvName(const std::string& value) { SetColumn(COL_SRV_NAME, m_SrvName, value); }
  void ClearSrvName() { ClearColumn(COL_SRV_NAME, m_SrvName); }
  bool HasSrvName() const { return IsColumnValid(COL_SRV_NAME); }
  const std::string& GetSrvName() const { return m_SrvName; }
  // The name the server knows the item by: its own name when it has one, else the server-side name.
  const std::string& GetNameOnServer() const { return HasSrvName() ? m_SrvName : GetServerSideName(); }
  // The file's change time as last read (100 ns units since 1601), or none (null): not known yet, or
  // dropped where the agent itself changed the file's name or attributes, to be learnt from the next read.
  void SetChangeTime(int64_t value) { SetColumn(COL_CHANGE_TIME, m_ChangeTime, value); }
  void ClearChangeTime() { ClearColumn(COL_CHANGE_TIME, m_ChangeTime); }
  bool HasChangeTime() const { return IsColumnValid(COL_CHANGE_TIME); }
  int64_t GetChangeTime() const { return m_ChangeTime; }
  // The change time just read from the file (0: it could not be read, none is kept); marked only when
  // it differs. For the agent's own changes of a file, so that they count as no rewrite.
  void RecordChangeTime(int64_t value);
  // Whether the given server digests (null: not given) differ from the item's.
  bool IsContentDifferent(const std::string* signature, const std::string* md5) const;
  // Stores the server digests (null: none); true when anything changed.
  bool SetContentHashes(const std::string* signature, const std::string* md5);
  bool IsObsoleteOrPendingDelete() const { return m_Status == AGENT_OBSOLETE || m_Status == PENDING_DELETE; }

  // ---- columns

  int64_t GetId() const { return m_Id; }
  int64_t GetParentId() const { return m_ParentId; }
  int32_t GetItemType() const { return m_ItemType; }
  const std::string& GetName() const { return m_Name; }
  const std::string& GetServerName() const { return m_ServerName; }
  int64_t GetMtime() const { return m_Mtime; }
  int64_t GetSize() const { return m_Size; }
  int32_t GetStatus() const { return m_Status; }
  uint32_t GetFlags() const { return m_Flags; }
  int64_t GetNodeId() const { return m_NodeId; }
  int64_t GetWatcherId() const { return m_WatcherId; }
  const std::string& GetSrvFileId() const { return m_SrvFileId; }
  const std::string& GetSrvLut() const { return m_SrvLut; }
  const std::string& GetSrvLastModUser() const { return m_SrvLastModUser; }
  int64_t GetLockId() const { return m_LockId; }
  const std::string& GetMd5() const { return m_Md5; }
  const std::string& GetSignature() const { return m_Signature; }
  int32_t GetPermissions() const { return m_Permissions; }
  // The name the local path is built of: name, or server_name while name is NULL.
  const std::string& GetEffectiveName() const { return HasName() ? m_Name : m_ServerName; }
  // The name on the server: server_name, or name while server_name is NULL.
  const std::string& GetServerSideName() const { return HasServerName() ? m_ServerName : m_Name; }
  bool IsFolder() const { return m_ItemType == ITEM_FOLDER; }
  // A project's root folder: a folder without parent.
  bool IsProjectRoot() const { return IsFolder() && m_ParentId == 0; }
  bool HasFlag(uint32_t bits) const { return (m_Flags & bits) != 0; }

  void SetId(int64_t value) { SetColumn(COL_ID, m_Id, value); }
  void SetParentId(int64_t value) { SetColumn(COL_PARENT_ID, m_ParentId, value); }
  void SetItemType(int32_t value) { SetColumn(COL_ITEM_TYPE, m_ItemType, value); }
  void SetName(const std::string& value) { SetColumn(COL_NAME, m_Name, value); }
  void SetServerName(const std::string& value) { SetColumn(COL_SERVER_NAME, m_ServerName, value); }
  void SetMtime(int64_t value) { SetColumn(COL_MTIME, m_Mtime, value); }
  void SetSize(int64_t value) { SetColumn(COL_SIZE, m_Size, value); }
  void SetStatus(int32_t value) { SetColumn(COL_STATUS, m_Status, value); }
  void SetFlags(uint32_t value) { SetColumn(COL_FLAGS, m_Flags, value); }
  void SetNodeId(int64_t value) { SetColumn(COL_NODE_ID, m_NodeId, value); }
  void SetWatcherId(int64_t value) { SetColumn(COL_WATCHER_ID, m_WatcherId, value); }
  void SetSrvFileId(const std::string& value) { SetColumn(COL_SRV_FILE_ID, m_SrvFileId, value); }
  void SetSrvLut(const std::string& value) { SetColumn(COL_SRV_LUT, m_SrvLut, value); }
  void SetSrvLastModUser(const std::string& value) { SetColumn(COL_SRV_LAST_MOD_USER, m_SrvLastModUser, value); }
  void SetLockId(int64_t value) { SetColumn(COL_LOCK_ID, m_LockId, value); }
  void SetMd5(const std::string& value) { SetColumn(COL_MD5, m_Md5, value); }
  void SetSignature(const std::string& value) { SetColumn(COL_SIGNATURE, m_Signature, value); }
  void SetPermissions(int32_t value) { SetColumn(COL_PERMISSIONS, m_Permissions, value); }
  void SetStatusAndFlags(int32_t status, uint32_t flags) {
    SetStatus(status);
    SetFlags(flags);
  }
  // Flag bits added or removed; flags is marked only when it changes.
  void AddFlags(uint32_t bits);
  void RemoveFlags(uint32_t bits);

  void ClearName() { ClearColumn(COL_NAME, m_Name); }
  void ClearServerName() { ClearColumn(COL_SERVER_NAME, m_ServerName); }
  void ClearNodeId() { ClearColumn(COL_NODE_ID, m_NodeId); }
  void ClearWatcherId() { ClearColumn(COL_WATCHER_ID, m_WatcherId); }
  void ClearSrvFileId() { ClearColumn(COL_SRV_FILE_ID, m_SrvFileId); }
  void ClearSrvLut() { ClearColumn(COL_SRV_LUT, m_SrvLut); }
  void ClearSrvLastModUser() { ClearColumn(COL_SRV_LAST_MOD_USER, m_SrvLastModUser); }
  void ClearLockId() { ClearColumn(COL_LOCK_ID, m_LockId); }
  void ClearMd5() { ClearColumn(COL_MD5, m_Md5); }
  void ClearSignature() { ClearColumn(COL_SIGNATURE, m_Signature); }

  bool HasId() const { return IsColumnValid(COL_ID); }
  bool HasName() const { return IsColumnValid(COL_NAME); }
  bool HasServerName() const { return IsColumnValid(COL_SERVER_NAME); }
  bool HasNodeId() const { return IsColumnValid(COL_NODE_ID); }
  bool HasWatcherId() const { return IsColumnValid(COL_WATCHER_ID); }
  bool HasSrvFileId() const { return IsColumnValid(COL_SRV_FILE_ID); }
  bool HasSrvLut() const { return IsColumnValid(COL_SRV_LUT); }
  bool HasSrvLastModUser() const { return IsColumnValid(COL_SRV_LAST_MOD_USER); }
  bool HasLockId() const { return IsColumnValid(COL_LOCK_ID); }
  bool HasMd5() const { return IsColumnValid(COL_MD5); }
  bool HasSignature() const { return IsColumnValid(COL_SIGNATURE); }

  // The item after this one in its list (null at the end).
  const CSmartPtr<CSyncItem>& Next() const { return m_Next; }

 private:
  friend class CSyncItemList;
  static constexpr int kColumnCount = 20;
  using SColumnTable = SRecordColumnTable<kColumnCount>;
  SColumnTable Columns() const;

  int64_t m_Id = 0;
  int64_t m_ParentId = 0;
  int32_t m_ItemType = 0;
  std::string m_Name;
  std::string m_ServerName;
  int64_t m_Mtime = 0;
  int64_t m_Size = 0;
  int32_t m_Status = 0;
  uint32_t m_Flags = 0;
  int64_t m_NodeId = 0;
  int64_t m_WatcherId = 0;
  std::string m_SrvFileId;
  std::string m_SrvLut;
  std::string m_SrvLastModUser;
  int64_t m_LockId = 0;
  std::string m_Md5;
  std::string m_Signature;
  int32_t m_Permissions = 0;
  int64_t m_ChangeTime = 0;
  std::string m_SrvName;
  CSmartPtr<CSyncItem> m_Next;
};

// The item of the first row of a select by name, unless that row has no local name (it matched by its
// server name) and a further row matches: then the further row's. Null when the select has no row.
CSmartPtr<CSyncItem> ReadItemPreferringLocalName(sqlite3x::sqlite3_command& select);

// A list of items chained through the items' own next pointers: the list holds the first and the last
// item only, so an item is in one list at a time, and appending it to a list cuts whatever chain it was
// part of. Copies share the chain. Walk it from Head() through each item's Next() until null.
class CSyncItemList {
 public:
  CSyncItemList() = default;
  CSyncItemList(const CSyncItemList&) = default;
  CSyncItemList& operator=(const CSyncItemList&) = default;
  // Releases the tail, then the head (and with it the chain, without deep nesting).
  ~CSyncItemList();

  // Adds the item at the tail (its own next cleared) and returns it; a null item changes nothing. The
  // item must not be in this list already (the append would cut the chain behind it).
  CSyncItem* Append(const CSmartPtr<CSyncItem>& item);
  // Append, unless the item is in the list already.
  void AppendOnce(const CSmartPtr<CSyncItem>& item) {
    if (!Contains(item.Get())) Append(item);
  }
  // Puts the item before the head and returns it.
  CSyncItem* PushFront(const CSmartPtr<CSyncItem>& item);
  // Moves the other list's items here in order, skipping those already in this list; the other list is
  // empty afterwards. Returns the first item appended, or null.
  CSyncItem* AppendList(CSyncItemList& other);
  // The same two appends, returning the list for chained calls.
  CSyncItemList& operator+=(const CSmartPtr<CSyncItem>& item) {
    Append(item);
    return *this;
  }
  CSyncItemList& operator+=(CSyncItemList& other) {
    AppendList(other);
    return *this;
  }
  CSyncItemList& operator+=(CSyncItemList&& other) {
    AppendList(other);
    return *this;
  }

  // Whether the item is reached walking from the head.
  bool Contains(const CSyncItem* item) const;
  void Clear();
  bool IsEmpty() const { return !m_Head; }

  const CSmartPtr<CSyncItem>& Head() const { return m_Head; }
  const CSmartPtr<CSyncItem>& Tail() const { return m_Tail; }

 private:
  CSmartPtr<CSyncItem> m_Head;
  CSmartPtr<CSyncItem> m_Tail;
};

}  // namespace tarvo::sync
