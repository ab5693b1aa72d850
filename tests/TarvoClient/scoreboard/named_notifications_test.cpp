// The named notifications and requests: the name and parameters each posting operation sends, and the
// operations that do more than post.
#include <gtest/gtest.h>

#include <functional>

#include "ScoreboardFixture.h"
#include "config/StringTable.h"

namespace tarvo::test {
namespace {

using Parameters = std::map<std::wstring, std::wstring>;

// Runs a started scoreboard with a recording subscriber. A test hands Posted a call and compares
// the parameters that come out of the delivery pass with the expected map.
class NamedNotifications : public ScoreboardTest {
 protected:
  void SetUp() override {
    ScoreboardTest::SetUp();
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
    // Waits until what was queued up to now has been delivered, so that Clear leaves the test an
    // empty record.
    ASSERT_TRUE(recorder.Sync(board));
    recorder.Clear();
  }
  // What the call posted: the one notification's parameters (with its name), after the pass.
  Parameters Posted(const std::function<void(CTarvoScoreboard&)>& call) {
    // Forgets earlier notifications, so the count below covers this call alone. Sync's own markers
    // are kept apart by the recorder and do not add to it.
    recorder.Clear();
    call(board);
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<CScoreboardNotification> posted = recorder.Notifications();
    // Any count but one comes back as a map of its own, so a test can expect silence: a call that
    // posts nothing yields {posted: 0}.
    if (posted.size() != 1) return {{L"posted", std::to_wstring(posted.size())}};
    EXPECT_EQ(posted[0].GetType(), L"CParameterList");
    Parameters parameters = ParametersOf(posted[0]);
    // The envelope carries the name a second time, beside the parameter, and the two must agree.
    EXPECT_EQ(posted[0].GetName(), parameters[L"name"]);
    return parameters;
  }
  // Declared before the board, so it is destroyed after it: the board holds a pointer to this
  // subscriber until the end.
  ScoreRecorder recorder;
  CTarvoScoreboard board{"test"};
};

// The maps are compared whole, so a missing or an extra parameter fails as well as a wrong value;
// the order of setting does not matter.
TEST_F(NamedNotifications, EachOperationPostsItsNameAndParametersInTheirForms) {
  struct Case {
    std::function<void(CTarvoScoreboard&)> call;
    Parameters expected;
  };
  // The values probe the text forms. Flags appear as 1 and 0 in some operations and as true and
  // false in others, and a receiver may depend on either. Large numbers must not be cut to 32
  // bits: 1LL << 40 arrives as 1099511627776, and 0xFFFFFFFF stays unsigned as 4294967295. The
  // caching error takes UTF-8 paths, so the bytes c3 a9 arrive as one character, and its fileCount
  // is the number passed (-2), while pathCount is the length of the list (2).
  const Case cases[] = {
      {[](CTarvoScoreboard& b) { b.RequestAgentConnect(L"user", true); },
       {{L"name", L"connectAgent"}, {L"reconnect", L"1"}, {L"reason", L"user"}}},
      {[](CTarvoScoreboard& b) { b.RequestServiceStop(); }, {{L"name", L"service_stop"}}},
      {[](CTarvoScoreboard& b) { b.RequestForcedUnlock(L"f", false); },
       {{L"name", L"forced_unlock"}, {L"file", L"f"}, {L"silent", L"0"}}},
      {[](CTarvoScoreboard& b) { b.SendClientError(-7, L"bad"); },
       {{L"name", L"send_cl_error"}, {L"msgid", L"-7"}, {L"msg", L"bad"}}},
      {[](CTarvoScoreboard& b) { b.RequestBrandReload(); }, {{L"name", L"request.brand.reload"}}},
      {[](CTarvoScoreboard& b) { b.RequestBandwidthSpeedLimit(512); },
       {{L"name", L"BandwidthControllerSetSpeedLimit"}, {L"speed", L"512"}}},
      {[](CTarvoScoreboard& b) { b.NotifyServerMessage(L"m", L"u", L"l", 10, L"load-url", L"i", L"7"); },
       {{L"name", L"notify.server_message"}, {L"msg", L"m"}, {L"url", L"u"}, {L"link-text", L"l"},
        {L"timeout", L"10"}, {L"message-delivery", L"load-url"}, {L"image-url", L"i"}, {L"fileid", L"7"}}},
      {[](CTarvoScoreboard& b) { b.SetModelessWarning(L"t", L"w1"); },
       {{L"name", L"set_modeless_warning"}, {L"text", L"t"}, {L"id", L"w1"}, {L"silent", L"1"}}},
      {[](CTarvoScoreboard& b) { b.RequestShellChangeNotify(-1, 0xFFFFFFFFu, L"C:\\f"); },
       {{L"name", L"SHChangeNotify"}, {L"wEventId", L"-1"}, {L"uFlags", L"4294967295"}, {L"filename", L"C:\\f"}}},
      {[](CTarvoScoreboard& b) { b.NotifyFileScanLoaded(1, 2, 5000000000LL, 4, 5); },
       {{L"name", L"notify.filescan_loaded"}, {L"total-files", L"1"}, {L"stored-files", L"2"},
        {L"total-bytes", L"5000000000"}, {L"stored-bytes", L"4"}, {L"folders", L"5"}}},
      {[](CTarvoScoreboard& b) { b.NotifyUpgradeMessage(L"new", L"get", L"http://x", 60); },
       {{L"name", L"notify.upgrade.message"}, {L"string.upgrade.message", L"new"},
        {L"string.upgrade.linktext", L"get"}, {L"string.upgrade.linkurl", L"http://x"},
        {L"minutes.upgrade.timeout", L"60"}}},
      {[](CTarvoScoreboard& b) { b.NotifyBackupError(L"m", L"f"); },
       {{L"name", L"backup_notify_error"}, {L"file", L"f"}, {L"msg", L"m"}}},
      {[](CTarvoScoreboard& b) { b.NotifyRestoreCancelled(3, L"r", 1, 9, L"p"); },
       {{L"name", L"notify.restore_cancelled"}, {L"id", L"3"}, {L"restoreName", L"r"}, {L"filesRestored", L"1"},
        {L"filesRequested", L"9"}, {L"path", L"p"}}},
      {[](CTarvoScoreboard& b) { b.NotifyRestoreComplete(3, L"r", 1, 2, L"p"); },
       {{L"name", L"notify.restore_complete"}, {L"id", L"3"}, {L"restoreName", L"r"}, {L"files", L"1"},
        {L"bytes", L"2"}, {L"path", L"p"}}},
      {[](CTarvoScoreboard& b) { b.RequestSyncDebugConfirmDelete(true); },
       {{L"name", L"sync_debug_confirm_delete"}, {L"val", L"true"}}},
      {[](CTarvoScoreboard& b) { b.NotifySyncLockMessage(L"f", L"lock", 2, false); },
       {{L"name", L"sync_lock_msg"}, {L"file", L"f"}, {L"op", L"lock"}, {L"code", L"2"}, {L"silent", L"false"}}},
      {[](CTarvoScoreboard& b) { b.NotifySyncCompleted(-1); }, {{L"name", L"sync_completed!"}, {L"size", L"-1"}}},
      {[](CTarvoScoreboard& b) { b.NotifySyncCachingError({}, 0); },
       {{L"name", L"sync_caching_error"}, {L"fileCount", L"0"}, {L"pathCount", L"0"}}},
      {[](CTarvoScoreboard& b) { b.NotifySyncCachingError({"a/\xc3\xa9", "b"}, -2); },
       {{L"name", L"sync_caching_error"}, {L"fileCount", L"-2"}, {L"pathCount", L"2"}, {L"path_0", L"a/\u00e9"},
        {L"path_1", L"b"}}},
      {[](CTarvoScoreboard& b) { b.NotifySyncViolationError(4, 1LL << 40, L"f"); },
       {{L"name", L"sync_violation_error"}, {L"reason", L"4"}, {L"id", L"1099511627776"}, {L"file", L"f"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Posted(c.call), c.expected);
}

// Operations write flags either with SetBool or as the text of BoolToWString; GetBool has to read
// both alike, true and false.
TEST_F(NamedNotifications, BothBooleanFormsReadTheSame) {
  CScoreboardParameterList sent;
  sent.SetBool(L"a", true);
  sent.SetString(L"b", BoolToWString(true));
  sent.SetBool(L"c", false);
  sent.SetString(L"d", BoolToWString(false));
  EXPECT_TRUE(sent.GetBool(L"a") && sent.GetBool(L"b"));
  EXPECT_FALSE(sent.GetBool(L"c") || sent.GetBool(L"d"));
}

TEST_F(NamedNotifications, AJournalItemNeedsBothTextsAndIsLogged) {
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.PostJournalItem(L"", L"m"); }), (Parameters{{L"posted", L"0"}}));
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.PostJournalItem(L"t", L""); }), (Parameters{{L"posted", L"0"}}));
  // One failed check for each of the two refused calls, the empty type and the empty message.
  EXPECT_EQ(CountLogged("Check Failed: \"FALSE\""), 2u);
  // Has to come before the valid item below, which writes such a line itself.
  EXPECT_FALSE(Logged(">>>"));
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.PostJournalItem(L"upload", L"file sent"); }),
            (Parameters{{L"name", L"notify.journalling.item"}, {L"type", L"upload"}, {L"msg", L"file sent"}}));
  EXPECT_EQ(CountLogged(">>> file sent"), 1u);
}

TEST_F(NamedNotifications, RequestsOfTheAgentAreLoggedWithTheirReason) {
  // These calls do not go through Posted: the log is read straight after them, without waiting for
  // a delivery pass.
  board.RequestAgentRestart(L"upgrade");
  board.RequestHardDisconnect(L"quota");
  board.RequestAgentDisconnect(L"user");
  EXPECT_TRUE(Logged("!!! RequestAgentRestart: upgrade"));
  EXPECT_TRUE(Logged("!!! RequestHardDisconnect: quota"));
  EXPECT_TRUE(Logged("!!! RequestAgentDisconnect: user"));
}

TEST_F(NamedNotifications, ADebugBalloonOutsideDeveloperModeIsOnlyLogged) {
  // Set before the call, because the log line is the one trace the balloon leaves here.
  Sink().SetLevel(6);
  // A precondition: the expected silence applies to a client outside developer mode.
  ASSERT_FALSE(m_clientSettings->IsDeveloperDebug());
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.ShowDebugBalloon(L"look here"); }), (Parameters{{L"posted", L"0"}}));
  EXPECT_TRUE(Logged("[0] look here"));
}

TEST_F(NamedNotifications, AXamlBoxTakesItsTitleFromTheStringsAndFillsThePlaceholders) {
  __StringTable table;
  ResetStringTable();
  // The call passes the key test.title, and the notification must carry the text stored under it,
  // Hello.
  SetUIString(L"test.title", L"Hello");
  // %who% becomes Ann. %none% has no value and stays as written, and the value for absent has no
  // placeholder and changes nothing. The bitmap and quiet parameters are not passed here, so the
  // operation adds them itself.
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) {
              b.DisplayXamlMessageBox(L"test.title", L"<p>%who% %none%</p>", {{L"who", L"Ann"}, {L"absent", L"x"}},
                                      L"dont.key");
            }),
            (Parameters{{L"name", L"display_xaml_messagebox"}, {L"title", L"Hello"}, {L"xaml", L"<p>Ann %none%</p>"},
                        {L"dont_show_key", L"dont.key"}, {L"bitmap", L"385"}, {L"quiet", L"1"}}));
  // A key without a string gives an empty title, not the key itself.
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.DisplayXamlMessageBox(L"test.no.such.key", L"x", {}, L""); })[L"title"],
            L"");
}

// A subscriber that reads the sync error score when the error-state notification reaches it; the
// score "test.hold" holds the delivery thread in the middle of a pass's scores.
class ErrorStateReader : public IScoreboardNotificationHandler, public Recording {
 public:
  explicit ErrorStateReader(CTarvoScoreboard& board) : m_board(board) {}
  void OnScoreChanged(const CScoreboardScore& score) override {
    // Blocks the delivery thread here until the test calls Release.
    if (score.key == L"test.hold") HoldHere();
  }
  using Recording::WaitUntilHeld;
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
    if (envelope.GetName() != L"notify.sync.error_state") return;
    // Read on the delivery thread, inside the handler, as a real subscriber would. It is done
    // before Record, so the recorder's mutex is not held during the call into the board.
    const int seen = m_board.GetSyncError();
    Record([&] { codesSeen.push_back(seen); });
  }
  bool WaitForCount(size_t count) {
    return WaitFor([&] { return codesSeen.size() >= count; });
  }
  // Tests read this directly, without the lock, once the reader is unsubscribed and no delivery
  // can add to it.
  std::vector<int> codesSeen;

 private:
  CTarvoScoreboard& m_board;
};

TEST_F(NamedNotifications, TheSyncErrorStateHandlerAlreadySeesTheNewScore) {
  ErrorStateReader reader(board);
  board.Subscribe(&reader);
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.NotifySyncErrorState(6, true); }),
            (Parameters{{L"name", L"notify.sync.error_state"}, {L"code", L"6"}, {L"stateChange", L"1"}}));
  EXPECT_EQ(Posted([](CTarvoScoreboard& b) { b.NotifySyncErrorState(0, false); })[L"stateChange"], L"0");
  // Posted waits for the fixture's recorder, not for this reader, so the reader's two deliveries
  // need a wait of their own.
  ASSERT_TRUE(reader.WaitForCount(2));
  // The reader is a local object, so it must be off the board before it goes out of scope.
  board.Unsubscribe(&reader);
  EXPECT_EQ(reader.codesSeen, (std::vector<int>{6, 0}));
}

// A pass delivers its scores before its notifications. This test posts the error state while a
// pass is halfway through its scores, where a notification could overtake the score that belongs
// to it.
TEST_F(NamedNotifications, TheNewScoreIsSeenAlsoWhenItIsPostedWhileAPassDeliversScores) {
  ErrorStateReader reader(board);
  board.Subscribe(&reader);
  board.SetScore(L"test.hold", L"1", false);
  // Without this wait the error state could be queued before the pass began, and the test would
  // not reach the case it is about.
  ASSERT_TRUE(reader.WaitUntilHeld());
  // Were the running pass to take up this notification but leave the new score for the next one,
  // the reader would record the old code instead of 6.
  board.NotifySyncErrorState(6, true);
  // Has to precede Unsubscribe, which waits for the subscriber lock that the held delivery thread
  // keeps.
  reader.Release();
  ASSERT_TRUE(reader.WaitForCount(1));
  board.Unsubscribe(&reader);
  EXPECT_EQ(reader.codesSeen, (std::vector<int>{6}));
}

}  // namespace
}  // namespace tarvo::test
