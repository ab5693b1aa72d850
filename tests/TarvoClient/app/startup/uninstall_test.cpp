// The uninstall's questions as the user answers them (the real program answers each box with its
// default button; see harrowmere_program_test.cpp): Cancel of "uninstallStart" changes nothing and runs
// no installer; the full removal deletes the projects folder only when the user agrees to the question
// that names it, and removes the company key of a brand whose registry path has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BrandedClientTestSupport.h"
#include "Core/RegistryKey.h"
#include "RecordingPrompt.h"
#include "WaitUntil.h"
#include "app/Commands.h"
#include "app/InstallHelperScript.h"
#include "config/ClientConfiguration.h"
#include "config/ModulePathForTests.h"
#include "config/ShortcutManager.h"
#include "platform_settings.h"

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;

// Answers the boxes in turn with the scripted buttons and records them.
class ScriptedPrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT type) override {
    boxes.push_back({text, type});
    return boxes.size() <= answers.size() ? answers[boxes.size() - 1] : IDCANCEL;
  }
  struct Box {
    std::wstring text;
    UINT type;
  };
  std::vector<int> answers;
  std::vector<Box> boxes;
};

const wchar_t kAgentKey[] = L"SOFTWARE\\Brook\\Sync Agent";

class UninstallQuestions : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    // The uninstall runs elevated; the program it would start for its install helper is not there.
    setenv("TARVO_ELEVATED", "1", 1);
    platform::ReloadSettings();
    SetModulePathForTests(Win(L"Program\\Harrowmere.exe"));
    CInstallHelperScript::SetPauseForTests(0);
    WriteFileBytes("Users\\u\\Team Projects\\Plans\\floor.txt", "plan");
    CClientConfiguration configuration;
    BindStoredConfiguration(configuration);
    configuration.SetProjectsFolderPath(L"C:\\Users\\u\\Team Projects");
    ASSERT_TRUE(configuration.Save(L""));
    ASSERT_EQ(Projects(), L"C:\\Users\\u\\Team Projects");
    // The installer's stand-in, found by its bare name in the system folder.
    WriteFileBytes("Windows\\System32\\msiexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    chmod(Posix("Windows/System32/msiexec").c_str(), 0755);
  }
  void TearDown() override {
    CInstallHelperScript::SetPauseForTests(-1);
    SetModulePathForTests(L"");
    BrandedClientTest::TearDown();
  }
  // The relative form under C: of a Windows path in the sandbox ("C:\\a\\b" gives "a\\b").
  static std::string Relative(const std::wstring& path) { return _W2S(path.substr(3)); }
  static std::wstring Projects() {
    CClientConfiguration configuration;
    BindStoredConfiguration(configuration);
    return configuration.GetProjectsFolderPath();
  }
  static bool AgentKeyThere() {
    std::vector<std::wstring> names;
    CRegistryKey(2, L"SOFTWARE\\Brook", false).EnumSubKeys(names);
    return !names.empty();
  }
  // Runs the command top-level with its console output captured.
  std::string RunCommand(CStartupCommand& command, const wchar_t* line, const std::vector<int>& answers) {
    m_prompt.answers = answers;
    m_prompt.boxes.clear();
    InstalledPrompt installed(&m_prompt);
    testing::internal::CaptureStdout();
    EXPECT_EQ(command.Run(nullptr, nullptr, line, 1), 0);
    return testing::internal::GetCapturedStdout();
  }
  ScriptedPrompt m_prompt;
};

TEST_F(UninstallQuestions, CancelOfUninstallStartRemovesNothingAndRunsNoInstaller) {
  CStartup_InstallerUninstallStart command;
  const std::string output = RunCommand(command, L"uninstallStart", {IDCANCEL});
  ASSERT_EQ(m_prompt.boxes.size(), 1u);
  EXPECT_EQ(m_prompt.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNOCANCEL));
  EXPECT_EQ(output.find("Agent Uninstall"), std::string::npos) << output;
  EXPECT_EQ(output.find("Starting MSI Uninstall"), std::string::npos) << output;
  EXPECT_EQ(ReadFileBytes("Windows\\System32\\msiexec.args"), "<missing>");
  EXPECT_TRUE(AgentKeyThere());
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\Plans\\floor.txt"), "plan");
}

// No to "do you plan to re-install": everything goes, the company key with it; the projects folder only
// when the second question, which names it (No by default), is answered Yes.
TEST_F(UninstallQuestions, RemoveAllDeletesTheProjectsFolderOnlyAfterItsQuestion) {
  const struct {
    int answer;
    bool deleted;
  } cases[] = {{IDNO, false}, {IDYES, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    CRegistryKey(2, kAgentKey, false).SetValue(std::wstring(L"x"), L"VersionInstalled");
    {
      CClientConfiguration configuration;
      BindStoredConfiguration(configuration);
      configuration.SetProjectsFolderPath(L"C:\\Users\\u\\Team Projects");
      configuration.Save(L"");
    }
    CStartup_InstallerUninstall command;
    const std::string output = RunCommand(command, L"uninstall", {IDNO, c.answer});
    ASSERT_EQ(m_prompt.boxes.size(), 2u) << output;
    EXPECT_EQ(m_prompt.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    EXPECT_NE(m_prompt.boxes[1].text.find(L"C:\\Users\\u\\Team Projects"), std::wstring::npos);
    EXPECT_EQ(m_prompt.boxes[1].type & (MB_TYPEMASK | MB_DEFMASK), static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
    // (Opening a key for writing makes it: only its parent is looked at.)
    std::vector<std::wstring> software;
    CRegistryKey(2, L"SOFTWARE", false).EnumSubKeys(software);
    EXPECT_EQ(std::count(software.begin(), software.end(), L"Brook"), 0) << "the company key is removed";
    EXPECT_EQ(fs::exists(Posix("Users/u/Team Projects/Plans/floor.txt")), !c.deleted) << output;
    EXPECT_EQ(fs::exists(Posix("Users/u/Team Projects")), !c.deleted);
    EXPECT_NE(output.find(c.deleted ? "Removing: C:\\Users\\u\\Team Projects\n"
                                    : "Keeping the projects folder C:\\Users\\u\\Team Projects\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadFileBytes("Windows\\System32\\msiexec.args"), "<missing>") << "only uninstallStart runs it";
  }
}

// Yes keeps the configuration, the company key and the projects folder; the Start menu folders of the
// brand go in either case (the user's and the machine's), a link in them as itself.
TEST_F(UninstallQuestions, YesKeepsTheConfigurationAndRemovesTheStartMenuFolders) {
  setenv("TEST_BRAND_START_MENU", "Brook Sync", 1);
  // The machine's data folder inside the sandbox too.
  fs::create_directories(Posix("machine-share"));
  setenv("XDG_DATA_DIRS", Posix("machine-share").c_str(), 1);
  platform::ReloadSettings();
  std::wstring programs, common;
  ASSERT_TRUE(GetShortcutFolder(ShortcutLocation::Programs, programs));
  ASSERT_TRUE(GetShortcutFolder(ShortcutLocation::CommonPrograms, common));
  for (const std::wstring& folder : {programs, common}) ASSERT_EQ(folder.rfind(L"C:\\", 0), 0u) << _W2S(folder);
  ASSERT_NE(programs, common);
  WriteFileBytes(Relative(programs + L"\\Brook Sync\\Agent.desktop"), "[Desktop Entry]\n");
  WriteFileBytes(Relative(common + L"\\Brook Sync\\Tools\\Agent.desktop"), "[Desktop Entry]\n");
  WriteFileBytes("outside\\kept.txt", "kept");
  fs::create_directory_symlink(Posix("outside"), Posix(Relative(programs + L"\\Brook Sync\\outside")));
  CStartup_InstallerUninstall command;
  const std::string output = RunCommand(command, L"uninstall", {IDYES});
  EXPECT_EQ(m_prompt.boxes.size(), 1u);
  EXPECT_NE(output.find("Removing Start Menu..."), std::string::npos) << output;
  EXPECT_NE(output.find("Removing All Users Start Menu..."), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(Posix(Relative(programs + L"\\Brook Sync"))));
  EXPECT_FALSE(fs::exists(Posix(Relative(common + L"\\Brook Sync"))));
  EXPECT_EQ(ReadFileBytes("outside\\kept.txt"), "kept") << "the link's target is not entered";
  EXPECT_TRUE(AgentKeyThere());
  EXPECT_EQ(Projects(), L"C:\\Users\\u\\Team Projects");
  EXPECT_EQ(ReadFileBytes("Users\\u\\Team Projects\\Plans\\floor.txt"), "plan");
  unsetenv("TEST_BRAND_START_MENU");
  unsetenv("XDG_DATA_DIRS");
  platform::ReloadSettings();
}

// The survey after a full removal: its values percent-encoded (by the encoder the program installs),
// and only an https address opened.
TEST_F(UninstallQuestions, SurveyGetsEncodedValuesAndOnlyOverHttps) {
  SetUninstallSurveyEncoder([](const std::wstring& value) {
    std::string out;
    for (wchar_t c : value) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(c) & 0xFF);
      out += std::iswalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  });
  WriteFileBytes("tools\\launcher", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\n");
  chmod(Posix("tools/launcher").c_str(), 0755);
  setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
  const struct {
    const char* survey;
    bool opened;
  } cases[] = {{"http://survey.example/?u=%user%", false}, {"https://survey.example/?u=%user%&x=1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.survey);
    setenv("TEST_BRAND_SURVEY", c.survey, 1);
    {
      CClientConfiguration configuration;
      BindStoredConfiguration(configuration);
      configuration.SetUsername(L"a&b c");
      configuration.Save(L"");
    }
    CStartup_InstallerUninstall command;
    const std::string output = RunCommand(command, L"uninstall", {IDNO, IDNO});
    EXPECT_NE(output.find("Loading survey..."), std::string::npos) << output;
  }
  tarvo::test::WaitUntil([&] { return ReadFileBytes("tools\\launcher.args") != "<missing>"; },
                         std::chrono::seconds(30), "the survey's opening");
  EXPECT_EQ(ReadFileBytes("tools\\launcher.args"), "https://survey.example/?u=a%26b%20c&x=1\n");
  unsetenv("TEST_BRAND_SURVEY");
  unsetenv("TARVO_LAUNCHER");
  SetUninstallSurveyEncoder(nullptr);
}

}  // namespace
}  // namespace tarvo::test
