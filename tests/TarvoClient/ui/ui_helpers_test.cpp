// The display formatters with the English texts, the control-group switches on a real dialog, the
// thumbnail box and the picture-file loader.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/TarvoDialog.h"
#include "ui/UIHelpers.h"

namespace tarvo::test {
namespace {

using UiHelpersTest = UiTest;

// Each size is divided by the largest unit it reaches, so 1023 still prints in bytes while 1024 is
// already 1 KB.
TEST_F(UiHelpersTest, SizesAndRatesUseBinaryUnitsAndDropZeroDecimals) {
  struct {
    int64_t bytes;
    const wchar_t* text;
  } sizes[] = {{0, L"0 bytes"},         {1023, L"1023 bytes"},     {1024, L"1 KB"},
               {1536, L"1.5 KB"},       {1048576, L"1 MB"},        {1073741824, L"1 GB"},
               {1610612736, L"1.50 GB"}, {-5, L"-5 bytes"}};
  // The fraction depends on the unit: 1536 / 1024 prints as 1.5 KB, but 1610612736 / 1073741824,
  // also 1.5, prints as 1.50 GB. Exact multiples lose the decimals in both, and a negative count
  // stays in bytes.
  for (const auto& c : sizes) EXPECT_EQ(FormatFileSize(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(std::wstring(FormatFileSizeCString(1536)), L"1.5 KB");
  // TRUE turns the byte rate into bits before the unit is picked: 128 * 8 = 1024, which is 1
  // kbits/s. With FALSE the same 128 stays below the first step.
  EXPECT_EQ(FormatTransferRate(128, TRUE), L"1 kbits/s");
  EXPECT_EQ(FormatTransferRate(128, FALSE), L"128 Bytes/s");
  EXPECT_EQ(FormatTransferRate(3 * 1048576, FALSE), L"3 MB/s");
  EXPECT_EQ(std::wstring(FormatTransferRateCString(100, TRUE)), L"800 bits/s");
}

TEST_F(UiHelpersTest, DurationsRoundTheSecondsAndNameTheLargestUnits) {
  struct {
    int seconds;
    const wchar_t* text;
  } cases[] = {{0, L""},
               {4, L""},
               {7, L"5 seconds"},
               {59, L"55 seconds"},
               {61, L"1 minute"},
               {75, L"1 minute 10 seconds"},
               {120, L"2 minutes"},
               {3600, L"1 hour 0 minute"},
               {3720, L"1 hour 2 minutes"},
               {7200, L"2 hours"},
               {90000, L"25 hours"}};
  // Seconds are cut down, not rounded to nearest: under a minute to a multiple of 5 (59 gives 55),
  // after a minute to a multiple of 10 (75 is 1 minute and 15, shown as 10). Anything under 5
  // seconds gives an empty text. One full hour keeps its "0 minute" while two hours drop it, and
  // hours run on past 24.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST_F(UiHelpersTest, AThumbnailFitsA50PixelBox) {
  struct {
    int w, h;
    LONG cx, cy;
  } cases[] = {{200, 100, 50, 25}, {100, 200, 25, 50}, {20, 10, 50, 50}, {300, 300, 50, 50}, {51, 50, 50, 49}};
  for (const auto& c : cases) {
    // The longer side becomes 50 and the other follows in proportion, cut to a whole pixel: 51 x
    // 50 gives 50 * 50 / 51 = 49. A picture smaller than the box, such as 20 x 10, gets the full
    // 50 x 50 instead of its own proportions.
    SIZE s = ThumbnailSize(c.w, c.h);
    EXPECT_EQ(s.cx, c.cx) << c.w << "x" << c.h;
    EXPECT_EQ(s.cy, c.cy) << c.w << "x" << c.h;
  }
}

TEST_F(UiHelpersTest, ControlGroupsSkipMissingControlsAndARadioOutsideTheListUnchecksAll) {
  DialogTemplateWriter t(0x80000000, 0, 0, 200, 100, L"", L"MS Shell Dlg", 8);
  for (int id : {11, 12, 13}) t.AddItem(id, L"Button", BS_AUTORADIOBUTTON | WS_VISIBLE, 5, 15 * (id - 10), 80, 12, L"r");
  RegisteredDialog resource(9101, t.Units());
  Scripted<CTarvoDialog> dialog(9101, FALSE, FALSE, nullptr);
  // The list ends at 0. No control has the id 99, and 13 stands behind it, so a helper that
  // stopped at the missing control would never reach 13.
  const int ids[] = {11, 12, 99, 13, 0};
  dialog.script = [&](CDialog& d) {
    HWND dlg = d.m_hWnd;
    CheckRadioInGroup(dlg, ids, 12);
    EXPECT_EQ(GetCheckedRadioInGroup(dlg, ids), 12);
    EXPECT_EQ(SendMessageW(d.GetDlgItem(11), BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
    // 42 is not in the list, so no button matches and the earlier check on 12 is cleared. The
    // getter then answers 0, the same value that ends the list.
    CheckRadioInGroup(dlg, ids, 42);
    EXPECT_EQ(GetCheckedRadioInGroup(dlg, ids), 0);
    EnableDlgItems(dlg, ids, FALSE);
    EXPECT_FALSE(IsWindowEnabled(d.GetDlgItem(13)));
    ShowDlgItems(dlg, ids, FALSE);
    EXPECT_FALSE(IsWindowVisible(d.GetDlgItem(11)));
    // The script runs inside DoModal, which returns only once the dialog is ended here.
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

// A 2 x 1 24-bit BMP file: a red and a blue pixel.
std::string TinyBmp() {
  const unsigned char bytes[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // info header
                                 0, 0, 255, 255, 0, 0, 0, 0};                     // pixels, row padded to 8
  // The length is passed because the bytes contain zeros, which would end the string early.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST_F(UiHelpersTest, APictureFileLoadsAndATextFileIsLoggedAsAFailure) {
  WriteFileBytes("pic.bmp", TinyBmp());
  WriteFileBytes("not.bmp", "just some text");
  HBITMAP bitmap = nullptr;
  ASSERT_TRUE(LoadBitmapFile(nullptr, Win(L"pic.bmp"), bitmap));
  BITMAP info{};
  ASSERT_TRUE(GetObjectW(bitmap, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 2);
  EXPECT_EQ(info.bmHeight, 1);
  // The variable still holds the first bitmap when it goes in, so the null afterwards shows that a
  // failed load overwrites its output.
  EXPECT_FALSE(LoadBitmapFile(nullptr, Win(L"not.bmp"), bitmap));
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_TRUE(Logged("LoadBitmapFile Failed: "));
  EXPECT_TRUE(Logged("not.bmp"));
  EXPECT_FALSE(LoadUrlThumbnail(bitmap, nullptr, L""));
}

}  // namespace
}  // namespace tarvo::test
