// Who answers the process's message boxes: a role without a display a person sees keeps each box's
// default answer and logs what it said, the interactive one included when it runs offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../../Core/LogTestSupport.h"
#include "app/MessagePrompts.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

class MessagePromptsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    const char* platformName = getenv("QT_QPA_PLATFORM");
    m_platform = platformName ? std::make_unique<std::string>(platformName) : nullptr;
  }
  void TearDown() override {
    platform::SetPrompt(nullptr);
    if (m_platform) setenv("QT_QPA_PLATFORM", m_platform->c_str(), 1);
    else unsetenv("QT_QPA_PLATFORM");
    LogTest::TearDown();
  }
  std::unique_ptr<std::string> m_platform;
};

TEST_F(MessagePromptsTest, WithoutADisplayEveryBoxAnswersItsDefaultAndIsLogged) {
  OpenLog();
  // The interactive agent on the offscreen screen, and a role that never shows boxes.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (bool interactive : {true, false}) {
    SCOPED_TRACE(interactive);
    EXPECT_FALSE(InstallMessagePrompt(interactive));
    EXPECT_EQ(MessageBoxW(nullptr, L"Remove the service?", L"Uninstall", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"Upgrade command failed", L"Agent", MB_OK | MB_ICONERROR), IDOK);
  }
  const std::string log = LogBytes();
  EXPECT_NE(log.find("APP Message box not shown (no display): \"Uninstall\": Remove the service? -> answer 7"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"Agent\": Upgrade command failed -> answer 1"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvo::test
