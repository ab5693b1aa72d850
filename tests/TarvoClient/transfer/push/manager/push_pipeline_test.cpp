// The push pipeline pass as the server and the user meet it: when a new request is copied into the push
// cache, what "cl_file_push" carries, one push in flight, no sending while offline, the error report,
// resumes after a restart, the cache allowance, the items the backup no longer wants, and the watchdog
// of copier threads.
#include <gtest/gtest.h>

#include "PushManagerTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/MD5.h"
#include "transfer/push/StorageManager.h"
#include "Core/ParameterList.h"
#include "protocol/Protocol.h"
#include "protocol/TarvoMessageTypes.h"

namespace tarvo::test {
namespace {

using Paths = std::vector<std::wstring>;

// Sets its event when the queue's worker reaches it: what was posted before has run.
class MarkerRequest : public IRequest {
 public:
  explicit MarkerRequest(EventObject& reached) : m_reached(reached) {}
  void Execute(HANDLE) override { m_reached.Set(); }
  const char* GetName() override { return "MarkerRequest"; }

 private:
  EventObject& m_reached;
};

class PushPipelineTest : public PushManagerTest {
 protected:
  static void SetUpTestSuite() {
    // No shadow-copy service listens there: a connection for a volume fails.
    CFilePushManager::SetShadowCopyPipeForTests(L"Tarvo$PushPipelineTest" + std::to_wstring(GetCurrentProcessId()));
  }
  // A push list of the files, run through passes until each copy is ready to send (one copy a pass;
  // the others calm for the 60 s of their category meanwhile).
  void MakeReady(const Paths& paths) {
    std::vector<std::pair<std::wstring, int64_t>> files;
    for (const std::wstring& path : paths) files.emplace_back(path, 0);
    HandlePushList(PushListXml(files));
    Advance(10);
    for (const std::wstring& path : paths) {
      manager->RunPass();
      ASSERT_TRUE(WaitForState(path, PUSH_READY_TO_SEND)) << PushItemText(path);
      Advance(60);
    }
  }
  std::string PushItemText(const std::wstring& path) { return _W2S(ItemOf(path).ToString()); }
  // The payload parameters of a sent message.
  static CParameterList ParametersOf(const CTarvoMessage& message) { return CParameterList(message.GetPayloadText()); }
  // Restarts the manager over a state file with the given items (as a shutdown saves them).
  void RestartWithState(const std::string& items) {
    manager->OnShutdown();
    manager.reset();
    std::ofstream(PosixOfWin(CFilePushManager::StateFilePath()), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<push-requests>" << items << "</push-requests>\n";
    manager = std::make_unique<WatchedPushManager>();
    manager->SetMessageSender([this](CTarvoMessage& message) { return sent.Send(message); });
    manager->Start();
  }
  void WriteCacheCopy(const std::wstring& path, const std::string& bytes) {
    const std::string posix = PosixOfWin(manager->CachePathFor(path));
    std::filesystem::create_directories(std::filesystem::path(posix).parent_path());
    std::ofstream(posix, std::ios::binary) << bytes;
  }
};

TEST_F(PushPipelineTest, ANewRequestIsLookedAtAfter10sAndCopiedInThatSamePass) {
  const std::string bytes(200000, 'x');
  const std::wstring a = MakeDoc(L"a.bin", bytes), b = MakeDoc(L"b.bin", "second");
  HandlePushList(PushListXml({{a, 0}, {b, 0}}));
  Advance(9);
  manager->RunPass();
  EXPECT_EQ(ItemOf(a).State(), PUSH_NEW);

  Advance(1);
  manager->RunPass();
  // One copy at a time: the second calm item waits for its turn as it is, without a refusal line, and
  // while the copy runs the passes leave it alone (no line, no failure, no calming again).
  EXPECT_EQ(ItemOf(b).State(), PUSH_ACQUIRING);
  EXPECT_FALSE(Logged("OkToAquire failed"));
  EXPECT_FALSE(Logged("][b.bin]Acquire delayed"));
  ASSERT_TRUE(WaitForState(a, PUSH_READY_TO_SEND)) << PushItemText(a);
  const CPushItem ready = ItemOf(a);
  EXPECT_EQ(ready.CachedFileAsset(), manager->CachePathFor(a));
  EXPECT_EQ(BytesOf(ready.CachedFileAsset()), bytes);
  EXPECT_EQ(_W2S(ready.Md5Digest()), Md5Hex(bytes));
  EXPECT_TRUE(Logged("][a.bin]Calming for 0 secs"));
  EXPECT_TRUE(Logged("][a.bin]File Calmed!"));
  EXPECT_TRUE(Logged("][a.bin]Start Standard Copy"));
  EXPECT_EQ(ItemOf(b).RetryCount(), 0);

  // Its turn: the file is looked at again, as it is now, before its copy starts.
  const std::wstring c = MakeDoc(L"c.bin", "third");
  HandlePushList(PushListXml({{a, 0}, {b, 0}, {c, 0}}));
  Advance(10);
  manager->RunPass();
  EXPECT_EQ(ItemOf(c).State(), PUSH_ACQUIRING);
  ASSERT_TRUE(WaitForState(b, PUSH_READY_TO_SEND)) << PushItemText(b);
  EXPECT_EQ(ItemOf(b).RetryCount(), 0);
  std::ofstream(PosixOfWin(c), std::ios::binary | std::ios::app) << " grew while it waited";
  Advance(5);
  manager->RunPass();
  EXPECT_EQ(ItemOf(c).State(), PUSH_CALMING) << PushItemText(c);
  EXPECT_EQ(ItemOf(c).RetryCount(), 1);
  EXPECT_EQ(ItemOf(c).FileSize(), static_cast<int64_t>(InfoOf(c).size));
  EXPECT_TRUE(Logged("][c.bin]NOT CALM, RETRY"));
}

TEST_F(PushPipelineTest, AReadyCopyGoesAsOneFilePushAndARefusalSendsItUncompressedNextTime) {
  const std::string bytes = "report body";
  const std::wstring a = MakeDoc(L"a.bin", bytes);
  MakeReady({a});
  GoOnline();
  manager->RunPass();
  ASSERT_EQ(ItemOf(a).State(), PUSH_SENT);
  auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 1u);
  const CTarvoMessage& push = messages[0];
  EXPECT_EQ(push.GetType(), cl_file_push);
  EXPECT_EQ(push.GetFlags() & (MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH | MFLAG_NO_COMPRESSION),
            MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH);
  EXPECT_EQ(push.GetPriority(), 4);
  EXPECT_EQ(push.GetMemo(), a);
  EXPECT_EQ(push.GetFileName(), manager->CachePathFor(a));
  EXPECT_EQ(push.GetStartOffset(), 0u);
  CParameterList parameters = ParametersOf(push);
  EXPECT_EQ(parameters.GetString(L"filename", L""), a);
  EXPECT_EQ(parameters.GetString(L"type", L""), L"native");
  EXPECT_EQ(parameters.GetInt64(L"timestamp", 0), InfoOf(a).writeTime);
  EXPECT_EQ(parameters.GetInt64(L"size", 0), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(_W2S(parameters.GetString(L"md5", L"")), Md5Hex(bytes));
  EXPECT_EQ(parameters.GetString(L"offset", L"none"), L"none");

  // Refused: the file calms again and its next push goes without compression.
  CTarvoMessage refusal(srv_error);
  refusal.SetPayloadText(L"busy");
  manager->OnPushFailed(refusal, CMessageEnvelope(push));
  ASSERT_EQ(ItemOf(a).State(), PUSH_CALMING);
  Advance(60);
  manager->RunPass();
  ASSERT_TRUE(WaitForState(a, PUSH_READY_TO_SEND)) << PushItemText(a);
  manager->RunPass();
  messages = sent.Taken();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].CheckFlag(MFLAG_NO_COMPRESSION));

  // Confirmed: the item and its cached copy go.
  manager->OnPushOK(CMessageEnvelope(messages[1]));
  EXPECT_TRUE(manager->Items().empty());
  EXPECT_FALSE(ExistsOnDisk(manager->CachePathFor(a)));
}

// One push of a file is in flight at a time, however long its sending takes: a push list naming it
// again starts no second push while its packets still go out. Once its last packet went out, a minute
// without its answer (counted from the later of the two) takes it as lost.
TEST_F(PushPipelineTest, OnlyOnePushOfAFileIsInFlightUntilItsEndOrAMinuteAfterItsLastPacket) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaaaaaa"), b = MakeDoc(L"b.bin", "bbbb");
  MakeReady({a, b});
  GoOnline();
  manager->RunPass();
  EXPECT_EQ(ItemOf(a).State(), PUSH_SENT);
  EXPECT_EQ(ItemOf(b).State(), PUSH_READY_TO_SEND);
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 1u);

  // Named again while its push is in flight: no second push of it starts, nor of another file, while
  // its chunks still go out (here for ten minutes).
  HandlePushList(PushListXml({{a, 5}, {b, 0}}));
  EXPECT_EQ(ItemOf(a).State(), PUSH_SENT);
  EXPECT_EQ(ItemOf(a).FileOffset(), 5);
  Advance(600);
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 1u);

  // Its end packet went out; the answer is given a minute from then.
  CTarvoMessage end;
  ASSERT_TRUE(Protocol::FormatPostFileChunkEndMessage(end, 0, L"", a, MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH));
  manager->OnMessageSent(CMessageEnvelope(end));
  Advance(59);
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 1u);

  // No end came within the minute: the push is taken as lost and goes again, from the server's offset.
  Advance(1);
  manager->RunPass();
  const auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].GetMemo(), a);
  EXPECT_EQ(messages[1].GetStartOffset(), 5u);
  EXPECT_EQ(ParametersOf(messages[1]).GetInt64(L"offset", 0), 5);

  // The end of the first push, heard late, does not count for the second one.
  HandlePushList(PushListXml({{a, 6}, {b, 0}}));
  Advance(120);
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 2u);
}

TEST_F(PushPipelineTest, APushWhoseAnswerWasLostWaitsForTheServersOffset) {
  const std::wstring a = MakeDoc(L"a.bin", "0123456789"), b = MakeDoc(L"b.bin", "0123456789");
  MakeReady({a, b});
  GoOnline();
  manager->RunPass();
  ASSERT_EQ(ItemOf(a).State(), PUSH_SENT);
  manager->OnMessageUnanswered(CMessageEnvelope(sent.Taken().at(0)));
  EXPECT_EQ(ItemOf(a).State(), PUSH_READY_TO_SEND);

  // The file the server holds part of is not pushed again from its start; the next one may go.
  manager->RunPass();
  auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].GetMemo(), b);
  manager->OnPushOK(CMessageEnvelope(messages[1]));

  // The server names its offset: the push goes on from there at the next pass.
  manager->RequestFilePush(a, 6, 10, InfoOf(a).writeTime, 4, L"");
  manager->RunPass();
  messages = sent.Taken();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].GetMemo(), a);
  EXPECT_EQ(messages[2].GetStartOffset(), 6u);

  // Without a word of the server within the minute the item goes on with what it holds.
  manager->OnMessageUnanswered(CMessageEnvelope(messages[2]));
  Advance(59);
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 3u);
  Advance(1);
  manager->RunPass();
  messages = sent.Taken();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].GetStartOffset(), 6u);
}

// The session may end as soon as the link has taken the push, and the word that no answer will come then
// arrives on another thread before the pass is done with the item: the item waits for the server's offset
// again, rather than for an answer that cannot come (with every other push behind it).
TEST_F(PushPipelineTest, APushLostWhileItIsHandedOverIsReadyToSendAgain) {
  const std::wstring a = MakeDoc(L"a.bin", "0123456789");
  MakeReady({a});
  GoOnline();
  manager->SetMessageSender([this](CTarvoMessage& message) {
    sent.Send(message);
    manager->OnMessageUnanswered(CMessageEnvelope(message));
    return true;
  });
  manager->RunPass();
  ASSERT_EQ(sent.Taken().size(), 1u);
  EXPECT_EQ(ItemOf(a).State(), PUSH_READY_TO_SEND);
  manager->SetMessageSender([this](CTarvoMessage& message) { return sent.Send(message); });
  manager->RequestFilePush(a, 0, 10, InfoOf(a).writeTime, 4, L"");
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 2u);
  EXPECT_EQ(ItemOf(a).State(), PUSH_SENT);
}

TEST_F(PushPipelineTest, NothingIsSentWhileOfflineOrHeldBackAndARefusedHandOverCalms15s) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  MakeReady({a});
  manager->RunPass();  // offline
  service.board.SetIntScore(L"enum.backup.setting", 1);
  ASSERT_TRUE(service.Sync());
  GoOnline();
  manager->RunPass();  // held back on this connection
  EXPECT_TRUE(sent.Taken().empty());
  EXPECT_EQ(ItemOf(a).State(), PUSH_READY_TO_SEND);
  EXPECT_EQ(ItemOf(a).RetryCount(), 0);

  service.board.SetIntScore(L"enum.backup.setting", 0);
  ASSERT_TRUE(service.Sync());
  sent.refuse = true;
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 1u);
  EXPECT_EQ(ItemOf(a).State(), PUSH_CALMING);
  EXPECT_EQ(ItemOf(a).RetryCount(), 1);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow + 15);
  EXPECT_TRUE(Logged("][a.bin]SEND FAILED"));
}

TEST_F(PushPipelineTest, AFailedItemIsReportedOnceWithPriority0AndDropped) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  RestartWithState("<request file=\"" + _W2S(a) + "\" fileid=\"5\" error=\"NO_DISK_SPACE_TO_COPY\"></request>");
  ASSERT_EQ(ItemOf(a).State(), PUSH_ERROR);
  sent.refuse = true;
  manager->RunPass();
  const auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].GetType(), cl_file_push_error);
  EXPECT_EQ(messages[0].GetPriority(), 0);
  CParameterList parameters = ParametersOf(messages[0]);
  EXPECT_EQ(parameters.GetString(L"filename", L""), a);
  EXPECT_EQ(parameters.GetString(L"error", L""), L"NO_DISK_SPACE_TO_COPY");
  EXPECT_TRUE(manager->Items().empty());
  manager->RunPass();
  EXPECT_EQ(sent.Taken().size(), 1u);
}

// The server's offsets before the start or past the end of the cached copy resume nothing: the file
// is pushed from its start; an offset at the end is the copy's empty remainder.
TEST_F(PushPipelineTest, AResumeOffsetOutsideTheCachedCopyIsNoResume) {
  struct Case {
    std::wstring name;
    std::string offset;
    int64_t kept;  // the offset after the pass
  } cases[] = {{L"a.bin", "-4", 0}, {L"b.bin", "11", 0}, {L"c.bin", "9223372036854775807", 0},
               {L"d.bin", "-9223372036854775808", 0}, {L"e.bin", "10", 10}};
  std::string state;
  std::vector<std::wstring> paths;
  for (const Case& c : cases) {
    paths.push_back(MakeDoc(c.name, "0123456789"));
    WriteCacheCopy(paths.back(), "0123456789");
    state += "<request file=\"" + _W2S(paths.back()) + "\" file-time=\"" +
             std::to_string(InfoOf(manager->CachePathFor(paths.back())).writeTime) + "\" file-size=\"10\" offset=\"" +
             c.offset + "\" fileid=\"" + std::to_string(paths.size()) + "\"></request>";
  }
  RestartWithState(state);
  manager->RunPass();
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ItemOf(paths[i]).FileOffset(), cases[i].kept) << _W2S(paths[i]);
  EXPECT_TRUE(Logged("VerifyResume fails -- offset outside the cached file"));
}

TEST_F(PushPipelineTest, ARestoredResumeGoesStraightToSendingOnlyWhileItsCachedCopyMatches) {
  const std::wstring a = MakeDoc(L"a.bin", "0123456789"), b = MakeDoc(L"b.bin", "0123456789");
  WriteCacheCopy(a, "0123456789");
  WriteCacheCopy(b, "01234");  // a shorter copy than the request names
  // The item as saved after its copy: the size and time of the cached copy.
  const std::string common = "\" file-time=\"" + std::to_string(InfoOf(manager->CachePathFor(a)).writeTime) +
                             "\" file-size=\"10\" offset=\"4\"";
  RestartWithState("<request file=\"" + _W2S(a) + common + " fileid=\"1\"></request><request file=\"" + _W2S(b) +
                   common + " fileid=\"2\"></request>");

  manager->RunPass();
  EXPECT_EQ(ItemOf(a).State(), PUSH_READY_TO_SEND);
  EXPECT_EQ(ItemOf(a).FileOffset(), 4);
  EXPECT_EQ(ItemOf(b).FileOffset(), 0);
  EXPECT_TRUE(Logged("VerifyResume fails -- file sizes don't match cache"));
  EXPECT_TRUE(Logged("][b.bin]resume disabled"));

  GoOnline();
  manager->RunPass();
  const auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 1u);
  CParameterList parameters = ParametersOf(messages[0]);
  EXPECT_EQ(parameters.GetInt64(L"offset", 0), 4);
  EXPECT_EQ(parameters.GetString(L"md5", L"none"), L"none");
  EXPECT_EQ(messages[0].GetStartOffset(), 4u);
}

TEST_F(PushPipelineTest, AfterARestartACachedCopyWaitsForTheServersOffsetAndResumesThere) {
  const std::wstring a = MakeDoc(L"a.bin", "0123456789");
  WriteCacheCopy(a, "0123456789");
  // Saved while its push from the start was in flight; the server holds part of it since.
  RestartWithState("<request file=\"" + _W2S(a) + "\" file-time=\"" +
                   std::to_string(InfoOf(manager->CachePathFor(a)).writeTime) +
                   "\" file-size=\"10\" offset=\"0\" fileid=\"1\"></request>");
  GoOnline();
  manager->RunPass();
  EXPECT_EQ(ItemOf(a).State(), PUSH_NEW);
  EXPECT_TRUE(sent.Taken().empty());

  // The server's push list after the login names its offset: the cached copy goes on from there.
  HandlePushList(PushListXml({{a, 7}}));
  manager->RunPass();
  EXPECT_TRUE(Logged("][a.bin]resuming")) << PushItemText(a);
  const auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].GetStartOffset(), 7u);
}

TEST_F(PushPipelineTest, APushCutByAKillGoesOnFromTheServersOffset) {
  const std::wstring a = MakeDoc(L"a.bin", "0123456789");
  MakeReady({a});
  GoOnline();
  manager->RunPass();
  ASSERT_EQ(ItemOf(a).State(), PUSH_SENT);
  // Killed while the push was in flight: nothing is saved at the end.
  manager.reset();
  manager = std::make_unique<WatchedPushManager>();
  manager->SetMessageSender([this](CTarvoMessage& message) { return sent.Send(message); });
  manager->Start();

  HandlePushList(PushListXml({{a, 6}}));
  Advance(10);
  manager->RunPass();
  const auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 2u) << PushItemText(a);
  EXPECT_EQ(messages[1].GetStartOffset(), 6u);
  EXPECT_EQ(ParametersOf(messages[1]).GetInt64(L"offset", 0), 6);
}

TEST_F(PushPipelineTest, TheCacheAllowanceInMegabytesCountsWhatIsReadyAndSent) {
  // "500": the allowance is the bytes in use plus 524,288,000; the next file must stay below 3/4 of it.
  m_configuration.SetString(L"push_cache_size", L"500");
  constexpr int64_t kReady = 1048576;
  const std::wstring ready = MakeDoc(L"ready.bin", std::string(kReady, 'r'));
  MakeReady({ready});
  constexpr int64_t kLargestAdmitted = (kReady + 524288000) * 75 / 100 - kReady - 1;
  struct Case {
    int64_t size;
    PushState after;
  };
  for (const Case& c : {Case{kLargestAdmitted + 1, PUSH_CALMING}, Case{kLargestAdmitted, PUSH_COPYING}}) {
    const std::wstring next = MakeDoc(L"next" + std::to_wstring(c.size) + L".bin", "");
    std::filesystem::resize_file(PosixOfWin(next), static_cast<uintmax_t>(c.size));
    manager->RequestFilePush(next, 0, c.size, InfoOf(next).writeTime, 4, L"");
    Advance(10);
    manager->RunPass();
    EXPECT_EQ(ItemOf(next).State(), c.after) << c.size;
    manager->CancelPush(next);
  }
  EXPECT_EQ(CountLogged("OkToAquire failed"), 1u);
}

TEST_F(PushPipelineTest, AFileTheBackupNoLongerAcceptsIsDroppedWithinOnePass) {
  const std::wstring kept = MakeDoc(L"kept.bin", "kk");
  const std::wstring outside = L"C:\\Elsewhere\\x.bin";
  std::filesystem::create_directories(Posix("Elsewhere"));
  std::ofstream(Posix("Elsewhere/x.bin")) << "xx";
  HandlePushList(PushListXml({{kept, 0}, {outside, 0}}));
  manager->RunPass();
  EXPECT_EQ(ListedPaths(), (Paths{kept}));

  // A file deleted before its copy is marked and dropped by the same pass.
  Advance(10);
  std::filesystem::remove(PosixOfWin(kept));
  manager->RunPass();
  EXPECT_TRUE(manager->Items().empty());
}

// An item on its way is looked at by every pass; the backup is asked about its file once every 5 s, as
// often as at the pipeline's own pace, however fast the passes come.
TEST_F(PushPipelineTest, AnItemOnItsWayIsPutToTheBackupAgainEvery5s) {
  const std::wstring a = MakeDoc(L"a.bin", "aa");
  MakeReady({a});
  manager->RunPass();
  ServiceBackupConfiguration()->AddExcludedFiles({a});
  Advance(4);
  manager->RunPass();
  EXPECT_EQ(ListedPaths(), (Paths{a}));
  Advance(1);
  manager->RunPass();
  EXPECT_TRUE(manager->Items().empty());
}

TEST_F(PushPipelineTest, ACopierThreadSilentForMoreThan60sIsStoppedAndItsItemCalmsAgain) {
  const std::wstring a = MakeDoc(L"a.bin", std::string(100000, 'a'));
  HandlePushList(PushListXml({{a, 0}}));
  Advance(10);
  manager->RunPass();
  ASSERT_EQ(ItemOf(a).State(), PUSH_COPYING);
  ASSERT_TRUE(manager->WaitUntil([&] { return manager->ThreadTableSize() == 1; }));
  // The copier waits a second before it copies; its last status is older than 60 s by then.
  Advance(61);
  manager->RunPass();
  EXPECT_EQ(manager->ThreadTableSize(), 0u);
  const CPushItem item = ItemOf(a);
  EXPECT_EQ(item.State(), PUSH_CALMING);
  EXPECT_EQ(item.CopyThread(), nullptr);
  EXPECT_GE(item.RetryCount(), 1);
  EXPECT_TRUE(Logged("][a.bin]terminating delinquent copy thread"));
  EXPECT_FALSE(ExistsOnDisk(manager->CachePathFor(a)));
}

TEST_F(PushPipelineTest, AFileThatNeverSettlesTurnsToAShadowCopyAfterItsFourthFailureAndFourMinutes) {
  std::string bytes = "v";
  const std::wstring a = MakeDoc(L"a.bin", bytes);
  HandlePushList(PushListXml({{a, 0}}));
  Advance(10);
  // Changed before every look: the failures count 1, 2, 3, 4 at 10, 70, 130 and 190 s.
  for (int look = 1; look <= 4; ++look) {
    bytes += "v";
    MakeDoc(L"a.bin", bytes);
    manager->RunPass();
    ASSERT_EQ(ItemOf(a).AcquireFailures(), look);
    ASSERT_EQ(ItemOf(a).State(), PUSH_CALMING);
    Advance(60);
  }
  // The fifth look, at 250 s: fatal before the file is even read; the shadow-copy service is asked for
  // the volume in the same pass and the item waits 30 s for it.
  manager->RunPass();
  const CPushItem item = ItemOf(a);
  EXPECT_EQ(item.State(), PUSH_CALMING);
  EXPECT_EQ(item.NextTime(), s_pushNow + 30);
  EXPECT_EQ(item.AcquireFailures(), 4);
  EXPECT_TRUE(Logged("][a.bin]FATAL NOT CALM (->VSS) "));
  EXPECT_TRUE(Logged("Shadow State: READY TO START"));
  EXPECT_TRUE(Logged("][a.bin]unable to acquire, VSS Starting up"));
}

TEST_F(PushPipelineTest, EveryCopyReachesItsItemEvenWhenTheCopierIsFasterThanThePass) {
  // Without the copier's start pause a small file is copied before the pass has finished its step.
  const DWORD previousPause = CPushCopierThread::SetStartPauseForTests(0);
  Paths paths;
  std::vector<std::pair<std::wstring, int64_t>> files;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(MakeDoc(L"f" + std::to_wstring(i) + L".bin", std::string(10 + i, 'f')));
    files.emplace_back(paths.back(), 0);
  }
  HandlePushList(PushListXml(files));
  GoOnline();
  Advance(10);
  // Each pass sends the copy made before and starts the next one; the server confirms at once.
  for (int pass = 0; pass < 200 && !manager->Items().empty(); ++pass) {
    manager->RunPass();
    for (const CTarvoMessage& push : sent.Taken())
      if (!ItemOf(push.GetMemo()).FileRequested().empty()) manager->OnPushOK(CMessageEnvelope(push));
    ASSERT_TRUE(manager->WaitUntil([&] {
      for (const CPushItem& item : manager->Items())
        if (item.State() == PUSH_COPYING) return false;
      return manager->ThreadTableSize() == 0;
    })) << "a copy never reached its item";
    Advance(60);
  }
  CPushCopierThread::SetStartPauseForTests(previousPause);
  EXPECT_TRUE(manager->Items().empty());
}

// The storage manager with the global request queue that runs its completions (one worker: in order).
class PushStorageTest : public PushPipelineTest {
 protected:
  void SetUp() override {
    PushPipelineTest::SetUp();
    queue = std::make_unique<CGlobalRequestQueue>(1);
    queue->Start();
    storage = std::make_unique<CStorageManager>(nullptr);
    storage->Start();
    storage->OnBroadcast(true);
  }
  void TearDown() override {
    if (manager) manager->OnShutdown();
    manager.reset();
    storage->OnShutdown();
    storage.reset();
    queue->OnShutdown();
    queue.reset();
    PushPipelineTest::TearDown();
  }
  // Waits until the queue has run what was posted before.
  bool QueueDrained() {
    EventObject reached(true);
    PostGlobalRequest(new MarkerRequest(reached));
    return reached.Wait(10000);
  }
  std::vector<std::wstring> ActivePaths() {
    std::vector<std::wstring> paths;
    for (const auto& transfer : storage->GetActiveTransfers()) paths.push_back(transfer.filename);
    return paths;
  }

  std::unique_ptr<CGlobalRequestQueue> queue;
  std::unique_ptr<CStorageManager> storage;
};

TEST_F(PushStorageTest, TheUploadIsTrackedFromTheHandOverUntilTheServerConfirmsIt) {
  const std::wstring a = MakeDoc(L"a.bin", "twelve bytes");
  MakeReady({a});
  GoOnline();
  manager->RunPass();
  const auto transfers = storage->GetActiveTransfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].filename, a);
  EXPECT_EQ(transfers[0].fileSize, 12);
  EXPECT_EQ(transfers[0].bytesCopied, 0);

  const auto messages = sent.Taken();
  ASSERT_EQ(messages.size(), 1u);
  manager->OnPushOK(CMessageEnvelope(messages[0]));
  ASSERT_TRUE(QueueDrained());
  EXPECT_TRUE(ActivePaths().empty());
  const auto completed = storage->GetReport().completedFiles;
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].name, a);
}

TEST_F(PushStorageTest, ADeletedFileTheServerRefusedEndsItsUploadWithTheServersText) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  MakeReady({a});
  GoOnline();
  manager->RunPass();
  ASSERT_EQ(ActivePaths(), (Paths{a}));
  std::filesystem::remove(PosixOfWin(a));
  CTarvoMessage refusal(srv_error);
  refusal.SetPayloadText(L"no such version");
  manager->OnPushFailed(refusal, CMessageEnvelope(sent.Taken()[0]));
  EXPECT_TRUE(manager->Items().empty());
  EXPECT_TRUE(ActivePaths().empty());
  EXPECT_TRUE(Logged("Backup error \"no such version\" on file: " + _W2S(a)));
}

TEST_F(PushStorageTest, AnItemDroppedByTheHousekeepingAbortsItsUpload) {
  const std::wstring outside = L"C:\\Elsewhere\\x.bin";
  std::filesystem::create_directories(Posix("Elsewhere"));
  std::ofstream(Posix("Elsewhere/x.bin")) << "xx";
  HandlePushList(PushListXml({{outside, 0}}));
  manager->RunPass();
  EXPECT_TRUE(manager->Items().empty());
  const auto aborted = service.Posted(L"notify.abort.file_transfer");
  ASSERT_EQ(aborted.size(), 1u);
  EXPECT_EQ(aborted[0].GetString(L"filename", L""), outside);
}

}  // namespace
}  // namespace tarvo::test
