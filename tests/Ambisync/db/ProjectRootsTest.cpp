// Project roots, project lists and the pending delete of a deleted folder tree.
#include <gtest/gtest.h>

#include "db/AmbisyncInterface.h"
#include "StoreTestSupport.h"
#include "db/ConsistencyError.h"

namespace tarvo::sync::test {
namespace {

// Each test writes rows straight into project_info, sync_items and sync_projects, calls the store,
// and checks both what it returns and what the rows then hold. The inherited fixture supplies root
// 1, the project Plans (p-1), with the folder Docs, id 10, in it. Results are folded into short
// texts, so one comparison covers values and order: State gives status, flags, name, server name
// and server file id, with a dash for null.
class ProjectRootsTest : public StoreTest {
 protected:
  // The values go between quotes in the SQL text as they are, so a name or owner must not hold a
  // single quote. Known starts at 0 in each row.
  void ProjectInfo(const std::string& fileId, const std::string& name, const std::string& owner, bool subscribed) {
    m_Db.executenonquery("insert into project_info (fileid,name,owner,total_size,total_files,total_folders,readonly,"
                         "subscribed,known,out_of_quota) values ('" + fileId + "','" + name + "','" + owner +
                         "',300,3,1,1," + (subscribed ? "1" : "0") + ",0,0)");
  }
  static std::string Entries(const std::vector<SProjectListEntry>& list) {
    std::string text;
    for (const SProjectListEntry& e : list) {
      text += e.projectId + "|" + e.name + "|" + e.owner + "|" + e.localPath + "|" + std::to_string(e.totalSize) +
              "|" + std::to_string(e.known) + ";";
    }
    return text;
  }
};

TEST_F(ProjectRootsTest, SubscribedProjectsLeaveOutRootsOnTheirWayOut) {
  ProjectInfo("p-1", "Plans", "", true);
  ProjectInfo("p-2", "Later", "ann", true);   // no root yet
  ProjectInfo("p-3", "Going", "ann", true);
  ProjectInfo("p-4", "Other", "ann", false);
  AddProject(3, "Going");
  m_Db.executenonquery("update sync_items set srv_file_id='p-3', status=6 where id=3");
  std::vector<SProjectListEntry> list;
  m_Store.GetSubscribedProjects(list);
  // The row of p-1 holds an empty owner and known 0; the user's address and the 1 come from the
  // store. p-3 is left out for its root in pending delete (6), p-4 because it is not subscribed.
  EXPECT_EQ(Entries(list), "p-1|Plans|me@example.com|C:\\Projects\\Plans|300|1;p-2|Later|ann||300|1;");

  // A server list: the local path of a subscribed project, the known mark of another.
  std::vector<SProjectListEntry> server(3);
  server[0].projectId = "p-1";
  server[0].subscribed = true;
  server[1].projectId = "p-9";
  server[1].subscribed = true;
  server[2].projectId = "p-4";
  m_Db.executenonquery("update project_info set known=1 where fileid='p-4'");
  m_Store.FillProjectPaths(server);
  EXPECT_EQ(server[0].localPath, "C:\\Projects\\Plans");
  EXPECT_EQ(server[1].localPath, "");
  EXPECT_TRUE(server[2].known);
  EXPECT_TRUE(m_Log.Has("error", "Cannot find root folder for sync project ID p-9"));
}

TEST_F(ProjectRootsTest, RootOfAnUnconfirmedProjectIsFoundByName) {
  AddProject(5, "Photos");
  // The last argument allows a fallback to the name, which ignores case: photos finds Photos.
  // Without it only the server id counts, so p-1 is found although x is not its name.
  EXPECT_EQ(IdOf(m_Store.FindProjectRoot("p-5", "photos", true)), 5);
  EXPECT_EQ(IdOf(m_Store.FindProjectRoot("p-5", "photos", false)), 0);
  EXPECT_EQ(IdOf(m_Store.FindProjectRoot("p-1", "x", false)), 1);
  m_Db.executenonquery("update sync_items set srv_file_id='p-6' where id=5");
  EXPECT_EQ(IdOf(m_Store.FindProjectRoot("p-5", "photos", true)), 0);
}

TEST_F(ProjectRootsTest, ConfirmedRootTakesTheServerProject) {
  AddProject(5, "Photos");
  m_Db.executenonquery("update sync_items set status=6, permissions=100 where id=5");
  m_Db.executenonquery("update sync_projects set owner='ann' where folder_id=5");
  // Confirmation revives a root in pending delete: status 6 becomes 2, the folder keeps Photos,
  // and Pictures is stored as the server name still to be applied. The project row takes Pictures
  // at once, and the empty owner passed in replaces ann with NULL.
  CSyncItemList result = m_Store.ConfirmProjectRoot(m_Store.GetItem(5), "p-5", "Pictures", "", 60);
  EXPECT_EQ(Ids(result), "5");
  EXPECT_EQ(State(5), "2 6 Photos Pictures p-5");
  EXPECT_EQ(Text("select permissions from sync_items where id=5"), "60");
  EXPECT_EQ(Text("select name||' '||ifnull(owner,'NULL') from sync_projects where folder_id=5"), "Pictures NULL");
  EXPECT_TRUE(m_Client.Reported(5, SRV_PROJECT_CREATE));

  // Without a project row it is refused before anything is written.
  Row(6, 0, ITEM_FOLDER, "'Loose'", "null", AGENT_DIRTY, 0);
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.ConfirmProjectRoot(m_Store.GetItem(6), "p-6", "Loose", "", 60); }),
            "Project not found for root item #6");
  EXPECT_EQ(State(6), "1 0 Loose - -");
}

TEST_F(ProjectRootsTest, ObsoleteRootGoesOnlyForItsOwnProject) {
  AddProject(5, "Photos");
  m_Db.executenonquery("update sync_items set status=3, srv_file_id='p-5' where id=5");
  // Both calls return an empty list, so only the row counts tell them apart: the obsolete root (3)
  // stays when the id is p-7 and is deleted with its project row when it is p-5.
  EXPECT_TRUE(m_Store.ConfirmProjectRoot(m_Store.GetItem(5), "p-7", "Photos", "", 60).IsEmpty());
  EXPECT_EQ(Count("select count() from sync_items where id=5"), 1);
  EXPECT_TRUE(m_Store.ConfirmProjectRoot(m_Store.GetItem(5), "p-5", "Photos", "", 60).IsEmpty());
  EXPECT_EQ(Count("select count() from sync_items where id=5"), 0);
  EXPECT_EQ(Count("select count() from sync_projects where folder_id=5"), 0);
}

TEST_F(ProjectRootsTest, CreatedRootAndProjectRows) {
  CSmartPtr<CSyncItem> root = m_Store.CreateProjectRoot("C:\\Projects", "Music", "p-8", "Music", "ann", 40);
  EXPECT_EQ(Text("select parent_id||' '||item_type||' '||status||' '||flags||' '||name||' '||srv_file_id||' '||"
                 "permissions from sync_items where id=" + std::to_string(root->GetId())),
            "0 2 0 0 Music p-8 40");
  EXPECT_EQ(Text("select name||' '||path||' '||owner from sync_projects where folder_id=" +
                 std::to_string(root->GetId())),
            "Music C:\\Projects ann");
  // The path cache knows the new root at once.
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Music")), root->GetId());
  EXPECT_TRUE(m_Client.Reported(root->GetId(), SRV_PROJECT_CREATE));
  EXPECT_TRUE(m_Log.Has("critical", "Create root folder: folder id="));
}

// The project row takes the user's rights from the root's level (the server's create-project request,
// or its confirmation of a root the agent made): a file deleted in a project the user may delete in is
// a delete to confirm and send, not one to report as forbidden and restore.
TEST_F(ProjectRootsTest, AProjectsRowKeepsItsRightsFromTheRootsLevel) {
  struct SCase {
    int32_t level;
    int32_t rights;
  };
  // The levels lie on both sides of the threshold: PERM_DELETE itself still gives READ_WRITE, 50
  // already READ_ONLY.
  for (const SCase c : {SCase{PERM_OWNER, READ_WRITE}, SCase{70, READ_WRITE}, SCase{PERM_DELETE, READ_WRITE},
                        SCase{50, READ_ONLY}, SCase{30, READ_ONLY}}) {
    SCOPED_TRACE(c.level);
    const std::string name = "P" + std::to_string(c.level);
    CSmartPtr<CSyncItem> root = m_Store.CreateProjectRoot("C:\\Projects", name, "p-" + name, name, "", c.level);
    EXPECT_EQ(Count("select permissions from sync_projects where folder_id=" + std::to_string(root->GetId())),
              c.rights);
  }
  // A deleted file of the owner's project counts among the deletes the user may make.
  CSmartPtr<CSyncItem> root = m_Store.GetItemByPath("C:\\Projects\\P70");
  ASSERT_TRUE(root);
  Row(900, root->GetId(), ITEM_FILE, "'a.txt'", "null", AGENT_OBSOLETE, 0, "'f-900'");
  int64_t top = 0;
  SObsoleteCounts writable, other;
  m_Store.CountObsoleteItems(top, writable, other);
  EXPECT_EQ(writable.files, 1);
  EXPECT_EQ(other.files, 0);
  // A root the agent made, confirmed by the server with a read-only level, becomes read-only.
  CSmartPtr<CSyncItem> mine = m_Store.CreateProjectRoot("C:\\Projects", "Mine", "p-m", "Mine", "", PERM_OWNER);
  // CreateProjectRoot leaves a root in sync, so status 1 is set by hand to make it one that awaits
  // confirmation. Level 30 then replaces the owner's level.
  m_Db.executenonquery("update sync_items set status=1 where id=" + std::to_string(mine->GetId()));
  m_Store.ConfirmProjectRoot(m_Store.GetItem(mine->GetId()), "p-m", "Mine", "", 30);
  EXPECT_EQ(Count("select permissions from sync_projects where folder_id=" + std::to_string(mine->GetId())),
            READ_ONLY);
}

TEST_F(ProjectRootsTest, DeletedProjectKeepsAChangedFileAsANewLocalFile) {
  Row(12, 10, ITEM_FILE, "'Report.doc'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-12'", ",srv_lut", ",'L'");
  Row(11, 1, ITEM_FOLDER, "'Other'", "null", IN_SYNC, 0, "'f-11'");
  Row(13, 11, ITEM_FILE, "'a.txt'", "null", IN_SYNC, 0, "'f-13'");
  const uint32_t counted = m_Progress.UpdateCount();
  // With the whole project gone, file 12 can't stay tied to f-12: it loses its server id and
  // srv_lut but keeps status 1 and flag 1024. Folders 10 and 1 get status 1 because they still
  // hold it, while the unchanged branch of 11 and 13 goes to 6.
  CSyncItemList result = m_Store.SetFolderPendingDelete(m_Store.GetItem(1));
  // The folders holding the change lead; every other folder follows its children.
  EXPECT_EQ(Ids(result), "1 10 12 13 11");
  EXPECT_EQ(State(12), "1 1024 Report.doc - -");
  EXPECT_EQ(Text("select ifnull(srv_lut,'NULL') from sync_items where id=12"), "NULL");
  EXPECT_EQ(Text("select status from sync_items where id=10"), "1");
  EXPECT_EQ(Text("select status from sync_items where id=1"), "1");
  EXPECT_EQ(State(13), "6 0 a.txt - f-13");
  EXPECT_EQ(State(11), "6 0 Other - f-11");
  EXPECT_EQ(m_Progress.UpdateCount(), counted + 1);
}

TEST_F(ProjectRootsTest, DeletedFolderKeepsTheServerIdOfAChangedFile) {
  Row(12, 10, ITEM_FILE, "'Report.doc'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-12'");
  Row(14, 10, ITEM_FOLDER, "'Empty'", "null", IN_SYNC, 0, "'f-14'");
  // The folder is not a root, so the project lives on and file 12 keeps f-12 along with its local
  // change.
  EXPECT_EQ(Ids(m_Store.SetFolderPendingDelete(m_Store.GetItem(10))), "10 12 14");
  EXPECT_EQ(State(12), "1 1024 Report.doc - f-12");
  EXPECT_EQ(State(14), "6 0 Empty - f-14");
}

TEST_F(ProjectRootsTest, PermissionsOfAFolderReachItsFiles) {
  Row(12, 10, ITEM_FILE, "'a'", "null", IN_SYNC, 0);
  Row(13, 10, ITEM_FILE, "'b'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(14, 10, ITEM_FOLDER, "'Sub'", "null", AGENT_DIRTY, 0);
  Row(15, 14, ITEM_FILE, "'c'", "null", AGENT_DIRTY, 0);
  // The folder, then its children that are not in sync; sub-folders keep their own level.
  EXPECT_EQ(Ids(m_Store.SetPermissions(m_Store.GetItem(10), 40)), "10 13 14");
  // Rows changed and rows returned differ: file 12 gets 40 but is in sync and not returned, while
  // folder 14 is returned although it keeps 60, as does file 15 inside it.
  EXPECT_EQ(Text("select group_concat(id||':'||permissions, ' ') from sync_items where id>=10"),
            "10:40 12:40 13:40 14:60 15:60");
  EXPECT_TRUE(m_Store.SetPermissions(m_Store.GetItem(10), 40).IsEmpty());

  // Collected below every folder but an obsolete one.
  CSyncItemList unsynced;
  m_Store.CollectUnsyncedChildren(10, true, unsynced);
  EXPECT_EQ(Ids(unsynced), "13 14 15");
  m_Db.executenonquery("update sync_items set status=3 where id=14");
  unsynced.Clear();
  // Folder 14, obsolete now, is still collected itself; the search just doesn't go down into it,
  // so 15 is missing.
  m_Store.CollectUnsyncedChildren(10, true, unsynced);
  EXPECT_EQ(Ids(unsynced), "13 14");
}

TEST_F(ProjectRootsTest, FolderTotalsCountWhatIsInUse) {
  Row(12, 10, ITEM_FILE, "'a'", "null", IN_SYNC, 0);
  Row(13, 10, ITEM_FILE, "'b'", "null", PENDING_DELETE, 0);
  Row(14, 10, ITEM_FOLDER, "'Sub'", "null", AGENT_DIRTY, 0);
  Row(15, 14, ITEM_FILE, "'c'", "null", DIRTY_REJECTED, 0);
  // Sizes follow the ids, so the sum shows which rows went in: 270 is 120 from file 12 plus 150
  // from file 15. File 13, in pending delete, and the sizes of the folders stay out.
  m_Db.executenonquery("update sync_items set size=id*10");
  SProjectListEntry entry;
  entry.totalFiles = 1;
  // Totals are added to what the entry already holds: the 1 set above plus files 12 and 15 makes
  // 3. The folders counted are 10 and 14, not the start folder 1.
  m_Store.AddFolderTotals(1, entry);
  EXPECT_EQ(std::to_string(entry.totalFiles) + " " + std::to_string(entry.totalFolders) + " " +
                std::to_string(entry.totalSize),
            "3 2 270");
}

}  // namespace
}  // namespace tarvo::sync::test
