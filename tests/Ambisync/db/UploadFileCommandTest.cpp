// The upload command against a real store file, a recording host and a scheduler on a clock the test
// moves: the slot queue, the cache copy, partial info, the push check, the push body and the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"
#include "command/UploadFileCommand.h"
#include "engine/EngineTestSupport.h"
#include "store/ProgressManager.h"

namespace tarvo::sync::test {
namespace {

namespace fs = std::filesystem;
using Upload = CUploadFileCommand;

constexpr int64_t kMtime = 1'650'000'000;

// The engine side the progress manager counts pending uploads through: the store's own totals.
class StoreProgressEngine : public IProgressEngine {
 public:
  explicit StoreProgressEngine(CSyncStore& store) : store(store) {}
  bool IsConnected() const override { return true; }
  bool IsRunning() const override { return true; }
  uint32_t SendCountedRequest(uint32_t) override { return 0; }
  void ExpectResponse(uint32_t, std::function<void(const std::string&)>) override {}
  void GetPendingUploadTotals(int64_t& files, int64_t& bytes) override { store.GetPendingUploadTotals(files, bytes); }
  void UpdateTransferProgress(const STransferProgress&) override {}
  void ClearAbandonedTransfers() override {}
  CSyncStore& store;
};

class UploadTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    m_Engine.host = &m_Core;
    m_Progress.Attach(&m_ProgressEngine);
    m_Engine.transfers.AddClient(&m_Progress);
    Scheduler().NotifyConnected(true);
  }
  void TearDown() override {
    m_Progress.Detach();
    CommandTest::TearDown();
  }

  // A file of Docs with a local change to send.
  void File(int64_t id, const std::string& name, int64_t size, int32_t status = AGENT_DIRTY,
            uint32_t flags = FLAG_NOTIFY_DIRTY, const std::string& fileId = "null", int64_t parentId = 10) {
    Row(id, parentId, ITEM_FILE, "'" + name + "'", "null", status, flags, fileId);
    m_Db.executenonquery("update sync_items set size=" + std::to_string(size) + ",mtime=" + std::to_string(kMtime) +
                         (fileId == "null" ? std::string() : ",srv_lut='l-1',md5='m-old',signature='s-old'") +
                         " where id=" + std::to_string(id));
  }
  // The scheduler evaluates the item (which creates its upload command), then runs what is due.
  void Evaluate(int64_t id) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    ASSERT_TRUE(item);
    Scheduler().UpdateItemCommands(*item);
    Advance(0);
  }
  // The upload command's state; -1 when there is none.
  int32_t StateOf(int64_t id) {
    const CCommand* command = Scheduler().FindCommand(id, kinds::UploadFileCommand);
    return command ? command->StepState() : -1;
  }
  // The host's cache copy of the file is ready.
  void CacheReady(int64_t id, int64_t size, const std::string& md5 = "m-new", const std::string& signature = "s-new",
                  const std::string& metainfo = "") {
    ParameterMap parameters{{"mtime", std::to_string(kMtime)}, {"size", std::to_string(size)},
                            {"cached-path", "C:\\Cache\\" + std::to_string(id) + ".tmp"},
                            {"md5", md5}, {"signature", signature}};
    if (!metainfo.empty()) parameters["metainfo"] = metainfo;
    Scheduler().OnFileResponse(id, CACHE_RESPONSE, os::SUCCESS, parameters);
  }
  void Result(int64_t id, os::EStatusCode status, const ParameterMap& parameters = {}) {
    Scheduler().OnFileResponse(id, UPLOAD_RESPONSE, status, parameters);
  }
  static ParameterMap BodyOf(const std::string& body) {
    ParameterMap parameters;
    EXPECT_TRUE(ParseRequestXml(body, parameters)) << body;
    return parameters;
  }
  static std::string PathOf(const std::string& name) { return "C:\\Projects\\Plans\\Docs\\" + name; }
  // "status flags srv_file_id srv_lut md5 signature" of the row.
  std::string Row(int64_t id) {
    return Text("select status||' '||flags||' '||ifnull(srv_file_id,'-')||' '||ifnull(srv_lut,'-')||' '||"
                "ifnull(md5,'-')||' '||ifnull(signature,'-') from sync_items where id=" + std::to_string(id));
  }
  using StoreTest::Row;

  RecordingCallback m_Host;
  HostCoreClient m_Core{m_Host};
  StoreProgressEngine m_ProgressEngine{m_Store};
};

TEST_F(UploadTest, PushBodyCarriesEveryParameterAndTheCommitRecordsTheServersIds) {
  File(20, "a.txt", 100);
  File(21, "b.txt", 250);
  m_Store.AddConflictRecord(20, "f-orig");
  Evaluate(20);
  EXPECT_EQ(m_Host.Calls("RequestCacheFile"),
            std::vector<std::string>{"RequestCacheFile 20 " + PathOf("a.txt") + " " + std::to_string(kMtime) + " 100"});
  EXPECT_EQ(StateOf(20), Upload::STATUS_CACHE_FILE);

  CacheReady(20, 100, "0123abcd", "sig-1", std::string("\x01\xfe", 2));
  const std::vector<RecordingCallback::SPush> pushes = m_Host.Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].requestId, 20u);
  EXPECT_EQ(pushes[0].path, PathOf("a.txt"));
  EXPECT_EQ(pushes[0].cachedPath, "C:\\Cache\\20.tmp");
  EXPECT_EQ(pushes[0].offset, 0);
  EXPECT_EQ(pushes[0].md5, "0123abcd");
  const ParameterMap expected{{"projectid", "p-1"}, {"parentid", "f-10"}, {"filename", "a.txt"},
                              {"size", "100"},     {"timestamp", std::to_string(kMtime)},
                              {"offset", "0"},     {"progress", "2/350"},
                              {"metainfo", "01fe"}, {"md5", "0123abcd"}, {"conflictid", "f-orig"}};
  EXPECT_EQ(BodyOf(pushes[0].body), expected);
  EXPECT_EQ(StateOf(20), Upload::STATUS_PUSH_FILE);
  EXPECT_EQ(Row(20), "1 5120 - - - -");  // the upload flag is on while the host pushes

  Result(20, os::SUCCESS, {{"fileid", "f-20"}, {"lut", "l-7"}});
  EXPECT_EQ(Row(20), "0 0 f-20 l-7 0123abcd sig-1");
  EXPECT_EQ(StateOf(20), -1);
  EXPECT_EQ(m_Progress.PendingUploadCount(), 1);
  EXPECT_EQ(m_Progress.PendingUploadBytes(), 250);
}

TEST_F(UploadTest, TheFiftyFirstUploadWaitsForASlotFirstInFirstOut) {
  for (int64_t id = 100; id < 152; ++id) File(id, "f" + std::to_string(id) + ".txt", 10);
  for (int64_t id = 100; id < 152; ++id) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    Scheduler().UpdateItemCommands(*item);
  }
  Advance(0);
  EXPECT_EQ(m_Host.Calls("RequestCacheFile").size(), 50u);
  EXPECT_EQ(Scheduler().UploadSlotsTaken(), 50u);
  EXPECT_EQ(StateOf(150), Upload::STATUS_WAIT_SLOT);
  EXPECT_EQ(StateOf(151), Upload::STATUS_WAIT_SLOT);

  // The first file needs no upload any more: its copy is given up and its slot goes to the 51st.
  m_Db.executenonquery("update sync_items set status=0,flags=0 where id=100");
  Evaluate(100);
  EXPECT_EQ(m_Host.Calls("AbortPush"), std::vector<std::string>{"AbortPush 100 " + PathOf("f100.txt")});
  const std::vector<std::string> requests = m_Host.Calls("RequestCacheFile");
  ASSERT_EQ(requests.size(), 51u);
  EXPECT_EQ(requests.back(), "RequestCacheFile 150 " + PathOf("f150.txt") + " " + std::to_string(kMtime) + " 10");
  EXPECT_EQ(StateOf(151), Upload::STATUS_WAIT_SLOT);
}

TEST_F(UploadTest, AZeroSizedFileWaitsThreeSecondsAndWhileItIsStillBeingWritten) {
  const fs::path folder = Posix("Projects\\Plans\\Docs");
  fs::create_directories(folder);
  std::ofstream(folder / "z.txt") << "grows";
  File(30, "z.txt", 0);
  Evaluate(30);
  Advance(2);
  EXPECT_TRUE(m_Host.Calls("RequestCacheFile").empty());
  Advance(1);
  EXPECT_TRUE(m_Host.Calls("RequestCacheFile").empty());
  EXPECT_TRUE(m_Log.Has("info", "Sync request cache file " + PathOf("z.txt") + " postponed, detected copying"));

  std::ofstream(folder / "z.txt", std::ios::trunc).close();
  Advance(3);
  EXPECT_EQ(m_Host.Calls("RequestCacheFile"),
            std::vector<std::string>{"RequestCacheFile 30 " + PathOf("z.txt") + " " + std::to_string(kMtime) + " 0"});
}

TEST_F(UploadTest, UnchangedContentCommitsWithoutAPush) {
  File(40, "same.txt", 64, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-40'");
  Evaluate(40);
  CacheReady(40, 64, "m-old", "s-old");
  EXPECT_TRUE(m_Host.Pushes().empty());
  EXPECT_EQ(m_Host.Calls("AbortPush"), std::vector<std::string>{"AbortPush 40 " + PathOf("same.txt")});
  EXPECT_EQ(Row(40), "0 0 f-40 l-1 m-old s-old");
  EXPECT_EQ(StateOf(40), -1);
}

// Partial info is asked only above 1 MiB with the upload flag set; its offset is used unless it lies
// beyond the copy's end.
// A push whose answer never came leaves the upload flag: the next attempt asks what the server holds,
// a file above 1 MiB its part of the upload (the partial info) and every file whether it holds the
// whole (the push check). Refused by the check, the push goes from the partial info's offset.
TEST_F(UploadTest, PartialInfoDecidesTheOffsetAboveOneMebibyte) {
  struct Case {
    int64_t size;
    const char* answer;  // null: no partial-info request expected
    int64_t offset;
  };
  const Case cases[] = {{1'048'576, nullptr, 0}, {1'048'577, "offset=4096", 4096}, {1'048'577, "offset=2000000", 0}};
  int64_t id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + (c.answer ? c.answer : "-"));
    const size_t sent = m_Engine.sent.size();
    const size_t pushed = m_Host.Pushes().size();
    File(id, "big" + std::to_string(id) + ".bin", c.size, AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_UPLOAD,
         "'f-" + std::to_string(id) + "'");
    Evaluate(id);
    CacheReady(id, c.size);
    if (c.answer) {
      ASSERT_EQ(m_Engine.sent.size(), sent + 1);
      EXPECT_EQ(m_Engine.sent.back().type, Upload::kPartialInfoRequest);
      const ParameterMap expected{{"fileid", "f-" + std::to_string(id)}, {"filesize", std::to_string(c.size)},
                                  {"timestamp", std::to_string(kMtime)}};
      EXPECT_EQ(BodyOf(m_Engine.sent.back().body), expected);
      EXPECT_EQ(StateOf(id), Upload::STATUS_PARTIAL_INFO);
      m_Engine.Answer(CUpdateScheduler::kCommitResponse, m_Engine.nextMessageId - 1, c.answer);
    }
    ASSERT_EQ(m_Engine.sent.size(), sent + (c.answer ? 2 : 1));
    EXPECT_EQ(m_Engine.sent.back().type, Upload::kPushFileCheckRequest);
    EXPECT_EQ(StateOf(id), Upload::STATUS_PUSH_FILE_CHECK);
    EXPECT_TRUE(m_Host.Pushes().size() == pushed) << "nothing is sent before the server said what it holds";
    m_Engine.Answer(CUpdateScheduler::kErrorResponse, m_Engine.nextMessageId - 1, "NOT_FOUND;no such content");
    const std::vector<RecordingCallback::SPush> pushes = m_Host.Pushes();
    ASSERT_EQ(pushes.size(), pushed + 1);
    EXPECT_EQ(pushes.back().offset, c.offset);
    EXPECT_EQ(BodyOf(pushes.back().body)["offset"], std::to_string(c.offset));
    ++id;
  }
  // The server holds the whole file (its answer was lost): committed without a push.
  File(id, "whole.bin", 2'000'000, AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, "'f-whole'");
  Evaluate(id);
  CacheReady(id, 2'000'000);
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, m_Engine.nextMessageId - 1, "offset=0");
  ASSERT_EQ(m_Engine.sent.back().type, Upload::kPushFileCheckRequest);
  const size_t pushed = m_Host.Pushes().size();
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, m_Engine.nextMessageId - 1, "fileid:f-whole,lut:l-9");
  EXPECT_EQ(m_Host.Pushes().size(), pushed);
  EXPECT_EQ(Row(id), "0 0 f-whole l-9 m-new s-new");
  EXPECT_EQ(StateOf(id), -1);
}

TEST_F(UploadTest, PushCheckAnsweredExistsCommitsWithoutAPushButNeverWithoutAFileId) {
  File(60, "known.txt", 80, DIRTY_REJECTED, FLAG_NOTIFY_DIRTY, "'f-60'");
  Evaluate(60);
  CacheReady(60, 80);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, Upload::kPushFileCheckRequest);
  const ParameterMap expected{{"projectid", "p-1"}, {"parentid", "f-10"}, {"filename", "known.txt"},
                              {"size", "80"},      {"timestamp", std::to_string(kMtime)},
                              {"md5", "m-new"},    {"fileid", "f-60"}, {"lut", "l-1"}};
  EXPECT_EQ(BodyOf(m_Engine.sent[0].body), expected);
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 1, "error:EXISTS");
  EXPECT_TRUE(m_Host.Pushes().empty());
  EXPECT_EQ(Row(60), "0 0 f-60 l-1 m-new s-new");
  EXPECT_EQ(StateOf(60), -1);

  // A new file the server says it holds, without telling its id: it stays dirty, and the command waits.
  File(61, "new.txt", 80, DIRTY_REJECTED);
  Evaluate(61);
  CacheReady(61, 80);
  ASSERT_EQ(m_Engine.sent.size(), 2u);
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 2, "error:EXISTS");
  EXPECT_TRUE(m_Host.Pushes().empty());
  EXPECT_EQ(Row(61), "4 1024 - - - -");
  EXPECT_EQ(StateOf(61), Upload::STATUS_STOPPED);
  Advance(600);
  EXPECT_EQ(m_Host.Calls("RequestCacheFile").size(), 2u);  // no new attempt before the hold has run out
}

// An interrupted upload (13) keeps the upload flag, so the next attempt of a large file asks for
// partial info; any other failure clears it and the next attempt pushes from 0.
TEST_F(UploadTest, AnInterruptedUploadKeepsTheUploadFlag) {
  struct Case {
    os::EStatusCode status;
    double retryDelay;
    bool asksPartialInfo;
  };
  const Case cases[] = {{Upload::kInterruptedStatus, 60, true}, {os::FAILURE, 30, false}};
  int64_t id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    File(id, "large" + std::to_string(id) + ".bin", 2'000'000, AGENT_DIRTY, FLAG_NOTIFY_DIRTY,
         "'f-" + std::to_string(id) + "'");
    Evaluate(id);
    CacheReady(id, 2'000'000);
    ASSERT_EQ(StateOf(id), Upload::STATUS_PUSH_FILE);
    const size_t sent = m_Engine.sent.size();
    const size_t requests = m_Host.Calls("RequestCacheFile").size();
    Result(id, c.status);
    EXPECT_EQ(Text("select flags from sync_items where id=" + std::to_string(id)),
              std::to_string(c.asksPartialInfo ? FLAG_NOTIFY_DIRTY | FLAG_UPLOAD : FLAG_NOTIFY_DIRTY));
    Advance(c.retryDelay - 1);
    EXPECT_EQ(m_Host.Calls("RequestCacheFile").size(), requests);
    Advance(1);
    ASSERT_EQ(m_Host.Calls("RequestCacheFile").size(), requests + 1);
    CacheReady(id, 2'000'000);
    EXPECT_EQ(m_Engine.sent.size(), sent + (c.asksPartialInfo ? 1 : 0));
    EXPECT_EQ(StateOf(id), c.asksPartialInfo ? Upload::STATUS_PARTIAL_INFO : Upload::STATUS_PUSH_FILE);
    ++id;
  }
}

TEST_F(UploadTest, AParentWithoutServerIdWaitsThirtySecondsFromTheSameCopy) {
  Row(11, 1, ITEM_FOLDER, "'New'", "'New'", IN_SYNC, 0);
  File(80, "in-new.txt", 10, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "null", 11);
  Evaluate(80);
  CacheReady(80, 10);
  EXPECT_TRUE(m_Host.Pushes().empty());
  EXPECT_EQ(StateOf(80), Upload::STATUS_READY_TO_PUSH);
  Advance(29);
  EXPECT_TRUE(m_Host.Pushes().empty());
  m_Db.executenonquery("update sync_items set srv_file_id='f-11' where id=11");
  Advance(1);
  ASSERT_EQ(m_Host.Pushes().size(), 1u);
  EXPECT_EQ(BodyOf(m_Host.Pushes()[0].body)["parentid"], "f-11");
  EXPECT_EQ(m_Host.Calls("RequestCacheFile").size(), 1u);
}

TEST_F(UploadTest, AProjectOutOfQuotaWaitsFiveMinutes) {
  m_Engine.outOfQuota.insert("p-1");
  File(81, "quota.txt", 10);
  Evaluate(81);
  CacheReady(81, 10);
  EXPECT_TRUE(m_Log.Has("info", "Postpone, project is out of quota"));
  Advance(299);
  EXPECT_TRUE(m_Host.Pushes().empty());
  m_Engine.outOfQuota.clear();
  Advance(1);
  EXPECT_EQ(m_Host.Pushes().size(), 1u);
}

TEST_F(UploadTest, ANewFileWithoutCreatePermissionIsNeverCached) {
  File(82, "denied.txt", 10);
  m_Db.executenonquery("update sync_items set permissions=40 where id=82");
  Evaluate(82);
  EXPECT_TRUE(m_Host.Calls("RequestCacheFile").empty());
  EXPECT_EQ(StateOf(82), -1);
  EXPECT_EQ(m_Client.violations.size(), 1u);
}

// Too low a permission after the copy: the command gives its slot back and waits; once the permission
// allows the upload it takes a slot again and starts from a new copy.
TEST_F(UploadTest, AnUpdateWithoutPermissionWaitsWithoutASlotUntilItIsAllowed) {
  File(84, "ro.txt", 10, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-84'");
  m_Db.executenonquery("update sync_items set permissions=30 where id=84");
  Evaluate(84);
  CacheReady(84, 10);
  EXPECT_EQ(StateOf(84), Upload::STATUS_NOT_PERMITTED);
  EXPECT_EQ(Scheduler().UploadSlotsTaken(), 0u);
  EXPECT_EQ(m_Host.Calls("AbortPush"), std::vector<std::string>{"AbortPush 84 " + PathOf("ro.txt")});
  EXPECT_TRUE(Scheduler().IsUploadPermissionDenied(84));

  m_Db.executenonquery("update sync_items set permissions=60 where id=84");
  Evaluate(84);
  Advance(0);
  EXPECT_EQ(m_Host.Calls("RequestCacheFile").size(), 2u);
  EXPECT_EQ(StateOf(84), Upload::STATUS_CACHE_FILE);
  EXPECT_EQ(Scheduler().UploadSlotsTaken(), 1u);
}

TEST_F(UploadTest, ARenameWhileTheCopyIsMadeAsksForACopyOfTheNewPath) {
  File(85, "old.txt", 10);
  Evaluate(85);
  m_Store.RenameLocalItem(m_Store.GetItem(85), "new.txt");
  Evaluate(85);
  Advance(0);
  EXPECT_EQ(m_Host.Calls("AbortPush"), std::vector<std::string>{"AbortPush 85 " + PathOf("old.txt")});
  EXPECT_EQ(m_Host.Calls("RequestCacheFile").back(),
            "RequestCacheFile 85 " + PathOf("new.txt") + " " + std::to_string(kMtime) + " 10");
}

TEST_F(UploadTest, LosingTheLinkWhilePushingStartsOverFromANewCopy) {
  File(83, "link.txt", 10);
  Evaluate(83);
  CacheReady(83, 10);
  ASSERT_EQ(StateOf(83), Upload::STATUS_PUSH_FILE);
  Scheduler().NotifyConnected(false);
  Scheduler().NotifyConnected(true);
  Advance(0);
  EXPECT_EQ(m_Host.Calls("RequestCacheFile").size(), 2u);
  EXPECT_EQ(StateOf(83), Upload::STATUS_CACHE_FILE);
}

TEST_F(UploadTest, AFileChangedWhileItWasSentIsUploadedAgainOnceThePushEnds) {
  File(86, "rewritten.bin", 100, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-86'");
  Evaluate(86);
  CacheReady(86, 100);
  ASSERT_EQ(StateOf(86), Upload::STATUS_PUSH_FILE);
  // The local change lands while the push runs; its answer then finds the file changed.
  m_Db.executenonquery("update sync_items set size=120,mtime=" + std::to_string(kMtime + 5) + " where id=86");
  Evaluate(86);
  Result(86, os::SUCCESS, {{"fileid", "f-86"}, {"lut", "l-2"}});
  EXPECT_EQ(Row(86), "1 1024 f-86 l-2 m-new s-new");
  EXPECT_FALSE(m_Log.Has("error", "Tried to process command during execution"));
  Advance(0);
  const std::vector<std::string> requests = m_Host.Calls("RequestCacheFile");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back(), "RequestCacheFile 86 " + PathOf("rewritten.bin") + " " + std::to_string(kMtime + 5) + " 120");
  EXPECT_EQ(StateOf(86), Upload::STATUS_CACHE_FILE);
}

TEST_F(UploadTest, APushWhoseFileWentToAConflictRowIsCalledOffAtOnceAndItsAnswerLandsNowhere) {
  File(87, "both.txt", 100, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-87'");
  Evaluate(87);
  CacheReady(87, 100);
  ASSERT_EQ(StateOf(87), Upload::STATUS_PUSH_FILE);
  // The server's own version arrives: it takes the file id to a row of its own, this one is the
  // conflict's local copy.
  m_Db.executenonquery("update sync_items set srv_file_id=null,flags=flags|" + std::to_string(FLAG_CONFLICT) +
                       " where id=87");
  Row(88, 10, ITEM_FILE, "null", "'both.txt'", SERVER_DIRTY, FLAG_CONFLICT | FLAG_REQ_UPDATE, "'f-87'");
  m_Store.AddConflictRecord(87, "f-87");
  Evaluate(87);
  // Not three seconds later: at once.
  EXPECT_EQ(m_Host.Calls("AbortPush"), std::vector<std::string>{"AbortPush 87 " + PathOf("both.txt")});
  EXPECT_EQ(StateOf(87), Upload::STATUS_ABORTED);
  // The host had sent it already: the server's answer is not this row's, nor the server version's.
  Result(87, os::SUCCESS, {{"fileid", "f-87"}, {"lut", "l-9"}});
  EXPECT_EQ(Row(87), "1 1025 - l-1 m-old s-old");
  EXPECT_EQ(Row(88), "2 9 f-87 - - -");
  EXPECT_EQ(StateOf(87), -1);

  // The conflict resolved (the local copy renamed, a new file): its own upload takes no late answer of
  // the push made before the conflict, only its own.
  m_Db.executenonquery("update sync_items set name='both (Me).txt',flags=" + std::to_string(FLAG_NOTIFY_DIRTY) +
                       " where id=87");
  Evaluate(87);
  CacheReady(87, 100);
  ASSERT_EQ(StateOf(87), Upload::STATUS_PUSH_FILE);
  Result(87, os::SUCCESS, {{"fileid", "f-87"}, {"lut", "l-9"}});
  EXPECT_EQ(StateOf(87), Upload::STATUS_PUSH_FILE);
  EXPECT_EQ(Row(88), "2 9 f-87 - - -");
  Result(87, os::SUCCESS, {{"fileid", "f-89"}, {"lut", "l-1"}});
  EXPECT_EQ(Row(87), "0 0 f-89 l-1 m-new s-new");
}

// A file the agent holds under a mapped name goes up under the server's own name, which stays: the push
// renames nothing. A content found unchanged keeps a rename still to be sent.
TEST_F(UploadTest, AnUploadCarriesTheServersOwnNameAndAnUnchangedContentKeepsAPendingRename) {
  File(89, "q_.txt", 10, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-89'");
  m_Db.executenonquery("update sync_items set srv_name='q?.txt' where id=89");
  Evaluate(89);
  CacheReady(89, 10);
  ASSERT_EQ(m_Host.Pushes().size(), 1u);
  EXPECT_EQ(BodyOf(m_Host.Pushes()[0].body).at("filename"), "q?.txt");
  Result(89, os::SUCCESS, {{"fileid", "f-89"}, {"lut", "l-2"}});
  EXPECT_EQ(Text("select status||' '||flags||' '||name||' '||ifnull(server_name,'-')||' '||ifnull(srv_name,'-') "
                 "from sync_items where id=89"),
            "0 0 q_.txt - q?.txt");

  // Renamed here (the rename not sent yet), then written with the same bytes.
  File(90, "new.txt", 10, AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME, "'f-90'");
  m_Db.executenonquery("update sync_items set server_name='old.txt' where id=90");
  Evaluate(90);
  CacheReady(90, 10, "m-old", "s-old");
  EXPECT_TRUE(m_Host.Pushes().size() == 1u);
  EXPECT_EQ(Text("select status||' '||flags||' '||name||' '||ifnull(server_name,'-') from sync_items where id=90"),
            "1 " + std::to_string(FLAG_NOTIFY_RENAME) + " new.txt old.txt");
}

// ---- the caching-error list

TEST_F(UploadTest, ARefusedCacheCopyIsReportedUntilTheNextCopySucceeds) {
  File(90, "locked.txt", 10);
  Evaluate(90);
  Scheduler().OnFileResponse(90, CACHE_RESPONSE, os::PERMISSION_NOT_ALLOWED, {{"cached-path", ""}});
  EXPECT_EQ(StateOf(90), Upload::STATUS_STOPPED);
  Advance(3);
  EXPECT_EQ(m_Host.Calls("NotifyCachingErrors"), std::vector<std::string>{"NotifyCachingErrors 1"});
  EXPECT_EQ(m_Host.CachingErrorPaths().back(), std::vector<std::string>{PathOf("locked.txt")});

  Advance(12);  // the retry after 15 s
  ASSERT_EQ(StateOf(90), Upload::STATUS_CACHE_FILE);
  CacheReady(90, 10);
  Advance(3);
  EXPECT_EQ(m_Host.Calls("NotifyCachingErrors").back(), "NotifyCachingErrors 0");
  EXPECT_TRUE(m_Host.CachingErrorPaths().back().empty());
}

TEST_F(UploadTest, TheCachingErrorListReportsThirtyPathsAndTheWholeCount) {
  CCachingErrorList& list = m_Engine.cachingErrors;
  for (int64_t id = 200; id < 240; ++id) File(id, "e" + std::to_string(id) + ".txt", 1);
  for (int64_t id = 239; id >= 200; --id) EXPECT_TRUE(list.Add(id));
  EXPECT_FALSE(list.Add(200));
  Advance(3);
  ASSERT_EQ(m_Host.Calls("NotifyCachingErrors"), std::vector<std::string>{"NotifyCachingErrors 40"});
  const std::vector<std::string> paths = m_Host.CachingErrorPaths().back();
  ASSERT_EQ(paths.size(), 30u);
  EXPECT_EQ(paths.front(), PathOf("e200.txt"));
  EXPECT_EQ(paths.back(), PathOf("e229.txt"));
  Advance(3);  // no change: no report, and the timer stops
  EXPECT_EQ(m_Host.Calls("NotifyCachingErrors").size(), 1u);

  // A file uploaded meanwhile leaves the list at the next report.
  m_Db.executenonquery("update sync_items set status=0,flags=0 where id=201");
  EXPECT_TRUE(list.Remove(239));
  Advance(3);
  EXPECT_EQ(m_Host.Calls("NotifyCachingErrors").back(), "NotifyCachingErrors 38");
  EXPECT_EQ(m_Host.CachingErrorPaths().back()[1], PathOf("e202.txt"));

  for (int64_t id = 200; id < 239; ++id) list.Remove(id);
  Advance(3);
  EXPECT_EQ(m_Host.Calls("NotifyCachingErrors").back(), "NotifyCachingErrors 0");
  EXPECT_TRUE(m_Host.CachingErrorPaths().back().empty());
  Advance(6);
  EXPECT_EQ(m_Host.Calls("NotifyCachingErrors").size(), 3u);
}

}  // namespace
}  // namespace tarvo::sync::test
