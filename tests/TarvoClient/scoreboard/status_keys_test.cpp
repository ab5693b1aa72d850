// The typed status keys: text forms, reading numbers, the accessors that write several keys, the soft
// disconnect request, the connection summary and the keys that stay in their engine.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <functional>
#include <thread>

#include "ScoreboardFixture.h"

namespace tarvo::test {
namespace {

using StatusKeys = ScoreboardTest;

// A started scoreboard with a subscriber, for reading back what was applied.
struct RunningBoard {
  // Subscribing before Start puts the recorder in place from the first pass on, so Put can count
  // on Sync as soon as the constructor returns.
  RunningBoard() {
    board.Subscribe(&recorder);
    EXPECT_TRUE(board.Start());
  }
  // Writes the text and waits for the pass that applies it.
  void Put(const std::wstring& key, const std::wstring& value) {
    board.SetScore(key, value, false);
    // A failed Sync is recorded but does not end the test, so the reads after a Put may then still
    // see the older value.
    EXPECT_TRUE(recorder.Sync(board));
  }
  // Declared before the board on purpose: members are destroyed in reverse order, so the board,
  // which was given this recorder's address, goes first.
  ScoreRecorder recorder;
  CTarvoScoreboard board{"test"};
};

TEST_F(StatusKeys, NumbersReadAsSignedDecimalsClampedToSixtyFourBits) {
  RunningBoard running;
  CTarvoScoreboard& board = running.board;
  // A key that was never written reads as 0, the same as text that holds no number.
  EXPECT_EQ(board.GetIntScore(L"int.missing"), 0);
  EXPECT_FALSE(board.IsOnline());
  struct Case {
    const wchar_t* text;
    int64_t value;
  };
  // Leading spaces and a sign are accepted, and reading stops at the first character that is no
  // digit, so "  12x" gives 12. Text that does not begin with a number gives 0, the word "true"
  // included. Values beyond 64 bits stop at the nearer limit instead of wrapping.
  const Case cases[] = {{L"", 0},         {L"abc", 0},          {L"true", 0},
                        {L"-5", -5},      {L"  12x", 12},       {L"+7", 7},
                        {L"99999999999999999999", INT64_MAX}, {L"-99999999999999999999", INT64_MIN}};
  for (const Case& c : cases) {
    running.Put(L"int.k", c.text);
    EXPECT_EQ(board.GetIntScore(L"int.k"), c.value) << _W2S(c.text);
  }
  // A 32-bit accessor keeps the low 32 bits; a boolean one tests all 64.
  running.Put(L"int.connection.count", L"4294967301");
  // 4294967301 is 2^32 + 5, so the low half that is kept is 5.
  EXPECT_EQ(board.GetConnectionCount(), 5);
  running.Put(L"bool.sync.active", L"4294967296");
  // 4294967296 is 2^32, whose low 32 bits are zero. Narrowing the number before testing it would
  // turn this flag off.
  EXPECT_TRUE(board.IsSyncActive());
  running.Put(L"bool.sync.active", L"true");
  // Flags are read as numbers, so the word "true" counts as 0 and therefore as false. Whoever sets
  // a flag by its text has to write 1.
  EXPECT_FALSE(board.IsSyncActive());
}

// A status of several keys is written and read as one: a reader meets the figures of one write, never
// the percent of one beside the texts of another (the restore status once showed 0 % of a half-done
// restore, its flag set before its percent was read).
TEST_F(StatusKeys, AStatusOfSeveralKeysIsNeverReadHalfWritten) {
  RunningBoard running;
  CTarvoScoreboard& board = running.board;
  std::atomic<bool> done{false};
  // The writer alternates between two sets of figures, 10 with "a" and 1, and 90 with "b" and 9.
  // Within a set the values belong together, so a read that mixes two writes shows up as a pair
  // that was never written.
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) {
      const bool odd = i % 2;
      board.SetRestoreStatus(odd ? 90 : 10, odd ? L"b" : L"a", odd ? L"b" : L"a");
      board.SetStorageStatus(odd ? 90 : 10, odd ? 9 : 1, odd ? 9 : 1, odd ? 9 : 1, odd ? 9 : 1);
      board.SetSyncTransfer(odd ? 9 : 1, odd ? 9 : 1, odd ? 9 : 1, odd ? 9 : 1);
    }
    done = true;
  });
  int reads = 0, halfWritten = 0;
  // Going on until at least one restore status was read keeps a fast writer from ending the test
  // with nothing checked. The last status written stays readable after the writer is done, so the
  // loop can still end.
  while (!done || reads == 0) {
    int percent = 0;
    std::wstring time, bytes;
    if (board.GetRestoreStatus(percent, time, bytes)) {
      ++reads;
      // The negated match adds 1 for a torn read and 0 for a whole one, so the reader keeps
      // running and the total is judged after the join.
      halfWritten += !((percent == 10 && time == L"a" && bytes == L"a") || (percent == 90 && time == L"b" && bytes == L"b"));
    }
    int64_t copied = 0, total = 0, seconds = 0, left = 0;
    if (board.GetStorageStatus(percent, copied, total, seconds, left)) {
      // The percent decides what the other four must be: 90 asks for 9, anything else for 1. The
      // percent itself is checked below as well, since a stray value such as 50 would otherwise
      // pass together with 1.
      const int64_t one = percent == 90 ? 9 : 1;
      halfWritten += !((percent == 10 || percent == 90) && copied == one && total == one && seconds == one && left == one);
    }
    int64_t filesUp = 0, bytesUp = 0, filesDown = 0, bytesDown = 0;
    board.GetSyncTransfer(filesUp, bytesUp, filesDown, bytesDown);
    // The writer puts only 1 or 9 here, so a zero means that no transfer has been applied yet and
    // there is nothing to compare.
    if (filesUp != 0) halfWritten += !(bytesUp == filesUp && filesDown == filesUp && bytesDown == filesUp);
  }
  // The thread uses locals of this test by reference, and destroying a thread that was not joined
  // ends the process.
  writer.join();
  EXPECT_EQ(halfWritten, 0) << "of " << reads << " reads";
}

TEST_F(StatusKeys, AWriteIsReadBackOnlyAfterThePassThatAppliesIt) {
  ScoreRecorder recorder;
  // The two clock readings enclose the construction. The start time has to lie between them, which
  // shows that it is taken when the board is built and not when it is started.
  const int64_t before = std::time(nullptr);
  CTarvoScoreboard board("test");
  const int64_t after = std::time(nullptr);
  // The start time goes through the queue like other writes, so it reads as 0 until a first pass
  // has run.
  EXPECT_EQ(board.GetAgentStartTime(), 0);
  board.Subscribe(&recorder);
  ASSERT_TRUE(board.Start());
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_TRUE(board.GetAgentStartTime() >= before && board.GetAgentStartTime() <= after);

  ASSERT_TRUE(recorder.Hold(board));
  board.SetBoolScore(L"bool.x", true);
  // The pass is held, so the write is still waiting and the reader gets the old state, here the 0
  // of a missing key.
  EXPECT_EQ(board.GetIntScore(L"bool.x"), 0);
  recorder.Release();
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(board.GetIntScore(L"bool.x"), 1);

  // A producer may wait for its writes to be applied: not while the pass that would apply them is held,
  // at once when it runs.
  ASSERT_TRUE(recorder.Hold(board));
  board.SetBoolScore(L"bool.y", true);
  EXPECT_FALSE(board.WaitUntilApplied(50));
  // The release comes from a second thread so that this one can already be waiting when the pass
  // resumes. Either may come first; the wait below succeeds in both cases.
  std::thread release([&] { recorder.Release(); });
  EXPECT_TRUE(board.WaitUntilApplied(10000));
  EXPECT_EQ(board.GetIntScore(L"bool.y"), 1);
  release.join();
  // With an empty queue even a zero timeout succeeds, as there is no pass to wait for.
  EXPECT_TRUE(board.WaitUntilApplied(0)) << "nothing waits";
}

TEST_F(StatusKeys, AccessorsWriteTheirKeysInOrderWithTheirTextForms) {
  // A case names a call and the writes expected from it as "key=value" texts. The lists are
  // compared as vectors, so a changed order, an extra write or a missing one fails just as a wrong
  // value does.
  struct Case {
    const char* what;
    std::function<void(CTarvoScoreboard&)> call;
    std::vector<std::wstring> writes;
  };
  const Case cases[] = {
      {"storage status",
       [](CTarvoScoreboard& b) { b.SetStorageStatus(40, 100, 6000000000LL, 30, -1); },
       {L"bool.storage.active=1", L"percent.storage.status=40", L"time.storage.left=30", L"bytes.storage.left=-1",
        L"bytes.storage.copied=100", L"bytes.storage.total=6000000000"}},
      {"restore status",
       [](CTarvoScoreboard& b) { b.SetRestoreStatus(5, L"2 min", L"3 MB"); },
       {L"percent.restore.status=5", L"bool.restore.active=1", L"time.restore.status=2 min",
        L"bytes.restore.status=3 MB"}},
      {"sync transfer",
       [](CTarvoScoreboard& b) { b.SetSyncTransfer(1, 2, 3, 4); },
       {L"files.sync.upload=1", L"bytes.sync.upload=2", L"files.sync.download=3", L"bytes.sync.download=4"}},
      {"storage info", [](CTarvoScoreboard& b) { b.SetStorageInfo(L"busy", 0); },
       {L"string.storage.info=busy", L"seconds.storage.delay=0"}},
      {"storage warning", [](CTarvoScoreboard& b) { b.SetStorageWarning(L"http://u", L"full"); },
       {L"string.storage.warn_url=http://u", L"string.storage.warn_msg=full"}},
      {"init text", [](CTarvoScoreboard& b) { b.SetInitText(L"scan"); },
       {L"text.init.current=<b>Startup:</b> scan"}},
      {"debug lines stay here", [](CTarvoScoreboard& b) {
         // These two entries are the only ones in the table that end in " remote". They belong to
         // the keys that the last test finds absent from the peer.
         b.SetDebugMessage(L"d1");
         b.SetDebugMessage2(L"d2");
       },
       {L"message.debug=d1 remote", L"message.debug2=d2 remote"}},
      {"flags", [](CTarvoScoreboard& b) {
         b.SetUpdateRequired();
         b.SetClientServerMode(true);
         b.ClearStorageActive();
         b.SetOnlineStatus(CON_ON_HOLD);
         b.SetStorageState(4);
         b.SetAgentKey(L"k");
       },
       {L"bool.update.required=1", L"bool.runMode.client_server=1", L"bool.storage.active=0",
        L"enum.online.status=5", L"$enum.storage.state=4", L"agent.key=k"}},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case keeps the writes of one call out of the next comparison.
    ScoreWriteRecorder board;
    c.call(board);
    EXPECT_EQ(board.writes, c.writes) << c.what;
  }
  // The sync update counter counts up across the process.
  ScoreWriteRecorder board;
  board.SetSyncUpdates();
  board.SetSyncUpdates();
  ASSERT_EQ(board.writes.size(), 2u);
  // The counter's start depends on what ran earlier in the process, so no fixed number can be
  // expected. The figure after the equals sign is taken from the first write, and the second must
  // be one higher, for example 3 and then 4.
  const int64_t first = std::stoll(board.writes[0].substr(board.writes[0].find(L'=') + 1));
  EXPECT_EQ(board.writes[1], L"$int.sync.updates=" + std::to_wstring(first + 1));
}

TEST_F(StatusKeys, SoftDisconnectIsAskedForOnlyWhileTheLinkIsUpOrComingUp) {
  RunningBoard running;
  CTarvoScoreboard& board = running.board;
  // The loop and the range check below rely on the order of the CON_ values: a request is expected
  // from CON_CONNECTING up to CON_ONLINE, and not for the values before or after.
  for (int status = CON_DISCONNECTED; status <= CON_ON_HOLD; ++status) {
    // Without this reset a request left from the previous status could pass for one made in this
    // round.
    running.Put(L"soft-disconnect", L"0");
    board.SetOnlineStatus(status);
    // The status has to be applied before the request is made, because reads see applied values
    // only and the request depends on the current status.
    ASSERT_TRUE(running.recorder.Sync(board));
    board.RequestSoftDisconnect();
    ASSERT_TRUE(running.recorder.Sync(board));
    const bool asked = status >= CON_CONNECTING && status <= CON_ONLINE;
    EXPECT_EQ(board.GetScore(L"soft-disconnect", L""), asked ? L"1" : L"0") << status;
    // Taking the request also clears it. The clearing is a write of its own, so the Sync comes
    // before the second take, which must find nothing.
    EXPECT_EQ(board.TakeSoftDisconnect(), asked) << status;
    ASSERT_TRUE(running.recorder.Sync(board));
    EXPECT_FALSE(board.TakeSoftDisconnect()) << status;
  }
}

TEST_F(StatusKeys, TheConnectionSummaryAndTheWarningText) {
  RunningBoard running;
  CTarvoScoreboard& board = running.board;
  std::wstring user, host, update, warning;
  // These start values differ from what an empty board reports, so the 0 and the false below prove
  // that the call filled them in.
  int64_t seconds = -1;
  bool tls = true;
  int port = -1;
  EXPECT_EQ(board.GetConnectionInfo(user, seconds, tls, host, port, update), CON_DISCONNECTED);
  EXPECT_EQ(seconds, 0);
  EXPECT_FALSE(tls);
  EXPECT_FALSE(board.GetStorageWarning(warning));

  board.SetLogonTime(std::time(nullptr) - 100);
  board.SetLoginUserName(L"ann");
  board.SetUsingSsl(true);
  board.SetConnectionHost(L"h.example");
  board.SetConnectionPort(443);
  board.SetVersionUpdate(L"9.1");
  board.SetOnlineStatus(CON_ONLINE);
  board.SetStorageWarning(L"", L"quota");
  ASSERT_TRUE(running.recorder.Sync(board));
  EXPECT_EQ(board.GetConnectionInfo(user, seconds, tls, host, port, update), CON_ONLINE);
  // The logon time is stored as a moment and handed back as the seconds since then. Two seconds of
  // slack allow for the clock moving on during the test.
  EXPECT_TRUE(seconds >= 100 && seconds <= 102) << seconds;
  EXPECT_EQ(user, L"ann");
  EXPECT_TRUE(tls);
  EXPECT_EQ(host, L"h.example");
  EXPECT_EQ(port, 443);
  EXPECT_EQ(update, L"9.1");
  EXPECT_TRUE(board.IsOnline());
  EXPECT_TRUE(board.GetStorageWarning(warning));
  EXPECT_EQ(warning, L"quota");
  running.Put(L"time_t.logon", L"-3");  // not a time: handed back as it is
  board.GetConnectionInfo(user, seconds, tls, host, port, update);
  // Had -3 been treated as a moment, the result would be the current time plus 3, a very large
  // number.
  EXPECT_EQ(seconds, -3);
}

TEST_F(StatusKeys, DebugLinesStayInTheirEngineAndEveryOtherKeyIsMirrored) {
  // Recorders and peer are declared before the boards that are given their addresses, so they are
  // destroyed after them.
  ScoreRecorder onService, onClient;
  PeerRecorder toClient;
  CTarvoScoreboard service("server"), client("client");
  toClient.other = &client;
  service.Subscribe(&onService);
  service.SetRemoteScoreboard(&toClient);
  client.Subscribe(&onClient);
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(onService.Sync(service));

  service.SetDebugMessage(L"trace");
  service.SetDebugMessage2(L"trace2");
  service.SetStorageState(7);
  service.SetAgentKey(L"key");
  // The order matters: the service's pass has to hand the writes over before the client's pass can
  // apply them. Syncing the client first could return before anything had arrived.
  ASSERT_TRUE(onService.Sync(service));
  ASSERT_TRUE(onClient.Sync(client));
  EXPECT_EQ(service.GetScore(L"message.debug", L""), L"trace");
  // The fallback "none" tells a key that never arrived from one that arrived empty.
  EXPECT_EQ(client.GetScore(L"message.debug", L"none"), L"none");
  EXPECT_EQ(client.GetScore(L"message.debug2", L"none"), L"none");
  EXPECT_EQ(client.GetStorageState(), 7);
  EXPECT_EQ(client.GetAgentKey(), L"key");
}

}  // namespace
}  // namespace tarvo::test
