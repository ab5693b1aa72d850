// The server's project list merged into project_info of a database this store created; the rows are
// read back with plain SQL.
#include <gtest/gtest.h>

#include <vector>

#include "db/CoreClient.h"
#include "LogCapture.h"
#include "SyncDbTestSupport.h"
#include "db/TableRecords.h"

namespace tarvo::sync::test {
namespace {

class ProjectListMerge : public SyncDbTest {
 protected:
  void SetUp() override {
    SyncDbTest::SetUp();
    m_Db.Open(DbPath(), false, false);
  }
  static SProjectListEntry Entry(const std::string& id, bool subscribed) {
    SProjectListEntry entry;
    entry.projectId = id;
    entry.name = "Project " + id;
    entry.owner = "owner";
    entry.totalSize = 1000;
    entry.totalFiles = 3;
    entry.totalFolders = 1;
    entry.subscribed = subscribed;
    return entry;
  }
  // "fileid:subscribed:known" of every row, in file id order.
  std::string Rows() {
    sqlite3x::sqlite3_command select(m_Db,
                                     "select group_concat(fileid||':'||subscribed||':'||known, ' ') from "
                                     "(select * from project_info order by fileid)");
    sqlite3x::sqlite3_reader row = select.executereader();
    return row.read() && !row.isnull(0) ? row.getstring(0) : "";
  }
  static std::string Known(const std::vector<SProjectListEntry>& list) {
    std::string text;
    for (const SProjectListEntry& entry : list) text += entry.known ? '1' : '0';
    return text;
  }
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const LogCapture::Line& line : m_Log.Lines()) count += line.text.rfind(text, 0) == 0;
    return count;
  }

  LogCapture m_Log;
  CSyncDatabase m_Db;
};

TEST_F(ProjectListMerge, FirstListWithASubscribedProjectMarksAllKnown) {
  std::vector<SProjectListEntry> list{Entry("b", false), Entry("a", true), Entry("c", false)};
  CProjectInfo::UpdateProjectList(m_Db, list);
  EXPECT_EQ(Rows(), "a:1:1 b:0:1 c:0:1");
  EXPECT_EQ(Known(list), "111");
  EXPECT_EQ(Logged("Create project_info: "), 3u);
  EXPECT_EQ(m_Db.executestring("select name||'|'||owner||'|'||total_size||'|'||total_files||'|'||total_folders||'|'"
                               "||readonly||'|'||out_of_quota from project_info where fileid='a'"),
            "Project a|owner|1000|3|1|0|0");

  // Later lists: stored projects keep their known (copied into the entry) and are updated even when
  // unchanged; a new unsubscribed project is not known; a project left out is deleted.
  list = {Entry("a", false), Entry("b", false), Entry("d", false), Entry("e", true)};
  list[1].known = false;
  list[2].known = true;  // a new project's entry keeps what the caller set
  list[1].name = "Renamed";
  CProjectInfo::UpdateProjectList(m_Db, list);
  EXPECT_EQ(Rows(), "a:0:1 b:0:1 d:0:0 e:1:1");
  EXPECT_EQ(Known(list), "1110");
  EXPECT_EQ(Logged("Update project_info: "), 2u);
  EXPECT_EQ(Logged("Delete project_info:  fileid=c"), 1u);
  EXPECT_EQ(m_Db.executestring("select name from project_info where fileid='b'"), "Renamed");
}

TEST_F(ProjectListMerge, FirstListWithoutSubscriptionsMarksNothing) {
  std::vector<SProjectListEntry> list{Entry("a", false), Entry("b", false)};
  CProjectInfo::UpdateProjectList(m_Db, list);
  EXPECT_EQ(Rows(), "a:0:0 b:0:0");
  // Not the first list any more: a subscribed newcomer is known alone.
  list = {Entry("a", false), Entry("B", true)};  // ids are exact: "B" is not "b"
  CProjectInfo::UpdateProjectList(m_Db, list);
  EXPECT_EQ(Rows(), "B:1:1 a:0:0");
}

TEST_F(ProjectListMerge, DuplicateIdRollsBackAndEmptyListDeletesAll) {
  std::vector<SProjectListEntry> list{Entry("a", true), Entry("b", false)};
  CProjectInfo::UpdateProjectList(m_Db, list);
  const std::string before = Rows();

  list = {Entry("a", false), Entry("n", true), Entry("n", true)};
  EXPECT_THROW(CProjectInfo::UpdateProjectList(m_Db, list), sqlite3x::database_error);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(m_Db.executestring("select subscribed from project_info where fileid='a'"), "1");
  // The connection is usable again: no transaction stayed open.
  m_Db.executenonquery("begin");
  m_Db.executenonquery("commit");

  list.clear();
  CProjectInfo::UpdateProjectList(m_Db, list);
  EXPECT_EQ(Rows(), "");
  EXPECT_EQ(Logged("Delete project_info: "), 2u);
}

}  // namespace
}  // namespace tarvo::sync::test
