// The program runner and the shell operations: exit codes as the log shows them, elevated programs by
// full path only, long paths whole, the restart tool's path, the shell's redraw requests on the
// scoreboard, the warning before an elevated run and the restart-manager pair.
#include <gtest/gtest.h>

#include <string>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "ShellTestSupport.h"
#include "config/DesktopIntegrationServices.h"
#include "config/StringTable.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {
namespace {

class ShellRunner : public ShellTest {};

TEST_F(ShellRunner, ExitCodesAndRefusals) {
  WriteRecorder("tools\\ok.exe", 0);
  WriteRecorder("tools\\three.exe", 3);
  struct Case {
    bool elevate;
    std::wstring program;
    std::wstring parameters;
    bool result;
    std::string logged;
  };
  const Case cases[] = {
      {false, Win(L"tools\\ok.exe"), L"/s \"C:\\a b\\x.DLL\"", true, _W2S(Win(L"tools\\ok.exe")) + " RAN OK"},
      {false, Win(L"tools\\three.exe"), L"", false, _W2S(Win(L"tools\\three.exe")) + " failed with error code: 3"},
      {true, L"regsvr32.exe", L"/s x", false, "refused: an elevated program needs its full path"},
      {true, L"", L"", false, "refused: an elevated program needs its full path: \"\""},
      {false, Win(L"tools\\missing.exe"), L"", false, "ShellExecute/Open returns 2  The specified file was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(ShellExecuteProgram(c.elevate, c.program, c.parameters, true, SW_SHOWNORMAL), c.result);
    EXPECT_TRUE(Logged(c.logged));
  }
  EXPECT_EQ(ReadFileBytes("tools\\ok.exe.args"), "/s\nC:\\a b\\x.DLL\n");
  EXPECT_TRUE(Logged("Attempting shell execute: " + _W2S(Win(L"tools\\ok.exe")) + " /s"));
  EXPECT_TRUE(Logged("Check Failed: \"FileExists(_appPath)\""));

  // Elevated already: "open", run directly; a path beyond 260 characters is not cut.
  SetElevated(true);
  std::wstring deep = L"tools";
  while (deep.size() < 300) deep += L"\\folder-with-a-long-name";
  WriteRecorder(Relative(Win(deep + L"\\ok.exe")), 0);
  EXPECT_TRUE(ShellExecuteProgram(true, Win(deep + L"\\ok.exe"), L"x", true, SW_SHOWNORMAL));
  EXPECT_TRUE(Logged(_W2S(Win(deep + L"\\ok.exe")) + " RAN OK"));
  EXPECT_FALSE(ReportShellExecuteError(31));
  EXPECT_TRUE(Logged("ShellExecute/Open returns 31  There is no application associated with this file type."));
  EXPECT_TRUE(ReportShellExecuteError(33));
}

TEST_F(ShellRunner, RestartToolOfTheSystemsWidthRunsMinimisedWithoutArguments) {
  EXPECT_FALSE(RunShellRestartTool()) << "not there";
  WriteRecorder("Program\\x64\\Shellbounce64.exe", 0);
  EXPECT_TRUE(RunShellRestartTool());
  EXPECT_EQ(ReadFileBytes("Program\\x64\\Shellbounce64.exe.args"), "");
  EXPECT_TRUE(Logged(_W2S(Win(L"Program\\x64\\Shellbounce64.exe")) + " RAN OK"));
  EXPECT_EQ(RegisterForApplicationRestart(), E_FAIL);
  EXPECT_EQ(UnregisterForApplicationRestart(), E_FAIL);
}

class ShellNotifications : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
    ASSERT_TRUE(recorder.Sync(board));
    recorder.Clear();
  }
  void TearDown() override {
    SetServiceScoreboard(nullptr);
    SetClientEngineScoreboard(nullptr);
    board.Stop();
    ShellTest::TearDown();
  }
  // "event flags path" of each "SHChangeNotify" posted.
  std::vector<std::wstring> Posted() {
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<std::wstring> texts;
    for (const CScoreboardNotification& n : recorder.Notifications()) {
      auto p = ParametersOf(n);
      texts.push_back(p[L"name"] == L"SHChangeNotify" ? p[L"wEventId"] + L" " + p[L"uFlags"] + L" " + p[L"filename"]
                                                      : p[L"name"]);
    }
    recorder.Clear();
    return texts;
  }
  ScoreRecorder recorder;
  CTarvoScoreboard board{"test"};
};

TEST_F(ShellNotifications, RedrawsOnTheServiceScoreboardElseTheClients) {
  SetServiceScoreboard(&board);
  NotifyShellFolderChanged(L"C:\\P", true);
  NotifyShellFolderChanged(L"C:\\P", false);
  NotifyShellItemChanged(L"C:\\P\\a.txt");
  EXPECT_EQ(Posted(), (std::vector<std::wstring>{L"4096 77829 C:\\P", L"4096 12293 C:\\P", L"8192 5 C:\\P\\a.txt"}));

  setenv("TEST_BRAND_NO_DESKTOP", "1", 1);
  NotifyShellFolderChanged(L"C:\\P", true);
  NotifyShellItemChanged(L"C:\\P\\a.txt");
  PostShellChangeNotify(0x2000, 5, L"C:\\direct");
  EXPECT_EQ(Posted(), std::vector<std::wstring>{L"8192 5 C:\\direct"});
  unsetenv("TEST_BRAND_NO_DESKTOP");

  // The interactive agent while the service runs elsewhere: its own scoreboard takes them; with none
  // nothing is posted anywhere.
  SetServiceScoreboard(nullptr);
  SetClientEngineScoreboard(&board);
  NotifyShellFolderChanged(L"C:\\P", true);
  EXPECT_EQ(Posted(), std::vector<std::wstring>{L"4096 77829 C:\\P"});
  SetClientEngineScoreboard(nullptr);
  NotifyShellFolderChanged(L"C:\\P", true);
  EXPECT_TRUE(Posted().empty());
}

TEST_F(ShellNotifications, WarningBeforeAnElevatedRunOnlyWhenNotElevated) {
  SetClientEngineScoreboard(&board);
  ShowShellIntegrationWarning();
  ASSERT_TRUE(recorder.Sync(board));
  auto posted = recorder.Notifications();
  ASSERT_EQ(posted.size(), 1u);
  auto p = ParametersOf(posted[0]);
  EXPECT_EQ(p[L"name"], L"display_xaml_messagebox");
  EXPECT_EQ(p[L"dont_show_key"], L"agent_register");
  auto text = [](const wchar_t* key) { return GetUIString(key, L""); };
  EXPECT_EQ(p[L"xaml"],
            L"<StackPanel><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left'><Bold>" +
                text(L"ui.dialog.shell_warning.msg1") +
                L"</Bold></TextBlock><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left' Margin='0,8,0,0'><Bold>" +
                text(L"ui.dialog.shell_warning.msg2") +
                L"</Bold></TextBlock><TextBlock TextWrapping='Wrap' HorizontalAlignment='Left' Margin='0,8,0,0'><Bold>" +
                text(L"ui.dialog.shell_warning.msg3") + L"</Bold></TextBlock></StackPanel>");
  EXPECT_EQ(p[L"title"], text(L"ui.dialog.install.title"));
  recorder.Clear();
  SetElevated(true);
  ShowShellIntegrationWarning();
  EXPECT_TRUE(Posted().empty());
}

}  // namespace
}  // namespace tarvo::test
