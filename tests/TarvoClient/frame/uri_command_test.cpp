// A received URI as the running agent gets it: a command file named by the atoms of "URI_COMMAND", read
// and deleted, the brand's scheme prefix removed in its exact case, and the verb run without regard to
// case, or handed to the program.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "Core/LogFile.h"
#include "Core/RegistryKey.h"
#include "FrameTestSupport.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

// Checks what the running frame does with each URI verb. SetUp installs a recording prompt and
// makes the frame; a test then passes URIs through Send, which writes a file, posts its atom and
// pumps messages until the file is gone. The outcome is read from the settings, the registry, the
// prompt's texts or the host's records. One frame serves a whole test, so what one URI leaves
// behind is the starting state of the next and the order of Sends matters.
class UriCommandTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // The prompt is a process-wide pointer to a member of this fixture, so the old one is kept for
    // TearDown; left in place it would dangle once the test object is gone.
    m_previousPrompt = platform::SetPrompt(&prompt);
    MakeFrame();
  }
  void TearDown() override {
    platform::SetPrompt(m_previousPrompt);
    FrameTest::TearDown();
  }
  // Hands the URI over as a second agent does and waits until the frame has taken the file.
  void Send(const std::string& uri) {
    const std::string file = Posix("uri-command.txt");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // message names it.
    std::ofstream(file) << uri;
    const std::wstring path = Win(L"uri-command.txt");
    // A posted message carries only two integers, so the path goes as a global atom; one atom
    // holds at most 255 characters, and 0 means it could not be made.
    const ATOM first = GlobalAddAtomW(path.c_str());
    ASSERT_NE(first, 0);
    ASSERT_TRUE(PostMessageW(frame->GetSafeHwnd(), g_UriCommandMessage, 0, first));
    ASSERT_TRUE(PumpUntil([&] { return !std::filesystem::exists(file); })) << "the command file stays";
  }
  RecordingPrompt prompt;
  platform::IPrompt* m_previousPrompt = nullptr;
};

TEST_F(UriCommandTest, TheLoggingVerbSetsLevelsZeroToFiveOnly) {
  struct Case {
    const char* uri;
    int level;
  };
  // The cases build on each other: "Logging?6" expects 2 because the refused 6 leaves the level of
  // the case before, while an argument that is no number gives 0.
  for (const Case& c : {Case{"Logging?4", 4}, Case{"brook:loglevel?2", 2}, Case{"Logging?6", 2}, Case{"LOGGING?x", 0},
                        Case{"supportlog.begin", 5}}) {
    SCOPED_TRACE(c.uri);
    Send(c.uri);
    EXPECT_EQ(g_LogFile()->GetLevel(), c.level);
    EXPECT_EQ(m_settings->GetInt(L"loglevel"), c.level);
  }
}

TEST_F(UriCommandTest, RescanAcceptsOneToTwentyThreeHours) {
  // Both lie just outside 1 to 23 and are dropped without a message.
  Send("rescan?24");
  Send("rescan?0");
  EXPECT_TRUE(prompt.texts.empty());
  Send("brook:Rescan?2");
  // Stored in minutes: 2 hours * 60 = 120.
  EXPECT_EQ(m_settings->GetInt(L"rescan_interval"), 120);
  EXPECT_EQ(prompt.texts, std::vector<std::wstring>{L"Rescan Interval set to 2 hours"});
}

TEST_F(UriCommandTest, SettingsVerbsAndOtherVerbsGoToTheProgram) {
  Send("betaupdate");
  EXPECT_FALSE(m_settings->GetBool(L"$beta_updates4.11"));  // no argument: unchanged
  Send("betaupdate?1");
  EXPECT_TRUE(m_settings->GetBool(L"$beta_updates4.11"));
  // The setting is true from the step before, so false here shows that "yes" was written as off
  // and not ignored.
  Send("betaupdate?yes");
  EXPECT_FALSE(m_settings->GetBool(L"$beta_updates4.11"));
  Send("NoGreens");
  EXPECT_TRUE(m_settings->GetBool(L"di_overlays_no_green"));
  // The scheme prefix goes only in its exact case; unknown verbs reach the program whole.
  Send("BROOK:settings?page=2");
  Send("brook:folders");
  // The exact list also shows that betaupdate and NoGreens were handled by the agent and not
  // passed on.
  EXPECT_EQ(host.verbs, (std::vector<std::wstring>{L"BROOK:settings?page=2", L"folders"}));
}

TEST_F(UriCommandTest, ExitTerminatesTheAgent) {
  Send("brook:EXIT");
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
}

TEST_F(UriCommandTest, UpgradeNeedsBothPartsAndTheUsersConsent) {
  auto stored = [&](const wchar_t* name) {
    std::wstring value;
    CRegistryKey(m_registry->GetRegistryLocation(L"MSI")).GetValue(value, name);
    return value;
  };
  Send("Upgrade?NewVer=5.0");
  Send("upgrade?download=https://d.test/a.msi");
  EXPECT_EQ(prompt.texts, (std::vector<std::wstring>{L"Upgrade command failed, \"Download=\" missing",
                                                     L"Upgrade command failed, \"NewVer=\" missing"}));
  EXPECT_EQ(prompt.captions, (std::vector<std::wstring>{L"", L""}));
  // Declined: nothing is stored and no check runs.
  prompt.answer = IDCANCEL;
  Send("Upgrade?NewVer=5.0&Download=https://d.test/a.msi");
  // Two failure texts from above plus one consent question.
  EXPECT_EQ(prompt.texts.size(), 3u);
  EXPECT_EQ(stored(L"Download"), L"");
  EXPECT_EQ(host.updateChecks, 0);
  // Agreed: the names in any case, the value percent-decoded, then the check without a parent.
  prompt.answer = IDOK;
  // %3A becomes ':' and %2F becomes '/', which gives the address expected below.
  Send("Upgrade?NEWVER=5.0&download=https%3A%2F%2Fd.test%2Fa.msi");
  EXPECT_EQ(stored(L"Download"), L"https://d.test/a.msi");
  EXPECT_EQ(stored(L"NewVer"), L"5.0");
  EXPECT_EQ(host.updateChecks, 1);
}

TEST_F(UriCommandTest, VerbsThatChangeTheAgentDoNothingWhenTheUserDeclines) {
  // Known values to start with, so that the checks below can tell an untouched setting from a
  // cleared one.
  m_settings->SetString(L"cluster_domain", L"c.test");
  m_settings->SetString(L"username", L"ann");
  m_registry->SetClientID(L"old-id");
  prompt.answer = IDCANCEL;
  for (const char* uri : {"resetCluster", "updateid?id=new-id", "installtype?beta", "initagent", "register"}) {
    SCOPED_TRACE(uri);
    // Cleared for each verb, so that a count of 1 means this verb asked once.
    prompt.texts.clear();
    Send(uri);
    EXPECT_EQ(prompt.texts.size(), 1u) << "asked once";
  }
  // Where no user interface shows the question, its default button declines.
  platform::SetPrompt(nullptr);
  for (const char* uri : {"resetCluster", "updateid?id=new-id", "installtype?beta"}) Send(uri);
  platform::SetPrompt(&prompt);
  EXPECT_EQ(m_settings->GetString(L"cluster_domain"), L"c.test");
  EXPECT_EQ(m_registry->ClientID(), L"old-id");
  EXPECT_EQ(m_registry->GetDeploymentString(), L"");
  // A declined verb must not fall through to the program as an unknown one would.
  EXPECT_TRUE(host.verbs.empty());
  EXPECT_FALSE(g_ShuttingDown.load());
  // Agreed, resetCluster removes the cluster settings and the agent keeps running.
  prompt.answer = IDOK;
  Send("resetCluster");
  EXPECT_EQ(m_settings->GetString(L"cluster_domain"), L"");
  EXPECT_FALSE(g_ShuttingDown.load());
}

TEST_F(UriCommandTest, UpdateIdStoresTheIdAndRestartsTheAgent) {
  Send("updateid");  // no id: nothing changes and nobody is asked
  EXPECT_TRUE(prompt.texts.empty());
  Send("updateid?id=c-42");
  EXPECT_EQ(m_registry->ClientID(), L"c-42");
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
  // The starting values differ from those expected, so the checks pass only if GetChainCommand
  // writes them.
  bool elevated = true;
  std::wstring program, arguments = L"x";
  ASSERT_TRUE(m_registry->GetChainCommand(elevated, program, arguments));
  EXPECT_FALSE(elevated);
  EXPECT_FALSE(program.empty());
  EXPECT_EQ(arguments, L"");
  EXPECT_EQ(host.restarts, std::vector<bool>{false});
}

TEST_F(UriCommandTest, InstallTypeVipOnlyExplainsAndElevateRestartsElevated) {
  Send("installtype?vip");
  EXPECT_EQ(prompt.texts, std::vector<std::wstring>{L"'vip' is not supported, did you mean 'live'?"});
  EXPECT_EQ(prompt.captions, std::vector<std::wstring>{L"Error"});
  Send("installtype");
  EXPECT_EQ(prompt.texts.size(), 1u);
  EXPECT_FALSE(g_ShuttingDown.load());
  Send("ELEVATE");
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
  bool elevated = false;
  std::wstring program, arguments;
  ASSERT_TRUE(m_registry->GetChainCommand(elevated, program, arguments));
  EXPECT_TRUE(elevated);
  EXPECT_EQ(host.restarts, std::vector<bool>{true});
}

TEST_F(UriCommandTest, SyncRequestsAndFoldersThroughTheShell) {
  // The script appends its arguments as one line to its own path plus ".log", which is the
  // tools/launcher.log read below.
  WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
  chmod(Posix("tools/launcher").c_str(), 0755);
  setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
  Send("confirmdeletes");
  Send("noConfirmDeletes");
  Send("fixPermissions");
  const auto confirms = Notified(L"sync_debug_confirm_delete");
  ASSERT_EQ(confirms.size(), 2u);
  EXPECT_TRUE(confirms[0].GetBool(L"val"));
  EXPECT_FALSE(confirms[1].GetBool(L"val"));
  EXPECT_EQ(Notified(L"sync_fix_permissions").size(), 1u);
  Send("private");
  std::string config;
  ASSERT_TRUE(platform::MapToPosixPath(m_registry->GetConfigFolder().c_str(), config));
  std::vector<std::string> lines;
  // The launcher writes from a process of its own, so its log may be missing at first; each try
  // reads it afresh until a line is there.
  ASSERT_TRUE(PumpUntil([&] {
    lines.clear();
    std::istringstream in(std::filesystem::exists(Posix("tools/launcher.log")) ? ReadFileBytes("tools/launcher.log") : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return !lines.empty();
  }));
  unsetenv("TARVO_LAUNCHER");
  EXPECT_EQ(lines.back(), config);
}

}  // namespace
}  // namespace tarvo::test
