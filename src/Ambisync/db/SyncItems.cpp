/*
 * Moves sync_items rows between SQLite and memory and chains the items into lists. Loading,
 * inserting, updating, deleting and logging all go through the one table that Columns builds, so
 * its order is the contract between the members, EColumn and the database. After a write, the key
 * and the modified mask are brought in line with the row, and the item is logged. The list
 * functions rewire the next pointers held in the items themselves, so they take their own hold on
 * an item before they cut or replace a link.
 */
#include "db/SyncItems.h"

#include <unordered_set>
#include <utility>

#include "base/SyncLog.h"
#include "db/ConsistencyError.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

CSyncItem::CSyncItem() { SetFlags(0); }

// Flags is not set here and stays NULL, unlike after the default constructor; the first SetFlags
// or AddFlags makes the column valid.
CSyncItem::CSyncItem(int32_t itemType, const std::string& name) {
  SetItemType(itemType);
  SetName(name);
}

CSyncItem::CSyncItem(int64_t parentId, const SFileEntry& entry) {
  SetParentId(parentId);
  SetFromEntry(entry);
}

CSyncItem::CSyncItem(int64_t parentId, int32_t itemType, const std::string& serverName, const std::string& srvFileId,
                     const std::string& srvLut, int32_t permissions, uint32_t flags) {
  SetParentId(parentId);
  SetItemType(itemType);
  SetStatus(SERVER_DIRTY);
  SetServerName(serverName);
  SetSrvFileId(srvFileId);
  SetSrvLut(srvLut);
  SetPermissions(permissions);
  SetFlags(flags);
  SetMtime(0);
  SetSize(0);
}

CSyncItem::CSyncItem(const sqlite3x::sqlite3_reader& row) { Load(row); }

CSyncItem::CSyncItem(sqlite3x::sqlite3_connection& db, int64_t id) { Load(db, id); }

CSyncItem::~CSyncItem() {
  // Releasing the next item would release its next from inside its destructor, and so on down the
  // chain: a long list would nest one destructor per item. Instead each successor that this item alone
  // holds is taken apart here, in a loop, before it goes.
  CSmartPtr<CSyncItem> next = std::move(m_Next);
  while (next && next->References() == 1) {
    // The successor is detached from its own next first, so when the following line drops it, its
    // destructor finds no chain. An item with another holder ends the loop, as it lives on and
    // keeps its rest.
    CSmartPtr<CSyncItem> after = std::move(next->m_Next);
    next = std::move(after);
  }
}

// The position in this table is the column index: ToString picks entries by EColumn and the insert
// binds one placeholder per entry. A new column must therefore be added at the same place here, in
// EColumn and in the database table, with kColumnCount and the insert's placeholders raised. The
// const_cast lets one table serve both loading, which writes the members, and const callers such
// as ToString, which only read them.
CSyncItem::SColumnTable CSyncItem::Columns() const {
  auto& self = const_cast<CSyncItem&>(*this);
  return {{RecordColumn("id", self.m_Id), RecordColumn("parent_id", self.m_ParentId),
           RecordColumn("item_type", self.m_ItemType), RecordColumn("name", self.m_Name),
           RecordColumn("server_name", self.m_ServerName), RecordColumn("mtime", self.m_Mtime),
           RecordColumn("size", self.m_Size), RecordColumn("status", self.m_Status),
           RecordColumn("flags", self.m_Flags), RecordColumn("node_id", self.m_NodeId),
           RecordColumn("watcher_id", self.m_WatcherId), RecordColumn("srv_file_id", self.m_SrvFileId),
           RecordColumn("srv_lut", self.m_SrvLut), RecordColumn("srv_last_mod_user", self.m_SrvLastModUser),
           RecordColumn("lock_id", self.m_LockId), RecordColumn("md5", self.m_Md5),
           RecordColumn("signature", self.m_Signature), RecordColumn("permissions", self.m_Permissions),
           RecordColumn("change_time", self.m_ChangeTime), RecordColumn("srv_name", self.m_SrvName)}};
}

void CSyncItem::Load(const sqlite3x::sqlite3_reader& row) { LoadRow(row, Columns()); }

void CSyncItem::Load(sqlite3x::sqlite3_connection& db, int64_t id) {
  sqlite3x::sqlite3_command select(db, "select * from sync_items where id=?");
  select.bind(1, id);
  if (!LoadFirstRow(select, Columns())) throw CConsistencyError("Sync Item not found", id);
}

void CSyncItem::Insert(sqlite3x::sqlite3_connection& db) {
  InsertRow(db, "insert into sync_items values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", Columns());
  // SetColumn marks the id modified, so the mask is cleared after it; the other way round, the
  // next Update would write the id too.
  SetColumn(COL_ID, m_Id, db.insertid());
  ClearModified();
  LogCritical("Create sync item: " + ToString());
}

void CSyncItem::Update(sqlite3x::sqlite3_connection& db) {
  if (!UpdateRow(db, "update sync_items set ", " where id=?", Columns(), "update of non-existent sync_item")) return;
  LogCritical("Update sync item: " + ToString());
}

void CSyncItem::Delete(sqlite3x::sqlite3_connection& db) {
  DeleteRow(db, "delete from sync_items where id=?", Columns());
  // Logged before the key is forgotten, so that the text still shows the id of the deleted row.
  LogCritical("Delete sync item: " + ToString());
  ForgetKey(Columns());
}

std::string CSyncItem::ToString() const {
  const SColumnTable table = Columns();
  std::string text = m_ItemType == ITEM_FILE ? "file" : m_ItemType == ITEM_FOLDER ? "folder" : "<UNKNOWN>";
  auto plain = [&](EColumn column) {
    text += ' ';
    text += table.columns[column].name;
    text += '=';
    AppendColumnValue(text, column, table.columns[column]);
  };
  // The caller works out the text even for a NULL column, where a status member of 0 would read
  // "InSync"; the validity check replaces it by "<n/a>".
  auto named = [&](const char* label, EColumn column, const std::string& value) {
    text += label;
    text += IsColumnValid(column) ? value : std::string("<n/a>");
  };
  for (EColumn column : {COL_ID, COL_PARENT_ID, COL_NAME, COL_SERVER_NAME, COL_SIZE, COL_MTIME, COL_NODE_ID,
                         COL_WATCHER_ID}) {
    plain(column);
  }
  named(" status=", COL_STATUS, SyncItemStatusText(m_Status));
  named(" flags=", COL_FLAGS, SyncItemFlagsText(m_Flags));
  for (EColumn column : {COL_SRV_FILE_ID, COL_SRV_LUT, COL_SRV_LAST_MOD_USER, COL_LOCK_ID, COL_MD5, COL_SIGNATURE}) {
    plain(column);
  }
  named(" permissions=", COL_PERMISSIONS, PermissionLevelText(m_Permissions));
  if (HasSrvName()) plain(COL_SRV_NAME);
  return text;
}

void CSyncItem::AddFlags(uint32_t bits) {
  // With flags 0x0001, adding 0x0008 stores 0x0009, while adding 0x0001 again marks nothing. NULL
  // flags are stored in any case, even when bits is 0, so the column is valid afterwards.
  if ((m_Flags | bits) != m_Flags || !IsColumnValid(COL_FLAGS)) SetFlags(m_Flags | bits);
}

void CSyncItem::RemoveFlags(uint32_t bits) {
  // Removing 0x0008 from 0x0009 stores 0x0001. Bits that are not set change nothing, so NULL flags
  // with a member of 0 stay NULL.
  if ((m_Flags & ~bits) != m_Flags) SetFlags(m_Flags & ~bits);
}

// ---- CSyncItemList

CSyncItemList::~CSyncItemList() { Clear(); }

CSyncItem* CSyncItemList::Append(const CSmartPtr<CSyncItem>& item) {
  if (!item) return nullptr;
  // The item is held before its next is cleared: the chain behind it may hold it alone.
  CSmartPtr<CSyncItem> held = item;
  if (m_Tail) {
    m_Tail->m_Next = held;
    m_Tail = held;
  } else {
    m_Head = held;
    m_Tail = held;
  }
  // Cleared after linking, which also covers appending the present tail again: the link above then
  // makes it point to itself, and this undoes it.
  held->m_Next.Release();
  return held.Get();
}

CSyncItem* CSyncItemList::PushFront(const CSmartPtr<CSyncItem>& item) {
  if (!item) return nullptr;
  // An empty list has no tail either, and Append sets both ends.
  if (!m_Head) return Append(item);
  CSmartPtr<CSyncItem> held = item;
  // The item must not be in this list already: pushing B onto A, B would give B, A, B and a walk
  // without end.
  held->m_Next = m_Head;
  m_Head = held;
  return held.Get();
}

CSyncItem* CSyncItemList::AppendList(CSyncItemList& other) {
  CSmartPtr<CSyncItem> walk = std::move(other.m_Head);
  // The tail is let go as well, or the other list would still hold its last item. Passing the list
  // itself works too: it is emptied here and then rebuilt in the same order.
  other.m_Tail.Release();
  if (!walk) return nullptr;
  // One walk of this list up front, so the check of each moved item costs no walk of its own.
  std::unordered_set<const CSyncItem*> present;
  for (const CSyncItem* item = m_Head.Get(); item; item = item->m_Next.Get()) present.insert(item);
  CSyncItem* first = nullptr;
  while (walk) {
    CSmartPtr<CSyncItem> next = walk->m_Next;  // read before the append cuts it
    if (present.insert(walk.Get()).second) {
      Append(walk);
      if (!first) first = walk.Get();
    }
    walk = std::move(next);
  }
  return first;
}

// Compares addresses, not ids, so two objects of the same row count as different items. Null is
// never found.
bool CSyncItemList::Contains(const CSyncItem* item) const {
  for (const CSyncItem* walk = m_Head.Get(); walk; walk = walk->m_Next.Get()) {
    if (walk == item) return true;
  }
  return false;
}

void CSyncItemList::Clear() {
  // With the tail gone first, the last item is held by its predecessor alone, unless someone
  // outside holds it, and the release of the head can take the chain apart to its end.
  m_Tail.Release();
  m_Head.Release();
}

CSmartPtr<CSyncItem> ReadItemPreferringLocalName(sqlite3x::sqlite3_command& select) {
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) return nullptr;
  CSmartPtr<CSyncItem> item = new CSyncItem(row);
  // At most two rows are read, so the order of the select matters. If the first row has only a
  // server name, the second wins even when it lacks a local name too; without a second row the
  // first stays.
  if (!item->HasName() && row.read()) item = new CSyncItem(row);
  return item;
}

}  // namespace tarvo::sync
