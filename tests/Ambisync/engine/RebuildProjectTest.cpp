// Projects rebuilt from the server's listing, on a running engine with a real sync database: which
// projects get a rebuild command, the database status requests they send, the recovery count they
// raise and lower once each (a time-out included), and a project the server no longer subscribes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "engine/ProjectListFile.h"
#include "engine/RebuildProjectCommand.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

// Drives the engine through its server request and response entry points and checks the result in
// the host's recorded calls, the log and the recovery count.
class RebuildProjectTest : public test::EngineTest {
 protected:
  void StartWithProjects() {
    Start(Settings());
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    OnEngine([](CUpdateEngine& engine) {
      engine.Scheduler().NotifyConnected(true);
      engine.Store()->CreateProjectRoot("C:\\Projects", "Plans", "p-1", "Plans", "", 60);
      engine.Store()->CreateProjectRoot("C:\\Projects", "Notes", "p-2", "Notes", "", 60);
      // Each project gets a root in the store and a row here with subscribed set to 1. Without a
      // list file, a request that names no project rebuilds both of them.
      engine.Database()->executenonquery(
          "insert or replace into project_info (fileid,name,owner,readonly,subscribed) values "
          "('p-1','Plans','ann',0,1),('p-2','Notes','ann',0,1)");
    });
    fs::create_directories(Posix("Projects\\Plans"));
    fs::create_directories(Posix("Projects\\Notes"));
  }
  // The calls to the host since the mark, of replies and requests.
  std::vector<std::string> SentSince(size_t mark) {
    // The mark is the length of this same list taken earlier, so calls made while the engine
    // started are left out. The order is kept, which lets a test check that the reply precedes the
    // requests.
    std::vector<std::string> calls = m_Host.Calls();
    std::vector<std::string> sent;
    for (size_t i = mark; i < calls.size(); ++i) {
      if (calls[i].rfind("SendReply", 0) == 0 || calls[i].rfind("SendRequest", 0) == 0) sent.push_back(calls[i]);
    }
    return sent;
  }
  static std::string StatusRequest(const std::string& projectId, const std::string& reason) {
    return "SendRequest 191 [" +
           BuildRequestXml("cl_sync_req_database_status", {{"projectid", projectId}, {"reason", reason}}) + "]";
  }
  int32_t Count() {
    // Starts at -1, so a lambda that did not run cannot pass for a count of 0.
    int32_t count = -1;
    OnEngine([&](CUpdateEngine& engine) { count = engine.ProjectRecoveryCount(); });
    return count;
  }
  // The host's message id of the last request sent (the host numbers them from 1).
  uint32_t LastRequestId() { return static_cast<uint32_t>(m_Host.Calls("SendRequest").size()); }
};

TEST_F(RebuildProjectTest, WithoutListFileEverySubscribedProjectIsRebuiltAfterTheReply) {
  StartWithProjects();
  const size_t mark = m_Host.Calls().size();
  OnEngine([](CUpdateEngine& engine) { engine.OnServerRequest(21, 70, {}); });
  Settle();
  const std::vector<std::string> sent = SentSince(mark);
  // One reply and one status request for each of the two projects.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "SendReply 32 70 []") << "the reply goes out first";
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()),
            (std::vector<std::string>{StatusRequest("p-1", "server request"), StatusRequest("p-2", "server request")}));
  // The count rises one command at a time, so each value is logged once. No answer arrives in this
  // test, so it then stays at 2.
  EXPECT_EQ(Logged("Project recovery count 1"), 1u);
  EXPECT_EQ(Logged("Project recovery count 2"), 1u);
  EXPECT_EQ(Count(), 2);
  // A project id matching none creates nothing.
  OnEngine([](CUpdateEngine& engine) { engine.OnServerRequest(21, 71, {{"projectid", "p-none"}}); });
  Settle();
  EXPECT_EQ(Count(), 2);
}

TEST_F(RebuildProjectTest, AListFileOfThreeGivesThreeCommandsWhateverProjectWasAsked) {
  StartWithProjects();
  std::string path;
  OnEngine([&](CUpdateEngine& engine) { path = CProjectListFile(*engine.Config()).Path(); });
  // The write below cuts off these three characters to get a path relative to the sandbox drive,
  // so the prefix is checked first.
  ASSERT_EQ(path.rfind("C:\\", 0), 0u);
  // Binary mode keeps the \r\n line ends exactly as written here. p-3 has no project root and no
  // folder, yet its line alone is enough for a command.
  std::ofstream(Posix(path.substr(3)), std::ios::binary)
      << "p-1:C:\\Projects\\Plans\r\np-2:C:\\Projects\\Notes\r\np-3:C:\\Projects\\Old\r\n";
  const size_t mark = m_Host.Calls().size();
  OnEngine([](CUpdateEngine& engine) { engine.OnServerRequest(21, 72, {{"projectid", "p-2"}, {"repair", "full"}}); });
  Settle();
  // One reply and three status requests, although the request named just p-2: with a list file
  // present, its lines decide which projects are rebuilt.
  EXPECT_EQ(SentSince(mark).size(), 4u);
  EXPECT_EQ(Count(), 3);
}

TEST_F(RebuildProjectTest, NotFoundUnsubscribesTheProjectAndEveryEndLowersTheCountOnce) {
  StartWithProjects();
  OnEngine([](CUpdateEngine& engine) { engine.OnServerRequest(21, 73, {{"projectid", "p-1"}}); });
  Settle();
  ASSERT_EQ(Count(), 1);
  // Taken right after the rebuild command sent its request, so this is the id the answer must
  // carry to reach that command.
  const uint32_t first = LastRequestId();
  OnEngine([&](CUpdateEngine& engine) { engine.HandleResponseMessage(7, first, "NOT_FOUND;gone"); });
  Settle();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Logged("Server does not subscribe project ID p-1, unsubscribe"), 1u);
  int32_t status = -1;
  OnEngine([&](CUpdateEngine& engine) { status = engine.Store()->GetItemByFileId("p-1")->GetStatus(); });
  // The project's item is still in the store after the answer, marked for deletion and not removed
  // on the spot.
  EXPECT_EQ(status, PENDING_DELETE);
  // A late second answer lowers nothing more.
  OnEngine([&](CUpdateEngine& engine) { engine.HandleResponseMessage(7, first, "NOT_FOUND;gone"); });
  Settle();
  // A second decrease for the same command would give -1 here.
  EXPECT_EQ(Count(), 0);
}

TEST_F(RebuildProjectTest, ARebuildThatTimesOutLowersTheCount) {
  StartWithProjects();
  OnEngine([](CUpdateEngine& engine) { engine.OnServerRequest(21, 74, {{"projectid", "p-2"}}); });
  Settle();
  ASSERT_EQ(Count(), 1);
  // The command is still counted after 419 and gone after 421 in total, so the two steps close in
  // on the time limit from both sides.
  Advance(419);
  EXPECT_EQ(Count(), 1);
  Advance(2);
  EXPECT_EQ(Count(), 0) << "created and changed events would otherwise be dropped for good";
}

TEST_F(RebuildProjectTest, OnlyRepairFullRebuildsFromScratch) {
  StartWithProjects();
  struct SCase {
    const char* repair;  // nullptr: left out
    bool full;
  } const cases[] = {{nullptr, false}, {"full", true}, {"FULL", false}, {"partial", false}};
  uint32_t messageId = 80;
  for (const SCase& c : cases) {
    ParameterMap parameters{{"projectid", "p-1"}};
    // A null pointer must not be assigned to the string, so the first case sends no repair
    // parameter at all.
    if (c.repair) parameters["repair"] = c.repair;
    // Without this, a case whose request was not sent would pick up the key of the case before it.
    m_Log.Clear();
    OnEngine([&](CUpdateEngine& engine) { engine.OnServerRequest(21, ++messageId, parameters); });
    Settle();
    // The command's key, from its request's log line.
    const std::string prefix = "Sync send request: cl_sync_req_database_status ID ";
    int64_t key = 0;
    for (const test::LogCapture::Line& line : m_Log.Lines()) {
      if (line.text.rfind(prefix, 0) == 0) key = std::stoll(line.text.substr(prefix.size()));
    }
    // The key expected here is negative. If no matching line was logged it stays 0, and the test
    // stops at this point.
    ASSERT_LT(key, 0) << (c.repair ? c.repair : "no repair");
    int32_t full = -1;
    OnEngine([&](CUpdateEngine& engine) {
      // The lookup takes the command's name as well as its key, and the cast to the rebuild
      // command relies on that.
      auto* command = static_cast<CRebuildProjectCommand*>(engine.Scheduler().FindCommand(key, CRebuildProjectCommand::kName));
      if (command) full = command->FullRebuild() ? 1 : 0;
    });
    // If the command was not found, full is still -1 and matches neither expected value. "FULL"
    // and "partial" must give 0, so the value is compared as a whole and with its case.
    EXPECT_EQ(full, c.full ? 1 : 0) << (c.repair ? c.repair : "no repair");
  }
}

}  // namespace
}  // namespace tarvo::sync
