// The current-activity panel as the user meets it: the projects and backup lines with their state images
// by id, the one hyperlink a panel shows and where a click on it leads, the sections by the features,
// the pacing of its project-list requests, and a list that arrives on another thread.
#include <atomic>
#include <thread>

#include "PanelTestSupport.h"
#include "config/DisplayFormats.h"
#include "frame/CurrentActivityStatus.h"

namespace tarvo::test {
namespace {

// Drives the current-activity panel with scores set on a real scoreboard and project lists from a
// fake source, then compares the resulting lines, state images, link kind and markup. A test sets
// features, projects and scores first, waits for the board to apply the scores, and calls Update,
// which builds the text from them. Table tests share one board and make a new panel for each case,
// because a panel keeps its project list and the time of its last request. Two tests replace the
// clock with the value below to control that pacing.
int64_t g_now = 1'000'000;
// Reads the clock variable for TimeTool. The value is not reset between tests, and the pacing test
// ends 94 below where it began (5 + 1 - 100), so tests should rely on differences and not on the
// starting number.
int64_t TestNow() { return g_now; }

class ActivityPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // Both sections are on unless a test says otherwise; a test of one section alone calls
    // SetFeatures again.
    SetFeatures(true, true);
  }
  std::wstring Markup() const { return panel.GetMarkupText(); }
  std::wstring Line(int section, int line) const { return panel.GetLine(section, line); }
  // Static, so it can be passed as the plain function pointer that ClickTheLink takes. The
  // downcast holds because ClickTheLink hands back the panel it was given, which must therefore be
  // a CCurrentActivityStatus.
  static void AttachPanel(CMarkupStatic& panel, HWND window) { static_cast<CCurrentActivityStatus&>(panel).Attach(window); }

  // Built before SetUp fills in the host's board and backup pointers, so the panel can use them
  // from its first Update but not while it is being constructed.
  CCurrentActivityStatus panel{&host};
};

// Checks the sums the panel makes: 100 + 15 + 5 = 120 files and 3 MB + 1 MB = 4 MB for the totals,
// 2 + 3 = 5 files and 1024 + 2048 = 3072 bytes for the sync, where upload and download are added
// together.
TEST_F(ActivityPanelTest, ProjectTotalsAndSyncProgressWithBothSections) {
  source.projects = {Project(L"p1", 100, 4, 3 << 20), Project(L"p2", 15, 1, 1 << 20), Project(L"p3", 5, 0, 0)};
  SetScores({{L"bool.sync.active", L"1"}, {L"files.sync.upload", L"2"}, {L"bytes.sync.upload", L"1024"},
             {L"files.sync.download", L"3"}, {L"bytes.sync.download", L"2048"}, {L"enum.online.status", L"3"}});
  panel.SetWhiteBackground();
  panel.SetBlackText();
  panel.Configure();
  panel.Update();
  EXPECT_EQ(Line(1, 1), L"3 projects with 120 files (" + FormatFileSize(4 << 20) + L")");
  EXPECT_EQ(Line(1, 2), L"Syncing 5 files (" + FormatFileSize(3072) + L")");
  EXPECT_EQ(panel.GetStateImage(1), Image(9, 14) + L"  ");
  const std::wstring markup = Markup();
  ASSERT_NE(panel.GetElement(), nullptr) << "the document parses: " << std::string(markup.begin(), markup.end());
  // Image adds 5400 to the bitmap number and leaves out width and height for size 0, so the
  // section pictures are looked up as sources 5407 and 5406 without a size, and the state image as
  // 5409 at 14 by 14.
  for (const std::wstring& piece : {Image(7, 0) + L"  ", Image(6, 0) + L"  ", std::wstring(L"<Bold>Workplace</Bold>"),
                                    std::wstring(L"<Bold>Backup</Bold>"), std::wstring(L"Background='#00FFFFFF'"),
                                    std::wstring(L"Foreground='#00000000'"), Image(9, 14) + L"  <TextBlock"})
    EXPECT_NE(markup.find(piece), std::wstring::npos) << std::string(piece.begin(), piece.end());
  // The projects section comes first.
  EXPECT_LT(markup.find(L"Workplace"), markup.find(L"Backup"));
}

// Walks through the second project line from the strongest state to the weakest. A project over
// quota wins over violations, violations over the locks link, and a sync error replaces both
// lines.
TEST_F(ActivityPanelTest, ProjectLinesByStateAndError) {
  IncludeBackupFolder();
  struct Case {
    const char* what;
    bool overQuota;
    std::vector<std::pair<std::wstring, std::wstring>> scores;
    std::wstring line1, line2;
    int image;
    CCurrentActivityStatus::LinkKind link;
  };
  // The text for this key says "projects", yet a single project is expected to read "1 project".
  const std::wstring totals = L"1 project with 10 files (" + FormatFileSize(5000) + L")";
  const std::wstring quota =
      L"<Hyperlink Tag='QUOTA' Foreground=\"#00FF0000\"><Bold>Project storage full. Click for details.</Bold></Hyperlink>";
  const std::wstring locks = L"<Hyperlink Tag='LOCKS' Foreground=\"#0000FF\"><Bold>(4 file(s) locked)</Bold></Hyperlink>";
  // Locks need online status 3 to show. Next to the quota link their text is dropped but the five
  // separating spaces stay, since the panel shows one link at a time. Errors 8 and 5 have texts of
  // their own, while 12 falls back to a general text with the number in it.
  const Case cases[] = {
      {"over quota and violations: the quota link alone", true, {{L"int.sync.violations", L"2"}}, totals, quota, 10,
       CCurrentActivityStatus::kQuotaLink},
      {"violations",
       false,
       {{L"int.sync.violations", L"2"}},
       totals,
       L"<Hyperlink Tag='PERMISSIONS' Foreground=\"#00FF0000\"><Bold>Unresolved Sync Violations</Bold></Hyperlink>",
       10,
       CCurrentActivityStatus::kViolationsLink},
      {"complete", false, {}, totals, L"Sync Complete", 8, CCurrentActivityStatus::kNoLink},
      {"locks while online", false, {{L"files.sync.lock_count", L"4"}, {L"enum.online.status", L"3"}}, totals,
       L"Sync Complete     " + locks, 8, CCurrentActivityStatus::kLocksLink},
      {"locks while offline", false, {{L"files.sync.lock_count", L"4"}}, totals, L"Sync Complete", 8,
       CCurrentActivityStatus::kNoLink},
      {"locks with the quota link shown", true, {{L"files.sync.lock_count", L"4"}, {L"enum.online.status", L"3"}},
       totals, quota + L"     ", 10, CCurrentActivityStatus::kQuotaLink},
      {"error 8", false, {{L"enum.sync.error", L"8"}}, L"Sync engine not started!",
       L"Cannot create file watcher. Contact Technical Support", 10, CCurrentActivityStatus::kNoLink},
      {"error 5", false, {{L"enum.sync.error", L"5"}}, L"Sync engine not started!", L"Workplace folder on invalid volume.",
       10, CCurrentActivityStatus::kNoLink},
      {"error 12", false, {{L"enum.sync.error", L"12"}}, L"Sync engine not started!",
       L"Error 12. Contact technical support", 10, CCurrentActivityStatus::kNoLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source.projects = {Project(L"p1", 10, 2, 5000, c.overQuota)};
    // The board keeps scores from one case to the next, so those the cases use are set back to
    // zero before the case's own are applied. A case that uses another score needs it added here.
    SetScores({{L"int.sync.violations", L"0"}, {L"files.sync.lock_count", L"0"}, {L"enum.online.status", L"0"},
               {L"enum.sync.error", L"0"}});
    SetScores(c.scores);
    // A new panel asks the source for projects at its first Update. A reused one could still be
    // inside its request interval and show the previous case's list.
    CCurrentActivityStatus fresh(&host);
    fresh.Update();
    EXPECT_EQ(fresh.GetLine(1, 1), c.line1);
    EXPECT_EQ(fresh.GetLine(1, 2), c.line2);
    EXPECT_EQ(fresh.GetStateImage(1), Image(c.image, 14) + L"  ");
    EXPECT_EQ(fresh.GetLinkKind(), c.link);
    EXPECT_NE(fresh.GetElement(), nullptr) << "the document parses";
  }
}

// Covers two ways to have nothing synced: no project source at all, and a project that has folders
// but no files or bytes. Both end with the same second line.
TEST_F(ActivityPanelTest, NoSyncedFilesAndTotalsBeforeTheFirstList) {
  // No client to answer: no projects, line 1 empty.
  SetClientProjectSource(nullptr);
  panel.Update();
  EXPECT_EQ(Line(1, 1), L"");
  EXPECT_EQ(Line(1, 2), L"No Synced Files...");
  EXPECT_EQ(panel.GetStateImage(1), Image(10, 14) + L"  ");
  // Projects without bytes: the totals show but the line says nothing is synced, and line 1 is emptied.
  SetClientProjectSource(&source);
  source.projects = {Project(L"p1", 0, 3, 0)};
  // Forced, so that the request interval cannot keep the new list from being fetched before the
  // next Update.
  panel.ProjectList().RequestUpdate(true);
  panel.Update();
  EXPECT_EQ(Line(1, 1), L"");
  EXPECT_EQ(Line(1, 2), L"No Synced Files...");
}

// Covers the backup section's two lines, which are chosen separately: the first tells what is
// shared or that the status is loading, the second the warnings, scanning or the running backup.
TEST_F(ActivityPanelTest, BackupLinesInTheirOrder) {
  IncludeBackupFolder();
  source.projects = {Project(L"p1", 10, 2, 5000)};
  struct Case {
    const char* what;
    // Warnings, delays and information appear in the backup line when projects are off, so each
    // case chooses this feature for itself.
    bool projects;
    std::vector<std::pair<std::wstring, std::wstring>> scores;
    std::wstring line1, line2;
    int image;  // 0: not checked
  };
  const std::wstring shared = L"12 files and 3 folders (" + FormatFileSize(9000) + L")";
  // Markup characters in a warning must come out escaped, or the text would be parsed as tags. The
  // remaining time, 125 seconds, is shown with the bytes unless the backup setting is 1, and an
  // offline run with nothing left still shows zero bytes remaining.
  const Case cases[] = {
      {"sharing with a total", true, {{L"bool.sharing.active", L"1"}, {L"count.files.shared", L"12"},
       {L"count.folders.shared", L"3"}, {L"bytes.storage.total", L"9000"}}, shared, L"Backup Complete", 8},
      // Before the server has told the size the line goes without it; one folder is "1 folder".
      {"sharing without a total", true, {{L"bool.sharing.active", L"1"}, {L"count.files.shared", L"6"},
       {L"count.folders.shared", L"1"}}, L"6 files and 1 folder", L"", 0},
      {"loading while online", true, {{L"enum.online.status", L"3"}}, L"Loading backup status...", L"", 0},
      {"a warning with markup in it, projects off", false, {{L"string.storage.warn_msg", L"Quota <b>low</b> & more"}},
       L"", L"<Bold>Alert: Quota &lt;b&gt;low&lt;/b&gt; &amp; more</Bold>", 10},
      {"a warning while projects are on is not shown", true, {{L"string.storage.warn_msg", L"Quota low"}}, L"", L"", 0},
      {"delayed, projects off", false, {{L"seconds.storage.delay", L"30"}}, L"",
       L"<Bold>Alert: Your backup has been delayed</Bold>", 10},
      {"information, projects off", false, {{L"string.storage.info", L"x"}}, L"",
       L"<Bold>Alert: Click 'Progress...' for more information</Bold>", 10},
      {"scanning", true, {{L"bool.scan.active", L"1"}}, L"", L"Scanning Folders...", 9},
      {"storing online with time", true, {{L"enum.online.status", L"3"}, {L"bool.storage.active", L"1"},
       {L"bytes.storage.left", L"4096"}, {L"time.storage.left", L"125"}}, L"Loading backup status...",
       FormatFileSize(4096) + L" (" + FormatDuration(125) + L") remaining", 9},
      {"storing online, backup suspended", true, {{L"enum.online.status", L"3"}, {L"bool.storage.active", L"1"},
       {L"bytes.storage.left", L"4096"}, {L"time.storage.left", L"125"}, {L"enum.backup.setting", L"1"}},
       L"Loading backup status...", FormatFileSize(4096) + L" remaining", 9},
      {"a run while offline, nothing left", true, {{L"bool.storage.active", L"1"}}, L"", FormatFileSize(0) + L" remaining", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFeatures(true, c.projects);
    // Clears the scores the cases use, because the board is shared; otherwise the sharing totals
    // of the first case would still show in the later ones.
    SetScores({{L"bool.sharing.active", L"0"}, {L"count.files.shared", L"0"}, {L"count.folders.shared", L"0"},
               {L"bytes.storage.total", L"0"}, {L"enum.online.status", L"0"}, {L"string.storage.warn_msg", L""},
               {L"seconds.storage.delay", L"0"}, {L"string.storage.info", L""}, {L"bool.scan.active", L"0"},
               {L"bool.storage.active", L"0"}, {L"bytes.storage.left", L"0"}, {L"time.storage.left", L"0"},
               {L"enum.backup.setting", L"0"}});
    SetScores(c.scores);
    CCurrentActivityStatus fresh(&host);
    fresh.Update();
    EXPECT_EQ(fresh.GetLine(2, 1), c.line1);
    EXPECT_EQ(fresh.GetLine(2, 2), c.line2);
    if (c.image) {
      EXPECT_EQ(fresh.GetStateImage(2), Image(c.image, 14) + L"  ");
    }
    EXPECT_NE(fresh.GetElement(), nullptr) << "the document parses";
  }
}

// The panel has room for one link. With no backup folders the second backup line offers to select
// some, but a project link such as the quota one takes precedence and empties that line.
TEST_F(ActivityPanelTest, WithoutBackupFoldersTheBackupLinkUnlessAProjectLinkShows) {
  source.projects = {Project(L"p1", 10, 2, 5000)};
  panel.Update();
  EXPECT_EQ(Line(2, 1), L"No folders configured for backup.");
  EXPECT_EQ(Line(2, 2), L"<Hyperlink Tag='BACKUP' Foreground=\"#0000FF\"><Bold>Select folders for backup...</Bold></Hyperlink>");
  EXPECT_EQ(panel.GetLinkKind(), CCurrentActivityStatus::kBackupLink);

  // A project over its quota takes the one link: the backup's second line is empty, its image blanked.
  source.projects = {Project(L"p1", 10, 2, 5000, true)};
  SetScores({{L"bool.storage.active", L"1"}});  // offline with a run: the backup line gets an image first
  // A new panel, because the first one fetched its list a moment ago and would not ask again yet,
  // so it would miss the project that is now over quota.
  CCurrentActivityStatus fresh(&host);
  fresh.Update();
  EXPECT_EQ(fresh.GetLinkKind(), CCurrentActivityStatus::kQuotaLink);
  EXPECT_EQ(fresh.GetLine(2, 2), L"");
  const std::wstring markup = fresh.GetMarkupText();
  EXPECT_EQ(markup.find(L"Tag='BACKUP'"), std::wstring::npos);
  // The text block follows the margin directly in the markup; a state image would stand between
  // the two.
  EXPECT_NE(markup.find(L"Margin='10,2,0,0'><TextBlock"), std::wstring::npos) << "the backup's state image is left out";
}

// Paints the panel in a real dialog, clicks the link where it is drawn, and checks where the click
// leads: three links call the host, while the violations link sends a notification through the
// scoreboard.
TEST_F(ActivityPanelTest, AClickOnTheLinkOpensItsPlace) {
  struct Case {
    const char* what;
    bool folders;
    bool overQuota;
    std::vector<std::pair<std::wstring, std::wstring>> scores;
    std::wstring opened;  // empty: the sync violations dialog is requested through the scoreboard
  };
  // The order of the cases matters. Included backup folders stay included, so the case without
  // folders comes first. Scores are not reset either: the last case still has 2 locked files
  // online, and shows the violations link because that one takes precedence.
  const Case cases[] = {
      {"backup folders", false, false, {}, L"settings 325"},
      {"project quota", true, true, {}, L"dashboard"},
      {"locked files", true, false, {{L"files.sync.lock_count", L"2"}, {L"enum.online.status", L"3"}}, L"locks"},
      {"sync violations", true, false, {{L"int.sync.violations", L"1"}}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folders) IncludeBackupFolder();
    source.projects = {Project(L"p1", 10, 2, 5000, c.overQuota)};
    SetScores(c.scores);
    // The host is shared by the cases, so the previous click has to be forgotten before the next.
    host.opened.clear();
    CCurrentActivityStatus fresh(&host);
    fresh.Update();
    ASSERT_TRUE(ClickTheLink(fresh, AttachPanel)) << "the link is drawn";
    if (c.opened.empty()) {
      EXPECT_TRUE(host.opened.empty());
      // Counts over the whole test, so exactly one also shows that the earlier clicks did not send
      // this notification.
      EXPECT_EQ(Notified(L"sync_violations_dialog"), 1u);
    } else {
      EXPECT_EQ(host.opened, std::vector<std::wstring>{c.opened});
    }
  }
}

TEST_F(ActivityPanelTest, TheFeaturesChooseTheSections) {
  IncludeBackupFolder();
  source.projects = {Project(L"p1", 10, 2, 5000)};
  struct Case {
    bool backupOn, projectsOn;
    bool workplace, backupShown;
  };
  // Both features on is the fixture's default and is covered by the other tests. With both off the
  // markup is empty, so there is no document to parse and the text itself is compared.
  for (const Case& c : {Case{true, false, false, true}, Case{false, true, true, false}, Case{false, false, false, false}}) {
    SCOPED_TRACE(std::to_string(c.backupOn) + std::to_string(c.projectsOn));
    SetFeatures(c.backupOn, c.projectsOn);
    CCurrentActivityStatus fresh(&host);
    fresh.Update();
    const std::wstring markup = fresh.GetMarkupText();
    EXPECT_EQ(markup.find(L"Workplace") != std::wstring::npos, c.workplace);
    EXPECT_EQ(markup.find(L"<Bold>Backup</Bold>") != std::wstring::npos, c.backupShown);
    if (c.backupOn || c.projectsOn) EXPECT_NE(fresh.GetElement(), nullptr) << "the document parses";
    else EXPECT_EQ(markup, L"");
  }
}

// Checks that a hidden interface makes no requests and builds no text, and that a visible one asks
// again once more than 5 seconds have passed since the last request.
TEST_F(ActivityPanelTest, RequestsArePacedAndNothingHappensWhileHidden) {
  TimeTool::SetClockForTests(TestNow);
  source.projects = {Project(L"p1", 10, 2, 5000)};
  SetScores({{L"bool.showing_ui", L"0"}});
  panel.Update();
  EXPECT_EQ(source.requests, 0);
  EXPECT_EQ(Line(1, 2), L"");
  EXPECT_EQ(Markup(), L"");

  SetScores({{L"bool.showing_ui", L"1"}});
  panel.Update();
  // The number of requests at the first update is not fixed here; later checks compare with it, so
  // they depend on the differences alone.
  const int first = source.requests;
  EXPECT_GE(first, 1);
  g_now += 5;
  panel.Update();
  EXPECT_EQ(source.requests, first) << "a second update within 5 s asks nothing";
  // Now 6 seconds after the first request, the first whole second beyond the limit: 5 is still too
  // early and 6 is enough.
  g_now += 1;
  panel.Update();
  EXPECT_EQ(source.requests, first + 1);
  // The clock has not moved since the last request, so an unforced one is dropped; the forced one
  // below ignores the interval.
  panel.ProjectList().RequestUpdate(false);
  EXPECT_EQ(source.requests, first + 1);
  panel.ProjectList().RequestUpdate(true);
  EXPECT_EQ(source.requests, first + 2) << "forced: at once";
  // The time since the last request is now -100 seconds, which is not more than 5, so the update
  // must not ask.
  g_now -= 100;  // the clock went back: no interval has passed
  panel.Update();
  EXPECT_EQ(source.requests, first + 2);
}

// Lists are delivered on one thread while Update runs on another, to show that the two can overlap
// and that the last list is counted by the next Update.
TEST_F(ActivityPanelTest, AListArrivingOnAnotherThreadIsCountedOnTheInterfaceThread) {
  TimeTool::SetClockForTests(TestNow);  // no time passes: the panel asks only at its first update
  SetClientProjectSource(nullptr);      // and gets no projects; only the other thread delivers lists
  const SyncProjectRecords records = {Project(L"p1", 7, 1, 700), Project(L"p2", 3, 1, 300)};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) panel.ProjectList().OnProjectListReceived(true, records);
  });
  // Runs updates against the steady deliveries. Nothing is compared yet, since how many lists have
  // arrived by now depends on the scheduling.
  for (int i = 0; i < 50; ++i) panel.Update();
  stop = true;
  // The flag must be set before the join, or the loop would not end; after it no other thread
  // touches the panel.
  other.join();
  // One more delivery, finished before the update below, so the result is certain even if the loop
  // above never got a turn. The expected line adds 7 + 3 = 10 files and 700 + 300 = 1000 bytes;
  // lists replace each other and do not add up.
  std::thread([&] { panel.ProjectList().OnProjectListReceived(true, records); }).join();
  panel.Update();
  EXPECT_EQ(Line(1, 1), L"2 projects with 10 files (" + FormatFileSize(1000) + L")");
}

}  // namespace
}  // namespace tarvo::test
