// The status view inside the main frame's window, as the program hosts it: the frame as large as the
// view's template and kept so, the verbs of a received URI the frame does not run reaching the view as
// words from elsewhere, the brand's header band under the logo, and the view going with the frame.
#include <string>
#include <vector>

#include "FrameTestSupport.h"
#include "StatusViewTestSupport.h"
#include "frame/StatusFormView.h"
#include "frame/TempDlg.h"
#include "win_sysinfo.h"

namespace tarvo::test {
namespace {

class StatusViewInFrameTest : public FrameTest {
 protected:
  void TearDown() override {
    view.reset();
    FrameTest::TearDown();
  }
  // The frame, and the view made inside its window as the program makes it.
  void MakeFrameAndView(UINT templateId = kStatusViewTemplate) {
    host.statusTemplate = templateId;
    MakeFrame();
    view = std::make_unique<CStatusFormView>(templateId, &actions, &board, nullptr);
    ASSERT_TRUE(view->Create(frame->GetSafeHwnd()));
    // The chart's painting of a picture this large runs on Qt's own image threads, which the thread
    // checker cannot see into: it is not painted here.
    if (HWND chart = view->GetDlgItem(IDC_STATUS_CHART)) ShowWindow(chart, SW_HIDE);
    ShowWindow(view->GetSafeHwnd(), SW_SHOW);
  }
  static void Pump() {
    for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  }

  RecordingViewActions actions;
  std::unique_ptr<CStatusFormView> view;
};

TEST_F(StatusViewInFrameTest, TheViewFillsTheFramesWindowWhichKeepsItsSize) {
  for (UINT templateId : {kStatusViewTemplate, kGuestStatusViewTemplate}) {
    SCOPED_TRACE(templateId);
    MakeFrameAndView(templateId);
    HWND window = view->GetSafeHwnd();
    EXPECT_EQ(GetParent(window), frame->GetSafeHwnd());
    SIZE measured{};
    ASSERT_TRUE(MeasureDialogTemplate(templateId, nullptr, measured));
    const RECT viewRect = RectOf(window), frameRect = RectOf(frame->GetSafeHwnd());
    EXPECT_EQ(viewRect.left, frameRect.left);
    EXPECT_EQ(viewRect.top, frameRect.top);
    EXPECT_EQ(viewRect.right - viewRect.left, measured.cx);
    EXPECT_EQ(viewRect.bottom - viewRect.top, measured.cy);
    EXPECT_EQ(frameRect.right - frameRect.left, measured.cx + 2 * GetSystemMetrics(SM_CXFRAME));
    // Shown with the frame; a resize leaves the frame as it is.
    EXPECT_FALSE(IsWindowVisible(window));
    frame->OnShowMainWindow();
    EXPECT_TRUE(IsWindowVisible(window));
    SetWindowPos(frame->GetSafeHwnd(), nullptr, 0, 0, 900, 900, SWP_NOMOVE | SWP_NOZORDER);
    const RECT after = RectOf(frame->GetSafeHwnd());
    EXPECT_EQ(after.right - after.left, frameRect.right - frameRect.left);
    EXPECT_EQ(after.bottom - after.top, frameRect.bottom - frameRect.top);
    view.reset();
    frame.reset();
  }
}

TEST_F(StatusViewInFrameTest, VerbsTheFrameDoesNotRunAreTheViewsWordsFromElsewhere) {
  MakeFrameAndView();
  frame->RunUriCommand(L"desktop");
  frame->RunUriCommand(L"Backup_Config");
  // From a link: no debug level, no logged-in web session; the rest go to the program.
  frame->RunUriCommand(L"debug2");
  frame->RunUriCommand(L"autologin");
  frame->RunUriCommand(L"nosuchverb");
  EXPECT_EQ(actions.asked, (std::vector<std::wstring>{L"settings 378", L"settings 325"}));
  EXPECT_FALSE(m_registry->IsDebug());
  EXPECT_EQ(host.verbs, std::vector<std::wstring>{L"nosuchverb"});
  // The view gone, the frame no longer hands it anything.
  view.reset();
  frame->RunUriCommand(L"desktop");
  EXPECT_EQ(actions.asked.size(), 2u);
  EXPECT_EQ(host.verbs, (std::vector<std::wstring>{L"nosuchverb", L"desktop"}));
}

TEST_F(StatusViewInFrameTest, TheHeaderBandLiesUnderTheLogoWhoseMagentaIsTransparent) {
#if defined(__SANITIZE_THREAD__)
  // Qt paints through its own thread pool, whose synchronisation the thread checker cannot see (Qt is
  // not built for it): only Qt's threads would be reported. No thread of ours runs here.
  GTEST_SKIP() << "Qt's thread pool under ThreadSanitizer";
#endif
  MakeFrameAndView();
  frame->OnShowMainWindow();
  Pump();
  ASSERT_NE(view->Logo(), nullptr);
  HWND logo = view->GetDlgItem(IDC_STATUS_LOGO);
  const RECT logoRect = RectOf(logo), viewRect = RectOf(view->GetSafeHwnd());
  EXPECT_EQ(logoRect.left - viewRect.left, 0);
  EXPECT_EQ(logoRect.top - viewRect.top, 0);
  EXPECT_EQ(logoRect.right - logoRect.left, 24);
  EXPECT_EQ(logoRect.bottom - logoRect.top, 16);
  const std::string png = Posix("view.png");
  auto at = [&](int x, int y) { return ShownPixel(view->GetSafeHwnd(), png, x, y); };
  const COLORREF header = 0x0000AA, panel = 0xAA0000, under = 0x00AA00, divider = 0x00AAAA;
  EXPECT_EQ(at(4, 8), header);           // the logo's magenta half shows the header behind it
  EXPECT_EQ(at(18, 8), RGB(255, 255, 255));  // its white half
  EXPECT_EQ(at(24, 8), divider);         // the line right of the logo
  EXPECT_EQ(at(30, 8), header);          // the band beside it
  EXPECT_EQ(at(30, 16), under);          // the line under the band
  EXPECT_EQ(at(2, 120), panel);          // the panel below
  // The header text sits beside the logo, lower by the screen's density.
  const RECT headerRect = RectOf(view->GetDlgItem(IDC_STATUS_HEADER));
  EXPECT_EQ(headerRect.left - viewRect.left, 24 + 17);
  EXPECT_EQ(headerRect.top - viewRect.top, 2112 / 96);
}

TEST_F(StatusViewInFrameTest, ScoresStillPostedWhenTheViewGoesAreFreedAndTheFrameTakesTheViewAlong) {
  MakeFrameAndView();
  // Copies posted to the view and never handled: freed with the view (the leak checker sees the rest).
  SetScores({{L"enum.comm.active", L"2"}, {L"string.version.update", L"9.1"}});
  view->DestroyWindow();
  EXPECT_EQ(view->GetSafeHwnd(), nullptr);
  Pump();

  view = std::make_unique<CStatusFormView>(kStatusViewTemplate, &actions, &board, nullptr);
  ASSERT_TRUE(view->Create(frame->GetSafeHwnd()));
  HWND window = view->GetSafeHwnd();
  SetScores({{L"enum.comm.active", L"0"}});
  // At shutdown the frame's window goes, and the view inside it with it.
  SignalShutdown();
  frame->OnClose();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(view->GetSafeHwnd(), nullptr);
  view.reset();
  Pump();
}

}  // namespace
}  // namespace tarvo::test
