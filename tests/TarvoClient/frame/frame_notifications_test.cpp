// The frame as the scoreboard's subscriber: every notification name of its table, sent by the peer
// engine and delivered on the scoreboard's thread, with the message it posts and what travels with it,
// the popups it queues and the calls it makes; names compared with their case; the parameters a
// notification lacks; the server message through the request queue; a watcher error handed on to the peer
// alone; changed scores handed over as copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "NoticeTestSupport.h"
#include "frame/MainFrameNotificationTable.h"

namespace tarvo::test {
namespace {

// The parameters every row is sent with: each row reads the ones it knows.
const std::vector<std::pair<std::wstring, std::wstring>> kEveryParameter = {
    {L"probe", L"x<y&z"},
    {L"file", L"C:\\Docs\\a.txt"},
    {L"url", L"https://u.test/p?a=1&b=2"},
    {L"restoreID", L"7"},
    {L"filename", L"big.iso"},
    {L"ErrorMessage", L"denied"},
    {L"ErrorCode", L"407"},
    {L"string.upgrade.action", L"upgrade_now"},
    {L"msg", L"hello"},
    {L"type", L"3"},
    {L"event", L"9"},
    {L"flag", L"true"},
    {L"code", L"-4"},
    {L"text", L"warn"},
    {L"id", L"w1"},
    {L"silent", L"yes"},
    {L"total-bytes", L"100"},
    {L"stored-bytes", L"60"},
    {L"total-files", L"10"},
    {L"stored-files", L"6"},
    {L"verString", L"5.1"},
    {L"err", L"5"},
    {L"dir", L"C:\\Docs"},
    {L"path", L"C:\\Restored"},
    {L"restoreName", L"Docs"},
    {L"user", L"ann"},
};

// Builds the expected text of a post that hands over the notification's whole parameter list:
// ListOf(L"1260", L"SHChangeNotify") gives 1260(0,list SHChangeNotify probe=x<y&z). The probe's
// value holds < and &, which markup would escape, so a list that arrived with them escaped or cut
// would not compare equal.
std::wstring ListOf(const std::wstring& message, const std::wstring& name) {
  return message + L"(0,list " + name + L" probe=x<y&z)";
}

// An empty effect means that the notification must leave no trace. The parts stand in the order in
// which EffectOf gathers them, by sort and not by time, so a row with both a popup and a call
// names the popup first.
struct NoticeRowCase {
  const wchar_t* name;
  std::wstring effect;  // the posted messages, popups ("popup <kind>") and calls, in order, joined by "; "
};

// The whole table, row by row.
const std::vector<NoticeRowCase> kNoticeRowCases = {
    {L"goto_tarvo_online", L"1272(0,0)"},
    {L"sync_new_mpf", L"office(force); projects-refreshed"},
    {L"sync_file_placed", L"recent C:\\Docs\\a.txt"},
    {L"SHChangeNotify", ListOf(L"1260", L"SHChangeNotify")},
    {L"remoteDebugResponse", L"1251(0,atom 'C:\\Docs\\a.txt')"},
    {L"notify.server_message", L"popup 4"},
    {L"notify.print_complete", L"popup 6"},
    {L"notify.download_complete", L"popup 3"},
    {L"notify.restore_shutdown", L"1128(0,0)"},
    {L"notify.restore_complete", L"popup 5"},
    {L"notify.restore_cancelled", L"popup 5"},
    {L"notify.restore_failed", L"popup 5"},
    {L"notify.restore_close_dialog", L"1129(0,7)"},
    {L"notify.restore_open_dialog", ListOf(L"1127", L"notify.restore_open_dialog")},
    {L"request.hard_connect", L"1133(0,0)"},
    {L"request.hard_disconnect", L"1136(0,0)"},
    {L"notify.large_store.begin", L"popup 7"},
    {L"notify.large_store.end", L"popup 8"},
    {L"notify.storage_error", L"popup 9"},
    {L"request.string.reload", L"1142(0,0)"},
    {L"request.brand.reload", L"1232(0,0)"},
    {L"request.agent.restart", L"1137(0,0)"},
    {L"request.agent.elevate", L"1235(0,0)"},
    // The storage totals alone: no journal entry (1250) goes with them.
    {L"notify.filescan_loaded", L"1143(0,totals 100,60,10,6)"},
    {L"notify.error.proxy", L"1227(0,proxy 407 'denied')"},
    {L"notify.abort.file_transfer", L"1228(0,'big.iso')"},
    {L"notify.error.ssl", L""},
    {L"notify.upgrade.action", L"1229(0,atom 'upgrade_now')"},
    {L"notify.upgrade.message", L"popup 10"},
    {L"request.agent.exit", L"1230(0,0)"},
    {L"message.debug.balloon", L"popup 11"},
    {L"show.message.box", L"1234(3,'hello')"},
    {L"notify.watcher.error", L"peer notify.watcher.error err=5 dir=C:\\Docs"},
    {L"execute.debug.event", L"1237(9,9)"},
    {L"notify.password.incorrect", L"1238(0,0)"},
    {L"notify.illegal.backup", L"1236(0,0)"},
    {L"notify.backup.warning", L"1239(0,0)"},
    {L"notify.show_project_settings", L"1240(0,0)"},
    {L"notify.show_backup_settings", L"1241(0,0)"},
    {L"notify.create_new_restore", L"1242(0,0)"},
    {L"notify.show_projects_folder", L"1243(0,0)"},
    {L"notify.new_projects", L"popup 15"},
    {L"load_protected_url", L"1246(0,'https://u.test/p?a=1&b=2')"},
    {L"load_url", L"1245(0,'https://u.test/p?a=1&b=2')"},
    {L"notify.mpf.save", L"1248(0,'C:\\Docs\\a.txt')"},
    {L"ShowSyncLoadError", L"1249(0,0)"},
    {L"sync_lock_msg", ListOf(L"1254", L"sync_lock_msg")},
    {L"please_configure_sync", L"1253(0,0)"},
    {L"remote_unlock", ListOf(L"1255", L"remote_unlock")},
    {L"sync_conflict", ListOf(L"1258", L"sync_conflict")},
    {L"beta_update", L"pending https://u.test/p?a=1&b=2 5.1; check-for-update"},
    {L"AgentGuestStatus", L"1259(0,1)"},
    {L"sync_confirm_delete_request", ListOf(L"1261", L"sync_confirm_delete_request")},
    {L"sync_illegal_file_deletes", ListOf(L"1262", L"sync_illegal_file_deletes")},
    {L"notify.sync.error_state", L"1263(0,-4)"},
    {L"set_modeless_warning", L"1264(0,warning 'warn' 'w1' silent)"},
    {L"clear_modeless_warning", L"1265(0,'w1')"},
    {L"backup_notify_error", ListOf(L"1266", L"backup_notify_error")},
    {L"sync_violations_dialog", L"1267(0,0)"},
    {L"sync_violation_error", ListOf(L"1268", L"sync_violation_error")},
    {L"display_xaml_messagebox", ListOf(L"1269", L"display_xaml_messagebox")},
    {L"sync_caching_error", ListOf(L"1271", L"sync_caching_error")},
    {L"execute_shell_edit", ListOf(L"1273", L"execute_shell_edit")},
};

// Boils down what the frame did for one notification to a single line of text, so that a test
// compares the whole reaction at once and an unwanted extra post or call fails it just as a
// missing one does.
class FrameNotificationTest : public FrameNoticeTest {
 protected:
  // What the frame did for the notification: its posts (changed scores apart), its popups, its calls,
  // the files added to its recent list and what reached the peer engine of the frame's own making.
  std::wstring EffectOf(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params,
                        bool waitForPeer = false) {
    // The records of the peer and the host go on growing through a test, so their sizes are noted
    // before the notification goes out, and what lies beyond them afterwards counts as its effect.
    const size_t peerBefore = peer.Notifications().size();
    const size_t callsBefore = host.Calls().size();
    // Posts, popups and calls are read after this without a wait of their own, so the check relies
    // on Notify returning once the frame has dealt with the notification.
    Notify(name, params);
    // What the frame hands on to the peer can still be under way at this point. The wait is asked
    // for just where something is due there; for other names the count would not be reached and
    // the expectation would fail.
    if (waitForPeer) {
      EXPECT_TRUE(peer.WaitForNotificationCount(peerBefore + 1));
    }
    std::vector<std::wstring> parts;
    for (const std::wstring& posted : TakePosted()) {
      // Message 1130 carries a changed score, which is posted whenever a score changes and says
      // nothing about the notification under test. A rfind from position 0 that returns 0 means
      // the text starts with the prefix.
      if (posted.rfind(L"1130(", 0) != 0) parts.push_back(posted);
    }
    for (const QueuedNotice& popup : TakePopups()) parts.push_back(L"popup " + std::to_wstring(popup.kind));
    std::vector<std::wstring> calls = host.Calls();
    for (size_t i = callsBefore; i < calls.size(); ++i) parts.push_back(calls[i]);
    std::vector<std::wstring> recent;
    // The recent list keeps its entries between calls, so its front is compared with the one seen
    // last. After "sync_file_placed" the front is C:\Docs\a.txt and is reported once; later rows
    // find the same front and add nothing.
    frame->RecentCompleted().CopyForMenu(recent);
    if (!recent.empty() && recent.front() != m_lastRecent) {
      m_lastRecent = recent.front();
      parts.push_back(L"recent " + recent.front());
    }
    std::vector<CScoreboardNotification> reached = peer.Notifications();
    for (size_t i = peerBefore; i < reached.size(); ++i) {
      // What the peer engine sent comes back to it from nobody; only the frame's own posts count.
      CScoreboardParameterList list;
      reached[i].GetObject(list);
      // Other names that reach the peer are passed over, so a row that expects something else
      // there needs this condition widened as well as its effect text.
      if (reached[i].GetName() != L"notify.watcher.error") continue;
      parts.push_back(L"peer " + list.GetName() + L" err=" + list.GetString(L"err") + L" dir=" + list.GetString(L"dir"));
    }
    std::wstring joined;
    // The separator goes in front of each part but the first, so no parts give the empty string
    // that a row without effect expects.
    for (const std::wstring& part : parts) joined += (joined.empty() ? L"" : L"; ") + part;
    return joined;
  }

  std::wstring m_lastRecent;
};

// All rows run against one frame, and what a row changes is still there for the next. EffectOf
// keeps them apart by its counts taken beforehand and by taking the posts and popups away as it
// reads them.
TEST_F(FrameNotificationTest, EachNameOfTheTablePostsItsMessageWithItsPayload) {
  StartRequestQueue();
  m_settings->SetProjectsSubscription(3);  // "notify.new_projects" shows its popup
  // The loop indexes both tables with the same i. Stopping here on a difference in size keeps it
  // from reading past the end of the shorter expected table when the frame's table gains a row.
  ASSERT_EQ(FrameNoticeRowCount(), kNoticeRowCases.size());
  std::set<std::wstring> names;
  for (size_t i = 0; i < FrameNoticeRowCount(); ++i) {
    const FrameNoticeRow& row = FrameNoticeRows()[i];
    // insert reports false in second when the name is already in the set. Two rows with one name
    // would make the reaction depend on how the table is searched.
    EXPECT_TRUE(names.insert(row.name).second) << "twice in the table: " << std::string(row.name, row.name + wcslen(row.name));
    const NoticeRowCase& expected = kNoticeRowCases[i];
    // Both tables must keep the same order, so a row added in the middle of one belongs at the
    // same place in the other. The test stops at the first mismatch, because each later row would
    // be held against the wrong effect.
    ASSERT_EQ(std::wstring(row.name), expected.name) << "row " << i + 1;
    // The start of the effect text decides whether EffectOf waits: "peer notify.watcher.error ..."
    // does, "popup 4" does not.
    const bool toPeer = expected.effect.rfind(L"peer ", 0) == 0;
    EXPECT_EQ(EffectOf(expected.name, kEveryParameter, toPeer), expected.effect) << "row " << i + 1;
  }
}

TEST_F(FrameNotificationTest, NamesMatchOnlyWithTheirCaseAndUnknownNamesDoNothing) {
  // Each name is a near miss or a stranger: another case, a trailing blank, no text. The full
  // parameter set goes with them, so that "load_url " taken for "load_url" would show up as a 1245
  // post with the address.
  for (const wchar_t* name : {L"Load_url", L"LOAD_URL", L"goto_Tarvo_online", L"notify.Restore_shutdown",
                              L"shchangenotify", L"NOTIFY.ERROR.SSL", L"load_url ", L"notify.unknown", L""}) {
    EXPECT_EQ(EffectOf(name, kEveryParameter), L"") << std::string(name, name + wcslen(name));
  }
}

TEST_F(FrameNotificationTest, MissingParametersReadAsEmptyZeroAndFalse) {
  // With no parameters at all, a number reads as 0, a text as empty and a flag as false, which for
  // the modeless warning shows as "loud" in place of "silent". The messages are still posted,
  // except for the two whose payload is an atom.
  const std::vector<std::pair<const wchar_t*, std::wstring>> cases = {
      {L"notify.restore_close_dialog", L"1129(0,0)"},
      {L"AgentGuestStatus", L"1259(0,0)"},
      {L"notify.sync.error_state", L"1263(0,0)"},
      {L"show.message.box", L"1234(0,'')"},
      {L"load_url", L"1245(0,'')"},
      {L"notify.error.proxy", L"1227(0,proxy 0 '')"},
      {L"set_modeless_warning", L"1264(0,warning '' '' loud)"},
      {L"notify.filescan_loaded", L"1143(0,totals 0,0,0,0)"},
      // No atom for an empty text: nothing is posted.
      {L"notify.upgrade.action", L""},
      {L"remoteDebugResponse", L""},
  };
  for (const auto& [name, effect] : cases) EXPECT_EQ(EffectOf(name, {}), effect) << std::string(name, name + wcslen(name));
}

TEST_F(FrameNotificationTest, TheGuestFlagReadsTheBooleanWords) {
  // The accepted words are matched by spelling and not by ignoring case: "true" and "TRUE" count
  // as set, yet "True" does not. What is not recognised reads as false, the same as "0" or "no".
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases = {
      {L"true", L"1259(0,1)"}, {L"TRUE", L"1259(0,1)"}, {L"1", L"1259(0,1)"},    {L"yes", L"1259(0,1)"},
      {L"false", L"1259(0,0)"}, {L"0", L"1259(0,0)"},   {L"True", L"1259(0,0)"}, {L"no", L"1259(0,0)"},
  };
  for (const auto& [flag, effect] : cases) {
    EXPECT_EQ(EffectOf(L"AgentGuestStatus", {{L"flag", flag}}), effect) << std::string(flag, flag + wcslen(flag));
  }
}

TEST_F(FrameNotificationTest, AServerMessageToLoadAnAddressShowsNoPopup) {
  // The delivery word turns the server message into a 1233 post with the address as an atom. The
  // text in "msg" is dropped, and the comparison with the whole effect proves that no popup comes
  // along.
  EXPECT_EQ(EffectOf(L"notify.server_message", {{L"message-delivery", L"load-url"},
                                                {L"url", L"https://u.test/notice"},
                                                {L"msg", L"not shown"}}),
            L"1233(0,atom 'https://u.test/notice')");
}

TEST_F(FrameNotificationTest, AServerMessageAboutAFileShowsItsPopupFromTheRequestQueue) {
  StartRequestQueue();
  const std::vector<std::pair<std::wstring, std::wstring>> message = {
      {L"msg", L"Shared with you"}, {L"url", L"https://u.test/f/1"}, {L"link-text", L"Open"},
      {L"timeout", L"12"},          {L"image-url", L"https://u.test/i.png"}};
  // Without a file id the popup is queued by the time Notify returns, so it is taken at once.
  // Taking it also empties the list, which lets the count of 1 below stand for the second popup
  // alone.
  Notify(L"notify.server_message", message);
  std::vector<QueuedNotice> direct = TakePopups();
  std::vector<std::pair<std::wstring, std::wstring>> aboutFile = message;
  // The file id is the one difference between the two messages, and it sends the second by way of
  // the request queue. That is why its popup has to be waited for.
  aboutFile.push_back({L"fileid", L"f-77"});
  Notify(L"notify.server_message", aboutFile);
  ASSERT_TRUE(WaitUntil([&] { return PopupCount() == 1; }, std::chrono::seconds(10), "the queued popup"));
  std::vector<QueuedNotice> queued = TakePopups();
  ASSERT_EQ(direct.size(), 1u);
  // Both routes must end in the same record, down to the click target. The "timeout" text of 12
  // arrives as a duration of 12.
  for (const QueuedNotice& popup : {direct[0], queued[0]}) {
    EXPECT_EQ(popup.text, L"Shared with you");
    EXPECT_EQ(popup.linkText, L"Open");
    EXPECT_EQ(popup.image, L"https://u.test/i.png");
    EXPECT_EQ(popup.duration, 12);
    EXPECT_EQ(popup.kind, kPopupServerMessage);
    EXPECT_EQ(popup.clickTarget, L"https://u.test/f/1");
    EXPECT_TRUE(popup.setsClickTarget);
  }
}

TEST_F(FrameNotificationTest, AWatcherErrorGoesOnToThePeerOnceAndNeverBackToTheFrame) {
  StartRequestQueue();
  // The peer may already hold notifications from the fixture's start, so the wait and the count
  // below both begin at this size.
  const size_t before = peer.Notifications().size();
  Notify(L"notify.watcher.error", {{L"err", L"21"}, {L"dir", L"C:\\Watched"}});
  ASSERT_TRUE(peer.WaitForNotificationCount(before + 1));
  // Two more passes: a copy that came back to the frame would have gone round again by then.
  ASSERT_TRUE(recorder.Sync(board));
  ASSERT_TRUE(recorder.Sync(board));
  std::vector<std::wstring> names = peer.NotificationNames();
  EXPECT_EQ(std::count(names.begin() + static_cast<long>(before), names.end(), std::wstring(L"notify.watcher.error")), 1);
  // The recorder listens on the frame's own scoreboard, where the peer's notification arrives
  // once. A count of 2 would mean that the frame's forwarded copy was also delivered locally,
  // where the frame would forward it again without end.
  std::vector<std::wstring> local = recorder.NotificationNames();
  EXPECT_EQ(std::count(local.begin(), local.end(), std::wstring(L"notify.watcher.error")), 1);  // the peer's own
  CScoreboardParameterList sent;
  ASSERT_TRUE(peer.Notifications().back().GetObject(sent));
  EXPECT_EQ(sent.GetInt(L"err"), 21);
  EXPECT_EQ(sent.GetString(L"dir"), L"C:\\Watched");
}

TEST_F(FrameNotificationTest, AChangedScoreReachesTheWindowAsACopy) {
  ASSERT_TRUE(recorder.Sync(board));
  // Scores set while the fixture started up have been delivered by the sync before this, and their
  // posts are thrown away here. Otherwise they would stand beside the one expected post.
  TakePosted();
  board.SetScore(L"enum.backup.setting", L"2", false);
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"1130(0,score enum.backup.setting=2)"});
}

TEST_F(FrameNotificationTest, NewProjectsFollowTheSubscriptionSetting) {
  m_settings->SetProjectsSubscription(2);
  // With setting 2 the projects are accepted without a popup: the frame sends
  // "commitKnownProjects" to the scoreboard instead, which the recorder sees and EffectOf does
  // not.
  EXPECT_EQ(EffectOf(L"notify.new_projects", {}), L"");
  std::vector<std::wstring> names = recorder.NotificationNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), std::wstring(L"commitKnownProjects")), 1);
  m_settings->SetProjectsSubscription(1);
  EXPECT_EQ(EffectOf(L"notify.new_projects", {}), L"");
  names = recorder.NotificationNames();
  // The recorder keeps its names from the start of the test, so a count still at 1 means that
  // setting 1 sent no second commit. Setting 3, which shows the popup, is covered by the table
  // test.
  EXPECT_EQ(std::count(names.begin(), names.end(), std::wstring(L"commitKnownProjects")), 1);
}

}  // namespace
}  // namespace tarvo::test
