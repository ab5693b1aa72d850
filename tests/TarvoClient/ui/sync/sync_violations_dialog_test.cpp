// The sync violations dialog and its move/delete question: the rows built from the project-sync client's
// copy of the service's "S-ViolationsReport", the checks and the fix button as the user works them, the
// fixes posted back as "C-ViolationsReport" on the client scoreboard, and the list following later
// reports until it is empty.
#include <gtest/gtest.h>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "synchost/ProjectSyncClient.h"
#include "synchost/SyncReports.h"
#include "ui/ShellRoots.h"
#include "ui/sync/SyncViolationsDialog.h"
#include "win_file.h"
#include "win_listviewevents.h"
#include "win_shellfolder.h"

namespace tarvo::test {
namespace {

// Runs the violations dialog modally against a live client scoreboard and checks both what the
// user sees and what is sent back. Publish posts a service report, the sync client started on the
// same board receives it, and a dialog built afterwards makes its rows from that client. The
// script set on the dialog then plays the user, and Fixes decodes the reports the dialog posted.
// The board, recorder and client belong to the fixture and are shared by all dialogs of one test,
// so recorded notifications pile up until the recorder is cleared.
class ViolationsTestClient : public CProjectSyncClient {
 public:
  ViolationsTestClient(CTarvoScoreboard* board, CClientConfiguration* settings)
      : CProjectSyncClient(nullptr), m_board(board), m_settings(settings) {}

 protected:
  CTarvoScoreboard* Board() override { return m_board; }
  CClientConfiguration* Settings() override { return m_settings; }

 private:
  CTarvoScoreboard* m_board;
  CClientConfiguration* m_settings;
};

// The denied kind picks the issue text: in these tests 4 reads as create, 3 as modify and 6 as
// delete not allowed. The action list holds the fixes the violation offers, and selection is the
// one already chosen, 0 when a test leaves it out.
SyncViolationRecord Violation(int64_t id, const std::string& path, int denied, std::vector<int32_t> actions,
                              int selection = 0) {
  SyncViolationRecord record;
  record.syncItemId = id;
  record.path = path;
  record.permissionDenied = denied;
  record.actionList = std::move(actions);
  record.selection = selection;
  return record;
}

// What the user does in the move/delete question: 0 cancels, else the button pressed.
struct QuestionAnswer {
  // Must be set before the script presses the fix button, because the question opens and is
  // answered inside that click.
  int button = 0;
  bool asked = false;
  std::wstring folder;
};

// Replaces the dialog's outside dependencies with the fixture's board and client and with values
// the test sets. Both pointers are borrowed, so the fixture's objects must outlive the dialog.
class TestViolationsDialog : public Scripted<CSyncViolationsDialog> {
 public:
  TestViolationsDialog(CScoreboard* board, CProjectSyncClient* client) : Scripted(nullptr), m_board(board), m_client(client) {}
  int64_t quota = 1000;
  QuestionAnswer answer;
  std::vector<std::wstring> shown;

 protected:
  CProjectSyncClient* SyncClient() override { return m_client; }
  CScoreboard* Board() override { return m_board; }
  int64_t GetTotalQuota() override { return quota; }
  // Opens the real question dialog nested in the list's own modal run instead of returning a
  // canned action. The tests therefore also cover how a pressed button turns into the value
  // written through the action pointer. A button of 0 is turned into a click on Cancel.
  INT_PTR AskMoveOrDelete(int* action, const std::wstring& folder) override {
    answer.asked = true;
    answer.folder = folder;
    Scripted<CSyncPermissionsMoveDeleteDialog> question(action, folder);
    question.script = [this](auto& d) { platform::ui::test::Click(d.GetDlgItem(answer.button ? answer.button : IDCANCEL)); };
    return question.DoModal();
  }
  void ShowItem(const std::wstring& path) override { shown.push_back(path); }

 private:
  CScoreboard* m_board;
  CProjectSyncClient* m_client;
};

class SyncViolationsDialogTest : public UiTest {
 protected:
  // The base set-up comes first because the settings are used right after it. The recorder
  // subscribes before the board starts, and the client starts last, on a running board.
  void SetUp() override {
    UiTest::SetUp();
    for (const auto& [key, text] : kTexts) SetUIString(key, text);
    // Rows are split into project and file relative to this folder, and the drop folder is looked
    // for beneath it, so the paths in the tests depend on both values.
    m_settings->SetString(L"projects_folderpath", L"C:\\Projects");
    m_settings->SetString(L"project_drop_folder", L"Drop");
    board.Subscribe(&recorder);
    board.Start();
    client = std::make_unique<ViolationsTestClient>(&board, m_settings.get());
    client->Start();
  }
  // Undoes the set-up from the client backwards. The client holds plain pointers to the board and
  // the settings, so it is shut down and destroyed while both still exist.
  void TearDown() override {
    client->OnShutdown();
    client.reset();
    board.Unsubscribe(&recorder);
    board.Stop();
    UiTest::TearDown();
  }

  // The service's report as it reaches the client scoreboard, delivered to every subscriber.
  void Publish(const std::vector<SyncViolationRecord>& violations) {
    // The flag tells the two directions apart: true builds the service's report, false the
    // client's answer that Fixes reads.
    CScoreboardViolationsReport report(true);
    report.violations = violations;
    report.PostTo(&board);
    // A failed assertion here returns from Publish only; the calling test carries on.
    ASSERT_TRUE(recorder.Sync(board));
  }

  // The fixes the dialog posted, one report per fix step.
  std::vector<CScoreboardViolationsReport> Fixes() {
    // An EXPECT and not an ASSERT, since a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<CScoreboardViolationsReport> fixes;
    // Goes through everything recorded since the last Clear, so fixes from earlier dialogs of the
    // same test are returned again, oldest first. The published service reports are in the
    // recorder too, hence the filter by name.
    for (const CScoreboardNotification& n : recorder.Notifications()) {
      if (n.GetName() != L"C-ViolationsReport") continue;
      fixes.emplace_back(false);
      EXPECT_TRUE(n.GetObject(fixes.back()));
    }
    return fixes;
  }

  static std::wstring Cell(CSReportCtrl& report, int row, int item) {
    CSReportRow* r = report.GetReportRow(row);
    return r && r->GetItem(item) ? r->GetItem(item)->GetCaption() : L"<none>";
  }

  static inline const std::vector<std::pair<std::wstring, std::wstring>> kTexts = {
      {L"ui.dialog.violations.fix_everything", L"Fix Everything!"},
      {L"ui.dialog.violations.fix_selected", L"Fix Selected Items"},
      {L"ui.dialog.violations.error_none", L""},
      {L"ui.dialog.violations.error_create", L"Create Not Allowed"},
      {L"ui.dialog.violations.error_update", L"Modify Not Allowed"},
      {L"ui.dialog.violations.error_delete", L"Delete Not Allowed"},
      {L"ui.dialog.violations_move.title", L"Preserve your changes?"},
      {L"ui.dialog.violations_move.msg",
       L"Files which you've created and/or modified without permission cannot be synced.  You should either Save "
       L"them to \"%folder%\" or Undo them."},
      {L"ui.dialog.violations_move.move", L"Save"},
      {L"ui.dialog.violations_move.move1", L"to \"%folder%\""},
      {L"ui.dialog.violations_move.delete", L"Undo Changes"},
      {L"ui.dialog.violations_move.delete1", L"(deletes your changes)"},
  };

  CTarvoScoreboard board{"test"};
  ScoreRecorder recorder;
  std::unique_ptr<ViolationsTestClient> client;
};

TEST_F(SyncViolationsDialogTest, RowsShowProjectFileAndIssueAndTheButtonFollowsTheChecks) {
  // Three path shapes: a file below a project, a project folder itself, and a path outside the
  // projects folder. The first gives project "Alpha" and file "docs\a.txt", the second "Beta" and
  // ".", and the third leaves both cells blank but is still listed with its issue.
  Publish({Violation(11, "C:\\Projects\\Alpha\\docs\\a.txt", 4, {1, 3}),
           Violation(12, "C:\\Projects\\Beta", 3, {5, 6}),
           Violation(13, "C:\\Elsewhere\\c.txt", 6, {})});
  TestViolationsDialog dialog(&board, client.get());
  std::vector<std::vector<std::wstring>> rows;
  std::wstring allText, oneOffText, oneOffSelectAll, reselected, clearedText;
  bool selectAllChecked = false, selectAllAfterClear = true;
  dialog.script = [&](auto& d) {
    CSReportCtrl& report = d.Report();
    report.SetSortColumn(-1, true);
    for (int i = 0; i < report.GetRowCount(); ++i)
      rows.push_back({report.GetReportRow(i)->GetKey(), Cell(report, i, 1), Cell(report, i, 2), Cell(report, i, 3)});
    HWND fix = d.GetDlgItem(IDC_VIOLATIONS_FIX);
    HWND selectAll = d.GetDlgItem(IDC_VIOLATIONS_SELECT_ALL);
    allText = TextOf(fix);
    selectAllChecked = SendMessageW(selectAll, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // The user clears the first row's box in the list.
    platform::ui::test::ClickListViewCell(d.GetDlgItem(IDC_VIOLATIONS_REPORT), 0, 0, false);
    platform::ui::test::ProcessListViewEvents();
    oneOffText = TextOf(fix);
    oneOffSelectAll = SendMessageW(selectAll, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"checked" : L"clear";
    // One row is unchecked at this point, so Select All is clear and this click checks it and
    // every row. The next click clears them all, and the button then reads "Fix Selected Items"
    // even though nothing is selected.
    platform::ui::test::Click(selectAll);  // checks every row again
    reselected = TextOf(fix);
    platform::ui::test::Click(selectAll);  // clears every row
    clearedText = TextOf(fix);
    selectAllAfterClear = SendMessageW(selectAll, BM_GETCHECK, 0, 0) == BST_CHECKED;
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // Each entry starts with the row's key, so sorting orders them by id and the comparison does not
  // depend on the display order.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{
                      {L"11", L"Alpha", L"docs\\a.txt", L"Create Not Allowed"},
                      {L"12", L"Beta", L".", L"Modify Not Allowed"},
                      {L"13", L"", L"", L"Delete Not Allowed"}}));
  EXPECT_EQ(allText, L"Fix Everything!");
  EXPECT_TRUE(selectAllChecked);
  EXPECT_EQ(oneOffText, L"Fix Selected Items");
  EXPECT_EQ(oneOffSelectAll, L"clear");
  EXPECT_EQ(reselected, L"Fix Everything!");
  EXPECT_EQ(clearedText, L"Fix Selected Items");
  EXPECT_FALSE(selectAllAfterClear);
  EXPECT_TRUE(Fixes().empty());  // the close button sends nothing
}

// The space key on a row toggles its box as a click does, and the button follows.
TEST_F(SyncViolationsDialogTest, TheSpaceKeyTogglesTheCurrentRowsBox) {
  Publish({Violation(11, "C:\\Projects\\Alpha\\a.txt", 4, {1, 3}), Violation(12, "C:\\Projects\\Beta", 3, {5, 6})});
  TestViolationsDialog dialog(&board, client.get());
  std::vector<std::wstring> texts;
  bool cleared = false;
  dialog.script = [&](auto& d) {
    HWND list = d.GetDlgItem(IDC_VIOLATIONS_REPORT);
    // The 1 is a row position, not a violation id. The box is read back at the same position, so
    // the test holds whichever violation is listed second.
    platform::ui::test::PressListViewSpace(list, 1);
    platform::ui::test::ProcessListViewEvents();
    texts.push_back(TextOf(d.GetDlgItem(IDC_VIOLATIONS_FIX)));
    cleared = !d.Report().GetReportRow(1)->IsItemChecked(0);
    platform::ui::test::PressListViewSpace(list, 1);
    platform::ui::test::ProcessListViewEvents();
    texts.push_back(TextOf(d.GetDlgItem(IDC_VIOLATIONS_FIX)));
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Fix Selected Items", L"Fix Everything!"}));
}

// The fix sent for each kind and the answer to the question; the question only where there is a
// choice, and an action the violation does not offer never sent.
TEST_F(SyncViolationsDialogTest, EachFixIsOneTheViolationOffersAndTheQuestionComesOnlyWithAChoice) {
  // With two actions offered the pressed button decides: for {1, 3} Save sends 3 and Undo sends 1,
  // for {5, 6} they send 6 and 5, and the order of the list does not matter. A single offered
  // action is sent without a question. The last case arrives with 2 already selected and offered,
  // and 2 is sent.
  struct Case {
    int denied;
    std::vector<int32_t> actions;
    int button;  // the answer to the question, 0 when none is expected
    int sent;
    int selection = 0;
  } cases[] = {
      {4, {1, 3}, IDC_MOVE_DELETE_MOVE, 3},
      {4, {1, 3}, IDC_MOVE_DELETE_DELETE, 1},
      {2, {3, 1}, IDC_MOVE_DELETE_MOVE, 3},
      {3, {5, 6}, IDC_MOVE_DELETE_MOVE, 6},
      {3, {5, 6}, IDC_MOVE_DELETE_DELETE, 5},
      {4, {1}, 0, 1},
      {3, {6}, 0, 6},  // only the kept copy is offered: no delete of the user's change
      {4, {3}, 0, 3},
      {5, {2}, 0, 2, 2},
  };
  // The recorder is not cleared between cases, so the first case expects one report in total, the
  // second two, and so on. The newest is the last in the list.
  size_t expectedReports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.denied << " button " << c.button);
    Publish({Violation(7, "C:\\Projects\\Alpha\\a.txt", c.denied, c.actions, c.selection)});
    TestViolationsDialog dialog(&board, client.get());
    // Without a quota the move folder is the Desktop, so these cases need no drop folder on disk.
    dialog.quota = 0;
    dialog.answer.button = c.button;
    dialog.script = [](auto& d) {
      platform::ui::test::Click(d.GetDlgItem(IDC_VIOLATIONS_FIX));
      d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.answer.asked, c.button != 0);
    std::vector<CScoreboardViolationsReport> fixes = Fixes();
    // Fatal on purpose: the code below takes the last element, which is undefined on an empty
    // list.
    ASSERT_EQ(fixes.size(), ++expectedReports);
    const CScoreboardViolationsReport& sent = fixes.back();
    ASSERT_EQ(sent.violations.size(), 1u);
    EXPECT_EQ(sent.violations[0].syncItemId, 7);
    EXPECT_EQ(sent.violations[0].selection, c.sent);
  }
}

TEST_F(SyncViolationsDialogTest, CancellingTheQuestionSendsNothing) {
  Publish({Violation(7, "C:\\Projects\\Alpha\\a.txt", 4, {1, 3})});
  TestViolationsDialog dialog(&board, client.get());
  dialog.answer.button = 0;
  dialog.script = [](auto& d) {
    platform::ui::test::Click(d.GetDlgItem(IDC_VIOLATIONS_FIX));
    d.EndDialog(IDOK);
  };
  // This result comes from the script's own EndDialog call, so it says nothing about the fix. The
  // proof is that the question was asked and no report was posted.
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(dialog.answer.asked);
  EXPECT_TRUE(Fixes().empty());
}

// Only the checked rows go, and the move folder is the drop folder while there is a quota and the
// folder exists; otherwise the Desktop.
TEST_F(SyncViolationsDialogTest, OnlyCheckedRowsAreFixedAndTheMoveFolderFallsBackToTheDesktop) {
  std::wstring desktop;
  ASSERT_TRUE(GetSpecialFolderPath(CSIDL_DESKTOP, desktop));
  // Made once before the loop, because CreateDirectoryW creates only the last component of a path
  // and fails when the folder already exists.
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Projects", nullptr));
  struct Case {
    int64_t quota;
    bool dropExists;
    std::wstring folder;
  } cases[] = {{0, true, desktop}, {5000, false, desktop}, {5000, true, L"C:\\Projects\\Drop"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quota " << c.quota << " drop " << c.dropExists);
    // The results are ignored because only the final state matters: the folder is made for the
    // first case, removed for the second and made again for the third.
    if (c.dropExists) CreateDirectoryW(L"C:\\Projects\\Drop", nullptr);
    else RemoveDirectoryW(L"C:\\Projects\\Drop");
    // Drops the previous case's fix, so each case expects exactly one report instead of a running
    // total.
    recorder.Clear();
    // Each violation offers a single action, so no question is expected. The answer's button stays
    // 0, which would cancel one, and the expected fix would then be missing.
    Publish({Violation(1, "C:\\Projects\\A\\1.txt", 6, {1}, 1), Violation(2, "C:\\Projects\\A\\2.txt", 6, {1}, 1)});
    TestViolationsDialog dialog(&board, client.get());
    dialog.quota = c.quota;
    dialog.script = [](auto& d) {
      CSReportCtrl& report = d.Report();
      for (int i = 0; i < report.GetRowCount(); ++i)
        if (report.GetReportRow(i)->GetKey() == L"2")
          platform::ui::test::ClickListViewCell(d.GetDlgItem(IDC_VIOLATIONS_REPORT), i, 0, false);
      platform::ui::test::ProcessListViewEvents();
      platform::ui::test::Click(d.GetDlgItem(IDC_VIOLATIONS_FIX));
      d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    std::vector<CScoreboardViolationsReport> fixes = Fixes();
    ASSERT_EQ(fixes.size(), 1u);
    // The folder travels with the report even though the action sent here is 1, not a move.
    EXPECT_EQ(fixes[0].moveFolder, c.folder);
    ASSERT_EQ(fixes[0].violations.size(), 1u);
    EXPECT_EQ(fixes[0].violations[0].syncItemId, 1);
  }
}

// Later reports add and remove rows by id (a row present in both keeps its state); an empty report
// closes the dialog.
TEST_F(SyncViolationsDialogTest, LaterReportsAddAndRemoveRowsByIdAndAnEmptyOneCloses) {
  Publish({Violation(1, "C:\\Projects\\A\\1.txt", 6, {1}), Violation(2, "C:\\Projects\\A\\2.txt", 6, {1})});
  TestViolationsDialog dialog(&board, client.get());
  std::vector<std::wstring> keys;
  bool firstStillUnchecked = false;
  std::wstring fixText;
  dialog.script = [&](auto& d) {
    CSReportCtrl& report = d.Report();
    CSReportRow* one = report.FindRow(L"1");
    ASSERT_NE(one, nullptr);
    // Set on the row directly, without a click. The button's text is read only after the next
    // report has been handled.
    one->SetItemChecked(0, false);
    // Drops id 2, keeps id 1 and adds id 3, which covers removing, keeping and adding in one
    // report.
    Publish({Violation(1, "C:\\Projects\\A\\1.txt", 6, {1}), Violation(3, "C:\\Projects\\B\\3.txt", 4, {1})});
    // The posted list arrives through the dialog's queue.
    MSG message{};
    // The script runs inside the dialog's modal run, so the queue is not pumped until it returns.
    // The loop therefore takes out just the update messages, using the same value for both ends of
    // the filter, and hands them to the dialog itself.
    while (PeekMessageW(&message, d.m_hWnd, WM_SYNC_VIOLATIONS_UPDATE, WM_SYNC_VIOLATIONS_UPDATE, PM_REMOVE))
      d.WindowProc(message.message, message.wParam, message.lParam);
    for (int i = 0; i < report.GetRowCount(); ++i) keys.push_back(report.GetReportRow(i)->GetKey());
    CSReportRow* kept = report.FindRow(L"1");
    firstStillUnchecked = kept && !kept->IsItemChecked(0);
    fixText = TextOf(d.GetDlgItem(IDC_VIOLATIONS_FIX));
    // The script ends without closing the dialog. The IDCANCEL checked below comes from the dialog
    // closing itself on the empty report.
    Publish({});
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"1", L"3"}));
  EXPECT_TRUE(firstStillUnchecked);
  EXPECT_EQ(fixText, L"Fix Selected Items");
}

TEST_F(SyncViolationsDialogTest, ADoubleClickShowsTheItemOrTheFolderOfAMissingOne) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Projects", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\Projects\\A", nullptr));
  // CREATE_NEW fails if the file is already there, so the assertion also proves a fresh start. The
  // second violation's file is never created.
  HANDLE file = CreateFileW(L"C:\\Projects\\A\\here.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  Publish({Violation(1, "C:\\Projects\\A\\here.txt", 6, {1}), Violation(2, "C:\\Projects\\A\\gone.txt", 6, {1})});
  TestViolationsDialog dialog(&board, client.get());
  dialog.script = [&](auto& d) {
    // Double-clicks the file cell of each row, the final true being what differs from the single
    // clicks elsewhere.
    for (int i = 0; i < d.Report().GetRowCount(); ++i)
      platform::ui::test::ClickListViewCell(d.GetDlgItem(IDC_VIOLATIONS_REPORT), i, 2, true);
    platform::ui::test::ProcessListViewEvents();
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // The rows' order is not fixed, so the paths are sorted first; "." comes before "h", which puts
  // the missing file's folder first.
  std::sort(dialog.shown.begin(), dialog.shown.end());
  EXPECT_EQ(dialog.shown, (std::vector<std::wstring>{L"C:\\Projects\\A\\.", L"C:\\Projects\\A\\here.txt"}));
}

// The question names the folder's last component in its texts, escaped in the markup; Cancel leaves
// no action.
TEST_F(SyncViolationsDialogTest, TheQuestionNamesTheFolderEscapedAndCancelLeavesNoAction) {
  // Starts at a value that is not a real answer, so the check before DoModal shows that the
  // constructor itself resets it to atNone.
  int action = 99;
  Scripted<CSyncPermissionsMoveDeleteDialog> question(&action, L"C:\\Users\\me\\Desktop\\R&D <saved>");
  EXPECT_EQ(action, CSyncPermissionsMoveDeleteDialog::atNone);
  std::wstring message, move, remove, title;
  bool parsed = false;
  question.script = [&](auto& d) {
    message = d.Message().GetMarkupText();
    // An unescaped "&" or "<" from the folder name would break the markup, so a parsed element
    // shows that the escaping worked as a whole.
    parsed = d.Message().GetElement() != nullptr;
    move = TextOf(d.GetDlgItem(IDC_MOVE_DELETE_MOVE));
    remove = TextOf(d.GetDlgItem(IDC_MOVE_DELETE_DELETE));
    title = TextOf(d.m_hWnd);
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(question.DoModal(), IDCANCEL);
  EXPECT_EQ(action, CSyncPermissionsMoveDeleteDialog::atNone);
  EXPECT_TRUE(parsed);
  EXPECT_NE(message.find(L"Save them to \"R&amp;D &lt;saved&gt;\" or Undo them."), std::wstring::npos) << message;
  // Only the last component may appear: "R&D <saved>" is named, its parent folder is not.
  EXPECT_EQ(message.find(L"Desktop"), std::wstring::npos);
  EXPECT_NE(move.find(L"<Bold>Save</Bold>"), std::wstring::npos) << move;
  EXPECT_NE(move.find(L"to \"R&amp;D &lt;saved&gt;\""), std::wstring::npos) << move;
  EXPECT_NE(remove.find(L"(deletes your changes)"), std::wstring::npos) << remove;
  EXPECT_EQ(title, L"Preserve your changes?");
}

// The question as a person meets it, with the agent's brand on a real display: the message and the two
// markup buttons inside the window and readable.
class SyncViolationsQuestionOnScreen : public OnScreen<UiTest> {};

TEST_F(SyncViolationsQuestionOnScreen, TheQuestionAndItsChoicesAreReadable) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  int action = 0;
  Scripted<CSyncPermissionsMoveDeleteDialog> question(&action, L"C:\\Users\\me\\Desktop\\Saved drafts");
  // Guards against an empty pass: the window checks sit in the script, and if it never ran, none
  // of them could fail.
  bool looked = false;
  question.script = [&](auto& d) {
    looked = true;
    ExpectProgramWindowLooksRight(d.m_hWnd, "SyncViolationsQuestion");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(question.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked);
}

// The list as a person meets it with the agent's brand: the violations with their projects, files and
// issues, the check boxes, Select All and the fix button, all inside the window and readable.
class SyncViolationsListOnScreen : public OnScreen<SyncViolationsDialogTest> {};

TEST_F(SyncViolationsListOnScreen, TheViolationsAreReadable) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  // Kinds 4, 3 and 6 put three different issue texts on screen, along with a longer file name and
  // a project folder shown as ".".
  Publish({Violation(11, "C:\\Projects\\Alpha\\docs\\Quarterly report.docx", 4, {1, 3}),
           Violation(12, "C:\\Projects\\Beta", 3, {5, 6}),
           Violation(13, "C:\\Projects\\Website\\images\\banner.png", 6, {5})});
  TestViolationsDialog dialog(&board, client.get());
  bool looked = false;
  dialog.script = [&](auto& d) {
    looked = true;
    ExpectProgramWindowLooksRight(d.m_hWnd, "SyncViolations");
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked) << "the list never opened";
}

}  // namespace
}  // namespace tarvo::test
