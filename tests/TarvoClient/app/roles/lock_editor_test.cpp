// The lock editor as the user meets it: the locks split into project and file below the projects
// folder, ticked locks released with "forced_unlock" on a real scoreboard, and the dialog gone once no
// lock is left.
#include <gtest/gtest.h>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "../../ui/UiTestSupport.h"
#include "app/LockEditorDialog.h"
#include "win_listviewevents.h"

namespace tarvo::test {
namespace {

TEST(SplitLockPathTest, TheProjectIsTheFirstNameBelowTheFolder) {
  struct Case {
    const wchar_t* path;
    const wchar_t* project;
    const wchar_t* file;
  };
  const Case cases[] = {
      {L"C:\\Projects\\Alpha\\docs\\a.txt", L"Alpha", L"docs\\a.txt"},
      {L"C:\\Projects\\Alpha", L"Alpha", L"."},
      {L"c:\\projects\\alpha\\b.txt", L"alpha", L"b.txt"},
      {L"C:\\Projects", L"", L""},
      {L"C:\\Projects2\\x", L"", L""},
      {L"D:\\Else\\a.txt", L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring project = L"stale", file = L"stale";
    SplitLockPath(L"C:\\Projects", c.path, project, file);
    EXPECT_EQ(project, c.project) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}

using Editor = Scripted<CLockEditorDialog>;

// The editor with the files it shows in their folders recorded.
class ShowingEditor : public Editor {
 public:
  using Editor::Editor;
  std::vector<std::wstring> shown;

 protected:
  void ShowItem(const std::wstring& path) override { shown.push_back(path); }
};

class LockEditorTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_settings->SetProjectsFolderPath(L"C:\\Projects");
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
  }
  void TearDown() override {
    board.Stop();
    UiTest::TearDown();
  }
  // "file|silent" (or "file|loud") of every unlock posted.
  std::vector<std::wstring> Unlocks() {
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<std::wstring> unlocks;
    for (const CScoreboardNotification& envelope : recorder.Notifications()) {
      CScoreboardParameterList list;
      if (envelope.GetName() != L"forced_unlock" || !envelope.GetObject(list)) continue;
      unlocks.push_back(list.GetString(L"file") + (list.GetBool(L"silent") ? L"|silent" : L"|loud"));
    }
    return unlocks;
  }
  static std::vector<std::wstring> Row(CSReportRow* row) {
    std::vector<std::wstring> texts;
    for (int i = 2; i < row->GetItemCount(); ++i) texts.push_back(row->GetItem(i)->GetCaption());
    return texts;
  }

  CTarvoScoreboard board{"locks"};
  ScoreRecorder recorder;
};

TEST_F(LockEditorTest, AnEmptyListClosesAtOnce) {
  Editor editor(std::map<std::string, LockReportEntry>{}, nullptr, &board);
  bool scripted = false;
  editor.script = [&](Editor&) { scripted = true; };
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  EXPECT_FALSE(scripted);
  EXPECT_TRUE(Unlocks().empty());
}

TEST_F(LockEditorTest, TickedLocksAreReleasedAndTheLastUnlockCloses) {
  const std::map<std::string, LockReportEntry> locks = {
      {"C:\\Projects\\Alpha\\docs\\a.txt", {1'700'000'300, "ann", 1}},
      {"C:\\Projects\\Alpha", {1'700'000'100, "ann", 1}},
      {"C:\\Projects2\\x", {1'700'000'200, "ann", 1}},
  };
  Editor editor(locks, nullptr, &board);
  std::vector<std::vector<std::wstring>> shown;
  int rowsAfterNoTick = 0, rowsAfterTwo = 0, tickedAfterTwo = -1;
  size_t unlocksAfterTwo = 0;
  editor.script = [&](Editor& e) {
    CSReportCtrl& report = e.Report();
    for (int i = 0; i < report.GetRowCount(); ++i) shown.push_back(Row(report.GetReportRow(i)));
    platform::ui::test::Click(e.GetDlgItem(IDC_LOCK_EDITOR_UNLOCK));  // nothing ticked
    rowsAfterNoTick = report.GetRowCount();
    // Sorted by the lock time: the project folder, the outside path, the file.
    report.ClickItem(0, 0, false);
    report.ClickItem(2, 0, false);
    platform::ui::test::Click(e.GetDlgItem(IDC_LOCK_EDITOR_UNLOCK));
    rowsAfterTwo = report.GetRowCount();
    std::set<std::wstring> keys;
    tickedAfterTwo = report.GetSelectedKeys(keys) ? static_cast<int>(keys.size()) : 0;
    unlocksAfterTwo = Unlocks().size();
    platform::ui::test::Click(e.GetDlgItem(IDC_LOCK_EDITOR_SELECT_ALL));
    platform::ui::test::Click(e.GetDlgItem(IDC_LOCK_EDITOR_UNLOCK));
  };
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  EXPECT_EQ(shown, (std::vector<std::vector<std::wstring>>{{L"Alpha", L"."}, {L"", L""}, {L"Alpha", L"docs\\a.txt"}}));
  EXPECT_EQ(rowsAfterNoTick, 3);
  EXPECT_EQ(rowsAfterTwo, 1);
  EXPECT_EQ(tickedAfterTwo, 0);
  EXPECT_EQ(unlocksAfterTwo, 2u);
  EXPECT_EQ(Unlocks(), (std::vector<std::wstring>{L"C:\\Projects\\Alpha|silent", L"C:\\Projects\\Alpha\\docs\\a.txt|silent",
                                                  L"C:\\Projects2\\x|silent"}));
}

// A double-click on any cell of a row shows that row's file in its folder (an outside path too); a
// single click shows nothing.
TEST_F(LockEditorTest, ADoubleClickShowsTheFileInItsFolder) {
  const std::map<std::string, LockReportEntry> locks = {
      {"C:\\Projects\\Alpha\\docs\\a.txt", {1'700'000'100, "ann", 1}},
      {"D:\\Else\\b.txt", {1'700'000'200, "ann", 1}},
  };
  ShowingEditor editor(locks, nullptr, &board);
  editor.script = [&](Editor& e) {
    HWND list = e.GetDlgItem(IDC_LOCK_EDITOR_LIST);
    platform::ui::test::ClickListViewCell(list, 0, 3, false);
    platform::ui::test::ClickListViewCell(list, 0, 3, true);
    platform::ui::test::ClickListViewCell(list, 1, 1, true);
    platform::ui::test::ProcessListViewEvents();
    e.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  EXPECT_EQ(editor.shown, (std::vector<std::wstring>{L"C:\\Projects\\Alpha\\docs\\a.txt", L"D:\\Else\\b.txt"}));
  EXPECT_TRUE(Unlocks().empty());
}

// The editor as a person sees it with the agent's brand: the headline with its picture, the locks with
// their times, projects and files, the hint and the buttons, all inside the window and apart.
class LockEditorOnScreen : public OnScreen<LockEditorTest> {};

TEST_F(LockEditorOnScreen, TheLocksAreReadableBetweenTheBands) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  const std::map<std::string, LockReportEntry> locks = {
      {"C:\\Projects\\Alpha\\docs\\Quarterly report.docx", {1'700'000'300, "ann", 1}},
      {"C:\\Projects\\Alpha\\budget.xlsx", {1'700'000'100, "ann", 1}},
      {"C:\\Projects\\Website\\images\\banner.png", {1'700'004'200, "ann", 1}},
  };
  Editor editor(locks, nullptr, &board);
  bool looked = false;
  editor.script = [&](Editor& e) {
    looked = true;
    ExpectProgramWindowLooksRight(e.m_hWnd, "LockEditor");
    e.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked) << "the editor never opened";
}

}  // namespace
}  // namespace tarvo::test
