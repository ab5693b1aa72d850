// The main window on a real X display (Xvfb, a window manager and a tray) with the agent's own brand, as
// the program opens it: the frame with the status view, online, its tray icon in the tray. The window
// lies inside the screen with its caption, every control inside it, each text whole and clear of the
// others, the header band with the logo and the headline, and the screenshot saved.
#include <cstdlib>

#include "FrameTestSupport.h"
#include "StatusViewTestSupport.h"
#include "WindowChecks.h"
#include "backup/TarvoBackupConfiguration.h"
#include "frame/StatusFormView.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

class MainWindowOnScreen : public FrameOnScreenTest {
 protected:
  void TearDown() override {
    view.reset();
    FrameOnScreenTest::TearDown();
  }

  CTarvoBackupConfiguration backup;
  RecordingViewActions actions;
  std::unique_ptr<CStatusFormView> view;
};

TEST_F(MainWindowOnScreen, OnlineWithTheAgentsBrandInsideTheScreenAndReadable) {
  SetUIString(L"ui.main.plaintext.onlinemask", L"%machine% logged in");
  SetScores({{L"enum.online.status", L"3"}, {L"string.username", L"trial"}, {L"enum.comm.active", L"2"},
             {L"bool.init.completed", L"1"}, {L"bool.using.ssl", L"1"}});
  MakeFrame();
  // 10 GiB of quota: 2 of the 3 GiB of this computer stored, 1 GiB of other computers.
  constexpr int64_t kGiB = int64_t{1} << 30;
  backup.SetQuota({10 * kGiB, 2 * kGiB, 3 * kGiB, kGiB, kGiB});
  view = std::make_unique<CStatusFormView>(kStatusViewTemplate, &actions, &board, &backup);
  ASSERT_TRUE(view->Create(frame->GetSafeHwnd()));
  ShowWindow(view->GetSafeHwnd(), SW_SHOW);
  frame->OnShowMainWindow();
  for (int i = 0; i < 30; ++i) platform::ui::ProcessEvents(20);

  HWND window = frame->GetSafeHwnd();
  EXPECT_EQ(TextOf(window), L"Tarvo Desktop Agent");
  // Online over an encrypted connection: the security stamp shows the program's picture.
  EXPECT_TRUE(IsWindowVisible(view->GetDlgItem(IDC_STATUS_SECURITY_STAMP)));
  ExpectWindowLooksRight(window, "MainWindow");
  const std::string screen = ScreenshotPath("MainWindow-screen");
  EXPECT_TRUE(platform::ui::test::SaveScreenPicture(std::wstring(screen.begin(), screen.end()).c_str()));
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The neutral brand names no product: the main window and the boxes the frame asks for are still
// titled, with the stand-in name.
class NeutralBrandMainWindowOnScreen : public FrameTest {
 protected:
  void SetUp() override {
    if (!display.Available()) GTEST_SKIP() << display.Reason();
    FrameTest::SetUp();
    set = true;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    m_brand.reset();
    m_brand = std::make_unique<CBrandLoader>();
  }
  void TearDown() override {
    if (set) FrameTest::TearDown();
  }

  XDisplay display;
  bool set = false;
};

TEST_F(NeutralBrandMainWindowOnScreen, TheWindowAndItsMessageBoxesAreTitled) {
  ASSERT_EQ(m_brand->GetProductName(true), L"");
  MakeFrame();
  frame->OnShowMainWindow();
  for (int i = 0; i < 30; ++i) platform::ui::ProcessEvents(20);
  EXPECT_EQ(platform::ui::test::ShownText(frame->GetSafeHwnd()), L"Desktop Agent");
  const std::string shot = ScreenshotPath("NeutralBrandMainWindow");
  EXPECT_TRUE(platform::ui::test::SaveScreenPicture(std::wstring(shot.begin(), shot.end()).c_str(), frame->GetSafeHwnd()));
  // A reload of the brand titles it again the same way.
  SendMessageW(frame->GetSafeHwnd(), WM_FRAME_RELOAD_BRAND, 0, 0);
  EXPECT_EQ(TextOf(frame->GetSafeHwnd()), L"Desktop Agent");
  RecordingPrompt prompt;
  platform::IPrompt* previous = platform::SetPrompt(&prompt);
  frame->WindowProc(WM_FRAME_SHOW_MESSAGE_BOX, 1, reinterpret_cast<LPARAM>(new std::wstring(L"Shown")));
  platform::SetPrompt(previous);
  ASSERT_EQ(prompt.captions.size(), 1u);
  EXPECT_EQ(prompt.captions[0], L"Desktop Agent");
}

}  // namespace
}  // namespace tarvo::test
