// File locks on a running engine with a real sync database and real files in the sandbox: the host's
// lock and unlock requests as the server receives them and the results the host hears, the server's
// word of locks set and released, and a lock applied to the local file (read-only while another user
// holds it, writable again when it ends or expires).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "command/LockCommands.h"
#include "command/UpdateScheduler.h"
#include "db/FileLock.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncOperation.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

constexpr int64_t kLockingUserId = 7;
const char kLockedDoc[] = "C:\\Projects\\P\\a.doc";

class LockTest : public test::EngineTest {
 protected:
  // The project P with a.doc (f-a) and new.doc (not on the server yet) in sync, and the folder Sub.
  void SetUp() override {
    EngineTest::SetUp();
    SSyncConfigSettings settings = Settings();
    settings.userId = kLockingUserId;
    Start(settings);
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    // After the start (an engine with a new database moves a master project folder that is not empty
    // aside); no watcher runs, so the engine hears nothing of these.
    fs::create_directories(Posix("Projects\\P\\Sub"));
    std::ofstream(Posix("Projects\\P\\a.doc"), std::ios::binary) << "a";
    std::ofstream(Posix("Projects\\P\\new.doc"), std::ios::binary) << "n";
    OnEngine([&](CUpdateEngine& engine) {
      engine.Scheduler().NotifyConnected(true);
      CSyncStore& store = *engine.Store();
      CSmartPtr<CSyncItem> root = store.CreateProjectRoot("C:\\Projects", "P", "p-1", "P", "", PERM_OWNER);
      for (const char* name : {"a.doc", "new.doc", "Sub"}) {
        const bool folder = std::string(name) == "Sub";
        CSmartPtr<CSyncItem> item = new CSyncItem(root->GetId(), folder ? ITEM_FOLDER : ITEM_FILE, name,
                                                  folder ? "d-sub" : "f-" + std::string(name), "l1", PERM_OWNER, 0);
        item->SetName(name);
        item->SetStatusAndFlags(IN_SYNC, 0);
        if (std::string(name) == "new.doc") {
          item->ClearSrvFileId();
          item->ClearSrvLut();
        }
        store.CreateItem(*item);
        if (std::string(name) == "a.doc") m_DocId = item->GetId();
      }
    });
  }
  void RequestLock(const std::string& path, int64_t expires) {
    OnEngine([&](CUpdateEngine& engine) { engine.RequestLock(path, expires, ParameterMap{{"filename", path}}); });
    Settle();
  }
  void RequestUnlock(const std::string& path) {
    OnEngine([&](CUpdateEngine& engine) { engine.RequestUnlock(path, ParameterMap{{"filename", path}}); });
    Settle();
  }
  // The bodies of the requests of the type the server received.
  std::vector<ParameterMap> Sent(uint32_t type) {
    std::vector<ParameterMap> bodies;
    const std::string prefix = "SendRequest " + std::to_string(type) + " [";
    for (const std::string& call : m_Host.Calls("SendRequest")) {
      if (call.rfind(prefix, 0) != 0) continue;
      ParameterMap parameters;
      EXPECT_TRUE(ParseRequestXml(call.substr(prefix.size(), call.size() - prefix.size() - 1), parameters)) << call;
      bodies.push_back(parameters);
    }
    return bodies;
  }
  // The server answers the last request sent (its message id is its place among all sent).
  void Answer(uint32_t type, const std::string& body) {
    const uint32_t messageId = static_cast<uint32_t>(m_Host.Calls("SendRequest").size());
    m_Proxy->Post([=](CUpdateEngine& engine) { engine.HandleResponseMessage(type, messageId, body); });
    Settle();
  }
  std::vector<std::string> Results() { return m_Host.Calls("OnLockResult"); }
  // The server's lock (kind 18) or unlock (19) request; its reply.
  std::string ServerRequest(int32_t kind, uint32_t messageId, const ParameterMap& parameters) {
    OnEngine([&](CUpdateEngine& engine) { engine.OnServerRequest(kind, messageId, parameters); });
    Settle();
    const std::vector<std::string> replies = m_Host.Calls("SendReply");
    return replies.empty() ? std::string("<none>") : replies.back();
  }
  static ParameterMap LockBy(int64_t userId, const std::string& lockId, const std::string& fileId = "f-a.doc") {
    return {{"projectid", "p-1"}, {"fileid", fileId}, {"lockid", lockId}, {"user", "bob"}, {"userid", std::to_string(userId)}};
  }
  // "lock_id holder expires status lock_time" of the item's lock row; "<none>" without one.
  std::string LockOf(int64_t itemId) {
    std::string text = "<none>";
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CFileLock> lock = CFileLock::Find(*engine.Database(), itemId);
      if (!lock) return;
      text = std::to_string(lock->GetLockId()) + " " + lock->GetHolder() + " " + std::to_string(lock->GetExpires()) +
             " " + std::to_string(lock->GetStatus()) + " " + std::to_string(lock->GetLockTime());
    });
    return text;
  }
  bool HasLockId(int64_t itemId) {
    bool has = false;
    OnEngine([&](CUpdateEngine& engine) { has = engine.Store()->GetItem(itemId)->HasLockId(); });
    return has;
  }
  bool IsWritable(const std::string& relative) {
    struct stat st {};
    EXPECT_EQ(stat(Posix(relative).c_str(), &st), 0) << relative;
    return (st.st_mode & S_IWUSR) != 0;
  }
  void SetDocStatus(int32_t status, uint32_t flags) {
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItem(m_DocId);
      item->SetStatusAndFlags(status, flags);
      engine.Store()->UpdateItem(*item, NO_SYNC_OPERATION);
    });
  }
  int64_t Now() const { return kEpoch + m_Ms.load() / 1000; }
  size_t LoggedStarting(const std::string& text) {
    size_t count = 0;
    for (const test::LogCapture::Line& line : m_Log.Lines()) count += line.text.rfind(text, 0) == 0;
    return count;
  }

  int64_t m_DocId = 0;
};

// ---- the host's requests

TEST_F(LockTest, ALockIsAskedForWithItsExpiryOnlyWhenThereIsOneAndRecordedWithTheServersLockId) {
  RequestLock(kLockedDoc, 0);
  ASSERT_EQ(Sent(CLockFileCommand::kLockRequest).size(), 1u);
  EXPECT_EQ(Sent(CLockFileCommand::kLockRequest).back(),
            (ParameterMap{{"projectid", "p-1"}, {"fileid", "f-a.doc"}, {"lut", "l1"}}));
  Answer(CUpdateScheduler::kCommitResponse, "lockid:42");
  EXPECT_EQ(Results(), std::vector<std::string>{"OnLockResult 0"});
  // The user's own lock: recorded as released locally, the file stays writable.
  EXPECT_EQ(LockOf(m_DocId), "42 ann@example.com 0 0 " + std::to_string(Now()));
  EXPECT_TRUE(IsWritable("Projects\\P\\a.doc"));

  // Unlocked again, then a lock that expires.
  RequestUnlock(kLockedDoc);
  Answer(CUpdateScheduler::kCommitResponse, "");
  const int64_t expires = Now() + 3600;
  RequestLock(kLockedDoc, expires);
  ASSERT_EQ(Sent(CLockFileCommand::kLockRequest).size(), 2u);
  EXPECT_EQ(Sent(CLockFileCommand::kLockRequest).back().at("expires"), std::to_string(expires));
  Answer(CUpdateScheduler::kCommitResponse, "lockid:43");
  EXPECT_EQ(LockOf(m_DocId), "43 ann@example.com " + std::to_string(expires) + " 0 " + std::to_string(Now()));
  // At its expiry the lock record goes without a word from the server.
  Advance(3600);
  Settle();
  EXPECT_EQ(LockOf(m_DocId), "<none>");
  EXPECT_FALSE(HasLockId(m_DocId));
}

TEST_F(LockTest, EachLockRequestEndsWithOneResultForTheHost) {
  struct SCase {
    const char* what;
    const char* answer;  // nullptr: no request is sent
    bool error;
    const char* result;
  };
  const SCase cases[] = {
      {"a commit without lock id", "foo:1", false, "OnLockResult 1"},
      {"refused", "REJECTED;locked by policy", true, "OnLockResult 4"},
      {"locked already", "EXISTS;bob has it", true, "OnLockResult 5"},
      {"any other code", "TRY_LATER;busy", true, "OnLockResult 1"},
  };
  for (const SCase& c : cases) {
    const size_t before = Results().size();
    RequestLock(kLockedDoc, 0);
    Answer(c.error ? CUpdateScheduler::kErrorResponse : CUpdateScheduler::kCommitResponse, c.answer);
    ASSERT_EQ(Results().size(), before + 1) << c.what;
    EXPECT_EQ(Results().back(), c.result) << c.what;
    EXPECT_EQ(LockOf(m_DocId), "<none>") << c.what;
  }
  EXPECT_TRUE(m_Log.Has("info", "Lock response ignored, no lockid"));

  // Refused at once: a path without item, a file the server does not hold, a second lock under way.
  const size_t sent = Sent(CLockFileCommand::kLockRequest).size();
  RequestLock("C:\\Projects\\P\\none.doc", 0);
  EXPECT_EQ(Results().back(), "OnLockResult 1");
  EXPECT_TRUE(m_Log.Has("info", "RequestLockFile: item not found for path C:\\Projects\\P\\none.doc ctx "
                                "filename=C:\\Projects\\P\\none.doc"));
  RequestLock("C:\\Projects\\P\\new.doc", 0);
  EXPECT_EQ(Results().back(), "OnLockResult 3");
  RequestLock(kLockedDoc, 0);
  const size_t waiting = Results().size();
  RequestLock(kLockedDoc, 0);
  EXPECT_EQ(Results().size(), waiting + 1);
  EXPECT_EQ(Results().back(), "OnLockResult 1");
  EXPECT_EQ(Sent(CLockFileCommand::kLockRequest).size(), sent + 1) << "only the first of the two goes";

  // The link drops while it waits: it fails and is not sent again.
  OnEngine([](CUpdateEngine& engine) { engine.SetConnected(false); });
  EXPECT_EQ(Results().size(), waiting + 2);
  EXPECT_EQ(Results().back(), "OnLockResult 1");
  OnEngine([](CUpdateEngine& engine) { engine.SetConnected(true); });
  Advance(10);
  EXPECT_EQ(Sent(CLockFileCommand::kLockRequest).size(), sent + 1);
  EXPECT_EQ(Results().size(), waiting + 2);
}

TEST_F(LockTest, AnUnlockWaitsWhileTheFileHasChangesNotUploaded) {
  RequestLock(kLockedDoc, 0);
  Answer(CUpdateScheduler::kCommitResponse, "lockid:42");
  SetDocStatus(AGENT_DIRTY, 0);
  RequestUnlock(kLockedDoc);
  EXPECT_TRUE(Sent(CUnlockFileCommand::kUnlockRequest).empty());
  EXPECT_EQ(LoggedStarting("Sync postpone unlock request, file is still modified: file id=" +
                           std::to_string(m_DocId) + " "),
            1u);
  Advance(299);
  EXPECT_TRUE(Sent(CUnlockFileCommand::kUnlockRequest).empty());
  Advance(1);
  EXPECT_TRUE(Sent(CUnlockFileCommand::kUnlockRequest).empty()) << "still modified after 300 s";
  SetDocStatus(IN_SYNC, 0);
  Advance(300);
  ASSERT_EQ(Sent(CUnlockFileCommand::kUnlockRequest).size(), 1u);
  EXPECT_EQ(Sent(CUnlockFileCommand::kUnlockRequest).back(),
            (ParameterMap{{"projectid", "p-1"}, {"fileid", "f-a.doc"}, {"lockid", "42"}}));
  EXPECT_EQ(Results().size(), 1u) << "nothing reported while it waited";
  // The server has no such lock: done all the same.
  Answer(CUpdateScheduler::kErrorResponse, "NOT_FOUND;no lock");
  EXPECT_EQ(Results().back(), "OnLockResult 0");
  EXPECT_EQ(LockOf(m_DocId), "<none>");
  // Nothing to unlock any more.
  RequestUnlock(kLockedDoc);
  EXPECT_EQ(Results().back(), "OnLockResult 3");
}

// ---- the server's requests and their application to the file

TEST_F(LockTest, ServerLockRequestsAreCheckedAndAnswered) {
  struct SCase {
    const char* what;
    ParameterMap request;
    const char* code;
  };
  ParameterMap noUser = LockBy(8, "50");
  noUser.erase("user");
  ParameterMap noUserId = LockBy(8, "50");
  noUserId.erase("userid");
  const SCase cases[] = {
      {"no user", noUser, "INVALID_PARAMETER"},
      {"no user id", noUserId, "INVALID_PARAMETER"},
      {"an unknown file", LockBy(8, "50", "f-none"), "FILE_NOT_FOUND"},
      {"a folder", LockBy(8, "50", "d-sub"), "SYNC_ERROR"},
  };
  uint32_t messageId = 30;
  for (const SCase& c : cases) {
    ++messageId;
    EXPECT_EQ(ServerRequest(18, messageId, c.request), "SendReply 4 " + std::to_string(messageId) + " [" + c.code + "]")
        << c.what;
  }
  EXPECT_EQ(ServerRequest(19, 40, {{"fileid", "f-a.doc"}}), "SendReply 4 40 [INVALID_PARAMETER]");
  EXPECT_EQ(ServerRequest(19, 41, {{"projectid", "p-1"}, {"fileid", "d-sub"}}), "SendReply 4 41 [SYNC_ERROR]");
  EXPECT_EQ(ServerRequest(19, 42, {{"projectid", "p-1"}, {"fileid", "f-none"}}), "SendReply 4 42 [FILE_NOT_FOUND]");
  EXPECT_EQ(LoggedStarting("Sync error, expected file: folder id="), 2u) << "the lock and the unlock of the folder";
  EXPECT_EQ(LockOf(m_DocId), "<none>");
}

TEST_F(LockTest, AnotherUsersLockMakesTheFileReadOnlyUntilItExpires) {
  ParameterMap request = LockBy(8, "50");
  request["keepfor"] = "600";
  request["locktime"] = "1600000000";
  EXPECT_EQ(ServerRequest(18, 5, request), "SendReply 32 5 []");
  const int64_t expires = Now() + 600;
  EXPECT_FALSE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(LockOf(m_DocId), "50 bob " + std::to_string(expires) + " 1 1600000000");
  EXPECT_TRUE(m_Status.Reported(m_DocId, SRV_FILE_LOCKED));
  Advance(599);
  EXPECT_FALSE(IsWritable("Projects\\P\\a.doc"));
  Advance(1);
  EXPECT_TRUE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(LockOf(m_DocId), "<none>");
  EXPECT_FALSE(HasLockId(m_DocId));
  EXPECT_TRUE(m_Status.Reported(m_DocId, CL_FILE_UNLOCKED)) << "an expired lock counts as released here";
}

TEST_F(LockTest, ALockWithoutExpiryHoldsUntilTheServerReleasesIt) {
  EXPECT_EQ(ServerRequest(18, 5, LockBy(8, "50")), "SendReply 32 5 []");
  EXPECT_EQ(LockOf(m_DocId), "50 bob 0 1 " + std::to_string(Now())) << "no expiry, lock time now";
  Advance(86400);
  EXPECT_FALSE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(ServerRequest(19, 6, {{"projectid", "p-1"}, {"fileid", "f-a.doc"}}), "SendReply 32 6 []");
  EXPECT_TRUE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(LockOf(m_DocId), "<none>");
}

TEST_F(LockTest, TheUsersOwnLockOverAnotherUsersIsResetToZeroOnceTheFileIsWritable) {
  EXPECT_EQ(ServerRequest(18, 5, LockBy(8, "50")), "SendReply 32 5 []");
  ASSERT_FALSE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(ServerRequest(18, 6, LockBy(kLockingUserId, "51")), "SendReply 32 6 []");
  EXPECT_TRUE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(LockOf(m_DocId), "51 bob 0 0 " + std::to_string(Now()));
  EXPECT_TRUE(HasLockId(m_DocId));
}

TEST_F(LockTest, APendingLockOnAConflictingItemWaitsAndIsTriedEveryTenSeconds) {
  SetDocStatus(IN_SYNC, FLAG_CONFLICT);
  EXPECT_EQ(ServerRequest(18, 5, LockBy(8, "50")), "SendReply 32 5 []");
  EXPECT_TRUE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(LockOf(m_DocId), "50 bob 0 " + std::to_string(FILE_LOCK_LOCK_SRV) + " " + std::to_string(Now()));
  SetDocStatus(IN_SYNC, 0);
  Advance(9);
  EXPECT_TRUE(IsWritable("Projects\\P\\a.doc"));
  Advance(1);
  EXPECT_FALSE(IsWritable("Projects\\P\\a.doc"));
  EXPECT_EQ(LockOf(m_DocId).substr(0, 9), "50 bob 0 ");
}

}  // namespace
}  // namespace tarvo::sync
