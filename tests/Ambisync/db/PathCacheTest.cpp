// The path cache over a database this store created, filled with plain SQL: projects under
// "C:\Projects" (and one on a server share), folders and files below their root folders.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/StringUtil.h"
#include "SyncTreeTestSupport.h"
#include "db/ConsistencyError.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "store/PathCache.h"

namespace tarvo::sync::test {
namespace {

class PathCacheTest : public SyncTreeTest {
 protected:
  void SetUp() override {
    SyncTreeTest::SetUp();
    Project(1, "Plans", "C:\\Projects");
    Item(10, 1, ITEM_FOLDER, "'Docs'", "'Docs'");
    Item(11, 10, ITEM_FOLDER, "null", "'Drafts'");  // not yet placed locally: its server name
    Item(12, 10, ITEM_FILE, "'Report.txt'", "'Report.txt'");
    Item(13, 11, ITEM_FILE, "null", "'Server Only.txt'");
  }
  std::string FolderPath(int64_t id) {
    std::string path;
    m_Cache.GetFolderPath(id, path);
    return path;
  }
  std::string ItemPath(int64_t id) {
    std::string path;
    m_Cache.GetItemPath(CSyncItem(m_Db, id), path);
    return path;
  }
  int64_t IdAt(const std::string& path) {
    CSmartPtr<CSyncItem> item = m_Cache.GetItemByPath(path);
    return item ? item->GetId() : 0;
  }
  int64_t IdOfTypeAt(int32_t type, const std::string& path) {
    CSmartPtr<CSyncItem> item = m_Cache.GetItemByPathAndType(type, path);
    return item ? item->GetId() : 0;
  }
  CPathCache m_Cache{m_Db};
};

TEST(PathTokenizer, SplitsComponents) {
  struct Case {
    const char* path;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"", {}},
      {"C:\\a\\b", {"C:", "a", "b"}},
      {"\\a\\b", {"a", "b"}},
      {"\\\\srv\\share\\x", {"\\\\srv", "share", "x"}},
      {"\\\\", {""}},  // two backslashes alone: an empty component after the skipped first
      {"a\\\\b", {"a", "", "b"}},
      {"a\\", {"a"}},
      {"\\\\?\\C:\\x", {"\\\\?", "C:", "x"}},
  };
  for (const Case& c : cases) {
    const std::string path = c.path;
    CPathTokenizer tokens(path);
    std::vector<std::string> got;
    while (tokens.Next()) got.push_back(tokens.Token());
    EXPECT_EQ(got, c.components) << path;
    EXPECT_TRUE(tokens.IsConsumed()) << path;
  }
}

TEST(MakeAbsolutePath, JoinsUnlessTheBaseIsInside) {
  EXPECT_EQ(MakeAbsolutePath("C:\\Base", "x"), "C:\\Base\\x");
  EXPECT_EQ(MakeAbsolutePath("C:\\Base", "C:\\Base\\x"), "C:\\Base\\x");
  EXPECT_EQ(MakeAbsolutePath("", "x"), "x");
  EXPECT_EQ(MakeAbsolutePath("C:\\Base", "D:\\Old\\C:\\Base\\y"), "D:\\Old\\C:\\Base\\y");
  EXPECT_EQ(MakeAbsolutePath("C:\\Base", "c:\\base\\x"), "C:\\Base\\c:\\base\\x");  // case-sensitive
}

TEST_F(PathCacheTest, PathsOfItems) {
  m_Cache.ReloadProjects();
  EXPECT_EQ(ItemPath(1), "C:\\Projects\\Plans");
  EXPECT_EQ(ItemPath(12), "C:\\Projects\\Plans\\Docs\\Report.txt");
  EXPECT_EQ(ItemPath(13), "C:\\Projects\\Plans\\Docs\\Drafts\\Server Only.txt");
  EXPECT_TRUE(m_Cache.IsCached(10) && m_Cache.IsCached(11));
  EXPECT_FALSE(m_Cache.IsCached(12));  // files get no node

  std::string parent = "unchanged";
  m_Cache.GetParentFolderPath(CSyncItem(m_Db, 1), parent);
  EXPECT_EQ(parent, "C:\\Projects");
  m_Cache.GetParentFolderPath(CSyncItem(m_Db, 13), parent);
  EXPECT_EQ(parent, "C:\\Projects\\Plans\\Docs\\Drafts");

  // A folder or an ancestor that is gone: nothing cached for it, the ancestors found stay.
  Item(20, 10, ITEM_FOLDER, "'Lost'", "'Lost'");
  Item(21, 20, ITEM_FOLDER, "'Below'", "'Below'");
  m_Db.executenonquery("delete from sync_items where id=20");
  EXPECT_EQ(ConsistencyErrorOf([&] { FolderPath(99); }), "Sync item not found #99");
  EXPECT_EQ(ConsistencyErrorOf([&] { FolderPath(21); }), "Sync item not found #20");
  EXPECT_FALSE(m_Cache.IsCached(21));
}

TEST_F(PathCacheTest, ItemsAtPathsInAnyLetterCase) {
  m_Cache.ReloadProjects();
  EXPECT_EQ(IdAt("c:\\PROJECTS\\plans\\docs\\REPORT.TXT"), 12);
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\DOCS\\drafts\\server only.txt"), 13);
  EXPECT_EQ(FolderPath(11), "C:\\Projects\\Plans\\Docs\\Drafts");  // the nodes keep the stored case
  EXPECT_EQ(IdAt("C:\\Projects\\Plans"), 1);
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\Docs\\"), 10);

  // Nothing there: null, the folders found on the way stay cached.
  Item(30, 1, ITEM_FOLDER, "'Other'", "'Other'");
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\Other\\missing.txt"), 0);
  EXPECT_TRUE(m_Cache.IsCached(30));
  for (const char* nowhere : {"", "C:", "C:\\Projects", "D:\\Plans", "C:\\Projects\\Plans\\Docs\\\\Report.txt"}) {
    EXPECT_EQ(IdAt(nowhere), 0) << nowhere;
    EXPECT_EQ(IdOfTypeAt(ITEM_FILE, nowhere), 0) << nowhere;
  }
  EXPECT_FALSE(m_Cache.FindProjectForPath("C:\\Projects"));
  EXPECT_FALSE(m_Cache.GetProjectRootForPath("C:\\Projects"));

  // By type: a folder's path is no file's; a file inside the path ends the walk.
  EXPECT_EQ(IdOfTypeAt(ITEM_FILE, "C:\\Projects\\Plans\\Docs"), 0);
  EXPECT_EQ(IdOfTypeAt(ITEM_FOLDER, "C:\\Projects\\Plans\\Docs"), 10);
  EXPECT_EQ(IdOfTypeAt(ITEM_FILE, "c:\\projects\\plans\\docs\\report.txt"), 12);
  EXPECT_EQ(IdOfTypeAt(ITEM_FOLDER, "C:\\Projects\\Plans\\Docs\\Report.txt"), 0);
  EXPECT_EQ(IdOfTypeAt(ITEM_FILE, "C:\\Projects\\Plans\\Docs\\Report.txt\\x"), 0);
  EXPECT_EQ(IdOfTypeAt(ITEM_FOLDER, "C:\\Projects\\Plans\\Docs\\Drafts"), 11);

  // Projects and roots on the path.
  EXPECT_EQ(m_Cache.FindProjectForPath("C:\\Projects\\PLANS\\anything")->GetFolderId(), 1);
  EXPECT_EQ(m_Cache.GetProjectRootForPath("C:\\Projects\\Plans\\Docs")->GetId(), 1);
  EXPECT_EQ(m_Cache.GetProjectRoot(new CSyncItem(m_Db, 13))->GetId(), 1);
  EXPECT_EQ(m_Cache.GetProjectOfItem(new CSyncItem(m_Db, 12))->GetFolderId(), 1);
}

TEST_F(PathCacheTest, LocalNameMatchIsPreferredOverServerNameMatch) {
  m_Cache.ReloadProjects();
  Item(40, 1, ITEM_FOLDER, "null", "'Shared'");      // matches by its server name, returned first
  Item(41, 1, ITEM_FOLDER, "'shared'", "'Shared2'");  // matches by its local name
  Item(42, 41, ITEM_FILE, "'in.txt'", "'in.txt'");
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\SHARED"), 41);
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\Shared\\in.txt"), 42);
  EXPECT_TRUE(m_Cache.IsCached(41));
  EXPECT_FALSE(m_Cache.IsCached(40));
}

TEST_F(PathCacheTest, ServerShareAndMissingProject) {
  Project(2, "Team", "\\\\srv\\share");
  Item(50, 2, ITEM_FILE, "'t.txt'", "'t.txt'");
  Item(3, 0, ITEM_FOLDER, "'Orphan'", "'Orphan'");  // a root folder without a project
  Item(60, 3, ITEM_FOLDER, "'Sub'", "'Sub'");
  m_Cache.ReloadProjects();
  EXPECT_EQ(ItemPath(50), "\\\\srv\\share\\Team\\t.txt");
  EXPECT_EQ(IdAt("\\\\SRV\\share\\team\\T.txt"), 50);
  EXPECT_EQ(IdAt("\\srv\\share\\Team\\t.txt"), 0);  // one backslash is not the server
  EXPECT_EQ(ConsistencyErrorOf([&] { FolderPath(60); }), "Sync project not found for folder ID #3");
  EXPECT_EQ(ConsistencyErrorOf([&] { ItemPath(3); }), "Sync project not found for folder ID #3");
  std::string parent = "kept";
  m_Cache.GetParentFolderPath(CSyncItem(m_Db, 3), parent);
  EXPECT_EQ(parent, "kept");
}

TEST_F(PathCacheTest, InvalidationAndReset) {
  m_Cache.ReloadProjects();
  EXPECT_EQ(FolderPath(11), "C:\\Projects\\Plans\\Docs\\Drafts");
  // The folder renamed: dropping its node makes the next question read the new name, below it too.
  m_Db.executenonquery("update sync_items set name='Papers' where id=10");
  m_Cache.DropItem(CSyncItem(m_Db, 10));
  EXPECT_FALSE(m_Cache.IsCached(11));
  EXPECT_EQ(FolderPath(11), "C:\\Projects\\Plans\\Papers\\Drafts");
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\Docs\\Report.txt"), 0);

  // The project root renamed: its project reloads with it.
  m_Db.executenonquery("update sync_items set name='Plans 2' where id=1");
  m_Cache.DropItem(CSyncItem(m_Db, 1));
  EXPECT_EQ(ItemPath(12), "C:\\Projects\\Plans 2\\Papers\\Report.txt");

  m_Cache.DropPath("C:\\Projects\\Plans 2\\Papers");
  EXPECT_FALSE(m_Cache.IsCached(10));
  m_Cache.Reset();
  EXPECT_EQ(m_Cache.IndexedFolders(), 0u);
  EXPECT_EQ(m_Cache.UseCounter(), 0u);
  EXPECT_FALSE(m_Cache.FindProjectByFolder(1));
}

// A lookup by path keeps the row it read; the next one gives a copy of it. Whatever the connection
// writes or undoes afterwards, the next lookup gives the row as the database has it then.
TEST_F(PathCacheTest, KeptRowsFollowEveryWriteAndRollback) {
  const std::string report = "C:\\Projects\\Plans\\Docs\\Report.txt";
  const std::string serverOnly = "C:\\Projects\\Plans\\Docs\\Drafts\\Server Only.txt";
  const std::string docs = "C:\\Projects\\Plans\\Docs";
  auto statusAt = [&](const std::string& path) {
    CSmartPtr<CSyncItem> item = m_Cache.GetItemByPath(path);
    return item ? item->GetStatus() : -1;
  };
  auto fileStatusAt = [&](const std::string& path) {
    CSmartPtr<CSyncItem> item = m_Cache.GetItemByPathAndType(ITEM_FILE, path);
    return item ? item->GetStatus() : -1;
  };
  struct Case {
    const char* what;
    std::string path;
    std::function<void()> write;
    int64_t id;  // at the path afterwards (0: none)
    int status;
  };
  const Case cases[] = {
      {"an update", report, [&] { m_Db.executenonquery("update sync_items set status=3 where id=12"); }, 12, 3},
      {"a folder's update", docs, [&] { m_Db.executenonquery("update sync_items set status=3 where id=10"); }, 10, 3},
      {"a rolled back update", report,
       [&] {
         m_Db.executenonquery("begin");
         m_Db.executenonquery("update sync_items set status=4 where id=12");
         EXPECT_EQ(statusAt(report), 4);
         EXPECT_EQ(fileStatusAt(report), 4);
         m_Db.executenonquery("rollback");
       },
       12, 0},
      {"an update rolled back to its savepoint", report,
       [&] {
         m_Db.executenonquery("savepoint inner");
         m_Db.executenonquery("update sync_items set status=5 where id=12");
         EXPECT_EQ(statusAt(report), 5);
         m_Db.executenonquery("rollback to inner");
         m_Db.executenonquery("release inner");
       },
       12, 0},
      {"a delete", report, [&] { m_Db.executenonquery("delete from sync_items where id=12"); }, 0, -1},
      // The kept row matched by its server name; a row matching by its local name comes first now.
      {"an insert of a better match", serverOnly, [&] { Item(14, 11, ITEM_FILE, "'Server Only.txt'", "'Other.txt'"); },
       14, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows of the fixture as they were.
    m_Db.executenonquery("delete from sync_items where id in (12,14)");
    Item(12, 10, ITEM_FILE, "'Report.txt'", "'Report.txt'");
    m_Db.executenonquery("update sync_items set status=0 where id=10");
    m_Cache.Reset();
    m_Cache.ReloadProjects();
    ASSERT_NE(IdAt(c.path), 0);
    ASSERT_NE(IdOfTypeAt(c.path == docs ? ITEM_FOLDER : ITEM_FILE, c.path), 0);
    // The caller's copy is its own: a change to it is not what the next lookup gives.
    m_Cache.GetItemByPath(c.path)->SetStatus(9);
    EXPECT_EQ(statusAt(c.path), 0);
    EXPECT_GE(m_Cache.KeptRows(), 2u);
    c.write();
    EXPECT_EQ(IdAt(c.path), c.id);
    EXPECT_EQ(statusAt(c.path), c.status);
    EXPECT_EQ(IdOfTypeAt(c.path == docs ? ITEM_FOLDER : ITEM_FILE, c.path), c.id);
  }
}

TEST_F(PathCacheTest, KeptRowsStayWithinTheirLimit) {
  const int files = static_cast<int>(CPathCache::kRowLimit) + 10;
  m_Db.executenonquery("begin");
  for (int i = 0; i < files; ++i) Item(1000 + i, 10, ITEM_FILE, "'f" + std::to_string(i) + "'", "null");
  m_Db.executenonquery("commit");
  m_Cache.ReloadProjects();
  for (int i = 0; i < files; ++i) {
    ASSERT_EQ(IdAt("C:\\Projects\\Plans\\Docs\\f" + std::to_string(i)), 1000 + i);
    ASSERT_LE(m_Cache.KeptRows(), CPathCache::kRowLimit);
  }
  EXPECT_EQ(IdAt("C:\\Projects\\Plans\\Docs\\f" + std::to_string(files - 1)), 1000 + files - 1);
  m_Cache.DropPath("C:\\Projects\\Plans\\Docs");
  EXPECT_EQ(m_Cache.KeptRows(), 0u);
}

// Root 1 with folders f100..f148 (ids 100..148) and g200 inside f100.
TEST_F(PathCacheTest, EvictionKeepsWhatWasUsedJustNowAndTheRoots) {
  for (int64_t id = 100; id <= 148; ++id) Item(id, 1, ITEM_FOLDER, "'f" + std::to_string(id) + "'", "null");
  Item(200, 100, ITEM_FOLDER, "'g200'", "null");
  Project(5, "Second", "C:\\Other");
  m_Cache.ReloadProjects();
  ASSERT_EQ(m_Cache.IndexedFolders(), 2u);
  EXPECT_EQ(FolderPath(200), "C:\\Projects\\Plans\\f100\\g200");
  for (int64_t id = 101; id <= 146; ++id) FolderPath(id);
  ASSERT_EQ(m_Cache.IndexedFolders(), 50u);

  // g200 was hit just now: it and its folder f100 outlive the older f101.
  FolderPath(200);
  FolderPath(147);
  EXPECT_EQ(m_Cache.IndexedFolders(), 50u);
  EXPECT_TRUE(m_Cache.IsCached(200));
  EXPECT_TRUE(m_Cache.IsCached(100));
  EXPECT_FALSE(m_Cache.IsCached(101));
  EXPECT_TRUE(m_Cache.IsCached(102));
  EXPECT_TRUE(m_Cache.IsCached(1) && m_Cache.IsCached(5));

  // Used no more: the next misses evict stamps at most counter - 25 in name order, f100 and g200 among
  // them, never the roots; an evicted folder comes back on its next question.
  for (int64_t id = 101; id <= 126; ++id) FolderPath(id);
  FolderPath(148);
  EXPECT_LE(m_Cache.IndexedFolders(), 50u);
  EXPECT_FALSE(m_Cache.IsCached(200));
  EXPECT_TRUE(m_Cache.IsCached(1) && m_Cache.IsCached(5));
  EXPECT_EQ(FolderPath(200), "C:\\Projects\\Plans\\f100\\g200");
}

}  // namespace
}  // namespace tarvo::sync::test
