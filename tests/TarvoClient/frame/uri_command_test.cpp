// A received URI as the running agent gets it: a command file named by the atoms of "URI_COMMAND", read
// and deleted, the brand's scheme prefix removed in its exact case, and the verb run without regard to
// case, or handed to the program.
#include <filesystem>
#include <fstream>

#include "Core/LogFile.h"
#include "FrameTestSupport.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

class UriCommandTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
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
    std::ofstream(file) << uri;
    const std::wstring path = Win(L"uri-command.txt");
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
  for (const Case& c : {Case{"Logging?4", 4}, Case{"brook:loglevel?2", 2}, Case{"Logging?6", 2}, Case{"LOGGING?x", 0},
                        Case{"supportlog.begin", 5}}) {
    SCOPED_TRACE(c.uri);
    Send(c.uri);
    EXPECT_EQ(g_LogFile()->GetLevel(), c.level);
    EXPECT_EQ(m_settings->GetInt(L"loglevel"), c.level);
  }
}

TEST_F(UriCommandTest, RescanAcceptsOneToTwentyThreeHours) {
  Send("rescan?24");
  Send("rescan?0");
  EXPECT_TRUE(prompt.texts.empty());
  Send("brook:Rescan?2");
  EXPECT_EQ(m_settings->GetInt(L"rescan_interval"), 120);
  EXPECT_EQ(prompt.texts, std::vector<std::wstring>{L"Rescan Interval set to 2 hours"});
}

TEST_F(UriCommandTest, SettingsVerbsAndOtherVerbsGoToTheProgram) {
  Send("betaupdate");
  EXPECT_FALSE(m_settings->GetBool(L"$beta_updates4.11"));  // no argument: unchanged
  Send("betaupdate?1");
  EXPECT_TRUE(m_settings->GetBool(L"$beta_updates4.11"));
  Send("betaupdate?yes");
  EXPECT_FALSE(m_settings->GetBool(L"$beta_updates4.11"));
  Send("NoGreens");
  EXPECT_TRUE(m_settings->GetBool(L"di_overlays_no_green"));
  // The scheme prefix goes only in its exact case; unknown verbs reach the program whole.
  Send("BROOK:settings?page=2");
  Send("brook:folders");
  EXPECT_EQ(host.verbs, (std::vector<std::wstring>{L"BROOK:settings?page=2", L"folders"}));
}

TEST_F(UriCommandTest, ExitTerminatesTheAgent) {
  Send("brook:EXIT");
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
}

}  // namespace
}  // namespace tarvo::test
