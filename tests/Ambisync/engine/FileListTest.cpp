// The server's file list request on the running engine: a real engine thread, a real sync database, real
// project folders in the sandbox; the document is checked as the bytes of the reply file the recording
// host was handed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

// The tests set up the disk and the database separately: ProcessScan brings files into the store,
// then MarkSynced and Change alter the rows, so what is stored can differ from what lies in the
// folders. Request 20 is then posted to the engine, and the recorded host calls are compared along
// with the bytes of the file they name. SetUp connects the engine first, because a link change
// ends a list that is under way. The reply file's name follows the engine clock, so a test must
// not move the clock between the request and its checks.
constexpr const char* kFileListHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<projects>";

class FileListTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start(Settings());
    // A failed assertion in SetUp makes gtest skip the test body, so the tests can count on a
    // running engine.
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    OnEngine([](CUpdateEngine& engine) { engine.SetConnected(true); });
  }

  // The file's bytes with its modification time set to the seconds since 1970.
  void WriteFile(const std::string& path, const std::string& bytes, int64_t mtime) const {
    std::ofstream(Posix(path), std::ios::binary) << bytes;
    // The temporary stream is closed at the end of the statement above. Setting the time any
    // earlier would let the final flush move it to the present.
    SetTime(path, mtime);
  }
  void SetTime(const std::string& path, int64_t mtime) const {
    // file_clock need not count from 1970, so the seconds are first made a system_clock time and
    // then converted.
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(mtime));
    fs::last_write_time(Posix(path), std::chrono::file_clock::from_sys(time));
  }
  // Loads the row by its local path on the engine thread, lets the callback edit it and stores it
  // again. The path must have been scanned before; the assertion leaves only the lambda, so the
  // test body goes on after a failure.
  void Change(const std::string& path, const std::function<void(CSyncItem&)>& change) {
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath(path);
      ASSERT_TRUE(item) << path;
      change(*item);
      engine.Store()->UpdateItem(*item, 0);
    });
  }
  // The path must already have a row, as the result of the lookup is used directly.
  int64_t ItemId(const std::string& path) {
    int64_t id = 0;
    OnEngine([&](CUpdateEngine& engine) { id = engine.Store()->GetItemByPath(path)->GetId(); });
    return id;
  }

  // Only queues the request and does not wait, which is why the id is captured by value;
  // WaitForAnswer collects the outcome.
  void Request(uint32_t messageId) {
    m_Proxy->Post([messageId](CUpdateEngine& engine) { engine.OnServerRequest(20, messageId, {}); });
  }
  // The host's answers to the message, once there is one (the command writes a folder per step).
  std::vector<std::string> WaitForAnswer(uint32_t messageId) {
    // The space after the id keeps message 90 from matching an answer to 900.
    const std::string file = "SendFileReply 32 " + std::to_string(messageId) + " ";
    const std::string error = "SendReply 4 " + std::to_string(messageId) + " ";
    std::vector<std::string> answers;
    // Stops at the first round that finds an answer and gives up after 1000 rounds with an empty
    // list, so a lost reply fails the comparison instead of hanging. A second answer found in the
    // same round is returned too and would show up as a difference.
    for (int round = 0; round < 1000 && answers.empty(); ++round) {
      Settle();
      for (const std::string& call : m_Host.Calls()) {
        if (call.rfind(file, 0) == 0 || call.rfind(error, 0) == 0) answers.push_back(call);
      }
    }
    return answers;
  }
  // A file that cannot be opened reads as an empty string, which differs from each expected
  // document.
  std::string Read(const std::string& posixPath) const {
    std::ifstream in(posixPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The reply file's name for the engine clock's second.
  std::string FileName() const { return "sync_file_list_" + std::to_string(kEpoch + m_Ms.load() / 1000) + ".xml"; }
};

TEST_F(FileListTest, AnEmptyMasterFolderGivesTheHeadAndNoProjects) {
  Request(900);
  const std::vector<std::string> answers = WaitForAnswer(900);
  EXPECT_EQ(answers, std::vector<std::string>{"SendFileReply 32 900 C:\\Config\\" + FileName() + " temporary"});
  // kFileListHead leaves the projects element open, so the closing tag alone completes the
  // document.
  EXPECT_EQ(Read(Posix("Config\\" + FileName())), std::string(kFileListHead) + "</projects>");
  EXPECT_TRUE(m_Log.Has("info", "Sync project file list generated..."));
}

TEST_F(FileListTest, TheDocumentListsEachProjectFolderWithTheDiskAndTheStoredState) {
  // P (server id p-1) holds "a&b.txt", a hidden file, a link back to itself and the sub-folders a and b;
  // Q has no server id yet; a plain file lies beside the projects.
  fs::create_directories(Posix("Projects\\P\\a"));
  fs::create_directories(Posix("Projects\\P\\b"));
  fs::create_directories(Posix("Projects\\Q"));
  WriteFile("Projects\\P\\a&b.txt", "12345", 1'600'000'001);
  WriteFile("Projects\\P\\.hidden", "h", 1'600'000'002);
  WriteFile("Projects\\P\\a\\gone.txt", "123", 1'600'000'003);
  WriteFile("Projects\\P\\b\\new.txt", "1234567", 1'600'000'004);
  WriteFile("Projects\\Q\\q.txt", "q", 1'600'000'005);
  WriteFile("Projects\\notes.txt", "n", 1'600'000'006);
  // The scans name neither notes.txt nor .hidden, so these exist on the disk without a row, and
  // the expected document has neither.
  ProcessScan("C:\\Projects", {"P", "Q"});
  MarkSynced("C:\\Projects\\P", "p-1");
  ProcessScan("C:\\Projects\\P", {"a&b.txt", "a", "b"});
  ProcessScan("C:\\Projects\\P\\a", {"gone.txt"});
  ProcessScan("C:\\Projects\\P\\b", {"new.txt"});
  ProcessScan("C:\\Projects\\Q", {"q.txt"});
  MarkSynced("C:\\Projects\\P\\a&b.txt", "f-ab");
  Change("C:\\Projects\\P\\a&b.txt", [](CSyncItem& item) {
    item.SetMd5("m-1");
    item.SetSignature("s-1");
  });
  MarkSynced("C:\\Projects\\P\\a", "d-a");
  Change("C:\\Projects\\P\\a", [](CSyncItem& item) { item.SetStatus(PENDING_DELETE); });
  MarkSynced("C:\\Projects\\P\\a\\gone.txt", "f-gone");
  Change("C:\\Projects\\P\\a\\gone.txt", [](CSyncItem& item) { item.SetStatus(PENDING_DELETE); });
  MarkSynced("C:\\Projects\\P\\b", "d-b");
  MarkSynced("C:\\Projects\\P\\b\\new.txt", "f-new");
  // The server's next version of new.txt is downloaded but not placed yet.
  Change("C:\\Projects\\P\\b\\new.txt", [](CSyncItem& item) {
    item.SetStatus(PENDING_UPDATE);
    item.SetSrvLut("l-2");
    // The md5 and the signature are equal here and the document carries no signature attribute;
    // a&b.txt, with m-1 and s-1, gets signature="true".
    item.SetMd5("m-new");
    item.SetSignature("m-new");
  });
  // The cache folder lies among the project folders, yet no project is expected for it.
  fs::create_directories(Posix("Projects\\.cache"));
  const std::string cached = "Projects\\.cache\\" + std::to_string(ItemId("C:\\Projects\\P\\b\\new.txt")) + "-l-2";
  WriteFile(cached, std::string(4096, 'c'), 1'600'000'100);
  // Following this link would enter P again without end; the expected document has no folder for
  // it.
  fs::create_directory_symlink(Posix("Projects\\P"), Posix("Projects\\P\\loop"));
  SetTime("Projects\\P\\b\\new.txt", 1'600'000'004);

  Request(901);
  const std::vector<std::string> answers = WaitForAnswer(901);
  ASSERT_EQ(answers, std::vector<std::string>{"SendFileReply 32 901 C:\\Config\\" + FileName() + " temporary"});
  const std::string perm = std::to_string(PERM_OWNER);
  // The order counts as well: P's file comes before its folders, and b before a. For new.txt the
  // size 7 is that of the file in place, while 4096 belongs to the cached copy.
  EXPECT_EQ(Read(Posix("Config\\" + FileName())),
            std::string(kFileListHead) + "<project id=\"p-1\" name=\"P\" fileid=\"p-1\" perm=\"" + perm + "\">" +
                "<file name=\"a&amp;b.txt\" size=\"5\" timestamp=\"1600000001\" fileid=\"f-ab\" md5=\"m-1\" "
                "signature=\"true\"/>" +
                "<folder name=\"b\" fileid=\"d-b\" perm=\"" + perm + "\">" +
                "<file name=\"new.txt\" size=\"7\" timestamp=\"1600000004\" fileid=\"f-new\" md5=\"m-new\" "
                "unapplied_size=\"4096\" unapplied_date=\"1600000100\"/></folder>" +
                "<folder name=\"a\" fileid=\"d-a\" delete=\"true\" perm=\"" + perm + "\">" +
                "<file name=\"gone.txt\" size=\"3\" timestamp=\"1600000003\" fileid=\"f-gone\" delete=\"true\"/>" +
                "</folder></project></projects>");
}

TEST_F(FileListTest, ALinkChangeEndsTheListWithoutReplyAndDeletesTheFile) {
  fs::create_directories(Posix("Projects\\P"));
  ProcessScan("C:\\Projects", {"P"});
  MarkSynced("C:\\Projects\\P", "p-1");
  struct SCase {
    bool reconnect;
    const char* line;
  };
  // The order matters: SetUp leaves the link up, the first case drops it and the second brings it
  // back. Swapped, the first case would set a link that is already up.
  const SCase cases[] = {{false, "Sync file list request aborted - agent disconnected"},
                         {true, "Sync file list request aborted - agent reconnected"}};
  uint32_t messageId = 910;
  for (const SCase& change : cases) {
    bool written = false;
    ++messageId;
    // The link changes before the command's first step.
    OnEngine([&](CUpdateEngine& engine) {
      // Request and link change share one engine task, and the file is looked for between them,
      // which shows that OnServerRequest itself creates it.
      engine.OnServerRequest(20, messageId, {});
      written = fs::exists(Posix("Config\\" + FileName()));
      engine.SetConnected(change.reconnect);
    });
    Settle();
    EXPECT_TRUE(written);
    EXPECT_FALSE(fs::exists(Posix("Config\\" + FileName()))) << change.line;
    EXPECT_TRUE(m_Log.Has("info", change.line));
    Advance(1);
  }
  EXPECT_TRUE(m_Host.Calls("SendFileReply").empty());
  // The prefix covers both ids in use, 911 and 912, as messageId is raised before each request.
  EXPECT_TRUE(m_Host.Calls("SendReply 4 91").empty());
}

TEST_F(FileListTest, ADocumentThatCannotBeWrittenIsAnsweredWithAnError) {
  // A folder stands where the file would be made.
  fs::create_directories(Posix("Config\\" + FileName()));
  Request(920);
  EXPECT_EQ(WaitForAnswer(920), std::vector<std::string>{"SendReply 4 920 [FAILURE]"});
  // The failed request must not remove the folder it found in its way.
  EXPECT_TRUE(fs::is_directory(Posix("Config\\" + FileName())));
  EXPECT_TRUE(m_Host.Calls("SendFileReply").empty());
}

}  // namespace
}  // namespace tarvo::sync
