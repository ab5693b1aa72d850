// The command kinds on real rows of a sync database: which kinds an item's row needs, what the
// scheduler makes of that, the server command's step, and the upload's permission-denied state.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "command/CommandFactory.h"
#include "command/CommandKinds.h"

namespace tarvo::sync::test {
namespace {

// The kind names in index order, by the very texts the kinds register.
const char* const kKinds[] = {
    kinds::ConflictResolveCommand, kinds::RecoveryCheckCommand, kinds::CreateFolderCommand,
    kinds::CreateFolderRequest,    kinds::DeleteFileRequest,    kinds::DeleteFolderRequest,
    kinds::DeleteProjectCommand,   kinds::DeleteItemCommand,    kinds::DownloadFile,
    kinds::DownloadRequest,        kinds::LockFileRequest,      kinds::RenameItemNotification,
    kinds::RequestRenameRequest,   kinds::RequestFileInfo,      kinds::UploadFileCommand,
};

// A command of any name and base behaviour the test picks, for the scheduler to hold.
class NamedProbe : public CAgentItemCommand {
 public:
  NamedProbe(int64_t key, const char* name, int32_t state) : CAgentItemCommand(key), m_Name(name), m_State(state) {}
  const char* Name() const override { return m_Name; }
  int32_t StepState() const override { return m_State; }

 protected:
  void Execute(CCommandContext&) override { Hold(); }
  void OnCommit(CCommandContext&, const std::string&) override {}
  void OnError(CCommandContext&, ResponseCode, const std::string&) override {}

 private:
  const char* m_Name;
  int32_t m_State;
};

const char kServerProbe[] = "ServerProbe";

class ServerProbe : public CServerCommand {
 public:
  ServerProbe(int64_t key, std::vector<int32_t>* runs, bool fail) : CServerCommand(key), m_Runs(runs), m_Fail(fail) {}
  const char* Name() const override { return kServerProbe; }

 protected:
  void Execute(CCommandContext&) override {
    m_Runs->push_back(m_RetryCount);
    if (m_Fail) throw std::runtime_error("disk gone");
    Hold();
  }

 private:
  std::vector<int32_t>* m_Runs;
  bool m_Fail;
};

class CommandKinds : public CommandTest {
 protected:
  // The kinds whose test holds for the row, in index order, blank-separated.
  std::string Needed(int64_t id) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    CCommandContext context(m_Engine, id, item);
    std::string names;
    for (int32_t index = 0; index < CCommandFactory::Count(); ++index) {
      if (CCommandFactory::CommandForIndex(index).test(&context)) names += (names.empty() ? "" : " ") + std::string(kKinds[index]);
    }
    return names;
  }
  void Sql(const std::string& statement) { m_Db.executenonquery(statement); }
  // A project root whose row then takes the status and flags.
  void Root(int64_t id, int32_t status, uint32_t flags) {
    AddProject(id, "P" + std::to_string(id));
    Sql("update sync_items set status=" + std::to_string(status) + ",flags=" + std::to_string(flags) +
        " where id=" + std::to_string(id));
  }
  void Lock(int64_t itemId, int64_t expires, int32_t status) {
    Sql("update sync_items set lock_id=" + std::to_string(itemId + 500) + " where id=" + std::to_string(itemId));
    Sql("insert into file_locks (item_id,lock_id,holder,expires,status,lock_time) values (" + std::to_string(itemId) +
        "," + std::to_string(itemId + 500) + ",'ann'," + std::to_string(expires) + "," + std::to_string(status) + ",0)");
  }
};

TEST_F(CommandKinds, EachRowNeedsTheKindsOfItsState) {
  struct Case {
    int64_t id;
    int64_t parent;
    int32_t type;
    const char* name;
    const char* serverName;
    int32_t status;
    uint32_t flags;
    const char* fileId;
    const char* kinds;
  };
  // Rows under the folder 10 ("Docs"), and 30, an obsolete folder.
  Row(30, 1, ITEM_FOLDER, "'Old'", "'Old'", AGENT_OBSOLETE, 0, "'f-30'");
  const Case cases[] = {
      {101, 10, ITEM_FILE, "'a.txt'", "null", AGENT_DIRTY, FLAG_CONFLICT, "null", "ConflictResolveCommand"},
      {102, 10, ITEM_FILE, "'b.txt'", "null", AGENT_DIRTY, FLAG_CONFLICT | FLAG_NOTIFY_DIRTY, "null",
       "ConflictResolveCommand"},
      {103, 10, ITEM_FOLDER, "'New'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "null", "CreateFolderCommand"},
      // A folder whose only news is its new name sends the rename.
      {104, 10, ITEM_FOLDER, "'Renamed'", "'Was'", AGENT_DIRTY, FLAG_NOTIFY_RENAME, "'f-104'", "RenameItemNotification"},
      {105, 10, ITEM_FOLDER, "null", "'Theirs'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-105'", "CreateFolderRequest"},
      {106, 10, ITEM_FILE, "'gone.txt'", "'gone.txt'", PENDING_DELETE, 0, "'f-106'", "DeleteFileRequest"},
      {107, 10, ITEM_FOLDER, "'Gone'", "'Gone'", PENDING_DELETE, 0, "'f-107'", "DeleteFolderRequest"},
      {108, 10, ITEM_FOLDER, "'Away'", "'Away'", AGENT_OBSOLETE, 0, "'f-108'", "DeleteItemCommand"},
      // A file the server never had, deleted while its upload runs: asked about, not deleted.
      {109, 10, ITEM_FILE, "'up.txt'", "null", AGENT_OBSOLETE, FLAG_UPLOAD, "null", "RequestFileInfo"},
      {110, 10, ITEM_FILE, "'up2.txt'", "null", AGENT_OBSOLETE, 0, "null", "DeleteItemCommand"},
      {111, 10, ITEM_FILE, "'up3.txt'", "'up3.txt'", AGENT_OBSOLETE, FLAG_UPLOAD, "'f-111'", "DeleteItemCommand"},
      {112, 10, ITEM_FILE, "'c.txt'", "'d.txt'", SERVER_DIRTY, FLAG_REQ_UPDATE | FLAG_REQ_RENAME, "'f-112'",
       "DownloadFile RequestRenameRequest"},
      {113, 10, ITEM_FILE, "'e.txt'", "'e.txt'", PENDING_UPDATE, 0, "'f-113'", "DownloadFile"},
      {114, 10, ITEM_FILE, "null", "'f.txt'", SERVER_DIRTY, FLAG_MISSING, "'f-114'", "DownloadRequest"},
      {115, 10, ITEM_FILE, "null", "'g.txt'", SERVER_DIRTY, FLAG_MISSING, "null", ""},
      {116, 10, ITEM_FILE, "'h.txt'", "'h.txt'", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-116'", "UploadFileCommand"},
      {117, 10, ITEM_FILE, "'i.txt'", "'i.txt'", DIRTY_REJECTED, FLAG_NOTIFY_DIRTY, "'f-117'", "UploadFileCommand"},
      // Nothing is sent from below a folder that is going away.
      {118, 30, ITEM_FILE, "'j.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "null", ""},
      {119, 30, ITEM_FOLDER, "'K'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "null", ""},
      {120, 10, ITEM_FILE, "'l.txt'", "'l.txt'", IN_SYNC, 0, "'f-120'", ""},
      {121, 10, ITEM_FILE, "'m.txt'", "'n.txt'", AGENT_DIRTY, FLAG_NOTIFY_RENAME | FLAG_NOTIFY_DIRTY, "'f-121'",
       "UploadFileCommand"},
  };
  for (const Case& c : cases) Row(c.id, c.parent, c.type, c.name, c.serverName, c.status, c.flags, c.fileId);
  Sql("update sync_items set permissions=20 where id=115");
  Sql("update sync_items set srv_file_id='f-115' where id=115");
  for (const Case& c : cases) EXPECT_EQ(Needed(c.id), c.kinds) << "row " << c.id;

  // Download requests need the right to access the file.
  Sql("update sync_items set permissions=30 where id=115");
  EXPECT_EQ(Needed(115), "DownloadRequest");
}

TEST_F(CommandKinds, ProjectRootsAndLocks) {
  Root(2, PENDING_DELETE, FLAG_SEND_UNSUBSCRIBE);
  Root(3, AGENT_OBSOLETE, 0);
  Root(4, IN_SYNC, FLAG_RECOVERY);
  Root(5, SERVER_DIRTY, FLAG_REQ_UPDATE);
  EXPECT_EQ(Needed(2), "DeleteFolderRequest DeleteProjectCommand");
  EXPECT_EQ(Needed(3), "DeleteProjectCommand");  // a root is never a plain item deletion
  EXPECT_EQ(Needed(4), "RecoveryCheckCommand");
  EXPECT_EQ(Needed(5), "");  // a root is not created from the server like a folder

  // A lock row needs its request when it expires or a lock or unlock is still to be done.
  Row(40, 10, ITEM_FILE, "'a'", "'a'", IN_SYNC, 0, "'f-40'");
  Row(41, 10, ITEM_FILE, "'b'", "'b'", IN_SYNC, 0, "'f-41'");
  Row(42, 10, ITEM_FILE, "'c'", "'c'", IN_SYNC, 0, "'f-42'");
  Row(43, 10, ITEM_FILE, "'d'", "'d'", IN_SYNC, 0, "'f-43'");
  Lock(40, 1'800'000'000, 1);
  Lock(41, 0, 1);
  Lock(42, 0, 16);
  Lock(43, 0, 32 + 128);
  EXPECT_EQ(Needed(40), "LockFileRequest");
  EXPECT_EQ(Needed(41), "");
  EXPECT_EQ(Needed(42), "LockFileRequest");
  EXPECT_EQ(Needed(43), "LockFileRequest");
}

TEST_F(CommandKinds, TheSchedulerMakesOneCommandPerNeededKindAndAbortsTheUnneeded) {
  Row(50, 10, ITEM_FILE, "'a.txt'", "null", AGENT_DIRTY, FLAG_CONFLICT);
  CSmartPtr<CSyncItem> item = m_Store.GetItem(50);
  Scheduler().UpdateItemCommands(*item);
  EXPECT_EQ(Scheduler().CommandCount(), 1u);
  EXPECT_NE(Scheduler().FindCommand(50, kinds::ConflictResolveCommand), nullptr);
  item->RemoveFlags(FLAG_CONFLICT);
  Scheduler().UpdateItemCommands(*item);
  EXPECT_TRUE(m_Log.Has("info", "Aborting sync command ConflictResolveCommand ID 50"));
  EXPECT_EQ(Scheduler().CommandCount(), 0u);

  Root(2, PENDING_DELETE, FLAG_SEND_UNSUBSCRIBE);
  Scheduler().UpdateItemCommands(*m_Store.GetItem(2));
  EXPECT_NE(Scheduler().FindCommand(2, kinds::DeleteFolderRequest), nullptr);
  EXPECT_NE(Scheduler().FindCommand(2, kinds::DeleteProjectCommand), nullptr);
  EXPECT_EQ(Scheduler().CommandCount(), 2u);

  // With an upload command held for the file, its deletion waits for the upload, not a file-info request.
  Row(51, 10, ITEM_FILE, "'up.txt'", "null", AGENT_OBSOLETE, FLAG_UPLOAD);
  Scheduler().AddCommand(new NamedProbe(51, kinds::UploadFileCommand, 0));
  EXPECT_EQ(Needed(51), "");
}

TEST_F(CommandKinds, AnUploadWaitsInThePermissionDeniedStateOnlyInState10) {
  Scheduler().AddCommand(new NamedProbe(60, kinds::UploadFileCommand, 10));
  Scheduler().AddCommand(new NamedProbe(61, kinds::UploadFileCommand, 3));
  Scheduler().AddCommand(new NamedProbe(62, kinds::DownloadFile, 10));
  EXPECT_TRUE(Scheduler().IsUploadPermissionDenied(60));
  EXPECT_FALSE(Scheduler().IsUploadPermissionDenied(61));
  EXPECT_FALSE(Scheduler().IsUploadPermissionDenied(62));  // not an upload
  EXPECT_FALSE(Scheduler().IsUploadPermissionDenied(63));  // no command at all
}

TEST_F(CommandKinds, AServerCommandStepsOnlyOverALiveEnabledItem) {
  std::vector<int32_t> runs;
  Row(70, 10, ITEM_FILE, "'a'", "'a'", IN_SYNC, 0);
  Row(71, 10, ITEM_FILE, "'b'", "'b'", IN_SYNC, FLAG_DISABLED);
  Row(72, 10, ITEM_FILE, "'c'", "'c'", IN_SYNC, 0);
  Scheduler().AddCommand(new ServerProbe(70, &runs, false));
  Scheduler().AddCommand(new ServerProbe(71, &runs, false));
  Scheduler().AddCommand(new ServerProbe(72, &runs, true));
  Scheduler().AddCommand(new ServerProbe(73, &runs, false));  // no row
  Advance(0);
  // Only 70 and 72 executed, each on its first retry; 71, 72 and 73 are finished and gone.
  EXPECT_EQ(runs, (std::vector<int32_t>{1, 1}));
  EXPECT_TRUE(m_Log.Has("error", "ServerProbe execute: item ID 72 failed: disk gone"));
  EXPECT_EQ(Scheduler().CommandCount(), 1u);
  ASSERT_NE(Scheduler().FindCommand(70, kServerProbe), nullptr);
  // Woken again, it counts one more step.
  Scheduler().FindCommand(70, kServerProbe)->WakeNow();
  Scheduler().Schedule(*Scheduler().FindCommand(70, kServerProbe));
  Advance(0);
  EXPECT_EQ(runs, (std::vector<int32_t>{1, 1, 2}));
}

}  // namespace
}  // namespace tarvo::sync::test
