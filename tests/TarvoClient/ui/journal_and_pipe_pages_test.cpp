// The two diagnostic pages of the progress window as the developer sees them. The journal: the online
// state as each delivery gives it, one row per notification of interest with its type and description,
// nothing for the others, and the "x" that removes its own row only. The pipe messages: the filters,
// the pause that drops, Reset that keeps the count, credential values masked in the list and the text
// box, one element per line.
#include "ProgressPageTestSupport.h"
#include "WindowChecks.h"
#include "pipes/NamedPipeMessageLog.h"
#include "scoreboard/ScoreboardConfigurationReport.h"
#include "ui/JournalProgressDialog.h"
#include "ui/PipeMessageDialog.h"
#include "ui/ProgressPages.h"
#include "ui/ProjectStatusPanel.h"
#include "ui/StorageProgressDialog.h"
#include "win_listviewevents.h"

namespace tarvo::test {
namespace {

// Hosts the journal page over the fixture's scoreboard. A test sets scores or posts notifications
// on the board, calls Deliver, and then reads the rows back from the report as text. Rows are
// compared after a delivery, so a test that changes the board must call Deliver before it looks at
// the page.
class JournalPageTest : public ProgressPageTest {
 protected:
  void SetUp() override {
    ProgressPageTest::SetUp();
    SetFeatures(L"B020");
    m_clientSettings->SetDebug(1);
  }
  CJournalProgressDialog& Open() {
    // The lambda captures the fixture so that the page is built on the same board that Notify and
    // SetScore write to. The new page goes to Host as a unique_ptr, and the tests get only a
    // reference.
    return Host<CJournalProgressDialog>(3, [this] { return std::make_unique<CJournalProgressDialog>(&board); });
  }
  // Packs the name under the key "name" beside the other parameters, so a parameter with that same
  // key would be written after it. The list is a local, so the pointer given to the board is good
  // only until this returns.
  void Notify(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& parameters) {
    CScoreboardParameterList list;
    list.SetString(L"name", name);
    for (const auto& [key, value] : parameters) list.SetString(key, value);
    board.PostNotification(&list);
  }
  // "type|description" of every row, oldest first.
  static std::vector<std::wstring> Entries(CJournalReport& journal) {
    std::vector<std::wstring> entries;
    // Column 3, the "x" button, is left out, so the text compared is only what the row says.
    for (int i = 0; i < journal.GetRowCount(); ++i) entries.push_back(Cell(journal, i, 1) + L"|" + Cell(journal, i, 2));
    return entries;
  }
};

// The first delivery gives one row and the five later ones give three more, so a delivery does not
// by itself mean a new row. The values 9 and x check input outside the ordinary states.
TEST_F(JournalPageTest, TheOnlineStateIsJournalledAtEachDelivery) {
  // Set before the page opens, so the first row must come from the state already on the board and
  // not from a later change.
  board.SetScore(L"enum.online.status", L"3", false, false);
  CJournalProgressDialog& page = Open();
  Deliver();
  EXPECT_EQ(Entries(page.Journal()), std::vector<std::wstring>{L"Online Status|CON_ONLINE"}) << "the state when it opened";
  EXPECT_EQ(TabImage(), 1);
  for (const wchar_t* value : {L"4", L"9", L"x", L"5"}) {
    board.SetScore(L"enum.online.status", value, false, false);
    Deliver();
  }
  // A score other than the online status is delivered last; the expected list still ends with the
  // on-hold row.
  board.SetScore(L"int.other", L"1", false, false);
  Deliver();
  EXPECT_EQ(Entries(page.Journal()), (std::vector<std::wstring>{L"Online Status|CON_ONLINE", L"Online Status|CON_AWATING_RETRY_CONNECT",
                                                                L"Online Status|CON_DISCONNECTED", L"Online Status|CON_ON_HOLD"}));
}

TEST_F(JournalPageTest, NotificationsOfInterestAddTheirRowAndOthersNone) {
  CJournalProgressDialog& page = Open();
  Deliver();
  // Rows that the opening delivery may have added are counted here and cut from the front later,
  // so the comparison covers only the notifications below.
  const size_t before = page.Journal().GetRowCount();
  Notify(L"notify.server_message", {{L"msg", L"Maintenance at 10"}});
  // The one notification here without a row: thirteen are posted and twelve rows expected, with
  // "Hello" directly after "Maintenance at 10".
  Notify(L"notify.quota.changed", {});
  Notify(L"show.message.box", {{L"msg", L"Hello"}});
  Notify(L"notify.print_complete", {{L"file", L"C:\\a.pdf"}});
  Notify(L"notify.download_complete", {{L"file", L"C:\\b.txt"}});
  Notify(L"notify.restore_complete", {{L"restoreName", L"Docs"}});
  Notify(L"notify.restore_cancelled", {{L"restoreName", L"Pics"}});
  // 1048576 bytes is 1024 * 1024 and is shown as "1 MB". The end notification below carries no
  // "bytes", and its row reads "0 bytes".
  Notify(L"notify.large_store.begin", {{L"files", L"12"}, {L"bytes", L"1048576"}});
  Notify(L"notify.large_store.end", {{L"files", L"12"}});
  Notify(L"notify.abort.file_transfer", {{L"filename", L"C:\\c.bin"}});
  Notify(L"notify.disk_space.low", {});
  Notify(L"notify.memory.low", {});
  // This one brings its own type: "type" becomes the first part of the row and "msg" the second.
  Notify(L"notify.journalling.item", {{L"type", L"Connection"}, {L"msg", L"Proxy refused"}});
  Deliver();
  std::vector<std::wstring> entries = Entries(page.Journal());
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(entries, (std::vector<std::wstring>{
                         L"Notification|Maintenance at 10", L"Notification|Hello", L"Print Completed|C:\\a.pdf",
                         L"Downloaded|C:\\b.txt", L"Restore Complete|Docs", L"Restore Cancelled|Pics",
                         L"Begin Backup|12 files and 1 MB", L"Begin Finished|12 files and 0 bytes",
                         L"Transfer Aborted|C:\\c.bin", L"Notify|Low disk space", L"Notify|Low memory",
                         L"Connection|Proxy refused"}));
}

TEST_F(JournalPageTest, TheXOfARowRemovesThatRowOnly) {
  CJournalProgressDialog& page = Open();
  Deliver();
  // The three rows share a description, so only the type can tell which one was removed.
  page.Journal().AddEntry(L"Notify", L"same");
  page.Journal().AddEntry(L"Other", L"same");
  page.Journal().AddEntry(L"Third", L"same");
  // Rows may already stand before these three, so positions are counted from the end: rows - 2 is
  // "Other". The check below keeps that index from being negative.
  const int rows = page.Journal().GetRowCount();
  ASSERT_GE(rows, 3);
  EXPECT_EQ(Cell(page.Journal(), rows - 2, 3), L"x");
  // Its button shows the program's picture 399, not the word.
  std::wstring caption;
  bool picture = false;
  ASSERT_TRUE(platform::ui::test::ListViewCellButton(page.Journal().GetSafeHwnd(), rows - 2, 3, caption, picture));
  EXPECT_TRUE(picture);
  page.Journal().ClickItem(rows - 2, 3, false);
  std::vector<std::wstring> entries = Entries(page.Journal());
  // With "Other" gone, the row before it moves to the second last place. With four rows, "Other"
  // was at 2; afterwards "Notify" is at 1 and "Third" at 2.
  ASSERT_EQ(static_cast<int>(entries.size()), rows - 1);
  EXPECT_EQ(entries[entries.size() - 2], L"Notify|same");
  EXPECT_EQ(entries.back(), L"Third|same");
}

// Hosts the pipe message page over a message log that the tests fill directly. Nothing appears in
// the list until DrainMessageLog is called with 0, so each step adds messages, drains, and then
// compares the rows.
class PipePageTest : public ProgressPageTest {
 protected:
  void SetUp() override {
    ProgressPageTest::SetUp();
    SetFeatures(L"B020");
    m_clientSettings->SetDebug(83957);
  }
  CPipeMessageDialog& Open() {
    return Host<CPipeMessageDialog>(4, [this] { return std::make_unique<CPipeMessageDialog>(&log); });
  }
  void Click(CPipeMessageDialog& page, int id) { platform::ui::test::Click(GetDlgItem(page.GetSafeHwnd(), id)); }
  // "arrow|name" of every row, in order.
  static std::vector<std::wstring> Rows(CPipeMessageReport& report) {
    std::vector<std::wstring> rows;
    // Column 0 holds the direction, 0 for a message added with false (outgoing) and 1 for one
    // added with true (incoming); column 3 holds the name.
    for (int i = 0; i < report.GetRowCount(); ++i) rows.push_back(Cell(report, i, 0) + L"|" + Cell(report, i, 3));
    return rows;
  }
  // The mix makes each filter leave a different count: without the status report two remain,
  // without outgoing messages one, and without both directions none.
  void LogSome() {
    log.Add(false, L"$StatusReport", "<request name=\"$StatusReport\"/>");
    log.Add(true, L"raw", "$test$");
    log.Add(false, L"connect", "<request name=\"connect\"/>");
  }

  CNamedPipeMessageLog log;
};

TEST_F(PipePageTest, TheFiltersAndThePauseDropWhatTheyLeaveOut) {
  CPipeMessageDialog& page = Open();
  LogSome();
  // The argument is a timer id. A foreign one leaves the log untouched, which is why the next call
  // still finds all three messages.
  page.DrainMessageLog(7);  // another timer: nothing
  EXPECT_EQ(page.Messages().GetRowCount(), 0);
  page.DrainMessageLog(0);
  EXPECT_EQ(Rows(page.Messages()), (std::vector<std::wstring>{L"0|$StatusReport", L"1|raw", L"0|connect"}));
  EXPECT_EQ(TabImage(), 1);
  // The sequence is read through a static function, so the test takes the current value as its
  // base and does not assume that numbering starts at 1.
  const int64_t last = CPipeMessageReport::LastSequence();
  EXPECT_EQ(Cell(page.Messages(), 2, 1), std::to_wstring(last));

  Click(page, IDC_PIPE_EXCLUDE_STATUS);
  LogSome();
  page.DrainMessageLog(0);
  EXPECT_EQ(page.Messages().GetRowCount(), 5) << "the status report left out, the control message kept";
  EXPECT_EQ(Cell(page.Messages(), 3, 3), L"raw");
  // A second click clears a filter. From here only outgoing messages are excluded, so "raw" alone
  // is added and the count goes from 5 to 6.
  Click(page, IDC_PIPE_EXCLUDE_STATUS);
  Click(page, IDC_PIPE_EXCLUDE_OUTGOING);
  LogSome();
  page.DrainMessageLog(0);
  EXPECT_EQ(Rows(page.Messages()).back(), L"1|raw");
  EXPECT_EQ(page.Messages().GetRowCount(), 6);
  Click(page, IDC_PIPE_EXCLUDE_INCOMING);
  LogSome();
  page.DrainMessageLog(0);
  EXPECT_EQ(page.Messages().GetRowCount(), 6);
  // Two messages passed the status filter and one the outgoing filter, hence last + 3. A filtered
  // message uses up no number.
  EXPECT_EQ(CPipeMessageReport::LastSequence(), last + 3) << "nothing added, nothing counted";
  // Both filters are cleared so that the messages lost in the next step can be lost only to the
  // pause.
  Click(page, IDC_PIPE_EXCLUDE_INCOMING);
  Click(page, IDC_PIPE_EXCLUDE_OUTGOING);

  // Paused: what comes meanwhile is dropped, not kept for later.
  Click(page, IDC_PIPE_PAUSE);
  EXPECT_EQ(TextOf(GetDlgItem(page.GetSafeHwnd(), IDC_PIPE_PAUSE)), L"Resume");
  LogSome();
  // Draining while paused is what discards the messages; the drain after Resume then finds
  // nothing, and the count stays at 6.
  page.DrainMessageLog(0);
  Click(page, IDC_PIPE_PAUSE);
  EXPECT_EQ(TextOf(GetDlgItem(page.GetSafeHwnd(), IDC_PIPE_PAUSE)), L"Pause");
  page.DrainMessageLog(0);
  EXPECT_EQ(page.Messages().GetRowCount(), 6);

  // Reset empties the list; the numbers go on.
  Click(page, IDC_PIPE_RESET);
  EXPECT_EQ(page.Messages().GetRowCount(), 0);
  log.Add(true, L"raw", "$test$");
  page.DrainMessageLog(0);
  // The counter stood at last + 3 before Reset, so the next message is last + 4. The row's key is
  // one below the number shown.
  EXPECT_EQ(Cell(page.Messages(), 0, 1), std::to_wstring(last + 4));
  EXPECT_EQ(page.Messages().GetReportRow(0)->GetKey(), std::to_wstring(last + 3));
}

TEST_F(PipePageTest, CredentialsAreMaskedAndEachElementHasItsLine) {
  CPipeMessageDialog& page = Open();
  CScoreboardConfigurationReport settings;
  // All three credential values contain "SECRET", so a single search finds a leak of any of them.
  // "loglevel" is the counterexample that must stay readable.
  settings.SetValues({{L"password", L"pw-SECRET"}, {L"proxy_password", L"px-SECRET"}, {L"ticket", L"tk-SECRET"},
                      {L"loglevel", L"3"}});
  CScoreboardNotification envelope(settings.GetTypeName(), settings.GetName());
  envelope.SetObject(settings);
  // The settings travel as an object inside an envelope inside the request, so masking has to
  // reach properties nested several elements deep.
  log.Add(false, L"$StatusReport", "<request name=\"$StatusReport\"><data>" + envelope.GetText() + "</data></request>");
  page.DrainMessageLog(0);
  ASSERT_EQ(page.Messages().GetRowCount(), 1);
  const std::wstring shown = Cell(page.Messages(), 0, 4);
  EXPECT_EQ(shown.find(L"SECRET"), std::wstring::npos) << shown;
  // A line break follows each tag, opening or closing, so a value shares its line with the closing
  // tag after it.
  EXPECT_NE(shown.find(L"<prop n=\"password\">\r\n********</prop>\r\n"), std::wstring::npos) << shown;
  EXPECT_NE(shown.find(L"<prop n=\"loglevel\">\r\n3</prop>\r\n"), std::wstring::npos) << shown;
  page.Messages().ClickItem(0, 3, false);
  const std::wstring box = TextOf(GetDlgItem(page.GetSafeHwnd(), IDC_PIPE_TEXT));
  EXPECT_EQ(box, shown);
  // The page masks what it shows even where the log did not.
  EXPECT_EQ(CPipeMessageDialog::DisplayText("<a><prop n=\"ticket\">t</prop><b>x</b></a>"),
            L"<a>\r\n<prop n=\"ticket\">\r\n********</prop>\r\n<b>\r\nx</b>\r\n</a>\r\n");
}

// Every page of the window, made by the program's factory: each tab with its own title.
TEST_F(PipePageTest, TheProgramsFactoryMakesThePageOfEachRow) {
  // Replaces the features chosen in SetUp before the window is built; four pages are expected with
  // this set.
  SetFeatures(L"B121");
  SetUIString(L"ui.dialog.sync.title", L"Project Sync");
  SetUIString(L"ui.dialog.store.title", L"Backup Progress");
  SetUIString(L"ui.dialog.journal.title", L"Debug");
  SetUIString(L"ui.dialog.pipe_messages.title", L"Messages");
  CUnifiedProgressDialog progress(nullptr, MakeProgressPageFactory({&board, nullptr, &log}));
  progress.CreatePages();
  ASSERT_EQ(progress.Pages().size(), 4u);
  // Each cast gives null for a page of another type, so these four checks fix both the kinds of
  // page and their order.
  EXPECT_NE(dynamic_cast<CProjectStatusPanel*>(progress.Pages()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<CStorageProgressDialog*>(progress.Pages()[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<CJournalProgressDialog*>(progress.Pages()[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<CPipeMessageDialog*>(progress.Pages()[3].get()), nullptr);
  std::vector<std::wstring> captions;
  for (const auto& tab : progress.Tabs()) captions.push_back(tab.caption);
  EXPECT_EQ(captions, (std::vector<std::wstring>{L"Project Sync", L"Backup Progress", L"Debug", L"Messages"}));
  // The factory answers a number it has no page for with null, even when it was made without a
  // board or a log.
  EXPECT_EQ(MakeProgressPageFactory({})(5), nullptr);
}

// Both pages in the progress window as the developer meets them, with the agent's brand on a real
// display: the lists and their buttons inside the window, the rows' texts readable.
class JournalPageOnScreen : public OnScreen<JournalPageTest> {};

TEST_F(JournalPageOnScreen, TheJournalIsReadable) {
  // Comes before Open so that the page is created with the display and brand already in place; a
  // failure ends the test here.
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  Open();
  Notify(L"notify.server_message", {{L"msg", L"Maintenance at 10"}});
  Notify(L"show.message.box", {{L"msg", L"Hello"}});
  Deliver();
  ExpectProgramWindowLooksRight(window->GetSafeHwnd(), "ProgressJournalPage");
}

class PipePageOnScreen : public OnScreen<PipePageTest> {};

TEST_F(PipePageOnScreen, ThePipeMessagesAreReadable) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  CPipeMessageDialog& page = Open();
  LogSome();
  page.DrainMessageLog(0);
  // The developer picks a message: the text box shows it.
  platform::ui::test::ClickListViewCell(page.Messages().GetSafeHwnd(), 2, 3, false);
  // Handles the list's pending events, so that the click on the third row, "connect", has taken
  // effect before the window is checked.
  platform::ui::test::ProcessListViewEvents();
  ASSERT_EQ(page.Messages().GetRowCount(), 3);
  ExpectProgramWindowLooksRight(window->GetSafeHwnd(), "ProgressPipePage");
}

}  // namespace
}  // namespace tarvo::test
