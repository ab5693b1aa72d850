// Local renames, free names and the repairs of two rows that clash on a name or a server file id.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "db/ConsistencyError.h"
#include "windows/FileEntry.h"

namespace tarvo::sync::test {
namespace {

// Sets up sibling rows in Docs (folder 10), lets the store rename an item or repair a clash, and
// compares the rows as text. A local rename keeps the old name as the server name until the server
// has been told, so many cases turn on which of the two names clashes. The repairs come in two
// kinds: making up a free name, and settling two rows that claim the same server file id or the
// same name in different encodings.
class RenamesTest : public StoreTest {
 protected:
  // Rows in Docs named by the SQL expression over i, for i from 0 to 32767 (every number a pseudo-random
  // try can draw), with server file ids of the prefix and i.
  void FillEveryNumber(const std::string& nameOfI, int32_t status, const std::string& fileIdPrefix) {
    // The name is an SQL expression evaluated for each row, so a literal must bring its own
    // quotes. Server file ids are unique in the table, hence a different prefix for each fill.
    m_Db.executenonquery("with recursive n(i) as (select 0 union all select i+1 from n where i<32767) "
                         "insert into sync_items (parent_id,item_type,name,mtime,size,status,flags,permissions,"
                         "srv_file_id) select 10,1," + nameOfI + ",0,0," + std::to_string(status) + ",0,60,'" +
                         fileIdPrefix + "'||i from n");
  }
};

TEST_F(RenamesTest, UniqueServerNamesAreNumberedBeforeTheExtension) {
  struct Case {
    int32_t type;
    const char* name;
    const char* unique;
  };
  const Case cases[] = {
      {ITEM_FILE, "report.doc", "report 1.doc"},
      {ITEM_FOLDER, "Plans", "Plans 1"},
      {ITEM_FILE, "notes", "notes 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 20 is inserted anew for each case, so the one before has to go first.
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(20, 10, ITEM_FILE, std::string("'") + c.name + "'", "null", IN_SYNC, 0, "'f-20'");
    CSmartPtr<CSyncItem> announced = Announced(10, c.type, c.name, "f-21");
    m_Store.MakeUniqueServerName(*announced);
    EXPECT_EQ(announced->GetServerName(), c.unique);
    EXPECT_TRUE(m_Log.Has("critical", std::string("Making unique name: fileid f-21: ") + c.name + " -> " + c.unique));
  }
  // Its own row, or a namesake not in sync, leaves the name as it is.
  CSmartPtr<CSyncItem> same = Announced(10, ITEM_FILE, "notes", "f-20");
  m_Store.MakeUniqueServerName(*same);
  EXPECT_EQ(same->GetServerName(), "notes");
}

TEST_F(RenamesTest, NameClashesThatOutlastEveryTryAreAnError) {
  // "z.doc", "z 1.doc" ... "z 32767.doc": every numbered and every random name is taken.
  FillEveryNumber("case i when 0 then 'z.doc' else 'z '||i||'.doc' end", IN_SYNC, "z-");
  // Z.doc clashes with z.doc, as names are compared without regard to case. The item has no row
  // yet, which is why the error names #0.
  CSmartPtr<CSyncItem> announced = Announced(10, ITEM_FILE, "Z.doc", "f-30");
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.MakeUniqueServerName(*announced); }),
            "Sync item cannot make unique name #0");

  FillEveryNumber("'q renamed '||i", AGENT_DIRTY, "q-");
  // The two fills insert 65536 rows with ids given by the database; 70000 lies above them.
  Row(70000, 10, ITEM_FILE, "'q'", "null", IN_SYNC, 0, "'f-31'");
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.MakeRenamedName(*m_Store.GetItem(70000)); }),
            "Sync item cannot make unique name #70000");
  // With names free it gives one.
  m_Db.executenonquery("delete from sync_items where name like 'q renamed %' and id % 2 = 0");
  // Every second row is gone, so about half of the numbers are free and a random try soon hits
  // one.
  const std::string name = m_Store.MakeRenamedName(*m_Store.GetItem(70000));
  EXPECT_EQ(name.rfind("q renamed ", 0), 0u);
  EXPECT_EQ(Count("select count() from sync_items where name='" + name + "'"), 0);
}

TEST_F(RenamesTest, LocalRenamesByStatus) {
  struct Case {
    const char* what;
    int32_t status;
    uint32_t flags;
    const char* name;
    const char* serverName;
    const char* fileId;
    const char* newName;
    const char* state;
  };
  // The flags add up: 1024 tells of a changed file and 2048 of a rename, so an item not yet on the
  // server ends with 3072. A return to the server name drops the 2048 and puts the item in sync,
  // unless a server update (8) is pending; then status 2 and the server name stay. An item in
  // pending delete changes its name only.
  const Case cases[] = {
      {"in sync", IN_SYNC, 0, "'a'", "null", "'f-40'", "b", "1 2048 b a f-40"},
      {"back to the server name", AGENT_DIRTY, FLAG_NOTIFY_RENAME, "'b'", "'a'", "'f-40'", "a", "0 0 a - f-40"},
      {"back to the server name, server update pending", SERVER_DIRTY, FLAG_REQ_UPDATE, "'b'", "'a'", "'f-40'", "a",
       "2 8 a a f-40"},
      {"not on the server yet", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'a'", "null", "null", "b", "1 3072 b a -"},
      {"pending delete", PENDING_DELETE, 0, "'a'", "null", "'f-40'", "b", "6 0 b - f-40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(40, 10, ITEM_FILE, c.name, c.serverName, c.status, c.flags, c.fileId);
    EXPECT_EQ(Ids(m_Store.RenameLocalItem(m_Store.GetItem(40), c.newName)), "40");
    EXPECT_EQ(State(40), c.state);
  }
  Row(41, 10, ITEM_FILE, "'p'", "null", NEW_PLACEHOLDER, 0);
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.RenameLocalItem(m_Store.GetItem(41), "q"); }),
            "Rename of NewPlaceholder item #41");
  EXPECT_EQ(State(41), "5 0 p - -");
}

TEST_F(RenamesTest, RenameOntoAServerDirtySiblingsNameIsAConflict) {
  Row(42, 10, ITEM_FILE, "'a'", "null", IN_SYNC, 0, "'f-42'");
  Row(43, 10, ITEM_FILE, "'c'", "'b'", SERVER_DIRTY, FLAG_REQ_RENAME, "'f-43'");
  // The clash is with b, the name the server has given row 43, although that file is still called
  // c locally. Both rows gain the conflict bit 1: 2 becomes 3 and 2048 becomes 2049.
  EXPECT_EQ(Ids(m_Store.RenameLocalItem(m_Store.GetItem(42), "b")), "43 42");
  EXPECT_EQ(State(43), "2 3 c b f-43");
  EXPECT_EQ(State(42), "1 2049 b a f-42");
}

TEST_F(RenamesTest, RenameAfterAConflictResolutionChangesNothing) {
  WriteFileBytes("Projects\\Plans\\Docs\\b", "12345");
  SFileEntry onDisk("C:\\Projects\\Plans\\Docs\\b");
  Row(44, 10, ITEM_FILE, "'a'", "'b'", SERVER_DIRTY, FLAG_REQ_RENAME, "'f-44'");
  Row(45, 10, ITEM_FILE, "'b'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  // Size and time now match the file on disk, which makes row 45 the holder of the name b. The
  // rename of 44 onto it is therefore ignored.
  m_Db.executenonquery("update sync_items set size=5, mtime=" + std::to_string(onDisk.mtime) + " where id=45");
  EXPECT_TRUE(m_Store.RenameLocalItem(m_Store.GetItem(44), "b").IsEmpty());
  EXPECT_EQ(State(44), "2 2 a b f-44");
  EXPECT_EQ(State(45), "1 1024 b - -");
  EXPECT_TRUE(m_Log.Has("info", "Ignore rename after conflict resolution: file id=44"));

  // Not the copy on disk any more: the holder is gone, the rename applies.
  m_Db.executenonquery("update sync_items set size=6 where id=45");
  // With size 6 the row no longer matches the 5 bytes on disk. Row 45 turns obsolete and gives up
  // its local name, so 44 can become b, which is its server name, and is in sync.
  EXPECT_EQ(Ids(m_Store.RenameLocalItem(m_Store.GetItem(44), "b")), "45 44");
  EXPECT_EQ(State(45), "3 1024 - b -");
  EXPECT_EQ(Text("select status||' '||ifnull(name,'-') from sync_items where id=44"), "0 b");
}

TEST_F(RenamesTest, RootOfAnotherUsersProjectIsRenamedLocallyOnly) {
  m_Db.executenonquery("update sync_projects set owner='ann' where folder_id=1");
  // The path cache holds the project owners, so a change made by SQL has to be loaded before the
  // rename asks whose project it is.
  m_Store.PathCache().ReloadProjects();
  EXPECT_TRUE(m_Store.RenameLocalItem(m_Store.GetItem(1), "Mine").IsEmpty());
  EXPECT_EQ(State(1), "0 0 Mine Plans p-1");
  EXPECT_EQ(Text("select name from sync_projects where folder_id=1"), "Plans");

  // The user's own project: a rename to send.
  m_Db.executenonquery("update sync_projects set owner='me@example.com' where folder_id=1");
  m_Store.PathCache().ReloadProjects();
  EXPECT_EQ(Ids(m_Store.RenameLocalItem(m_Store.GetItem(1), "Ours")), "1");
  EXPECT_EQ(State(1), "1 2048 Ours Plans p-1");
}

TEST_F(RenamesTest, DuplicateFileIdOnAWriteIsRepaired) {
  Row(50, 10, ITEM_FILE, "'d.txt'", "null", IN_SYNC, 0, "'f-50'");
  Row(51, 10, ITEM_FILE, "'D.TXT'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(52, 10, ITEM_FILE, "'e.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(53, 10, ITEM_FILE, "'other.txt'", "null", IN_SYNC, 0, "'f-53'");

  // The failed write reports the primary code 19 although the connection has extended codes on.
  CSmartPtr<CSyncItem> item = m_Store.GetItem(51);
  item->SetSrvFileId("f-50");
  item->SetStatus(IN_SYNC);
  try {
    m_Store.UpdateItem(*item, NO_SYNC_OPERATION);
    FAIL() << "the unique server file id was not enforced";
  } catch (const sqlite3x::database_error& error) {
    EXPECT_EQ(error.code(), 19);
    // 2067 is 19 plus 8 times 256: the extended code carries the primary one in its low byte.
    EXPECT_EQ(error.extended_code(), 2067);
  }
  // Same server name: a false merge, the item becomes a new local item in conflict; both rows stay.
  EXPECT_TRUE(m_Store.ResolveDuplicateFileId(*item));
  EXPECT_EQ(State(51), "1 1041 D.TXT - -");
  EXPECT_EQ(State(50), "0 0 d.txt - f-50");
  EXPECT_EQ(Text("select sync_item_id||' '||file_id from conflict_records"), "51 f-50");

  // Another name: the other row is a duplicate and goes; the item is written.
  CSmartPtr<CSyncItem> second = m_Store.GetItem(52);
  second->SetSrvFileId("f-53");
  EXPECT_THROW(m_Store.UpdateItem(*second, NO_SYNC_OPERATION), sqlite3x::database_error);
  // The failed write left the new id only in memory; the repair deletes row 53 and then writes row
  // 52 with f-53.
  EXPECT_TRUE(m_Store.ResolveDuplicateFileId(*second));
  EXPECT_EQ(State(53), "<no row>");
  EXPECT_EQ(State(52), "1 1024 e.txt - f-53");
  EXPECT_TRUE(m_Log.Has("error", "# # # # # # # # # # DUPLICATE ITEM ISSUE: file id=53"));

  CSmartPtr<CSyncItem> lone = m_Store.GetItem(52);
  lone->SetSrvFileId("f-none");
  EXPECT_FALSE(m_Store.ResolveDuplicateFileId(*lone));
}

TEST_F(RenamesTest, SameNameInAnotherEncodingBecomesANewConflictingItem) {
  Row(60, 10, ITEM_FILE, "'Cafe\xCC\x81'", "null", IN_SYNC, 0, "'f-60'");       // decomposed
  Row(61, 10, ITEM_FILE, "'caf\xC3\xA9'", "'x'", SERVER_DIRTY, 0, "'f-61'");   // composed, another case
  // The names differ in bytes and in case but are the same text once normalized. Row 61 loses its
  // server id and server name and becomes a local item, with f-60 recorded as the other side of
  // the conflict.
  EXPECT_TRUE(m_Store.ResolveEncodingNameClash(*m_Store.GetItem(61)));
  EXPECT_EQ(State(61), "1 2065 caf\xC3\xA9 - -");
  EXPECT_EQ(Text("select sync_item_id||' '||file_id from conflict_records"), "61 f-60");
  Row(62, 10, ITEM_FILE, "'alone'", "null", IN_SYNC, 0, "'f-62'");
  EXPECT_FALSE(m_Store.ResolveEncodingNameClash(*m_Store.GetItem(62)));
}

}  // namespace
}  // namespace tarvo::sync::test
