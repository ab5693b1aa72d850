/*
 * Checks the shared behaviour of startup commands: splitting a command line, running a command
 * alone or as a step of another, reporting errors, printing to the console, and registering a URI
 * scheme. Command tests script a body, run it, and compare its result with the log lines and
 * captured console text. Registry tests write through RegisterUriProtocolFor and read the keys
 * back, switching elevation through an environment variable that takes effect when the settings
 * are reloaded. Each test opens the log before running a command, since many expectations count
 * log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/RegistryKey.h"
#include "LogTestSupport.h"
#include "StartupTestSupport.h"
#include "app/StartupCommand.h"
#include "app/StartupCommandConsole.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

using tarvo::test::LogTest;
using tarvo::test::ScriptedCommand;

TEST(SplitArguments, WordsQuotesAndBlanks) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> words;
  };
  // The rows fix the less obvious rules. Leading spaces and tabs are dropped, but a tab inside a
  // word does not split it, so tab-a-tab-b-space-c gives two words. Trailing blanks add one empty
  // word however the two spaces in the fifth row might suggest two. An unclosed quote runs to the
  // end of the text.
  const Case cases[] = {
      {L"installHelper \"C:\\a b\\s.xml\" elevated", {L"installHelper", L"C:\\a b\\s.xml", L"elevated"}},
      {L"", {}},
      {L"  a b", {L"a", L"b"}},
      {L"\ta\tb c", {L"a\tb", L"c"}},
      {L"a  ", {L"a", L""}},
      {L"\"open", {L"open"}},
      {L"\"\" x", {L"", L"x"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitArguments(c.text), c.words) << std::string(c.text, c.text + wcslen(c.text));
}

// A command that keeps the base answers.
class BareCommand : public CStartupCommand {
 public:
  // Overriding nothing but Execute leaves RunsUI, RunsEngine and NeedsElevation to the base class,
  // whose answers are tested below.
  bool Execute() override { return true; }
};

class StartupCommandTest : public LogTest {
 protected:
  // Lines of the log that contain the text.
  size_t CountLines(const std::string& text) const {
    auto lines = LogLines();
    // Counts lines, not occurrences: a line holding the text twice still counts once.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(StartupCommandTest, RunClearsTheLastErrorAndMapsTheResult) {
  OpenLog();
  // 99 is neither the 5 planted before the run nor the expected 0, so a body that never ran would
  // be noticed.
  DWORD seen = 99;
  ScriptedCommand ok([&](ScriptedCommand&) {
    seen = GetLastError();
    return true;
  });
  ScriptedCommand failing([](ScriptedCommand&) { return false; });
  SetLastError(5);
  EXPECT_EQ(ok.Run(nullptr, nullptr, L"serviceAdd", 1), 0);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(ok.GetCommandLine(), L"serviceAdd");
  EXPECT_FALSE(ok.HasParent());
  // A body's true becomes exit code 0 and its false becomes -1.
  EXPECT_EQ(failing.Run(nullptr, nullptr, L"", 1), -1);
}

TEST_F(StartupCommandTest, FailedStepIsLoggedPrintedAndCleared) {
  OpenLog();
  ScriptedCommand step([](ScriptedCommand& self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return self.CheckLastError(L"opening service", false);
  });
  // Starts as true so that the false expected below has to come from the step.
  bool stepResult = true;
  ScriptedCommand parent([&](ScriptedCommand& self) {
    stepResult = step.RunAsChildOf(&self);
    // Returning true after the step failed shows that a step's failure does not fail the parent by
    // itself: Run still gives 0, and the parent's body decides.
    return true;
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(parent.Run(nullptr, nullptr, L"uninstall", 1), 0);
  std::string console = testing::internal::GetCapturedStdout();

  EXPECT_FALSE(stepResult);
  EXPECT_TRUE(step.HasParent());
  EXPECT_EQ(step.GetCommandLine(), L"uninstall") << "a step runs with its parent's command line";
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(step.GetLastAction(), L"opening service");
  EXPECT_EQ(step.GetLastMessage().rfind(L"Access is denied.", 0), 0u);
  // ERROR_ACCESS_DENIED is 5, which is the code the log line carries.
  EXPECT_EQ(CountLines("!!! Context=opening service, code=5 Access is denied."), 1u);
  EXPECT_NE(console.find("\nAn error occured while:\n\nopening service\n\nAction: opening service\nMessage: Access is denied."),
            std::string::npos)
      << console;
  EXPECT_EQ(CountLines("CMD An error occured while:"), 1u) << "the printed report is logged too";
}

TEST_F(StartupCommandTest, CleanStepLogsNoErrors) {
  OpenLog();
  // Run has cleared the last error, so the check finds nothing, logs NO ERRORS and returns true
  // even with force set. No action is recorded, which is why GetLastAction stays empty.
  ScriptedCommand step([](ScriptedCommand& self) { return self.CheckLastError(L"starting service", true); });
  EXPECT_EQ(step.Run(nullptr, nullptr, L"", 1), 0);
  EXPECT_EQ(CountLines("!!! Context=starting service, NO ERRORS"), 1u);
  EXPECT_EQ(step.GetLastAction(), L"");
}

TEST_F(StartupCommandTest, BaseRolesReportAFailedCheckAndAnswerFalse) {
  OpenLog();
  BareCommand command;
  EXPECT_FALSE(command.RunsUI());
  EXPECT_FALSE(command.RunsEngine());
  EXPECT_FALSE(command.NeedsElevation());
  // Each of the three calls above logs one failed check, hence 3.
  EXPECT_EQ(CountLines("CRS Check Failed: \"FALSE\""), 3u);
  // The report names the source file from the source root, whatever folder the tree was built in.
  EXPECT_EQ(CountLines("CRS Check Failed: \"FALSE\" @src/TarvoClient/app/StartupCommand.cpp:"), 3u);
  EXPECT_FALSE(command.RunAsChildOf(nullptr)) << "a missing parent is asserted and the step does not run";
  EXPECT_EQ(CountLines("Assertion: \"pParentCommand != NULL\""), 1u);
}

TEST_F(StartupCommandTest, LinesAndSectionsArePrintedAndLogged) {
  OpenLog();
  testing::internal::CaptureStdout();
  PrintLine(L"Stopping Agent");
  PrintSection(L"Service Stop");
  PrintBanner(L"Agent Uninstall");
  std::string console = testing::internal::GetCapturedStdout();
  const std::string lines = "\nStopping Agent\n\n------------------------\nService Stop\n------------------------";
  const std::string bannerEnd = "\nAgent Uninstall\n";
  // Stops the test if the console text is too short. Without it the subtraction below could wrap
  // around, as size_t is unsigned, and substr would throw.
  ASSERT_GT(console.size(), lines.size() + bannerEnd.size());
  EXPECT_EQ(console.substr(0, lines.size()), lines);
  // The search ends at the date's label because the date itself is not fixed by this test.
  EXPECT_NE(console.find("\nVersion 4.3.0.55\nDate: "), std::string::npos) << console;
  EXPECT_EQ(console.substr(console.size() - bannerEnd.size()), bannerEnd);
  EXPECT_EQ(CountLines("CMD Stopping Agent"), 1u);
  // The section title gets the words "Starting command:" in the log, while the console shows it
  // between two rules of dashes.
  EXPECT_EQ(CountLines("CMD Starting command:Service Stop"), 1u);
  EXPECT_EQ(CountLines("Agent Uninstall"), 0u) << "the banner is not logged";
}

// The registration against the sandbox's registry; the local-machine rows need an elevated process.
class UriProtocolTest : public StartupCommandTest {
 protected:
  void TearDown() override {
    unsetenv("TARVO_ELEVATED");
    // The reload follows unsetenv so that the elevation chosen by one test does not carry over
    // into the next.
    platform::ReloadSettings();
    StartupCommandTest::TearDown();
  }
  static void SetElevated(bool elevated) {
    setenv("TARVO_ELEVATED", elevated ? "1" : "0", 1);
    // Changing the variable is not enough on its own; the settings have to be read again before
    // the new elevation counts.
    platform::ReloadSettings();
  }
  static std::wstring Value(int32_t root, const std::wstring& key, const std::wstring& name) {
    CRegistryKey registryKey(root, key, false);
    // A read that finds nothing leaves this marker in place, so a missing value can be told from
    // one that was read.
    std::wstring text = L"<missing>";
    registryKey.GetValue(text, name);
    return text;
  }
  static bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY handle = nullptr;
    // Any failure to open counts as absent, not just a key that is not found. The handle is closed
    // at once because existence is all that is asked.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
  }
};

TEST_F(UriProtocolTest, WritesTheSixRowsThenLeavesRightValuesAlone) {
  OpenLog();
  SetElevated(true);
  RegisterUriProtocolFor(L"tarvotest", L"C:\\bin\\Harrowmere");
  // Root 2 is the current user and root 3 the local machine. Three values under each of them make
  // the six rows.
  for (int32_t root : {2, 3}) {
    EXPECT_EQ(Value(root, L"Software\\Classes\\tarvotest", L""), L"URL: tarvotest Protocol");
    EXPECT_EQ(Value(root, L"Software\\Classes\\tarvotest", L"URL Protocol"), L"");
    EXPECT_EQ(Value(root, L"Software\\Classes\\tarvotest\\shell\\open\\command", L""),
              L"\"C:\\bin\\Harrowmere\" -uri \"%1\"");
  }
  // Not elevated, every local-machine write would fail and be logged: none is attempted.
  SetElevated(false);
  RegisterUriProtocolFor(L"tarvotest", L"C:\\bin\\Harrowmere");
  // The log covers both registrations, so this says that the elevated one wrote without failure
  // and the second found its values already right and skipped them.
  EXPECT_EQ(CountLines("Mfr failed to write"), 0u);
}

TEST_F(UriProtocolTest, WithoutRightsTheUserRowsStillTakeEffect) {
  OpenLog();
  SetElevated(false);
  RegisterUriProtocolFor(L"tarvotest", L"C:\\bin\\Harrowmere");
  EXPECT_EQ(Value(2, L"Software\\Classes\\tarvotest\\shell\\open\\command", L""), L"\"C:\\bin\\Harrowmere\" -uri \"%1\"");
  // The three failures are the local-machine rows; the current-user rows were written, as the line
  // above shows. The next two lines pin the wording for two of the three.
  EXPECT_EQ(CountLines("Mfr failed to write"), 3u);
  EXPECT_EQ(CountLines("Mfr failed to write \"URL: tarvotest Protocol\" to \"\""), 1u);
  EXPECT_EQ(CountLines("Mfr failed to write \"\" to \"URL Protocol\""), 1u);
}

TEST_F(UriProtocolTest, RemovalDeletesTheSchemeKeys) {
  OpenLog();
  SetElevated(true);
  RegisterUriProtocolFor(L"tarvotest", L"C:\\bin\\Harrowmere");
  // A second scheme acts as a control: removing the first must take its own key in both roots and
  // leave its neighbour under Classes alone.
  RegisterUriProtocolFor(L"other", L"C:\\bin\\Harrowmere");
  UnregisterUriProtocolFor(L"tarvotest");
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\tarvotest"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\tarvotest"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\other"));
  // An empty scheme touches nothing.
  RegisterUriProtocolFor(L"", L"C:\\bin\\Harrowmere");
  UnregisterUriProtocolFor(L"");
  // Had the empty name been joined to the path, removal would have hit Classes itself and taken
  // this key with it, and registration would have left a value directly on Classes, which the next
  // line rules out.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\other"));
  EXPECT_EQ(Value(2, L"Software\\Classes", L""), L"<missing>");
}

}  // namespace
