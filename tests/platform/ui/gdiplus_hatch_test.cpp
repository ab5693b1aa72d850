// The GDI+ stand-in's hatch brush: upward diagonal lines of its foreground over its background, in
// rectangles and pies alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "win_gdiplus.h"

namespace {

constexpr Gdiplus::ARGB kLines = 0xFFB0D03D, kGround = 0xFF74B64C;

class HatchBrushTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  static Gdiplus::ARGB Pixel(Gdiplus::Bitmap& bitmap, int x, int y) {
    Gdiplus::Color color;
    bitmap.GetPixel(x, y, &color);
    return color.GetValue();
  }
};

TEST_F(HatchBrushTest, UpwardDiagonalLinesOverTheBackground) {
  Gdiplus::Bitmap bitmap(32, 32);
  Gdiplus::HatchBrush hatch(Gdiplus::HatchStyleWideUpwardDiagonal, Gdiplus::Color(kLines), Gdiplus::Color(kGround));
  {
    Gdiplus::Graphics graphics(&bitmap);
    ASSERT_EQ(graphics.FillRectangle(&hatch, 0, 0, 32, 32), Gdiplus::Ok);
  }
  int lines = 0, ground = 0;
  for (int y = 1; y < 31; ++y)
    for (int x = 1; x < 31; ++x) {
      const Gdiplus::ARGB at = Pixel(bitmap, x, y);
      ASSERT_TRUE(at == kLines || at == kGround) << x << "," << y << " " << std::hex << at;
      if (at != kLines) {
        ++ground;
        continue;
      }
      ++lines;
      // A line runs up to the right: its next pixel is one right and one up.
      EXPECT_EQ(Pixel(bitmap, x + 1, y - 1), kLines) << x << "," << y;
    }
  EXPECT_GT(lines, 0);
  EXPECT_GT(ground, lines);

  // A pie fills with both colours too; a solid brush's single colour is still its only one.
  Gdiplus::Bitmap pie(32, 32);
  {
    Gdiplus::Graphics graphics(&pie);
    ASSERT_EQ(graphics.FillPie(&hatch, 0, 0, 32, 32, 0, 360), Gdiplus::Ok);
  }
  int pieLines = 0, pieGround = 0;
  for (int y = 8; y < 24; ++y)
    for (int x = 8; x < 24; ++x) {
      pieLines += Pixel(pie, x, y) == kLines;
      pieGround += Pixel(pie, x, y) == kGround;
    }
  EXPECT_GT(pieLines, 0);
  EXPECT_GT(pieGround, 0);
  EXPECT_EQ(hatch.FillColor().GetValue(), kLines);
  std::unique_ptr<Gdiplus::Brush> copy(hatch.Clone());
  EXPECT_EQ(static_cast<Gdiplus::HatchBrush*>(copy.get())->GetBackgroundColor().GetValue(), kGround);
}

}  // namespace
