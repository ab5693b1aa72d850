#include "db/SyncDatabase.h"

#include <ctime>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "db/SyncProjects.h"

namespace tarvo::sync {

namespace {

// The statements that make each table, in the order they run. The blanks inside the column lists are
// part of the stored schema text.
const char* const kSyncProperties[] = {
    "create table sync_properties (name      text not null primary key,value     text not null)",
    "insert into sync_properties values('version', '11')",
    "insert into sync_properties values('reset',   '0')",
};

const char* const kCreateSyncProjects =
    "create table sync_projects (id             integer primary key,folder_id      integer not null,name           "
    "text not null collate utf8ci,path           text not null,owner          text,quota_status   text,permissions  "
    "  integer)";

// The columns of sync_items up to srv_last_mod_user: the table as it stood at schema version 4, to which
// the later upgrade steps add lock_id, md5, signature, permissions, change_time and srv_name.
#define SYNC_ITEMS_UP_TO_VERSION_4                                                                             \
  "create table sync_items (id             integer primary key,parent_id      integer not null,item_type      " \
  "integer not null,name           text default null collate utf8ci,server_name    text default null collate "  \
  "utf8ci,mtime          integer not null,size           integer not null,status         integer not "          \
  "null,flags          integer not null default 0,node_id        integer,watcher_id     integer,srv_file_id   " \
  "    text,srv_lut           text,srv_last_mod_user text"

const char* const kCreateSyncItemsVersion4 = SYNC_ITEMS_UP_TO_VERSION_4 ")";

const char* const kSyncItemIndexes[] = {
    "create index sync_items_parent_id_index on sync_items (parent_id)",
    "create index sync_items_parent_name_index on sync_items (parent_id, name collate utf8ci)",
    "create index sync_items_parent_server_name_index on sync_items (parent_id, server_name collate utf8ci)",
    "create index sync_items_node_index on sync_items (node_id)",
    "create index sync_items_watcher_index on sync_items (watcher_id)",
    "create unique index sync_items_file_id_uindex on sync_items (srv_file_id)",
};

const char* const kSyncItems[] = {
    SYNC_ITEMS_UP_TO_VERSION_4
    ",lock_id\t\tinteger default null,md5\t\t\ttext default null,signature\t\ttext default null,permissions\tinteger "
    "not null,change_time\tinteger default null,srv_name\ttext default null)",
    kSyncItemIndexes[0],
    kSyncItemIndexes[1],
    kSyncItemIndexes[2],
    kSyncItemIndexes[3],
    kSyncItemIndexes[4],
    kSyncItemIndexes[5],
};

#undef SYNC_ITEMS_UP_TO_VERSION_4

const char* const kCreateProjectInfo =
    "create table project_info (fileid        text primary key,name          text not null collate utf8ci,owner    "
    "     text not null,total_size    integer not null default 0,total_files   integer not null default "
    "0,total_folders integer not null default 0,readonly      integer not null,subscribed    integer not "
    "null,known         integer not null default 0,out_of_quota  integer not null default 0)";

const char* const kDeletedFiles[] = {
    "create table deleted_files (id             integer primary key,original_path  text not null,name           "
    "text not null,watcher_id     integer,mtime          integer not null,size           integer not "
    "null,last_update    integer not null)",
    "create unique index deleted_files_name_index on deleted_files (name)",
    "create index deleted_files_watcher_id_index on deleted_files (watcher_id)",
};

const char* const kFileLocks[] = {
    "create table file_locks (item_id   integer primary key,lock_id   integer not null,holder    text not "
    "null,expires   integer not null,status    integer not null,lock_time integer not null)",
    "create unique index if not exists file_locks_lock_id_index on file_locks (lock_id)",
    "create index if not exists file_locks_expires_index on file_locks (expires)",
    "create trigger if not exists file_lock_delete_trigger after delete on sync_items when OLD.lock_id is not null "
    "begin delete from file_locks where item_id=OLD.id;end",
    "create trigger if not exists file_lock_update_trigger after update of lock_id on sync_items when OLD.lock_id is "
    "not null and NEW.lock_id is null begin delete from file_locks where item_id=OLD.id;end",
};

const char* const kConflictRecords[] = {
    "create table conflict_records (sync_item_id integer primary key,file_id      text not null,created      "
    "integer not null)",
    "create trigger delete_conflict_record update of status on sync_items when new.status=0 begin delete from "
    "conflict_records where sync_item_id=old.id; end",
    "create trigger delete_conflict_record2 delete on sync_items begin delete from conflict_records where "
    "sync_item_id=old.id; end",
};

struct STable {
  const char* name;
  const char* creationLine;
  void (*log)(const std::string& text);
  const char* const* statements;
  size_t count;
};

template <size_t N>
constexpr STable Table(const char* name, const char* line, void (*log)(const std::string&),
                       const char* const (&statements)[N]) {
  return {name, line, log, statements, N};
}

const STable kTables[] = {
    Table("sync_properties", "Creating sync_properties...", LogCritical, kSyncProperties),
    {"sync_projects", "Creating sync_projects...", LogCritical, &kCreateSyncProjects, 1},
    Table("sync_items", "Creating sync_items...", LogCritical, kSyncItems),
    {"project_info", "Creating project_info...", LogCritical, &kCreateProjectInfo, 1},
    Table("deleted_files", "Creating deleted_files...", LogCritical, kDeletedFiles),
    Table("file_locks", "Createing file_locks...", LogInfo, kFileLocks),
    Table("conflict_records", "Creating conflict_records...", LogInfo, kConflictRecords),
};

constexpr int32_t kPermAccess = 30;
constexpr int32_t kPermDelete = 60;
constexpr int32_t kProjectReadWrite = 1;
constexpr int32_t kItemFolder = 2;

// A name read from the file, quoted for use as an identifier in a statement.
std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

void CSyncDatabase::Open(const std::string& path, bool resetRequest, bool recoveryRequest) {
  this->open(path);
  setbusytimeout(5000);
  // A write-ahead log, so that a process killed in the middle of a commit leaves the file whole (the
  // commit is in the log completely or not at all); NORMAL syncs only at checkpoints, which is safe
  // against a killed process. The lock is exclusive before the log is first used: the log's index then
  // lives in the process's memory and no "-shm" file is made.
  executenonquery("pragma locking_mode=EXCLUSIVE");
  executenonquery("pragma journal_mode=WAL");
  executenonquery("pragma synchronous=NORMAL");
  createcollation("utf8ci", Utf8NoCaseCollation);
  enableextendedresultcodes(true);

  // One transaction: the file is created or upgraded completely or not at all.
  sqlite3x::sqlite3_transaction transaction(*this);
  CheckTables();
  Upgrade();
  if (resetRequest) {
    executenonquery("insert or replace into sync_properties values ('reset', '1')");
  } else if (recoveryRequest) {
    executenonquery("insert or replace into sync_properties values ('recovery', '1')");
  }
  transaction.commit();
}

bool CSyncDatabase::TableExists(const std::string& name) {
  return executeint("select count(*) from sqlite_master where name='" + name + "'") != 0;
}

void CSyncDatabase::CheckTables() {
  for (const STable& table : kTables) {
    if (TableExists(table.name)) continue;
    table.log(table.creationLine);
    for (size_t i = 0; i < table.count; ++i) executenonquery(table.statements[i]);
  }
}

std::string CSyncDatabase::GetVersion() {
  sqlite3x::sqlite3_command select(*this, "select value from sync_properties where name=?");
  select.bind(1, std::string("version"));
  return select.executestring();
}

void CSyncDatabase::SetVersion(const std::string& version) {
  sqlite3x::sqlite3_command write(*this, "insert or replace into sync_properties (name,value) values (?, ?)");
  write.bind(1, std::string("version"));
  write.bind(2, version);
  write.executenonquery();
}

void CSyncDatabase::Upgrade() {
  for (int from = 1; from <= 10; ++from) {
    if (GetVersion() != std::to_string(from)) continue;
    const std::string to = std::to_string(from + 1);
    LogCritical("Sync upgrade db version " + std::to_string(from) + " -> " + to);
    RunUpgradeStep(from);
    SetVersion(to);
  }
}

void CSyncDatabase::RunUpgradeStep(int from) {
  switch (from) {
    case 1:
      if (TableExists("sync_items_file_id_index")) executenonquery("drop index sync_items_file_id_index");
      // A sync_items table made by CheckTables in this open has the unique index already.
      if (!TableExists("sync_items_file_id_uindex")) executenonquery(kSyncItemIndexes[5]);
      break;
    case 2:
      AddColumn("project_info", "out_of_quota", "alter table project_info add column out_of_quota integer not null default 0");
      break;
    case 3:
      RebuildForVersion4();
      break;
    case 4: {
      // Items waiting for a server change (ServerDirty, PendingUpdate) without req-rename gain req-update.
      sqlite3x::sqlite3_command update(*this, "update sync_items set flags=(flags | ?) where status in (?, ?) and (flags & ?) == 0");
      update.bind(1, int32_t{8});
      update.bind(2, int32_t{2});
      update.bind(3, int32_t{7});
      update.bind(4, int32_t{2});
      update.executenonquery();
      break;
    }
    case 5:
      AddColumn("sync_items", "lock_id", "alter table sync_items add column lock_id integer default null");
      break;
    case 6:
      AddColumn("sync_items", "md5", "alter table sync_items add column md5 text default null");
      AddColumn("sync_items", "signature", "alter table sync_items add column signature text default null");
      break;
    case 7:
      if (!HasFileLocksColumn("status")) {
        executenonquery("alter table file_locks add column status integer not null default 0");
        executenonquery("update file_locks set status=0");
      }
      break;
    case 8:
      if (!HasFileLocksColumn("lock_time")) {
        executenonquery("alter table file_locks add column lock_time integer not null default 0");
        sqlite3x::sqlite3_command stamp(*this, "update file_locks set lock_time=? where lock_time=0");
        stamp.bind(1, static_cast<int64_t>(std::time(nullptr)));
        stamp.executenonquery();
      }
      break;
    case 9:
      AddColumn("sync_items", "permissions", "alter table sync_items add column permissions\tinteger not null default 0");
      FillProjectPermissions();
      break;
    case 10:
      // Unknown change times are learnt from the next read of each file; no item has a server name of
      // its own until the server announces one.
      AddColumn("sync_items", "change_time", "alter table sync_items add column change_time\tinteger default null");
      AddColumn("sync_items", "srv_name", "alter table sync_items add column srv_name\ttext default null");
      break;
  }
}

void CSyncDatabase::AddColumn(const std::string& table, const std::string& column, const std::string& sql) {
  if (!HasColumn(table, column)) executenonquery(sql);
}

bool CSyncDatabase::HasFileLocksColumn(const std::string& name) { return HasColumn("file_locks", name); }

bool CSyncDatabase::HasColumn(const std::string& table, const std::string& name) {
  sqlite3x::sqlite3_command info(*this, "pragma table_info(" + QuoteIdentifier(table) + ")");
  sqlite3x::sqlite3_reader row = info.executereader();
  std::string column;
  while (row.read()) {
    row.getstring(1, column);
    if (column == name) return true;
  }
  return false;
}

void CSyncDatabase::RebuildForVersion4() {
  for (const char* index : {"sync_items_parent_id_index", "sync_items_parent_name_index",
                            "sync_items_parent_server_name_index", "sync_items_node_index", "sync_items_watcher_index",
                            "sync_items_file_id_uindex"}) {
    executenonquery(std::string("drop index if exists ") + index);
  }
  // A renamed table takes its triggers along and a dropped one loses them, so the old table's drop would
  // take the lock and conflict triggers with it. And a rename checks every trigger of the schema: one
  // that names a column the old layout lacks (the lock triggers that CheckTables made in this open,
  // before lock_id exists) fails it. So the triggers of the three tables are taken out first and made
  // again, from their own text, once the tables are rebuilt.
  std::vector<std::pair<std::string, std::string>> triggers;
  {
    sqlite3x::sqlite3_command select(*this,
                                     "select name, sql from sqlite_master where type='trigger' and tbl_name in "
                                     "('sync_items','sync_projects','project_info')");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) triggers.emplace_back(row.getstring(0), row.getstring(1));
  }
  for (const auto& trigger : triggers) executenonquery("drop trigger " + QuoteIdentifier(trigger.first));

  RebuildTable("sync_items", kCreateSyncItemsVersion4, true);
  RebuildTable("sync_projects", kCreateSyncProjects, false);
  RebuildTable("project_info", kCreateProjectInfo, false);

  for (const auto& trigger : triggers) executenonquery(trigger.second);
}

void CSyncDatabase::RebuildTable(const std::string& table, const char* createStatement, bool withItemIndexes) {
  const std::string old = "old_" + table;
  // An old table left by an earlier attempt is the one that holds the rows; the table of the own name
  // is then the new one, made by that attempt.
  if (!TableExists(old)) executenonquery("alter table " + table + " rename to " + old);
  if (!TableExists(table)) executenonquery(createStatement);
  executenonquery("delete from " + table);

  // The rows are copied by column name, the columns both layouts have: the new layout may lack columns
  // of a table that CheckTables made in its newest layout, and the later steps add them again.
  std::unordered_set<std::string> oldColumns;
  {
    sqlite3x::sqlite3_command info(*this, "pragma table_info(" + old + ")");
    sqlite3x::sqlite3_reader row = info.executereader();
    while (row.read()) oldColumns.insert(row.getstring(1));
  }
  std::string columns;
  {
    sqlite3x::sqlite3_command info(*this, "pragma table_info(" + table + ")");
    sqlite3x::sqlite3_reader row = info.executereader();
    while (row.read()) {
      std::string name = row.getstring(1);
      if (oldColumns.count(name) == 0) continue;
      if (!columns.empty()) columns += ',';
      columns += QuoteIdentifier(name);
    }
  }
  executenonquery("insert into " + table + " (" + columns + ") select " + columns + " from " + old);
  executenonquery("drop table " + old);
  // Every index of sync_items was dropped at the start of the step; they are made over the copied rows.
  if (withItemIndexes) {
    for (const char* index : kSyncItemIndexes) executenonquery(index);
  }
}

void CSyncDatabase::FillProjectPermissions() {
  // The projects are read first: the fill writes while no reader of this connection is open.
  std::vector<std::pair<int64_t, int32_t>> roots;
  {
    sqlite3x::sqlite3_command select(*this, "select * from sync_projects");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      CSyncProject project(row);
      roots.emplace_back(project.GetFolderId(),
                         project.GetPermissions() == kProjectReadWrite ? kPermDelete : kPermAccess);
    }
  }
  for (const auto& [folderId, permissions] : roots) FillFolderPermissions(folderId, permissions);
}

void CSyncDatabase::FillFolderPermissions(int64_t folderId, int32_t permissions) {
  sqlite3x::sqlite3_command update(*this, "update sync_items set permissions=?1 where id=?2 or parent_id=?2");
  sqlite3x::sqlite3_command children(*this, "select id from sync_items where parent_id=? and item_type=?");
  // Depth first in the order the rows come, with a stack of its own rather than the call stack: a deep
  // tree needs no deep recursion, and a folder chain that loops in a damaged file ends.
  std::vector<int64_t> pending{folderId};
  std::unordered_set<int64_t> seen{folderId};
  std::vector<int64_t> found;
  while (!pending.empty()) {
    const int64_t folder = pending.back();
    pending.pop_back();
    update.bind(1, permissions);
    update.bind(2, folder);
    update.executenonquery();

    found.clear();
    children.bind(1, folder);
    children.bind(2, kItemFolder);
    sqlite3x::sqlite3_reader row = children.executereader();
    while (row.read()) {
      const int64_t child = row.getint64(0);
      if (seen.insert(child).second) found.push_back(child);
    }
    row.close();
    pending.insert(pending.end(), found.rbegin(), found.rend());
  }
}

}  // namespace tarvo::sync
