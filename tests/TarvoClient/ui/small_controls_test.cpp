// The small controls: the list's sort by header clicks and its row order, the separator's line, the
// animation strips and their frames, and the check list's tips.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "UiTestSupport.h"
#include "ui/SmallControls.h"
#include "win_resource.h"

namespace {

using tarvo::test::UiTest;

TEST(ListRowsTest, CompareIsAStrictWeakOrderingOnEveryColumn) {
  ListRowData a{L"Alpha", L"b", 5}, b{L"alpha", L"A", 5}, c{L"beta", L"c", 7};
  EXPECT_EQ(CompareListRows(&a, &b, 2, true), 0) << "equal numbers are equal";
  EXPECT_EQ(CompareListRows(&b, &a, 2, false), 0);
  EXPECT_EQ(CompareListRows(&a, &c, 2, true), -1);
  EXPECT_EQ(CompareListRows(&a, &c, 2, false), 1);
  EXPECT_EQ(CompareListRows(&a, &b, 0, true), 0) << "texts compare lower-cased";
  EXPECT_EQ(CompareListRows(&a, &b, 1, true), 1);
  EXPECT_EQ(CompareListRows(&a, nullptr, 0, true), 0);
  EXPECT_EQ(CompareListRows(&a, &c, 3, true), 0);

  // Many rows with few distinct numbers sort into order in both directions.
  CSListCtrl list;
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) list.AddRow({L"r" + std::to_wstring(i), L"", static_cast<int32_t>(random() % 3)});
  list.SortList(2, true);
  EXPECT_TRUE(std::is_sorted(list.Rows().begin(), list.Rows().end(),
                             [](const auto& x, const auto& y) { return x->number < y->number; }));
  list.SortList(2, false);
  EXPECT_TRUE(std::is_sorted(list.Rows().begin(), list.Rows().end(),
                             [](const auto& x, const auto& y) { return x->number > y->number; }));
}

class ListCtrlTest : public UiTest {};

TEST_F(ListCtrlTest, HeaderClicksAlternateAndANewColumnStartsAscending) {
  SetUIString(L"ui.list.name", L"Name");
  SetUIString(L"ui.list.size", L"Size");
  const ListColumnDef columns[] = {{L"name", 60, 0}, {L"type", 10, 0}, {L"size", 30, 1}};
  CSListCtrl list;
  list.SetupColumns(L"BackupList", 3, columns, L"ui.list", 216);
  ASSERT_EQ(list.Columns().size(), 3u);
  EXPECT_EQ(list.Columns()[0].title, L"Name");
  EXPECT_EQ(list.DefaultWidths(), L"120,20,60,");
  list.AddRow({L"b", L"", 2});
  list.AddRow({L"a", L"", 3});
  list.AddRow({L"c", L"", 1});
  auto firsts = [&list] {
    std::wstring out;
    for (const auto& row : list.Rows()) out += row->first;
    return out;
  };
  list.OnHeaderItemClick(0);
  EXPECT_EQ(firsts(), L"abc");
  EXPECT_EQ(list.Columns()[0].sortFlags, HDF_SORTUP);
  list.OnHeaderItemClick(0);
  EXPECT_EQ(firsts(), L"cba");
  EXPECT_EQ(list.Columns()[0].sortFlags, HDF_SORTDOWN);
  list.OnHeaderItemClick(2);
  EXPECT_EQ(firsts(), L"cba") << "numbers 1, 2, 3 ascending";
  EXPECT_EQ(list.Columns()[2].sortFlags, HDF_SORTUP);
  EXPECT_EQ(list.Columns()[0].sortFlags, 0);
}

TEST_F(ListCtrlTest, ColumnWidthsAreKeptPerList) {
  const ListColumnDef columns[] = {{L"name", 50, 0}, {L"size", 50, 1}};
  {
    CSListCtrl list;
    list.SetupColumns(L"RestoreList", 2, columns, L"ui.list", 216);
    EXPECT_EQ(list.Columns()[0].width, 100) << "defaults before anything is kept";
    list.SetColumnWidth(0, 140);
  }
  CSListCtrl again;
  again.SetupColumns(L"RestoreList", 2, columns, L"ui.list", 216);
  EXPECT_EQ(again.Columns()[0].width, 140);
  EXPECT_EQ(again.Columns()[1].width, 100);
  CSListCtrl other;
  other.SetupColumns(L"BackupList", 2, columns, L"ui.list", 216);
  EXPECT_EQ(other.Columns()[0].width, 100) << "another list keeps its own";
  const ListColumnDef three[] = {{L"name", 50, 0}, {L"size", 25, 1}, {L"type", 25, 0}};
  CSListCtrl changed;
  changed.SetupColumns(L"RestoreList", 3, three, L"ui.list", 216);
  EXPECT_EQ(changed.Columns()[0].width, 100) << "kept widths of another column count are ignored";
}

TEST(SeparatorTest, LineLiesAcrossTheMiddleOfTheLongerSide) {
  struct Case {
    int w, h;
    RECT line;
  };
  for (const Case& c : {Case{100, 10, {0, 5, 100, 7}}, Case{10, 100, {5, 0, 7, 100}}, Case{20, 20, {0, 10, 20, 12}}}) {
    RECT line = SeparatorLineRect(c.w, c.h);
    EXPECT_EQ(line.left, c.line.left);
    EXPECT_EQ(line.top, c.line.top);
    EXPECT_EQ(line.right, c.line.right);
    EXPECT_EQ(line.bottom, c.line.bottom);
  }
}

class AnimationTest : public UiTest {
 protected:
  void TearDown() override {
    platform::UnregisterResources(this);
    UiTest::TearDown();
  }
  // Registers a strip of that size, made as PNG bytes, as resource "PNG" 900.
  bool RegisterStrip(int width, int height) {
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    std::string file = Posix("strip.png");
    std::wstring wide(file.begin(), file.end());
    bool saved = platform::ui::test::SaveBitmap(bitmap, wide.c_str());
    DeleteObject(bitmap);
    if (!saved) return false;
    std::ifstream in(file, std::ios::binary);
    m_png.assign(std::istreambuf_iterator<char>(in), {});
    m_entry = platform::ResourceEntry{0, L"PNG", 900, nullptr, m_png.data(), static_cast<DWORD>(m_png.size())};
    platform::RegisterResources(this, &m_entry, 1);
    return true;
  }
  std::string m_png;
  platform::ResourceEntry m_entry{};
};

TEST_F(AnimationTest, StripOfTenFramesPlaysOnceAndEndsBlank) {
  ASSERT_TRUE(RegisterStrip(480, 48));
  CAnimationControl animation;
  EXPECT_FALSE(animation.AddAnimation(901, true, L"missing"));
  ASSERT_TRUE(animation.AddAnimation(900, true, L"busy"));
  const AnimationStrip* strip = animation.Find(L"busy");
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->frameCount, 10);
  EXPECT_EQ(strip->frameInterval, 83);

  // The strip is white: its key colour white turns every pixel transparent; another colour none.
  animation.SetTransparentColor(L"busy", RGB(0, 0, 0));
  EXPECT_EQ(platform::ui::test::PixelAlpha(strip->bitmap, 5, 5), 255);
  animation.SetTransparentColor(L"busy", RGB(255, 255, 255));
  EXPECT_EQ(platform::ui::test::PixelAlpha(strip->bitmap, 5, 5), 0);
  EXPECT_EQ(platform::ui::test::PixelAlpha(strip->bitmap, 479, 47), 0);

  animation.Play(L"busy", false);
  EXPECT_TRUE(animation.IsShowingFrame());
  for (int i = 0; i < 9; ++i) animation.OnTimer(CAnimationControl::kFrameTimer);
  EXPECT_EQ(animation.CurrentFrame(), 9);
  animation.OnTimer(CAnimationControl::kFrameTimer);
  EXPECT_EQ(animation.CurrentFrame(), 10) << "one past the last frame";
  EXPECT_FALSE(animation.IsRunning());
  EXPECT_FALSE(animation.IsShowingFrame()) << "a one-shot play ends blank";

  animation.Play(L"busy", true);
  for (int i = 0; i < 10; ++i) animation.OnTimer(CAnimationControl::kFrameTimer);
  EXPECT_EQ(animation.CurrentFrame(), 0) << "a loop starts again";

  animation.SetFrameRate(L"busy", 0);
  EXPECT_EQ(strip->frameInterval, 83);
  animation.SetFrameRate(L"busy", 25);
  EXPECT_EQ(strip->frameInterval, 40);
  animation.Play(L"none", true);
  EXPECT_FALSE(animation.IsShowingFrame()) << "an unknown name plays nothing";
}

TEST(CheckListTipTest, SmallMovesKeepThePendingTipLargerOnesCancelIt) {
  CSCheckListBox list;
  list.SetItemTip(2, L"Photos", L"Pictures of every kind");
  list.OnMouseMove(1, {100, 100});
  EXPECT_FALSE(list.TipPending()) << "an item without a tip";
  list.OnMouseMove(2, {100, 120});
  EXPECT_TRUE(list.TipPending());
  list.OnMouseMove(2, {108, 126});
  EXPECT_TRUE(list.TipPending()) << "moved less than 10 pixels";
  list.OnTimer(CSCheckListBox::kTipTimer, {108, 126}, 0);
  ASSERT_TRUE(list.TipShown());
  EXPECT_EQ(list.ShownTip()->title, L"Photos");
  EXPECT_EQ(list.TipPosition().x, 128);
  EXPECT_EQ(list.TipPosition().y, 119);

  list.OnMouseMove(-1, {0, 0});
  EXPECT_FALSE(list.TipShown());
  list.OnMouseMove(2, {100, 120});
  list.OnMouseMove(2, {100, 140});
  EXPECT_FALSE(list.TipPending()) << "moved further: cancelled";
  EXPECT_EQ(list.HoveredItem(), -1);
}

}  // namespace
