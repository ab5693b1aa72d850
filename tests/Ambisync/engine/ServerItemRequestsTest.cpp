// The server's requests about single items on the running engine (the permissions update, the partial
// info question): a real engine thread, a real sync database and real folders in the sandbox, the
// recording host taking the answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

class ServerItemRequestTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start(Settings());
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    // The project P with the folder D holding the file x.txt and the sub-folder S with y.txt; a.txt
    // lies in the project's root.
    fs::create_directories(Posix("Projects\\P\\D\\S"));
    for (const char* file : {"Projects\\P\\a.txt", "Projects\\P\\D\\x.txt", "Projects\\P\\D\\S\\y.txt"}) {
      std::ofstream(Posix(file), std::ios::binary) << "bytes";
    }
    ProcessScan("C:\\Projects", {"P"});
    MarkSynced("C:\\Projects\\P", "p-1");
    ProcessScan("C:\\Projects\\P", {"a.txt", "D"});
    ProcessScan("C:\\Projects\\P\\D", {"x.txt", "S"});
    ProcessScan("C:\\Projects\\P\\D\\S", {"y.txt"});
    MarkSynced("C:\\Projects\\P\\a.txt", "f-a");
    MarkSynced("C:\\Projects\\P\\D", "f-d");
    MarkSynced("C:\\Projects\\P\\D\\x.txt", "f-x");
    MarkSynced("C:\\Projects\\P\\D\\S", "f-s");
    MarkSynced("C:\\Projects\\P\\D\\S\\y.txt", "f-y");
  }

  // The stored levels of the rows, read from the database file.
  std::vector<int32_t> Levels(const std::vector<std::string>& fileIds) {
    std::vector<int32_t> levels;
    OnEngine([&](CUpdateEngine& engine) {
      for (const std::string& fileId : fileIds) {
        sqlite3x::sqlite3_command select(*engine.Database(), "select permissions from sync_items where srv_file_id=?");
        select.bind(1, fileId);
        levels.push_back(select.executeint());
      }
    });
    return levels;
  }
  void Request(uint32_t messageId, const ParameterMap& parameters, int32_t kind = 22) {
    m_Proxy->Post([kind, messageId, parameters](CUpdateEngine& engine) { engine.OnServerRequest(kind, messageId, parameters); });
    Settle();
  }
  std::vector<std::string> Replies() { return m_Host.Calls("SendReply"); }

  const std::vector<std::string> kAll{"f-d", "f-x", "f-s", "f-y", "f-a"};
};

TEST_F(ServerItemRequestTest, PermissionsRefuseBadRequestsAndChangeNothing) {
  const ParameterMap requests[] = {{{"folderid", "f-d"}},
                                   {{"permissions", "20"}},
                                   {{"folderid", "f-none"}, {"permissions", "20"}},
                                   {{"folderid", "f-x"}, {"permissions", "20"}}};
  uint32_t messageId = 300;
  for (const ParameterMap& parameters : requests) Request(++messageId, parameters);
  EXPECT_EQ(Replies(), (std::vector<std::string>{"SendReply 4 301 [INVALID_PARAMETER]", "SendReply 4 302 [INVALID_PARAMETER]",
                                                 "SendReply 4 303 [FILE_NOT_FOUND]", "SendReply 4 304 [SYNC_ERROR]"}));
  EXPECT_TRUE(m_Log.Has("critical", "Sync update permissions request: folderid=f-x permissions=20 "));
  bool expectedFolderLogged = false;
  for (const test::LogCapture::Line& line : m_Log.Lines()) {
    expectedFolderLogged |= line.text.rfind("Sync error, expected folder: ", 0) == 0;
  }
  EXPECT_TRUE(expectedFolderLogged);
  EXPECT_EQ(Levels(kAll), (std::vector<int32_t>{PERM_OWNER, PERM_OWNER, PERM_OWNER, PERM_OWNER, PERM_OWNER}));
}

TEST_F(ServerItemRequestTest, PermissionsOfTheFolderAndItsFilesTakeTheValueAndSubFoldersKeepTheirOwn) {
  Request(401, {{"folderid", "f-d"}, {"permissions", "20"}});
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 32 401 []"});
  EXPECT_EQ(Levels(kAll), (std::vector<int32_t>{PERM_VIEW, PERM_VIEW, PERM_OWNER, PERM_OWNER, PERM_OWNER}));

  // A text that is no number is PERM_NONE.
  Request(402, {{"folderid", "f-d"}, {"permissions", "write"}});
  EXPECT_EQ(Levels(kAll), (std::vector<int32_t>{PERM_NONE, PERM_NONE, PERM_OWNER, PERM_OWNER, PERM_OWNER}));
  EXPECT_EQ(Replies().back(), "SendReply 32 402 []");
}

TEST_F(ServerItemRequestTest, PermissionsAlreadyStoredAreCommittedAndWriteNothing) {
  Request(501, {{"folderid", "f-d"}, {"permissions", "40"}});
  // A file whose row differs from its folder is left alone when the folder's value does not change.
  OnEngine([](CUpdateEngine& engine) {
    sqlite3x::sqlite3_command update(*engine.Database(), "update sync_items set permissions=30 where srv_file_id='f-x'");
    update.executenonquery();
    engine.Store()->ResetCaches();
  });
  Request(502, {{"folderid", "f-d"}, {"permissions", "40"}});
  EXPECT_EQ(Replies(), (std::vector<std::string>{"SendReply 32 501 []", "SendReply 32 502 []"}));
  EXPECT_EQ(Levels({"f-d", "f-x"}), (std::vector<int32_t>{PERM_UPDATE, PERM_ACCESS}));
}

TEST_F(ServerItemRequestTest, TheItemsAPermissionsChangeReachesArePlannedAgain) {
  OnEngine([](CUpdateEngine& engine) {
    engine.SetConnected(true);
    // x.txt is missing here and is to come from the server, which the user could only view so far:
    // nothing may ask for it yet.
    for (const char* fileId : {"f-d", "f-x"}) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId(fileId);
      item->SetPermissions(PERM_VIEW);
      if (item->GetItemType() == ITEM_FILE) item->SetStatusAndFlags(SERVER_DIRTY, FLAG_MISSING);
      engine.Store()->UpdateItem(*item, 0);
      engine.Scheduler().UpdateItemCommands(*item);
    }
  });
  Settle();
  EXPECT_TRUE(m_Host.Calls("SendRequest 183 ").empty());

  // Access to the folder lets its files be fetched: the file's request goes out at once.
  Request(601, {{"folderid", "f-d"}, {"permissions", "30"}});
  Settle();
  const std::vector<std::string> asked = m_Host.Calls("SendRequest 183 ");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("f-x"), std::string::npos) << asked[0];
}

// ---- the partial info question

TEST_F(ServerItemRequestTest, PartialInfoRefusesBadRequestsFoldersAndFilesGoingAway) {
  OnEngine([](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId("f-y");
    item->SetStatus(PENDING_DELETE);
    engine.Store()->UpdateItem(*item, 0);
  });
  const ParameterMap requests[] = {{{"fileid", "f-x"}, {"lut", "l-1"}},
                                   {{"fileid", "f-none"}, {"lut", "l-1"}, {"size", "5"}},
                                   {{"fileid", "f-d"}, {"lut", "l-1"}, {"size", "5"}},
                                   {{"fileid", "f-y"}, {"lut", "l-1"}, {"size", "5"}}};
  uint32_t messageId = 700;
  for (const ParameterMap& parameters : requests) Request(++messageId, parameters, 11);
  EXPECT_EQ(Replies(), (std::vector<std::string>{"SendReply 4 701 [INVALID_PARAMETER]", "SendReply 4 702 [FILE_NOT_FOUND]",
                                                 "SendReply 4 703 [SYNC_ERROR]", "SendReply 4 704 [FILE_NOT_FOUND]"}));
  EXPECT_TRUE(m_Log.Has("critical", "Sync request partial info: fileid=f-x lut=l-1 "));
}

TEST_F(ServerItemRequestTest, PartialInfoGivesTheCachedBytesOrMinusOneForTheVersionInPlace) {
  int64_t id = 0;
  OnEngine([&](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId("f-x");
    item->SetSrvLut("l-1");
    engine.Store()->UpdateItem(*item, 0);
    id = item->GetId();
  });
  fs::create_directories(Posix("Projects\\.cache"));
  std::ofstream(Posix("Projects\\.cache\\" + std::to_string(id) + "-l-2"), std::ios::binary) << std::string(4096, 'c');
  Request(801, {{"fileid", "f-x"}, {"lut", "l-1"}, {"size", "5"}}, 11);
  Request(802, {{"fileid", "f-x"}, {"lut", "l-2"}, {"size", "9000"}}, 11);
  Request(803, {{"fileid", "f-x"}, {"lut", "l-3"}, {"size", "9000"}}, 11);
  EXPECT_EQ(Replies(), (std::vector<std::string>{"SendReply 32 801 [offset=-1]", "SendReply 32 802 [offset=4096]",
                                                 "SendReply 32 803 [offset=0]"}));
}

}  // namespace
}  // namespace tarvo::sync
