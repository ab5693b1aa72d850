// The mass-delete warning as the user meets it: the message it shows as the time runs down, the answer
// each way of ending it posts on a real scoreboard, and new counts while it is open.
#include <gtest/gtest.h>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "config/DisplayFormats.h"
#include "ui/FileDeleteWarningDlg.h"

namespace tarvo::test {
namespace {

using WarningDialog = Scripted<CFileDeleteWarningDlg>;

class FileDeleteWarningTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetUIString(L"ui.dialog.sync_file_delete.msg1", L"%folders% folders and %files% files were deleted.");
    SetUIString(L"ui.dialog.sync_file_delete.msg3", L"Files will be restored in %time_left%");
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
  }
  void TearDown() override {
    board.Stop();
    UiTest::TearDown();
  }
  // Runs the dialog on the test clock; the script acts once it is open.
  int Run(WarningDialog& dialog, std::function<void(WarningDialog&)> script) {
    dialog.SetClockForTests([this] { return now; });
    dialog.script = std::move(script);
    return static_cast<int>(dialog.DoModal());
  }
  void Tick(WarningDialog& dialog, int64_t seconds) {
    now += seconds;
    SendMessageW(dialog.m_hWnd, WM_TIMER, kDeleteWarningTimer, 0);
  }
  // "resp,hold" of every answer posted.
  std::vector<std::wstring> Answers() {
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<std::wstring> answers;
    for (const CScoreboardNotification& envelope : recorder.Notifications()) {
      CScoreboardParameterList list;
      if (envelope.GetName() != L"sync_confirm_delete_response" || !envelope.GetObject(list)) continue;
      answers.push_back(std::to_wstring(list.GetInt(L"resp", -1)) + L"," + (list.GetBool(L"hold") ? L"1" : L"0"));
    }
    return answers;
  }

  CTarvoScoreboard board{"warning"};
  ScoreRecorder recorder;
  int64_t now = 1'700'000'000;
};

TEST_F(FileDeleteWarningTest, TheTimeLineTurnsRedInTheLastMinuteAndTheDeadlineRestoresWithTheBoxState) {
  WarningDialog dialog(nullptr, 2, 0, &board);
  std::vector<std::wstring> shown;
  const int beeps = platform::ui::test::BeepCount();
  const int result = Run(dialog, [&](WarningDialog& d) {
    shown.push_back(d.GetMessageMarkup());
    Tick(d, 330 - 62);  // 62 s left
    shown.push_back(d.GetMessageMarkup());
    Tick(d, 1);  // 61 s left
    shown.push_back(d.GetMessageMarkup());
    platform::ui::test::Click(d.GetDlgItem(IDC_DELETE_WARNING_HOLD));
    Tick(d, 60);  // 1 s left: still open
    shown.push_back(d.GetMessageMarkup());
    Tick(d, 1);  // the deadline
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(platform::ui::test::BeepCount(), beeps + 1);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_NE(shown[0].find(L"2 folders and 0 files were deleted."), std::wstring::npos) << shown[0];
  EXPECT_NE(shown[0].find(L"Files will be restored in " + FormatDuration(330)), std::wstring::npos);
  EXPECT_NE(shown[0].find(L"Foreground='Black'"), std::wstring::npos);
  EXPECT_NE(shown[1].find(L"Foreground='Black'"), std::wstring::npos);
  EXPECT_NE(shown[2].find(L"Foreground='Red'"), std::wstring::npos);
  EXPECT_NE(shown[3].find(L"Foreground='Red'"), std::wstring::npos);
  EXPECT_EQ(Answers(), (std::vector<std::wstring>{L"0,1"}));
}

TEST_F(FileDeleteWarningTest, EachWayOfEndingPostsItsAnswerAndNothingWithoutDeletes) {
  struct Case {
    int64_t folders, files;
    bool hold;
    int action;  // IDOK: Confirm Delete pressed, IDCANCEL: Restore Files pressed, 0: the Escape command
    int result;
    std::vector<std::wstring> answers;
  };
  const Case cases[] = {
      {0, 120, true, IDOK, IDOK, {L"1,1"}},
      {3, 0, false, IDCANCEL, IDCANCEL, {L"0,0"}},
      {1, 5, false, 0, IDCANCEL, {L"0,0"}},
      {0, 0, false, IDOK, IDOK, {}},
      {-1, 0, true, IDCANCEL, IDCANCEL, {}},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    WarningDialog dialog(nullptr, c.folders, c.files, &board);
    const int result = Run(dialog, [&](WarningDialog& d) {
      if (c.hold) platform::ui::test::Click(d.GetDlgItem(IDC_DELETE_WARNING_HOLD));
      if (c.action) platform::ui::test::Click(d.GetDlgItem(c.action));
      else SendMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);  // what Escape gives a dialog
    });
    EXPECT_EQ(result, c.result) << c.folders << "," << c.files;
    EXPECT_EQ(Answers(), c.answers) << c.folders << "," << c.files;
  }
}

TEST_F(FileDeleteWarningTest, NewCountsShowAtTheNextTickAndOnlyNoDeletesAtAllCloseIt) {
  WarningDialog dialog(nullptr, 2, 100, &board);
  std::wstring afterUpdate, afterTick;
  const int result = Run(dialog, [&](WarningDialog& d) {
    d.UpdateCounts(0, 140);  // one count at 0: still open
    afterUpdate = d.GetMessageMarkup();
    Tick(d, 5);
    afterTick = d.GetMessageMarkup();
    d.UpdateCounts(0, 0);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_NE(afterUpdate.find(L"2 folders and 100 files"), std::wstring::npos);
  EXPECT_NE(afterTick.find(L"0 folders and 140 files"), std::wstring::npos);
  EXPECT_TRUE(Answers().empty());
}

// The warning on a real screen with the texts of the built-in table, as the user reads it.
class FileDeleteWarningOnScreen : public OnScreen<FileDeleteWarningTest> {};

TEST_F(FileDeleteWarningOnScreen, TheWarningShowsItsOwnWords) {
  LoadBuiltInStrings();
  WarningDialog dialog(nullptr, 2, 5, &board);
  std::vector<std::wstring> shown, raw;
  std::wstring title, markup;
  bool saved = false;
  Run(dialog, [&](WarningDialog& d) {
    shown = ShownTexts(d.m_hWnd);
    raw = RawCaptions(d.m_hWnd);
    title = platform::ui::test::ShownText(d.m_hWnd);
    markup = d.GetMessageMarkup();
    saved = SaveScreenshot(d.m_hWnd, "MassDeleteWarning");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  });
  EXPECT_TRUE(saved);
  EXPECT_EQ(raw, std::vector<std::wstring>{});
  // The neutral brand names no product: the title reads with the stand-in.
  EXPECT_EQ(title, L"Desktop Agent - Confirm File Delete Operation");
  for (const wchar_t* text : {L"Confirm Delete", L"Restore Files", L"Do not show again for 1 hour"})
    EXPECT_TRUE(Shows(shown, text)) << testing::PrintToString(std::wstring(text));
  for (const wchar_t* text : {L"Please confirm file deletes",
                              L"2 folders and 5 files have been deleted from the local Projects folder.",
                              L"Please confirm that you intentionally deleted these files",
                              L"Files will be restored in "})
    EXPECT_NE(markup.find(text), std::wstring::npos) << testing::PrintToString(std::wstring(text));
}

// With the agent's brand: the brand's delete picture beside the headline, the counts and the time left
// readable, the check box and both buttons in the button band.
TEST_F(FileDeleteWarningOnScreen, WithTheAgentsBrandTheWarningIsReadable) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  LoadBuiltInStrings();
  WarningDialog dialog(nullptr, 3, 41, &board);
  bool looked = false;
  Run(dialog, [&](WarningDialog& d) {
    looked = true;
    ExpectProgramWindowLooksRight(d.m_hWnd, "MassDeleteWarningAgent");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  });
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
