// The frame's popup notices: the record each poster queues (texts, image, seconds, kind and its own click
// target), the backup setting holding the backup popups back, the two sticky popups, and what a click on
// a popup does for each kind (the shell's verbs through the launcher, the scoreboard's request, the
// frame's own messages, the other windows), with a click acting only on what the clicked popup named.
#include <gtest/gtest.h>

#include "NoticeTestSupport.h"
#include "WindowChecks.h"
#include "XDisplay.h"
#include "win_framewindow.h"
#include "win_path.h"
#include "win_popup.h"

namespace tarvo::test {
namespace {

// One call of a poster and the record it must queue. The name in what goes into the failure trace,
// since all cases share the same checks.
struct PosterCase {
  const char* what;
  std::function<void(CMainFrame&)> post;
  std::wstring text, linkText, image;
  int duration;
  int kind;
  std::wstring clickTarget;  // empty: the popup opens nothing
};

class FramePopupTest : public FrameNoticeTest {
 protected:
  // Queues the popup through the poster and hands the record to the frame's message 1132.
  QueuedNotice ShowThrough(const std::function<void(CMainFrame&)>& post) {
    // The fixture catches the queued record before a window sees it, so the test has to carry it
    // to the frame itself. This lets it look at the record and put the popup on screen in one go.
    post(*frame);
    std::vector<QueuedNotice> queued = TakePopups();
    EXPECT_EQ(queued.size(), 1u);
    // The expectation above does not end the function, so an empty list has to be caught before
    // queued[0] is read.
    if (queued.empty()) return {};
    // OnShowPopup gets a record of its own as a raw pointer, which is not freed here. The settings
    // are copied in depth because the notice returned to the caller goes on holding the original.
    auto* copy = new CQueuedPopup;
    copy->record = std::make_unique<PopupSettings>(*queued[0].copy->record);
    copy->clickTarget = queued[0].clickTarget;
    copy->setsClickTarget = queued[0].setsClickTarget;
    frame->OnShowPopup(reinterpret_cast<LPARAM>(copy));
    return queued[0];
  }
  // Clicks the item with the id on the popup on screen, as the popup control reports it.
  LRESULT ClickItem(int id) {
    // The id tells the frame what was clicked: 1 is used for the click that runs the popup's
    // action, 0 for the close box. The item can live on the stack because OnPopupNotify is called
    // directly and has returned before the item goes.
    CPopupItem item(RECT{0, 0, 10, 10}, L"");
    item.SetID(id);
    return frame->OnPopupNotify(kPopupItemClicked, reinterpret_cast<LPARAM>(&item));
  }
  // What the click on the popup asked for, besides the launcher.
  std::vector<std::wstring> ClickAndRecord(const std::function<void(CMainFrame&)>& post) {
    ShowThrough(post);
    // Posts made by showing the popup are dropped and the host's calls counted before the click,
    // so what is gathered afterwards comes from the click.
    TakePosted();
    const size_t before = host.Calls().size();
    EXPECT_EQ(ClickItem(1), 1);
    EXPECT_EQ(frame->PopupMessage().GetPopupState(), PopupClosed);
    EXPECT_TRUE(recorder.Sync(board));  // what the click asked of the scoreboard has come back round
    std::vector<std::wstring> effects;
    std::vector<std::wstring> calls = host.Calls();
    // Calls are put first and posts after them, whatever their order in time, and the expected
    // effects have to be written that way round.
    effects.insert(effects.end(), calls.begin() + static_cast<long>(before), calls.end());
    for (const std::wstring& posted : TakePosted()) {
      if (posted.rfind(L"1130(", 0) != 0) effects.push_back(posted);
    }
    return effects;
  }
};

TEST_F(FramePopupTest, EachPosterQueuesItsRecord) {
  // The restored file's click target is the folder that holds it, so the folder case and the file
  // case both expect this path, while their texts and link texts differ.
  const std::wstring folder = Win(L"Restored\\Docs");
  WriteFileBytes("Restored/Docs/a.txt", "a");
  const std::wstring file = Win(L"Restored\\Docs\\a.txt");
  // Sizes are told in the largest fitting unit: 2048 gives "2 KB", 3 * 1024 * 1024 gives "3 MB",
  // 512 stays "512 bytes". An upgrade message stays at least 20 seconds: timeouts 5 and -3 both
  // give 20, while 45 is kept. A failed or cancelled restore offers its link when some files were
  // restored; with 0 files the link text is empty although the target is still set. The picture
  // check on downloads is by exact case, so cat.jpg is a picture and cat.JPG a file.
  const std::vector<PosterCase> cases = {
      {"update available", [](CMainFrame& f) { f.PostUpdateAvailablePopup(L"Version 9 is out"); },
       L"Version 9 is out", L"Click here to download and install this update.", L"", 20, 1, L""},
      {"server message", [](CMainFrame& f) { f.PostPopup(L"Hi", L"https://u.test/m", L"More", 0, L"368"); }, L"Hi",
       L"More", L"368", 0, 4, L"https://u.test/m"},
      {"lock notice", [](CMainFrame& f) { f.ShowLockNotice(L"Locked a.doc", kPopupImageLocked); }, L"Locked a.doc",
       L"", L"418", 2, 4, L""},
      {"restore of a folder", [&](CMainFrame& f) { f.PostRestoreComplete(folder, L"Docs", 2048, 3); },
       L"Folder restore of \"Docs\" complete!\nRestored 3 files and 2 KB",
       L"Click this message to open the restored folder.", L"", 30, 5, folder},
      {"restore of a file", [&](CMainFrame& f) { f.PostRestoreComplete(file, L"a.txt", 10, 1); },
       L"File restore of \"a.txt\" complete!\nRestored 10 bytes", L"Click this message to open the containing folder.",
       L"", 30, 5, folder},
      {"restore failed after some files", [](CMainFrame& f) { f.PostRestoreFailed(L"C:\\R", L"Docs", 9, 4); },
       L"Folder restore of \"Docs\" failed!", L"Click this message to open the partially restored folder.", L"", 10, 5,
       L"C:\\R"},
      {"restore failed at once", [](CMainFrame& f) { f.PostRestoreFailed(L"C:\\R", L"Docs", 9, 0); },
       L"Folder restore of \"Docs\" failed!", L"", L"", 10, 5, L"C:\\R"},
      {"restore cancelled after 0 files", [](CMainFrame& f) { f.PostRestoreCancelled(L"C:\\R", L"Docs", 5, 0); },
       L"Folder restore of \"Docs\" cancelled!", L"", L"", 0, 5, L"C:\\R"},
      {"restore cancelled after 2 files", [](CMainFrame& f) { f.PostRestoreCancelled(L"C:\\R", L"Docs", 5, 2); },
       L"Folder restore of \"Docs\" cancelled!", L"Click this message to open the partially restored folder.", L"", 0,
       5, L"C:\\R"},
      {"print with a user", [](CMainFrame& f) { f.PostPrintComplete(L"ann", L"plan.pdf"); },
       L"Printing: plan.pdf\nFrom: ann", L"", L"", 20, 6, L""},
      {"print without a user", [](CMainFrame& f) { f.PostPrintComplete(L"", L"plan.pdf"); }, L"Printing: plan.pdf",
       L"", L"", 20, 6, L""},
      {"picture downloaded", [](CMainFrame& f) { f.PostDownloadComplete(L"C:\\In\\cat.jpg"); },
       L"Picture Downloaded: cat.jpg", L"Click here to open picture.", L"", 10, 3, L"C:\\In\\cat.jpg"},
      {"capital extension", [](CMainFrame& f) { f.PostDownloadComplete(L"C:\\In\\cat.JPG"); },
       L"File Downloaded: cat.JPG", L"Click here to open download folder.", L"", 10, 3, L"C:\\In\\cat.JPG"},
      {"backup starting", [](CMainFrame& f) { f.PostLargeStoreBegin(3 * 1024 * 1024, 12); },
       L"Backup Starting...\n12 files totaling 3 MB", L"Click here for details", L"", 5, 7, L""},
      {"backup completed", [](CMainFrame& f) { f.PostLargeStoreEnd(512, 2); },
       L"Backup Completed\n2 files totaling 512 bytes", L"", L"368", 5, 8, L""},
      {"backup error", [](CMainFrame& f) { f.PostStorageError(L"https://u.test/err"); },
       L"An error was reported in the backup process.", L"Click here for details", L"369", 30, 9,
       L"https://u.test/err"},
      {"upgrade, timeout 5", [](CMainFrame& f) { f.PostUpgradeMessage(5, L"https://u.test/up", L"Get", L"New"); },
       L"New", L"Get", L"", 20, 10, L"https://u.test/up"},
      {"upgrade, timeout 45", [](CMainFrame& f) { f.PostUpgradeMessage(45, L"https://u.test/up", L"Get", L"New"); },
       L"New", L"Get", L"", 45, 10, L"https://u.test/up"},
      {"upgrade, negative timeout", [](CMainFrame& f) { f.PostUpgradeMessage(-3, L"https://u.test/up", L"Get", L"New"); },
       L"New", L"Get", L"", 20, 10, L"https://u.test/up"},
      {"debug balloon", [](CMainFrame& f) { f.PostDebugBalloon(L"Debug: x"); }, L"Debug: x", L"", L"", 5, 11, L""},
  };
  for (const PosterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is raised anew for each case, because the update popup clears it and the cases
    // after it would otherwise start from false.
    frame->SetUpgradeNotePending(true);
    c.post(*frame);
    std::vector<QueuedNotice> queued = TakePopups();
    ASSERT_EQ(queued.size(), 1u);
    const QueuedNotice& popup = queued[0];
    EXPECT_EQ(popup.text, c.text);
    EXPECT_EQ(popup.linkText, c.linkText);
    EXPECT_EQ(popup.image, c.image);
    EXPECT_EQ(popup.duration, c.duration);
    EXPECT_EQ(popup.kind, c.kind);
    EXPECT_FALSE(popup.sticky);
    // A target counts only when the record says that it sets one. A record without that mark
    // compares as empty, which is how a case states that its popup opens nothing.
    EXPECT_EQ(popup.setsClickTarget ? popup.clickTarget : std::wstring(), c.clickTarget);
    // Kind 1, the update popup, takes the place of the pending upgrade note and clears it; the
    // other posters must leave it standing.
    EXPECT_EQ(frame->IsUpgradeNotePending(), c.kind != 1);
  }
}

TEST_F(FramePopupTest, NoLoginNoticeForABrandWithoutTheLoginPopup) {
  // The setting is on and the connection count is 1, the same start as in the on-screen login
  // test, which does get its notice under the agent's brand. Here the brand alone holds the notice
  // back.
  m_settings->SetBool(L"login_balloon", true);
  board.SetConnectionCount(1);
  ASSERT_TRUE(recorder.Sync(board));
  frame->PostLoginNotice(L"Logged in as ann");
  EXPECT_TRUE(TakePopups().empty());
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(FramePopupTest, NewProjectsPopupOnlyWithTheSubscriptionThatAsksForIt) {
  m_settings->SetProjectsSubscription(3);
  frame->PostNewProjects();
  std::vector<QueuedNotice> queued = TakePopups();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, L"New Projects available");
  EXPECT_EQ(queued[0].linkText, L"Click here to sync");
  EXPECT_EQ(queued[0].duration, 20);
  EXPECT_EQ(queued[0].kind, 15);
  // The values on both sides of 3 are tried, so a check for "3 or more" or "not zero" in place of
  // the exact value would fail.
  for (int setting : {0, 1, 2, 4}) {
    m_settings->SetProjectsSubscription(setting);
    frame->PostNewProjects();
    EXPECT_TRUE(TakePopups().empty()) << setting;
  }
}

TEST_F(FramePopupTest, BackupPopupsWaitWhileTheBackupSettingIsNotZero) {
  for (const auto& [setting, shown] : std::vector<std::pair<const wchar_t*, bool>>{{L"1", false}, {L"2", false}, {L"0", true}}) {
    // The score is built by hand and given straight to the frame's handler, without the scoreboard
    // and its thread, so the setting is in force as soon as the call returns.
    auto* score = new CScoreboardScore;
    score->key = L"enum.backup.setting";
    score->value = setting;
    score->changed = true;
    frame->OnScoreMessage(score);
    TakePopups();  // the setting's own notice
    frame->PostLargeStoreBegin(100, 1);
    frame->PostLargeStoreEnd(100, 1);
    // One popup for the beginning and one for the end make 2 when shown. The value "0" comes last,
    // which also proves that the popups return after the setting has held them back.
    EXPECT_EQ(TakePopups().size(), shown ? 2u : 0u) << std::string(setting, setting + 1);
  }
}

TEST_F(FramePopupTest, TheStickyPopupsAreRegisteredUnderTheirKeys) {
  // UpdateSticky below names the popups by key alone, so they have to be registered before it can
  // switch one on.
  frame->RegisterStickyPopups();
  const std::vector<std::tuple<const wchar_t*, const wchar_t*, int>> cases = {
      {L"int.sync.violations", L"Unresolved Sync Permission Violations\n(click here to fix)", 17},
      {L"sync_caching_error", L"Sync Error - file caching failure\nPlease contact technical support.", 18},
  };
  for (const auto& [key, text, kind] : cases) {
    frame->Tracker().UpdateSticky(key, true);
    const PopupSettings& shown = frame->Tracker().GetCurrentPopup();
    EXPECT_TRUE(shown.sticky);
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.image, L"369");
    EXPECT_EQ(shown.duration, 300);
    EXPECT_EQ(shown.kind, kind);
    // Neither popup has an address. A click on them goes by the kind: 17 posts 1267 and 18 does
    // nothing, as the click test shows.
    EXPECT_EQ(shown.clickTarget, L"");
    // Switched off again so that the next key's popup, and not this one, is the current popup when
    // the next case looks.
    frame->Tracker().UpdateSticky(key, false);
  }
}

TEST_F(FramePopupTest, AClickRunsTheActionOfThePopupsKind) {
  struct ClickCase {
    const char* what;
    std::function<void(CMainFrame&)> post;
    std::vector<std::wstring> effects;
  };
  // Queues a bare record for a kind without going through a poster, so that kinds no poster makes,
  // such as 99, can be clicked too. An empty target is queued as not setting one.
  auto raw = [](int kind, const std::wstring& target) {
    return [kind, target](CMainFrame& f) {
      PopupSettings record;
      record.text = L"notice";
      record.kind = kind;
      record.duration = 5;
      f.QueuePopup(std::make_unique<PopupSettings>(record), target, !target.empty());
    };
  };
  // The 1246 of kind 4 takes a round trip: the click sends "load_protected_url" to the scoreboard,
  // which delivers it back to the frame, and the frame posts the message. ClickAndRecord syncs
  // before it collects for that reason. Kind 10 acts when it has an address and does nothing
  // without one. Kinds 12 and 99 carry a target and still must not open it.
  const std::vector<ClickCase> cases = {
      {"1 update", [](CMainFrame& f) { f.PostUpdateAvailablePopup(L"v9"); }, {L"check-for-update"}},
      {"2 login", raw(2, L""), {L"main-window"}},
      {"4 server message", [](CMainFrame& f) { f.PostPopup(L"m", L"https://u.test/s", L"", 5, L""); },
       {L"1246(0,'https://u.test/s')"}},
      {"6 print", [](CMainFrame& f) { f.PostPrintComplete(L"", L"a.pdf"); }, {}},
      {"7 backup starting", [](CMainFrame& f) { f.PostLargeStoreBegin(1, 1); }, {L"progress-window"}},
      {"8 backup completed", [](CMainFrame& f) { f.PostLargeStoreEnd(1, 1); }, {}},
      {"9 backup error", [](CMainFrame& f) { f.PostStorageError(L"https://u.test/e"); },
       {L"main-window", L"progress-window"}},
      {"10 upgrade", [](CMainFrame& f) { f.PostUpgradeMessage(5, L"https://u.test/up", L"Get", L"New"); },
       {L"upgrade-html https://u.test/up"}},
      {"10 upgrade without an address", [](CMainFrame& f) { f.PostUpgradeMessage(5, L"", L"Get", L"New"); }, {}},
      {"12 nobody's", raw(12, L"C:\\x"), {}},
      {"14 backup setting", raw(14, L""), {L"main-window", L"settings 358"}},
      {"15 new projects", raw(15, L""), {L"1244(0,0)"}},
      {"17 sync violations", raw(17, L""), {L"1267(0,0)"}},
      {"18 caching error", raw(18, L""), {}},
      {"99 unknown", raw(99, L"C:\\x"), {}},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ClickAndRecord(c.post), c.effects);
  }
  // The server message's click asked the scoreboard to open its address; nothing reached the launcher.
  ASSERT_TRUE(recorder.Sync(board));
  // The recorder has heard the whole run of cases, so one address in this list means that no other
  // popup, not even those with addresses of their own, asked for a page.
  std::vector<std::wstring> opened;
  for (const CScoreboardNotification& envelope : recorder.Notifications()) {
    CScoreboardParameterList list;
    if (envelope.GetName() == L"load_protected_url" && envelope.GetObject(list)) opened.push_back(list.GetString(L"url"));
  }
  EXPECT_EQ(opened, std::vector<std::wstring>{L"https://u.test/s"});
  // None of these kinds belongs to the shell, so a single line in the launcher's log would mean
  // that a popup was treated as a download, a restore or a debug balloon.
  EXPECT_EQ(ReadLauncherLog(), "");
}

TEST_F(FramePopupTest, AClickOpensDownloadsRestoresAndTheConfigurationFolderThroughTheShell) {
  WriteFileBytes("In/cat.jpg", "j");
  WriteFileBytes("Restored/Docs/a.txt", "a");
  const std::wstring picture = Win(L"In\\cat.jpg");
  EXPECT_TRUE(ClickAndRecord([&](CMainFrame& f) { f.PostDownloadComplete(picture); }).empty());
  // The launcher's log grows over the test, so each step asks for one line more than the last and
  // looks at the newest. The empty effect list beside it shows that the click did nothing besides
  // the shell call.
  EXPECT_EQ(LauncherLines(1).back(), Posix("In/cat.jpg"));
  // Capital letters: not a picture, its folder is explored.
  EXPECT_TRUE(ClickAndRecord([&](CMainFrame& f) { f.PostDownloadComplete(Win(L"In\\CAT.JPG")); }).empty());
  EXPECT_EQ(LauncherLines(2).back(), Posix("In"));
  EXPECT_TRUE(ClickAndRecord([&](CMainFrame& f) { f.PostRestoreComplete(Win(L"Restored\\Docs"), L"Docs", 1, 1); }).empty());
  EXPECT_EQ(LauncherLines(3).back(), Posix("Restored/Docs"));
  EXPECT_TRUE(ClickAndRecord([&](CMainFrame& f) { f.PostDebugBalloon(L"Debug: y"); }).empty());
  std::string config;
  // The settings give the folder as a Windows path while the launcher logs the mapped one, so it
  // is converted before the two are compared.
  ASSERT_TRUE(platform::MapToPosixPath(TarvoClientSettings::Instance()->GetConfigFolder().c_str(), config));
  EXPECT_EQ(LauncherLines(4).back(), config);
}

TEST_F(FramePopupTest, AClickActsOnlyOnWhatTheClickedPopupNamed) {
  // An upgrade notice, then a lock notice: the click on the lock notice opens no upgrade page.
  ShowThrough([](CMainFrame& f) { f.PostUpgradeMessage(5, L"https://u.test/up", L"Get", L"New"); });
  EXPECT_TRUE(ClickAndRecord([](CMainFrame& f) { f.ShowLockNotice(L"Locked a.doc", kPopupImageLocked); }).empty());
  // A download, then a restore failure: the restore's own folder is explored.
  ShowThrough([](CMainFrame& f) { f.PostDownloadComplete(L"C:\\In\\x.gif"); });
  WriteFileBytes("Restored/Part/b.txt", "b");
  EXPECT_TRUE(ClickAndRecord([&](CMainFrame& f) { f.PostRestoreFailed(Win(L"Restored\\Part"), L"Part", 3, 1); }).empty());
  // Exactly one line is expected: a second one, or C:\In in its place, would show that the earlier
  // download's target had outlived its popup.
  EXPECT_EQ(LauncherLines(1), std::vector<std::string>{Posix("Restored/Part")});
  ASSERT_TRUE(recorder.Sync(board));
  for (const std::wstring& name : recorder.NotificationNames()) EXPECT_NE(name, L"load_protected_url");
}

TEST_F(FramePopupTest, TheCloseBoxOnlyClosesAndAStateChangeChangesNothing) {
  ShowThrough([](CMainFrame& f) { f.PostUpgradeMessage(5, L"https://u.test/up", L"Get", L"New"); });
  EXPECT_NE(frame->PopupMessage().GetPopupState(), PopupClosed);
  // The time at which the popup was shown is kept to prove that the state change below does not
  // show it afresh or start its seconds again.
  const int64_t shownAt = frame->Tracker().GetCurrentPopup().time;
  // For a state change the parameter points to the popup control and not to an item, so the frame
  // must tell the two codes apart before it uses the pointer.
  EXPECT_EQ(frame->OnPopupNotify(kPopupStateChanged, reinterpret_cast<LPARAM>(&frame->PopupMessage())), 1);
  EXPECT_EQ(frame->Tracker().GetCurrentPopup().kind, kPopupUpgradeMessage);
  EXPECT_EQ(frame->Tracker().GetCurrentPopup().time, shownAt);
  EXPECT_EQ(ClickItem(0), 1);
  EXPECT_EQ(frame->PopupMessage().GetPopupState(), PopupClosed);
  // This popup has an address, and a click with id 1 would have called for the upgrade page, so an
  // empty call list shows that closing skips the action.
  EXPECT_TRUE(host.Calls().empty());
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The whole way on the frame's window: the notification from the peer, the record posted as message
// 1132 to the window, the popup on screen, the popup control's click and the shell's verb.
TEST_F(FramePopupTest, ANotifiedDownloadIsShownAndOpenedFromTheWindow) {
  // The fixture's subscription is removed before the window is created. The notification sent
  // below still has to reach the frame, so it comes by the subscription that goes with Create, and
  // not twice.
  board.Unsubscribe(frame.get());
  ASSERT_TRUE(frame->Create());
  WriteFileBytes("In/dog.gif", "g");
  Notify(L"notify.download_complete", {{L"file", Win(L"In\\dog.gif")}});
  // The record and the click are posted as window messages, which are handled only while events
  // are processed. The condition therefore pumps them on each try; waiting without it would run
  // out of time.
  const auto shown = [&] {
    platform::ui::ProcessEvents(20);
    return frame->Tracker().GetCurrentPopup().kind == kPopupDownloadComplete &&
           frame->PopupMessage().GetPopupState() != PopupClosed;
  };
  ASSERT_TRUE(WaitUntil(shown, std::chrono::seconds(10), "the popup on screen"));
  EXPECT_EQ(frame->Tracker().GetCurrentPopup().text, L"Picture Downloaded: dog.gif");
  // Unlike in ClickItem, the click is posted and handled later, so the item must stay alive until
  // the wait for the closed popup has ended. Moving it into an inner scope would leave the message
  // with a dangling pointer.
  CPopupItem item(RECT{0, 0, 10, 10}, L"");
  item.SetID(1);
  ASSERT_TRUE(PostMessageW(frame->GetSafeHwnd(), kPopupNotification, kPopupItemClicked, reinterpret_cast<LPARAM>(&item)));
  const auto closed = [&] {
    platform::ui::ProcessEvents(20);
    return frame->PopupMessage().GetPopupState() == PopupClosed;
  };
  ASSERT_TRUE(WaitUntil(closed, std::chrono::seconds(10), "the click handled"));
  EXPECT_EQ(LauncherLines(1), std::vector<std::string>{Posix("In/dog.gif")});
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The frame's notices on a real display with the agent's own brand, as a person sees them. (Each
// on-screen suite runs in a process of its own.)
class FramePopupsOnScreen : public FramePopupTest {
 protected:
  void SetUp() override {
    // GoogleTest calls TearDown even after a skip in SetUp. The flag set is still false then,
    // which keeps the base from taking down what it never set up.
    if (!display.Available()) GTEST_SKIP() << display.Reason();
    FramePopupTest::SetUp();
    // Raised as soon as the base is set up and before the assertions below, so that a failure in
    // one of them still gets the base's TearDown.
    set = true;
    ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
    board.Unsubscribe(frame.get());
    ASSERT_TRUE(frame->Create());
  }
  void TearDown() override {
    if (set) FramePopupTest::TearDown();
  }
  // The texts the popup on screen shows once the frame shows a popup of the kind; its screenshot saved.
  std::vector<std::wstring> ShownPopup(int kind, const char* picture) {
    const auto shown = [&] {
      platform::ui::ProcessEvents(20);
      // Waits for the state PopupShown and not merely for one that is not closed, since the texts
      // and the screenshot are to be taken from a popup that has fully appeared.
      return frame->Tracker().GetCurrentPopup().kind == kind && frame->PopupMessage().GetPopupState() == PopupShown;
    };
    // On a timeout the caller gets an empty list, which no test here accepts as the right texts.
    if (!WaitUntil(shown, std::chrono::seconds(10), "the popup on screen")) return {};
    std::vector<std::wstring> texts;
    for (const auto& text : platform::ui::test::ShownTexts(frame->PopupMessage().GetSafeHwnd())) texts.push_back(text.text);
    ExpectWindowLooksRight(frame->PopupMessage().GetSafeHwnd(), picture);
    return texts;
  }
  XDisplay display;
  bool set = false;
};

// At the session's first login the agent says, for a few seconds, that it is online.
TEST_F(FramePopupsOnScreen, TheFirstLoginIsTold) {
  // No notification is sent here. The notice has to arise from the scores themselves: the user's
  // name, the connection and the online status, with the setting on and the connection count at 1.
  m_settings->SetBool(L"login_balloon", true);
  board.SetConnectionCount(1);
  board.SetScore(L"string.username", L"ann", false);
  board.SetScore(L"enum.comm.active", L"2", false);
  board.SetScore(L"enum.online.status", L"3", false);
  ASSERT_TRUE(recorder.Sync(board));
  const std::vector<std::wstring> texts = ShownPopup(kPopupLoginNotice, "LoginNotice");
  // Ends the test when the popup never came, because front() on an empty vector is undefined.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), L"Tarvo Desktop Agent");
  // The texts are joined so that the search does not depend on which of them holds the words; the
  // bar keeps words of neighbouring texts from running together into a match.
  std::wstring all;
  for (const std::wstring& text : texts) all += text + L"|";
  EXPECT_NE(all.find(L"logged in"), std::wstring::npos) << Narrow(all);
}

// The end of a restore of one file names it, what was restored and what a click opens.
TEST_F(FramePopupsOnScreen, AFinishedRestoreIsTold) {
  WriteFileBytes("Restored/Docs/report.txt", std::string(2048, 'r'));
  // The path names a file and the count is 1, so the popup speaks of a file restore and offers the
  // containing folder. The 2048 given as "bytes" appears as "2 KB".
  Notify(L"notify.restore_complete", {{L"id", L"17"}, {L"path", Win(L"Restored\\Docs\\report.txt")},
                                      {L"restoreName", L"report.txt"}, {L"bytes", L"2048"}, {L"files", L"1"}});
  const std::vector<std::wstring> texts = ShownPopup(kPopupRestore, "RestoreCompleteNotice");
  // The whole list is compared, which fixes the order on screen as title, message and link, and
  // leaves no room for a further text.
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Tarvo Desktop Agent", L"File restore of \"report.txt\" complete!\nRestored 2 KB",
                                               L"Click this message to open the containing folder."}));
}

}  // namespace
}  // namespace tarvo::test
