// The program runner and the shell operations: exit codes as the log shows them, elevated programs by
// full path only, long paths whole, the restart tool's path, the shell's redraw requests on the
// scoreboard, the warning before an elevated run and the restart registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "DesktopEntries.h"
#include "ShellTestSupport.h"
#include "config/ClientConfiguration.h"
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
}

// The restart registration is an autostart entry for the next login; the desktop reads it as below.
class RestartRegistration : public ShellTest {
 protected:
  static std::string ThisProgram() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  static std::string EntryName() {
    const std::string program = ThisProgram();
    return program.substr(program.rfind('/') + 1) + "-restart.desktop";
  }
  static constexpr const char* kUserFolder = "home/.config/autostart/";
  // The sandbox's system configuration folder (XDG_CONFIG_DIRS), relative to C: it lies beside it.
  void WriteSystemEntry(const std::string& name, const std::string& bytes) {
    const std::string folder = std::string(getenv("XDG_CONFIG_DIRS")) + "/autostart";
    std::filesystem::create_directories(folder);
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string Entry() { return ReadFileBytes(kUserFolder + EntryName()); }
};

TEST_F(RestartRegistration, TheEntryStartsThisProgramWithRestartOnceAndGoesWithTheUnregistration) {
  ASSERT_EQ(RegisterForApplicationRestart(), S_OK);
  const std::string entry = Entry();
  EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << entry;
  EXPECT_EQ(DesktopEntryExecArguments(entry), (std::vector<std::string>{ThisProgram(), "-restart"})) << entry;
  struct stat st{};
  ASSERT_EQ(stat(Posix(kUserFolder + EntryName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's own";
  EXPECT_EQ(RegisterForApplicationRestart(), S_OK) << "a second registration replaces the first";
  EXPECT_EQ(Entry(), entry);
  size_t files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(Posix(kUserFolder))) ++files;
  EXPECT_EQ(files, 1u) << "nothing left beside the entry";
  EXPECT_EQ(UnregisterForApplicationRestart(), S_OK);
  EXPECT_EQ(Entry(), "<missing>");
  EXPECT_EQ(UnregisterForApplicationRestart(), S_OK) << "nothing to remove";

  // Arguments with blanks, quotes, '$' and '%' come back whole; an overlong line or unknown flag is refused.
  HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)(const wchar_t*, DWORD)>(GetProcAddress(kernel, "RegisterApplicationRestart"));
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg(L"-restart \"a b\" \"x\\\"y$z 100%\"", 0), S_OK);
  EXPECT_EQ(DesktopEntryExecArguments(Entry()), (std::vector<std::string>{ThisProgram(), "-restart", "a b", "x\"y$z 100%"})) << Entry();
  EXPECT_EQ(reg(std::wstring(1025, L'x').c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(reg(L"-restart", 16), E_INVALIDARG);
  EXPECT_EQ(reg(L"-restart", 8), S_OK) << "no restart after a reboot: no entry";
  EXPECT_EQ(Entry(), "<missing>");
  FreeLibrary(kernel);
}

// The agent's own "autostart" entry starts it at login: a restart registration beside it would start it
// twice, so it writes nothing while "autostart" is on, and its entry while it is off.
TEST_F(RestartRegistration, TheAgentsOwnAutostartLeavesNoSecondStart) {
  SetModulePathForTests(L"");  // the agent's program is this one
  CClientConfiguration configuration;
  SetClientSettings(&configuration);
  // The agent's own entry is its Run value's, or, where that cannot be written, its startup shortcut.
  const struct {
    bool autostart, runValueFails;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    const bool autostart = c.autostart;
    SCOPED_TRACE(testing::Message() << "autostart " << autostart << (c.runValueFails ? ", no Run value" : ""));
    if (c.runValueFails) platform::test::InjectFault("*/registry.db", "RegSetValueExW", ERROR_REGISTRY_IO_FAILED);
    configuration.SetAutostart(autostart);
    configuration.ApplyAutostart();
    platform::test::ClearFaults();
    if (c.runValueFails && autostart) {
      const std::wstring shortcut = CClientConfiguration::GetStartupShortcutPath();
      EXPECT_EQ(DesktopEntryExecArguments(ReadFileBytes(_W2S(shortcut.substr(3)))),
                (std::vector<std::string>{ThisProgram(), "-boot"}));
    }
    ASSERT_EQ(RegisterForApplicationRestart(), S_OK);
    EXPECT_EQ(Entry() != "<missing>", !autostart) << Entry();
    size_t starting = 0;  // the autostart entries that start this program at the next login
    for (const auto& item : std::filesystem::directory_iterator(Posix(kUserFolder))) {
      const std::vector<std::string> argv = DesktopEntryExecArguments(ReadFileBytes(kUserFolder + item.path().filename().string()));
      if (!argv.empty() && argv[0] == ThisProgram()) ++starting;
    }
    EXPECT_EQ(starting, 1u);
  }
  SetClientSettings(nullptr);
}

// A file of the entry's name that no registration wrote, or a link there, is the user's: neither the
// registration nor its removal touches it or what it points to.
TEST_F(RestartRegistration, AFileOrLinkOfTheNameThatTheRegistrationDidNotWriteStays) {
  const std::string own = "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
  WriteFileBytes(kUserFolder + EntryName(), own);
  EXPECT_NE(RegisterForApplicationRestart(), S_OK);
  EXPECT_EQ(UnregisterForApplicationRestart(), S_OK);
  EXPECT_EQ(Entry(), own);
  std::filesystem::remove(Posix(kUserFolder + EntryName()));
  WriteFileBytes("elsewhere.desktop", "[Desktop Entry]\nX-Windows-Restart=true\n");
  std::filesystem::create_symlink(Posix("elsewhere.desktop"), Posix(kUserFolder + EntryName()));
  EXPECT_NE(RegisterForApplicationRestart(), S_OK);
  EXPECT_EQ(UnregisterForApplicationRestart(), S_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(Posix(kUserFolder + EntryName())));
  EXPECT_EQ(ReadFileBytes("elsewhere.desktop"), "[Desktop Entry]\nX-Windows-Restart=true\n");
}

// Where another autostart entry already starts this program at login, the registration writes nothing
// (and takes back an entry of its own): the program would start twice.
TEST_F(RestartRegistration, NoEntryBesideOneThatAlreadyStartsThisProgram) {
  const std::string program = ThisProgram();
  const std::string folder = program.substr(0, program.rfind('/'));
  const std::string name = program.substr(program.rfind('/') + 1);
  const std::string starts = "[Desktop Entry]\nType=Application\nExec=\"" + program + "\" -boot\n";
  struct Case {
    const char* what;
    std::string user, system;  // the entries "agent.desktop" in the user's and the system's folder
    const char* path;          // PATH while registering, or null
    bool written;
  } cases[] = {
      {"none", "", "", nullptr, true},
      {"the user's entry", starts, "", nullptr, false},
      {"the user's entry, hidden", starts + "Hidden=true\n", "", nullptr, true},
      {"the user's entry, switched off", starts + "X-GNOME-Autostart-enabled=false\n", "", nullptr, true},
      {"another program", "[Desktop Entry]\nType=Application\nExec=/bin/true -boot\n", "", nullptr, true},
      {"the system's entry", "", starts, nullptr, false},
      {"the system's entry, hidden by the user's", "[Desktop Entry]\nHidden=true\n", starts, nullptr, true},
      {"by name through PATH", "[Desktop Entry]\nType=Application\nExec=" + name + " -boot\n", "", folder.c_str(), false},
      {"by name, not in PATH", "[Desktop Entry]\nType=Application\nExec=" + name + " -boot\n", "", "/nonexistent", true},
  };
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Posix("home/.config/autostart"));
    std::filesystem::remove_all(std::string(getenv("XDG_CONFIG_DIRS")) + "/autostart");
    WriteFileBytes(kUserFolder + EntryName(), "[Desktop Entry]\nX-Windows-Restart=true\n");  // an earlier one
    if (!c.user.empty()) WriteFileBytes(std::string(kUserFolder) + "agent.desktop", c.user);
    if (!c.system.empty()) WriteSystemEntry("agent.desktop", c.system);
    if (c.path) setenv("PATH", c.path, 1);
    platform::ReloadSettings();
    EXPECT_EQ(RegisterForApplicationRestart(), S_OK);
    setenv("PATH", savedPath.c_str(), 1);
    platform::ReloadSettings();
    EXPECT_EQ(Entry() != "<missing>", c.written) << Entry();
    if (c.written) {
      EXPECT_EQ(DesktopEntryExecArguments(Entry()), (std::vector<std::string>{program, "-restart"}));
    }
  }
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
