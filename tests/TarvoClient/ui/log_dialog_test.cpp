// The logging dialog as the user meets it: the levels in their order with the sink's level selected,
// OK setting the sink and the committed "loglevel", Cancel and an OK without selection changing nothing,
// and the log file handed to the desktop's opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "WaitUntil.h"
#include "ui/LogDialog.h"
#include "win_commctrl.h"

namespace tarvo::test {
namespace {

class LogDialogTest : public UiTest {
 protected:
  static std::vector<std::wstring> Lines(HWND combo) {
    std::vector<std::wstring> lines;
    for (LRESULT i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); ++i) {
      wchar_t text[128] = {};
      SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      lines.push_back(text);
    }
    return lines;
  }
  static std::wstring Selected(HWND combo) {
    const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return L"<none>";
    wchar_t text[128] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
  }
  // Runs the dialog with the sink at the level: what it selected, then the user picks the line (-1:
  // none) and presses the button.
  std::wstring Run(int level, int line, int button) {
    Sink().SetLevel(level);
    Scripted<CLogDialog> dialog(nullptr);
    std::wstring selected;
    dialog.script = [&](Scripted<CLogDialog>& d) {
      HWND combo = d.GetDlgItem(IDC_LOG_LEVEL);
      selected = Selected(combo);
      if (line >= 0) platform::ui::test::SelectComboLine(combo, line);
      platform::ui::test::Click(d.GetDlgItem(button));
    };
    EXPECT_EQ(dialog.DoModal(), button);
    return selected;
  }
};

TEST_F(LogDialogTest, LevelsAreListedWarningBeforeErrorWithTheSinksLevelSelected) {
  Scripted<CLogDialog> dialog(nullptr);
  std::vector<std::wstring> lines;
  std::wstring path, caption;
  dialog.script = [&](Scripted<CLogDialog>& d) {
    lines = Lines(d.GetDlgItem(IDC_LOG_LEVEL));
    path = TextOf(d.GetDlgItem(IDC_LOG_FILE_PATH));
    caption = TextOf(d.m_hWnd);
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"Exception - least log", L"Warning", L"Error", L"Information - default",
                                              L"Debug", L"Trace - most log"}));
  EXPECT_EQ(path, Win(L"logs\\test.log"));
  EXPECT_EQ(caption, L"Logging");
  struct Case {
    int level;
    const wchar_t* selected;
  } cases[] = {{1, L"Error"}, {2, L"Warning"}, {5, L"Trace - most log"}, {6, L"<none>"}, {7, L"<none>"}};
  for (const Case& c : cases) EXPECT_EQ(Run(c.level, -1, IDCANCEL), c.selected) << c.level;
}

TEST_F(LogDialogTest, OkSetsTheSinkAndTheCommittedSettingCancelAndNoSelectionChangeNothing) {
  CGlobalRequestQueue queue(1);  // commits are published from the request queue, in order
  CTarvoScoreboard board("log");
  PeerRecorder service;  // the service engine's end of the link
  board.SetRemoteScoreboard(&service);
  ASSERT_TRUE(board.Start());
  m_settings->AttachScoreboard(&board);
  struct Case {
    int sinkLevel, line, button;
    int level;               // the sink's level afterwards
    const wchar_t* setting;  // "loglevel" afterwards
  } cases[] = {
      {3, 1, IDCANCEL, 3, L"3"},  // Cancel after changing the selection
      {6, -1, IDOK, 6, L"3"},     // nothing selected: the level stays
      {3, 1, IDOK, 2, L"2"},      // "Warning" is level 2
      {3, 2, IDOK, 1, L"1"},      // "Error" is level 1
  };
  m_settings->SetInt(L"loglevel", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Run(c.sinkLevel, c.line, c.button);
    EXPECT_EQ(Sink().GetLevel(), c.level);
    EXPECT_EQ(m_settings->GetString(L"loglevel"), c.setting);
  }
  // The service engine receives one commit per OK that chose a level, and none for the others.
  auto reports = [&] {
    std::vector<std::string> found;
    for (const CScoreboardNotification& envelope : service.Notifications())
      if (envelope.GetName() == L"$configuration") found.push_back(envelope.GetText());
    return found;
  };
  ASSERT_TRUE(WaitUntil([&] { return reports().size() >= 2; }, std::chrono::seconds(20), "two committed configurations"));
  const std::vector<std::string> committed = reports();
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_NE(committed[0].find("<prop n=\"loglevel\">2</prop>"), std::string::npos) << committed[0];
  EXPECT_NE(committed[1].find("<prop n=\"loglevel\">1</prop>"), std::string::npos) << committed[1];
  m_settings->DetachScoreboard();
  board.Stop();
  board.SetRemoteScoreboard(nullptr);
}

TEST_F(LogDialogTest, ViewLogfileHandsTheFilesPathToTheOpener) {
  WriteFileBytes("tools/opener", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  chmod(Posix("tools/opener").c_str(), 0755);
  setenv("TARVO_LAUNCHER", Posix("tools/opener").c_str(), 1);
  platform::ReloadSettings();
  Scripted<CLogDialog> dialog(nullptr);
  bool open = false;
  dialog.script = [&](Scripted<CLogDialog>& d) {
    platform::ui::test::Click(d.GetDlgItem(IDC_LOG_VIEW));
    open = IsWindow(d.m_hWnd) != FALSE;
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  unsetenv("TARVO_LAUNCHER");
  platform::ReloadSettings();
  EXPECT_TRUE(open);
  std::string launched;
  WaitUntil([&] { return (launched = ReadFileBytes("tools/opener.args")) != "<missing>"; }, std::chrono::seconds(20),
            "the opener's file tools/opener.args");
  EXPECT_EQ(launched, Posix("logs/test.log") + "|");
}

}  // namespace
}  // namespace tarvo::test
