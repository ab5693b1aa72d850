// The small controls: the list's sort by header clicks and its row order, the separator's line, the
// animation strips and their frames, the tree's item tooltips, and the check list's tips.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "UiTestSupport.h"
#include "config/BrandLoader.h"
#include "ui/DialogTemplate.h"
#include "ui/SmallControls.h"
#include "ui/TarvoDialog.h"
#include "win_error.h"
#include "win_popup.h"
#include "win_resource.h"

namespace {

using tarvo::test::ShownPixel;

using tarvo::test::UiTest;

// Columns 0 and 1 compare the texts, column 2 the number; the last argument asks for ascending
// order. Equal rows must give 0 in both directions: a comparison that put each of them before the
// other would break the sort. On column 1 "b" against "A" gives 1, since "a" comes first once
// lower-cased. A null row or a column past the last gives 0 as well.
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
  // The fixed seed makes the same rows on each run. 500 rows share the numbers 0, 1 and 2, so the
  // sort meets many ties.
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) list.AddRow({L"r" + std::to_wstring(i), L"", static_cast<int32_t>(random() % 3)});
  list.SortList(2, true);
  EXPECT_TRUE(std::is_sorted(list.Rows().begin(), list.Rows().end(),
                             [](const auto& x, const auto& y) { return x->number < y->number; }));
  list.SortList(2, false);
  // With a strict comparison is_sorted accepts equal neighbours and fails only where a number
  // rises.
  EXPECT_TRUE(std::is_sorted(list.Rows().begin(), list.Rows().end(),
                             [](const auto& x, const auto& y) { return x->number > y->number; }));
}

class ListCtrlTest : public UiTest {};

// Works the sort through OnHeaderItemClick without a window. The titles come from the string table
// under the prefix and the column's name, as ui.list.name gives Name.
TEST_F(ListCtrlTest, HeaderClicksAlternateAndANewColumnStartsAscending) {
  SetUIString(L"ui.list.name", L"Name");
  SetUIString(L"ui.list.size", L"Size");
  const ListColumnDef columns[] = {{L"name", 60, 0}, {L"type", 10, 0}, {L"size", 30, 1}};
  CSListCtrl list;
  list.SetupColumns(L"BackupList", 3, columns, L"ui.list", 216);
  ASSERT_EQ(list.Columns().size(), 3u);
  EXPECT_EQ(list.Columns()[0].title, L"Name");
  // The widths are shares of 200, which is 16 less than the 216 passed in: 60, 10 and 30 percent
  // give 120, 20 and 60.
  EXPECT_EQ(list.DefaultWidths(), L"120,20,60,");
  list.AddRow({L"b", L"", 2});
  list.AddRow({L"a", L"", 3});
  list.AddRow({L"c", L"", 1});
  // Joins the first texts in row order, so one comparison checks the whole order.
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
  // The previous click left column 0 descending. The numbers are c 1, b 2 and a 3, so ascending
  // reads cba; a direction carried over from column 0 would read abc.
  list.OnHeaderItemClick(2);
  EXPECT_EQ(firsts(), L"cba") << "numbers 1, 2, 3 ascending";
  EXPECT_EQ(list.Columns()[2].sortFlags, HDF_SORTUP);
  // The mark leaves the old column, so just one header shows a direction.
  EXPECT_EQ(list.Columns()[0].sortFlags, 0);
}

TEST_F(ListCtrlTest, ColumnWidthsAreKeptPerList) {
  const ListColumnDef columns[] = {{L"name", 50, 0}, {L"size", 50, 1}};
  {
    // This list is destroyed before the next one is set up, so the 140 found there has to come
    // from what was kept under the name RestoreList and not from this object.
    CSListCtrl list;
    list.SetupColumns(L"RestoreList", 2, columns, L"ui.list", 216);
    EXPECT_EQ(list.Columns()[0].width, 100) << "defaults before anything is kept";
    list.SetColumnWidth(0, 140);
  }
  CSListCtrl again;
  again.SetupColumns(L"RestoreList", 2, columns, L"ui.list", 216);
  EXPECT_EQ(again.Columns()[0].width, 140);
  // Only column 0 was changed; column 1 still has its default, 50 percent of 200.
  EXPECT_EQ(again.Columns()[1].width, 100);
  CSListCtrl other;
  other.SetupColumns(L"BackupList", 2, columns, L"ui.list", 216);
  EXPECT_EQ(other.Columns()[0].width, 100) << "another list keeps its own";
  // Column 0 has 50 percent here too, so its default of 100 can be told from the kept 140.
  const ListColumnDef three[] = {{L"name", 50, 0}, {L"size", 25, 1}, {L"type", 25, 0}};
  CSListCtrl changed;
  changed.SetupColumns(L"RestoreList", 3, three, L"ui.list", 216);
  EXPECT_EQ(changed.Columns()[0].width, 100) << "kept widths of another column count are ignored";
}

// The line is 2 pixels thick and starts at half the shorter side: for 100 x 10 it runs from y 5 to
// 7 over the full width, for 10 x 100 from x 5 to 7 over the full height. A square gets a
// horizontal line.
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
  // The registration was given pointers into this fixture, so it is withdrawn while m_entry and
  // m_png still exist. The fixture's address is the key under which it was made.
  void TearDown() override {
    platform::UnregisterResources(this);
    UiTest::TearDown();
  }
  // Registers a strip of that size, made as PNG bytes, as resource "PNG" 900.
  bool RegisterStrip(int width, int height) {
    HDC screen = GetDC(nullptr);
    // Nothing is drawn on the bitmap; the play test relies on its pixels being white.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    // SaveBitmap writes to a file, so the PNG takes a detour over the disk and is read back as
    // bytes.
    std::string file = Posix("strip.png");
    std::wstring wide(file.begin(), file.end());
    bool saved = platform::ui::test::SaveBitmap(bitmap, wide.c_str());
    // Deleted before the result is looked at, so a failed save leaves no bitmap behind.
    DeleteObject(bitmap);
    if (!saved) return false;
    std::ifstream in(file, std::ios::binary);
    m_png.assign(std::istreambuf_iterator<char>(in), {});
    // The entry points at the bytes in m_png, which must not change while the resource is
    // registered.
    m_entry = platform::ResourceEntry{0, L"PNG", 900, nullptr, m_png.data(), static_cast<DWORD>(m_png.size())};
    platform::RegisterResources(this, &m_entry, 1);
    return true;
  }
  std::string m_png;
  platform::ResourceEntry m_entry{};
};

// Calls OnTimer directly instead of waiting for a real timer, so the frame after each tick is
// exact.
TEST_F(AnimationTest, StripOfTenFramesPlaysOnceAndEndsBlank) {
  ASSERT_TRUE(RegisterStrip(480, 48));
  CAnimationControl animation;
  // No resource has the number 901, so adding it reports failure.
  EXPECT_FALSE(animation.AddAnimation(901, true, L"missing"));
  ASSERT_TRUE(animation.AddAnimation(900, true, L"busy"));
  // Points at the control's own record: the later changes of colour and rate are read through it
  // without another Find.
  const AnimationStrip* strip = animation.Find(L"busy");
  ASSERT_NE(strip, nullptr);
  // Frames are as wide as the strip is high: 480 / 48 = 10. The interval of 83 ms is what a rate
  // of 12 gives, 1000 / 12 rounded down.
  EXPECT_EQ(strip->frameCount, 10);
  EXPECT_EQ(strip->frameInterval, 83);

  // The strip is white: its key colour white turns every pixel transparent; another colour none.
  animation.SetTransparentColor(L"busy", RGB(0, 0, 0));
  EXPECT_EQ(platform::ui::test::PixelAlpha(strip->bitmap, 5, 5), 255);
  animation.SetTransparentColor(L"busy", RGB(255, 255, 255));
  EXPECT_EQ(platform::ui::test::PixelAlpha(strip->bitmap, 5, 5), 0);
  // The strip's last pixel, in the tenth frame: the key colour is applied to the whole strip, not
  // just to the first frame.
  EXPECT_EQ(platform::ui::test::PixelAlpha(strip->bitmap, 479, 47), 0);

  animation.Play(L"busy", false);
  EXPECT_TRUE(animation.IsShowingFrame());
  // Play starts at frame 0, so nine ticks reach frame 9, the last one. The tenth tick ends the
  // play.
  for (int i = 0; i < 9; ++i) animation.OnTimer(CAnimationControl::kFrameTimer);
  EXPECT_EQ(animation.CurrentFrame(), 9);
  animation.OnTimer(CAnimationControl::kFrameTimer);
  EXPECT_EQ(animation.CurrentFrame(), 10) << "one past the last frame";
  EXPECT_FALSE(animation.IsRunning());
  EXPECT_FALSE(animation.IsShowingFrame()) << "a one-shot play ends blank";

  animation.Play(L"busy", true);
  // The same ten ticks, but a loop goes from frame 9 back to 0 where the one-shot play went to 10
  // and stopped.
  for (int i = 0; i < 10; ++i) animation.OnTimer(CAnimationControl::kFrameTimer);
  EXPECT_EQ(animation.CurrentFrame(), 0) << "a loop starts again";

  // A rate of 0 has no interval, so it is ignored and the old 83 stays. A rate of 25 gives 1000 /
  // 25 = 40.
  animation.SetFrameRate(L"busy", 0);
  EXPECT_EQ(strip->frameInterval, 83);
  animation.SetFrameRate(L"busy", 25);
  EXPECT_EQ(strip->frameInterval, 40);
  // The loop above was still playing, so asking for an unknown name also takes its frame away.
  animation.Play(L"none", true);
  EXPECT_FALSE(animation.IsShowingFrame()) << "an unknown name plays nothing";
}

TEST_F(AnimationTest, AControlOfItsClassInATemplateShowsTheFrameScaledOverTheBrandBackground) {
#if defined(__SANITIZE_THREAD__)
  // Qt scales and prints through its own thread pool, whose synchronisation the thread checker cannot
  // see (Qt is not built for it): only Qt's threads would be reported. No thread of ours runs here.
  GTEST_SKIP() << "Qt's thread pool under ThreadSanitizer";
#endif
  // Two frames of 48 x 48: red with a green corner square of 12 x 12 (the key colour), then blue.
  HDC screen = GetDC(nullptr);
  HBITMAP strip = CreateCompatibleBitmap(screen, 96, 48);
  ReleaseDC(nullptr, screen);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, strip);
  // The order matters: the green square is painted over the red frame, so it has to come second.
  for (auto [rect, color] : {std::pair<RECT, COLORREF>{{0, 0, 48, 48}, RGB(255, 0, 0)},
                             {{0, 0, 12, 12}, RGB(0, 255, 0)}, {{48, 0, 96, 48}, RGB(0, 0, 255)}}) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  }
  // The strip is taken out of the device context before it is saved and deleted, since GDI does
  // not delete a bitmap that is still selected.
  SelectObject(dc, previous);
  DeleteDC(dc);
  std::string file = Posix("frames.png");
  ASSERT_TRUE(platform::ui::test::SaveBitmap(strip, std::wstring(file.begin(), file.end()).c_str()));
  DeleteObject(strip);
  std::ifstream in(file, std::ios::binary);
  m_png.assign(std::istreambuf_iterator<char>(in), {});
  m_entry = platform::ResourceEntry{0, L"PNG", 902, nullptr, m_png.data(), static_cast<DWORD>(m_png.size())};
  platform::RegisterResources(this, &m_entry, 1);

  CAnimationControl animation;  // registers the window class
  WNDCLASSW again{};
  again.lpszClassName = L"Animation_Control";
  // The control has already registered a class of this name, so a second registration must fail.
  EXPECT_EQ(RegisterClassW(&again), 0) << "registered once";
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  ASSERT_TRUE(animation.AddAnimation(902, true, L"sync"));
  animation.SetTransparentColor(L"sync", RGB(0, 255, 0));
  // The colour expected wherever no frame covers the control, including where the key colour is.
  const COLORREF background = Brand()->GetColor(9);

  DialogTemplateWriter t(0x80000000, 0, 0, 200, 120, L"", L"MS Shell Dlg", 8);
  // Position and size are in dialog units, which depend on the font, so the script measures the
  // control in pixels instead of assuming a size.
  t.AddItem(1500, kAnimationControlClass, WS_VISIBLE, 10, 10, 90, 60, L"");
  tarvo::test::RegisteredDialog resource(9302, t.Units());
  tarvo::test::Scripted<CDialog> dialog(9302, nullptr);
  struct Seen {
    COLORREF corner, inside, middle;
  };
  std::vector<Seen> seen;  // before playing, frame 0, frame 1, after the one-shot play
  int width = 0, height = 0;
  dialog.script = [&](CDialog& d) {
    HWND control = d.GetDlgItem(1500);
    RECT client{};
    GetClientRect(control, &client);
    width = client.right;
    height = client.bottom;
    // The strip was added before the control had a window; from here its frames are drawn on the
    // one from the template.
    animation.Attach(control);
    std::string shot = Posix("shot.png");
    // The green square takes 12 of 48 pixels, a quarter of the frame each way. A point at one
    // tenth therefore lies inside it and one at three tenths outside, whatever size the frame is
    // stretched to. The third point, next to the far corner, shows that the frame reaches the
    // edge.
    auto look = [&] {
      seen.push_back({ShownPixel(control, shot, width / 10, height / 10),      // the key colour's place
                      ShownPixel(control, shot, width * 3 / 10, height * 3 / 10),
                      ShownPixel(control, shot, width - 2, height - 2)});
    };
    look();
    animation.Play(L"sync", false);
    look();
    animation.OnTimer(CAnimationControl::kFrameTimer);
    look();
    animation.OnTimer(CAnimationControl::kFrameTimer);
    look();
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_GT(width, 100);  // wider than high: the square frame is stretched to the whole control
  EXPECT_LT(height, width);
  ASSERT_EQ(seen.size(), 4u);
  const COLORREF red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
  // Frame 0 lets the background through at the corner only. Frame 1 has no green, so it is blue at
  // all three points. The second tick ends the one-shot play and the background returns.
  const Seen expected[4] = {{background, background, background},
                            {background, red, red},
                            {blue, blue, blue},
                            {background, background, background}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].corner, expected[i].corner) << i;
    EXPECT_EQ(seen[i].inside, expected[i].inside) << i;
    EXPECT_EQ(seen[i].middle, expected[i].middle) << i;
  }
}

class CheckListTipTest : public UiTest {};

TEST_F(CheckListTipTest, SmallMovesKeepThePendingTipLargerOnesCancelIt) {
  CSCheckListBox list;
  list.SetItemTip(2, L"Photos", L"Pictures of every kind");
  // Item 1 was given no tip, so nothing starts; the next move, onto item 2, starts the wait.
  list.OnMouseMove(1, {100, 100});
  EXPECT_FALSE(list.TipPending()) << "an item without a tip";
  list.OnMouseMove(2, {100, 120});
  EXPECT_TRUE(list.TipPending());
  // 8 across and 6 down from where the wait began: each is below 10, although the straight
  // distance is exactly 10.
  list.OnMouseMove(2, {108, 126});
  EXPECT_TRUE(list.TipPending()) << "moved less than 10 pixels";
  // The tip is placed from the pointer's position at this moment, 20 to the right and 7 up: 108 +
  // 20 = 128 and 126 - 7 = 119.
  list.OnTimer(CSCheckListBox::kTipTimer, {108, 126}, 0);
  ASSERT_TRUE(list.TipShown());
  EXPECT_EQ(list.ShownTip()->title, L"Photos");
  EXPECT_EQ(list.TipPosition().x, 128);
  EXPECT_EQ(list.TipPosition().y, 119);
  RECT shown = list.TipWindow().ScreenRect();
  EXPECT_EQ(shown.left, 128);
  EXPECT_EQ(shown.top, 119);

  // Item -1 stands for a pointer that is over no item.
  list.OnMouseMove(-1, {0, 0});
  EXPECT_FALSE(list.TipShown());
  EXPECT_EQ(list.TipWindow().Window(), nullptr) << "the tip window is gone with the pointer";
  list.OnMouseMove(2, {100, 120});
  // 20 pixels down on the same item is too far, so the wait ends and the item no longer counts as
  // hovered.
  list.OnMouseMove(2, {100, 140});
  EXPECT_FALSE(list.TipPending()) << "moved further: cancelled";
  EXPECT_EQ(list.HoveredItem(), -1);
}

// The tip as the user sees it: the title and text in black on the pale background, inside the work area;
// one the right edge pushed left over the list's first 50 pixels moves 30 pixels down.
TEST_F(CheckListTipTest, ShowsItsTextsOnTheWorkAreaAndMovesBelowWhenPushedOverTheList) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt's painting threads under ThreadSanitizer";
#endif
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ASSERT_GT(work.right - work.left, 400);
  CSCheckListBox list;
  list.SetItemTip(0, L"Documents", L"Letters, spreadsheets and presentations of every project\nand their drafts");
  // 10 pixels from the right edge, so a tip starting 20 to the right of the pointer cannot fit and
  // is pushed left.
  POINT cursor{work.right - 10, work.top + 200};
  // The list's first 50 pixels end 150 before the work area's right edge, so a tip wider than 150
  // that ends at that edge lies over them.
  LONG listLeft = work.right - 200;
  list.OnMouseMove(0, cursor);
  list.OnTimer(CSCheckListBox::kTipTimer, cursor, listLeft);
  ASSERT_TRUE(list.TipShown());
  RECT tip = list.TipWindow().ScreenRect();
  LONG width = tip.right - tip.left, height = tip.bottom - tip.top;
  ASSERT_GT(width, 150) << "the text is wider than the list's part right of its first 50 pixels";
  EXPECT_EQ(tip.right, work.right) << "kept on the work area";
  // The usual place is 7 above the pointer; being pushed over the list adds the 30.
  EXPECT_EQ(tip.top, cursor.y - 7 + 30) << "moved below the pointer's item";
  EXPECT_EQ(list.TipPosition().y, tip.top);
  EXPECT_GT(height, 2 * 10 + 5 + 2 * 3) << "two lines of text and the title, with spacing and margins";

  // Lies in the system's temporary folder, so the test removes it itself at the end.
  std::string png = (std::filesystem::temp_directory_path() / "tarvo_checklist_tip.png").string();
  EXPECT_EQ(ShownPixel(list.TipWindow().Window(), png, 1, 1), RGB(250, 250, 255));
  EXPECT_EQ(ShownPixel(list.TipWindow().Window(), png, width - 2, height - 2), RGB(250, 250, 255));
  // Somewhere along the title's line the text is drawn in black.
  bool black = false;
  for (int x = 5; x < width - 5 && !black; ++x) {
    for (int y = 3; y < 3 + 14 && !black; ++y) black = ShownPixel(list.TipWindow().Window(), png, x, y) == RGB(0, 0, 0);
    // Together with the loop's own step this looks at every third column: 5, 8, 11 and so on.
    x += 2;
  }
  EXPECT_TRUE(black);
  std::filesystem::remove(png);
}

using tarvo::test::RegisteredDialog;
using tarvo::test::Scripted;

// The tree's tools are its items' rows: the hit test gives the item under the point, and the tooltip's
// text is the item's, in the wide and the narrow buffer.
class TreeToolTest : public UiTest {};

// Finds the rows by measuring the first one, so the test holds for any row height. The results are
// gathered in locals while the dialog is open and compared after it has closed.
TEST_F(TreeToolTest, ToolsAreTheItemsRowsAndTheirTooltipIsTheItemsText) {
  DialogTemplateWriter t(0x80000000, 0, 0, 200, 200, L"", L"MS Shell Dlg", 8);
  t.AddItem(1296, L"Static", WS_VISIBLE, 0, 0, 200, 200, L"");
  RegisteredDialog resource(9302, t.Units());
  Scripted<CTarvoDialog> page(9302, FALSE, FALSE, nullptr);
  CPCTreeCtrl tree;
  // Both items are added before the tree has a window; SubclassControl later turns the static
  // control into the tree that shows them.
  HTREEITEM alpha = tree.InsertTreeItem(nullptr, nullptr, false, L"*.tmp");
  HTREEITEM beta = tree.InsertTreeItem(nullptr, nullptr, false, L"C:\\Users\\ann\\Cache");
  INT_PTR first = 0, second = 0, below = 0, afterDelete = 0;
  std::wstring wide, rows;
  std::string narrow;
  page.script = [&](Scripted<CTarvoDialog>& d) {
    ASSERT_TRUE(tree.SubclassControl(d.GetDlgItem(1296)));
    RECT row{};
    first = tree.OnToolHitTest({20, 5}, &row);
    ASSERT_GT(row.bottom, row.top);
    // Half a row's height below the first row's bottom, which is the middle of the second row.
    POINT next{20, row.bottom + (row.bottom - row.top) / 2};
    second = tree.OnToolHitTest(next, nullptr);
    below = tree.OnToolHitTest({20, 190}, nullptr);
    // Copied into strings here, so the checks after the dialog do not depend on the tree's
    // buffers.
    if (const wchar_t* text = tree.OnToolTipTextW(next)) wide = text;
    if (const char* text = tree.OnToolTipTextA(next)) narrow = text;
    EXPECT_EQ(tree.OnToolTipTextW({20, 190}), nullptr);
    // With the first item gone, the point that hit alpha must now hit beta.
    ASSERT_TRUE(tree.DeleteItem(alpha));
    rows = platform::ui::test::TreeViewRows(d.GetDlgItem(1296));
    afterDelete = tree.OnToolHitTest({20, 5}, nullptr);
    d.EndDialog(IDOK);
  };
  page.DoModal();
  // A tool's number is the item's handle itself, so it stays with the item when its row moves.
  EXPECT_EQ(first, reinterpret_cast<INT_PTR>(alpha));
  EXPECT_EQ(second, reinterpret_cast<INT_PTR>(beta));
  EXPECT_EQ(below, -1) << "below the last row";
  EXPECT_EQ(wide, L"C:\\Users\\ann\\Cache");
  EXPECT_EQ(narrow, "C:\\Users\\ann\\Cache");
  EXPECT_EQ(rows, L"C:\\Users\\ann\\Cache\n");
  EXPECT_EQ(afterDelete, reinterpret_cast<INT_PTR>(beta)) << "the remaining item moved up";
}

}  // namespace
