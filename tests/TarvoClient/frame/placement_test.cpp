// The main window's fixed size from the status view's dialog template, its place kept in the toolkit's
// settings file at every move and restored (on the virtual screen) at the next start, its visibility as
// the scoreboard sees it, and the reload of its title.
#include <filesystem>

#include "Core/StringUtil.h"
#include "FrameTestSupport.h"
#include "frame/TempDlg.h"
#include "ui/ToolkitSettings.h"
#include "win_sysinfo.h"

namespace tarvo::test {
namespace {

// The frame takes its size from the program's own status view templates (101, 350 x 312 dialog units,
// and the guest's 103).
class PlacementTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    CToolkitSettings::Instance().SetIniFile(Win(L"codejock.ini"));
  }
  void TearDown() override {
    FrameTest::TearDown();
    CToolkitSettings::Instance().SetIniFile(L"");
  }
  RECT WindowRect() {
    RECT r{};
    EXPECT_TRUE(GetWindowRect(frame->GetSafeHwnd(), &r));
    return r;
  }
  // The frame's size from the template: its dialog's size, two frame widths, a frame height and a caption.
  SIZE ExpectedSize() {
    SIZE measured{};
    EXPECT_TRUE(MeasureDialogTemplate(kStatusViewTemplate, nullptr, measured));
    return {measured.cx + 2 * GetSystemMetrics(SM_CXFRAME),
            measured.cy + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION)};
  }
  void StorePosition(int left, int top) {
    ASSERT_TRUE(CToolkitSettings::Instance().WriteProfileRect(L"MainFrame", L"Position", {left, top, left + 10, top + 10}));
  }
};

TEST_F(PlacementTest, TheFrameHasTheTemplatesSizeAndCannotBeResized) {
  const SIZE size = ExpectedSize();
  ASSERT_GT(size.cx, 350);
  ASSERT_GT(size.cy, 312);
  MakeFrame();
  RECT r = WindowRect();
  EXPECT_EQ(r.right - r.left, size.cx);
  EXPECT_EQ(r.bottom - r.top, size.cy);
  MINMAXINFO info{};
  info.ptMaxTrackSize = {5000, 5000};
  SendMessageW(frame->GetSafeHwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, size.cx);
  EXPECT_EQ(info.ptMaxTrackSize.y, size.cy);
  SetWindowPos(frame->GetSafeHwnd(), nullptr, 0, 0, size.cx + 100, size.cy + 50, SWP_NOMOVE | SWP_NOZORDER);
  r = WindowRect();
  EXPECT_EQ(r.right - r.left, size.cx);
  EXPECT_EQ(r.bottom - r.top, size.cy);
  // The status bar's panes follow the width.
  EXPECT_EQ(frame->StatusBar().rightEdges[0], size.cx - 110);
  EXPECT_EQ(frame->StatusBar().rightEdges[1], size.cx - 50);
}

TEST_F(PlacementTest, WithoutTheTemplateTheFrameKeepsItsSizeAndMayBeResized) {
  host.statusTemplate = 999;  // not among the program's resources
  MakeFrame();
  EXPECT_EQ(frame->MinTrackRect().right, 0);
  SetWindowPos(frame->GetSafeHwnd(), nullptr, 0, 0, 321, 123, SWP_NOMOVE | SWP_NOZORDER);
  const RECT r = WindowRect();
  EXPECT_EQ(r.right - r.left, 321);
  EXPECT_EQ(r.bottom - r.top, 123);
}

TEST_F(PlacementTest, TheStoredPlaceIsKeptOnTheVirtualScreen) {
  const SIZE size = ExpectedSize();
  const int screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  ASSERT_GT(screenWidth, size.cx);
  ASSERT_GT(screenHeight, size.cy);
  struct Case {
    int left, top;
    int expectedLeft, expectedTop;
  };
  for (const Case& c : {Case{20, 30, 20, 30}, Case{5000, 10, screenWidth - size.cx, 10},
                        Case{10, screenHeight, 10, screenHeight - size.cy}, Case{-40, -7, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
    StorePosition(c.left, c.top);
    MakeFrame();
    const RECT r = WindowRect();
    EXPECT_EQ(r.left, c.expectedLeft);
    EXPECT_EQ(r.top, c.expectedTop);
    frame.reset();
  }
}

TEST_F(PlacementTest, AMoveIsStoredInTheSettingsFileAndTheNextStartOpensThere) {
  MakeFrame();
  const RECT before = WindowRect();
  SetWindowPos(frame->GetSafeHwnd(), nullptr, 120, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  const std::string expected = "[MainFrame]\r\nPosition=120,80," + std::to_string(120 + before.right - before.left) +
                               "," + std::to_string(80 + before.bottom - before.top) + "\r\n";
  EXPECT_EQ(ReadFileBytes("codejock.ini"), expected);
  // The file lost: the copy kept before the last write still holds a place.
  SetWindowPos(frame->GetSafeHwnd(), nullptr, 140, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  frame.reset();
  std::filesystem::remove(Posix("codejock.ini"));
  MakeFrame();
  const RECT r = WindowRect();
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 80);
}

TEST_F(PlacementTest, ShowingTheWindowTellsTheScoreboardAndForcesAStorageRequest) {
  MakeFrame();
  EXPECT_TRUE(host.storageRequests.empty());
  ShowWindow(frame->GetSafeHwnd(), SW_SHOW);
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_TRUE(board.IsShowingUi());
  EXPECT_EQ(host.storageRequests, std::vector<bool>{true});
  ShowWindow(frame->GetSafeHwnd(), SW_HIDE);
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_FALSE(board.IsShowingUi());
  EXPECT_EQ(host.storageRequests.size(), 1u);
}

TEST_F(PlacementTest, AReloadOfTheBrandingSetsTheTitleAgainAndLogsItsSteps) {
  MakeFrame();
  SetWindowTextW(frame->GetSafeHwnd(), L"old");
  SendMessageW(frame->GetSafeHwnd(), WM_FRAME_RELOAD_BRAND, 0, 0);
  wchar_t title[256] = {0};
  GetWindowTextW(frame->GetSafeHwnd(), title, 256);
  EXPECT_EQ(std::wstring(title), m_brand->GetProductName(true));
  for (const char* step : {"OnReloadBranding -- 1", "OnReloadBranding -- 2", "OnReloadBranding -- 3", "OnReloadBranding -- END"})
    EXPECT_EQ(CountLogged(step), 1u) << step;
  SetWindowTextW(frame->GetSafeHwnd(), L"old");
  SendMessageW(frame->GetSafeHwnd(), WM_FRAME_RELOAD_STRINGS, 0, 0);
  GetWindowTextW(frame->GetSafeHwnd(), title, 256);
  EXPECT_EQ(std::wstring(title), m_brand->GetProductName(true));
}

}  // namespace
}  // namespace tarvo::test
