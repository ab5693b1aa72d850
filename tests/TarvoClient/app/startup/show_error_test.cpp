/*
 * Runs scripted commands whose bodies plant a last error, and checks which message boxes their
 * error reports raise. A body calls CheckLastError or ReportFailedStep, the outermost command goes
 * through RunQuietly, and the test then reads the boxes collected by the recording prompt. That
 * prompt replaces the platform's own for the length of one test, so a report never waits for a
 * user. The last test also follows a child step's recorded action and message into its parent's
 * report and the log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "RecordingPrompt.h"
#include "StartupTestSupport.h"
#include "app/StartupCommand.h"
#include "config/BrandLoader.h"
#include "windows.h"

namespace {

using tarvo::test::RecordingPrompt;
using tarvo::test::ScriptedCommand;

// A failing step's report with the test prompt installed and the brand made (without a brand plug-in
// its product name is empty).
class ShowErrorTest : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    // SetPrompt hands back the prompt it replaces. TearDown puts that one back, because m_prompt
    // dies with the fixture and the platform would be left with a dangling pointer.
    m_previous = platform::SetPrompt(&m_prompt);
  }
  void TearDown() override {
    platform::SetPrompt(m_previous);
    LogTest::TearDown();
  }
  // Runs the command top-level with the console captured.
  void RunQuietly(ScriptedCommand& command) {
    // The capture is ended right after the run, since googletest allows one stdout capture at a
    // time. The console text is dropped here; the tests look at the boxes.
    testing::internal::CaptureStdout();
    command.Run(nullptr, nullptr, L"uninstall", 1);
    testing::internal::GetCapturedStdout();
  }

  CBrandLoader m_brand;
  RecordingPrompt m_prompt;

 private:
  platform::IPrompt* m_previous = nullptr;
};

TEST_F(ShowErrorTest, TopLevelFailureShowsTheReportInAnErrorBox) {
  ScriptedCommand command([](ScriptedCommand& self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return self.CheckLastError(L"removing the service", false);
  });
  RunQuietly(command);
  ASSERT_EQ(m_prompt.boxes.size(), 1u);
  const RecordingPrompt::Box& box = m_prompt.boxes[0];
  // The same text is passed twice because CheckLastError uses its one argument both as the context
  // and as the action.
  EXPECT_EQ(box.text, CStartupCommand::FormatErrorReport(L"removing the service", L"removing the service",
                                                         command.GetLastMessage()));
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves
  // whatever follows the system message open.
  EXPECT_EQ(box.text.rfind(L"An error occured while:\n\nremoving the service\n\nAction: removing the service\n"
                           L"Message: Access is denied.",
                           0),
            0u)
      << "the box shows what the console shows";
  EXPECT_EQ(box.caption, L"Desktop Agent");
  EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(box.owner, nullptr);
}

TEST_F(ShowErrorTest, AStepShowsABoxOnlyWhenForced) {
  auto failingStep = [](bool force) {
    // force is captured by value because the inner lambda runs after failingStep has returned.
    return [force](ScriptedCommand& self) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return self.CheckLastError(force ? L"forced step" : L"quiet step", force);
    };
  };
  ScriptedCommand quiet(failingStep(false));
  ScriptedCommand forced(failingStep(true));
  ScriptedCommand parent([&](ScriptedCommand& self) {
    quiet.RunAsChildOf(&self);
    forced.RunAsChildOf(&self);
    // The parent succeeds although both steps failed, so it adds no report of its own and the one
    // box must come from the forced step.
    return true;
  });
  RunQuietly(parent);
  ASSERT_EQ(m_prompt.boxes.size(), 1u);
  EXPECT_EQ(m_prompt.boxes[0].text.rfind(L"An error occured while:\n\nforced step\n", 0), 0u) << "the quiet step shows none";
}

// The step reported its error and cleared the last error; the parent's forced report carries what the
// step recorded instead of finding no error.
TEST_F(ShowErrorTest, AParentsReportOfAFailedStepCarriesTheStepsActionAndMessage) {
  ScriptedCommand step([](ScriptedCommand& self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return self.CheckLastError(L"installing service", false);
  });
  ScriptedCommand parent([&](ScriptedCommand& self) {
    // The step runs unforced and has a parent, so it shows no box itself. The single box expected
    // below is the one from ReportFailedStep.
    if (step.RunAsChildOf(&self)) return true;
    self.ReportFailedStep(step, L"Installing system service.");
    return false;
  });
  RunQuietly(parent);
  ASSERT_EQ(m_prompt.boxes.size(), 1u);
  EXPECT_EQ(m_prompt.boxes[0].text.rfind(L"An error occured while:\n\nInstalling system service.\n\n"
                                         L"Action: installing service\nMessage: Access is denied.",
                                         0),
            0u)
      << std::string(m_prompt.boxes[0].text.begin(), m_prompt.boxes[0].text.end());
  const std::string log = LogBytes();
  EXPECT_EQ(log.find("Context=Installing system service., NO ERRORS"), std::string::npos);
  EXPECT_NE(log.find("Context=Installing system service., step: installing service Access is denied."), std::string::npos)
      << log;
}

}  // namespace
