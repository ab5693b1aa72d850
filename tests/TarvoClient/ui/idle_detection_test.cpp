// The user-idle detector against an input source of the test's own: the strict one-minute threshold,
// one message per change, the tick counter's wrap, and the score and handler calls.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/IdleDetection.h"

namespace tarvo::test {
namespace {

class FakeInput : public IIdleInputSource {
 public:
  bool GetLastInputTick(DWORD& tick) override {
    tick = last;
    return readable;
  }
  DWORD GetNow() override { return now; }
  DWORD last = 0, now = 0;
  bool readable = true;
};

class RecordingHandler : public IdleDetectionHandler {
 public:
  void OnUserIdle() override { calls += "idle "; }
  void OnUserActive() override { calls += "active "; }
  std::string calls;
};

// A window that records the idle messages it receives.
class IdleTarget : public CDialog {
 public:
  IdleTarget() : CDialog(0, nullptr), m_template(0x80000000 | 0x00C00000, 0, 0, 50, 20, L"target", L"MS Shell Dlg", 8) {
    InitModalIndirect(m_template.Units().data(), nullptr);
  }
  std::function<void(IdleTarget&)> script;
  std::vector<WPARAM> received;
  BOOL OnInitDialog() override {
    PostMessageW(m_hWnd, WM_APP + 1, 0, 0);
    return TRUE;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP + 1 && script) script(*this);
    if (message == WM_USER_IDLE_CHANGED) received.push_back(wParam);
    return CDialog::WindowProc(message, wParam, lParam);
  }

 private:
  DialogTemplateWriter m_template;
};

class IdleDetectionTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetIdleInputSourceForTests(&m_input);
    SetServiceScoreboard(&m_board);
    m_board.Start();
    g_UserIdle = 0;
    SetDefaultIdleThreshold();
  }
  void TearDown() override {
    InitIdleDetection(nullptr, nullptr);
    SetServiceScoreboard(nullptr);
    m_board.Stop();
    SetIdleInputSourceForTests(nullptr);
    g_UserIdle = 0;
    UiTest::TearDown();
  }
  // Waits for the scoreboard's thread to have applied the score.
  bool IdleScoreIs(const wchar_t* value) {
    return WaitUntil([&] { return m_board.GetScore(L"bool.idle", L"<none>") == value; }, std::chrono::seconds(10),
                     "the score bool.idle");
  }
  // Sets the time since the last input and checks once.
  void CheckAt(DWORD last, DWORD now) {
    m_input.last = last;
    m_input.now = now;
    CheckUserIdle();
  }
  FakeInput m_input;
  RecordingHandler m_handler;
  CTarvoScoreboard m_board{"test"};
};

TEST_F(IdleDetectionTest, OneMessagePerChangeAtTheStrictMinuteAndInputMakesActiveAgain) {
  IdleTarget target;
  target.script = [&](IdleTarget& t) {
    InitIdleDetection(t.m_hWnd, &m_handler);
    CheckAt(1000, 61000);  // 60,000 ms: still active
    EXPECT_EQ(g_UserIdle, 0);
    CheckAt(1000, 61001);  // 60,001 ms: idle
    EXPECT_TRUE(IdleScoreIs(L"1"));
    CheckAt(1000, 90000);  // still idle: silence
    CheckAt(1000, 900000);
    CheckAt(900000, 900500);  // input: active
    EXPECT_TRUE(IdleScoreIs(L"0"));
    CheckAt(900000, 901000);
    PostMessageW(t.m_hWnd, WM_CLOSE, 0, 0);
  };
  target.DoModal();
  EXPECT_EQ(target.received, (std::vector<WPARAM>{1, 0}));
  EXPECT_EQ(m_handler.calls, "idle active ");
}

TEST_F(IdleDetectionTest, TheTickCounterWrapIsAbsorbed) {
  InitIdleDetection(nullptr, &m_handler);
  CheckAt(0xFFFFFF00u, 0x00001000u);  // 4,352 ms across the wrap: active
  EXPECT_EQ(g_UserIdle, 0);
  CheckAt(0xFFFFFF00u, 0x0000EB01u);  // 60,417 ms across the wrap: idle
  EXPECT_EQ(g_UserIdle, 1);
  CheckAt(0xFFFFFFF0u, 0x00000010u);  // fresh input just before the wrap: active
  EXPECT_EQ(g_UserIdle, 0);
  EXPECT_EQ(m_handler.calls, "idle active ");
}

TEST_F(IdleDetectionTest, AnUnreadableInputTimeChangesNothingAndALongerThresholdWaitsLonger) {
  InitIdleDetection(nullptr, &m_handler);
  m_input.readable = false;
  CheckAt(0, 10000000);
  EXPECT_EQ(g_UserIdle, 0);
  m_input.readable = true;
  g_IdleMinutes = 5;
  CheckAt(0, 300000);
  EXPECT_EQ(g_UserIdle, 0);
  CheckAt(0, 300001);
  EXPECT_EQ(g_UserIdle, 1);
  EXPECT_EQ(m_handler.calls, "idle ");
  EXPECT_TRUE(IdleScoreIs(L"1"));
}

TEST_F(IdleDetectionTest, WithoutADisplayTheSessionsLastInputCannotBeRead) {
  // The tests run on Qt's offscreen screen; with no X display the call fails as documented.
  const char* display = getenv("DISPLAY");
  if (display) GTEST_SKIP() << "an X display is present";
  LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
  EXPECT_FALSE(GetLastInputInfo(&info));
  EXPECT_EQ(GetLastError(), 6u);
  info.cbSize = 3;
  EXPECT_FALSE(GetLastInputInfo(&info));
  EXPECT_EQ(GetLastError(), 87u);
  SetIdleInputSourceForTests(nullptr);
  CheckUserIdle();
  EXPECT_EQ(g_UserIdle, 0);
}

}  // namespace
}  // namespace tarvo::test
