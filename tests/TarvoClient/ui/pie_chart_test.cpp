// The pie chart: the fractions of its slices, when the cached picture goes stale, the brushes it fills
// with, and the finished picture's pixels painted into an offscreen bitmap; the blur of the shadow.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/PieChartCtrl.h"

namespace tarvo::test {
namespace {

constexpr int64_t kGiB = 1LL << 30;
constexpr Gdiplus::ARGB kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

Gdiplus::Brush* Solid(Gdiplus::ARGB color) { return new Gdiplus::SolidBrush(Gdiplus::Color(color)); }

// An offscreen picture to paint the chart into.
class PieCanvas {
 public:
  PieCanvas(int width, int height) : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(CreateCompatibleBitmap(nullptr, width, height)) {
    m_old = SelectObject(m_dc, m_bitmap);
    m_rect = {0, 0, width, height};
  }
  ~PieCanvas() {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  void Paint(CPieChartCtrl& chart) { chart.OnPaint(m_dc, m_rect); }
  COLORREF Pixel(int x, int y) { return GetPixel(m_dc, x, y); }

 private:
  HDC m_dc;
  HBITMAP m_bitmap;
  HGDIOBJ m_old = nullptr;
  RECT m_rect{};
};

Gdiplus::ARGB CachedPixel(const CPieChartCtrl& chart, int x, int y) {
  Gdiplus::Color color;
  const_cast<Gdiplus::Bitmap*>(chart.GetCachedImage())->GetPixel(x, y, &color);
  return color.GetValue();
}

class PieChartTest : public UiTest {};

// Qt paints pies and blurs shadows through its own thread pool, whose synchronisation the thread checker
// cannot see (Qt is not built for it): under ThreadSanitizer only Qt's threads are reported, so a test
// that paints a chart runs in the other checking build only. No thread of ours runs while they paint.
#if defined(__SANITIZE_THREAD__)
#define SKIP_QT_PAINTING_UNDER_TSAN() GTEST_SKIP() << "Qt's painting thread pool under ThreadSanitizer"
#else
#define SKIP_QT_PAINTING_UNDER_TSAN() static_cast<void>(0)
#endif


TEST_F(PieChartTest, FractionsFollowTheirRules) {
  CPieChartCtrl chart;
  EXPECT_EQ(chart.AddSlice(Solid(kRed), nullptr, 100, false, L"a"), 0);
  EXPECT_EQ(chart.AddSlice(Solid(kRed), nullptr, 300, false, L"b"), 1);
  EXPECT_EQ(chart.AddSlice(nullptr, nullptr, -5, false, L"c"), 2);
  EXPECT_FLOAT_EQ(chart.GetSlices()[0].fraction, 0.0f);   // the first has no earlier sum
  EXPECT_FLOAT_EQ(chart.GetSlices()[1].fraction, 0.75f);  // 300 / (100 + 300)
  EXPECT_FLOAT_EQ(chart.GetSlices()[2].fraction, -1.0f);
  chart.RecomputeFractions();  // the negative value counts in the sum here
  EXPECT_FLOAT_EQ(chart.GetSlices()[0].fraction, 100.0f / 395);
  EXPECT_FLOAT_EQ(chart.GetSlices()[1].fraction, 300.0f / 395);
  chart.SetTotal(1000);
  EXPECT_FLOAT_EQ(chart.GetSlices()[0].fraction, 0.1f);
  EXPECT_FLOAT_EQ(chart.GetSlices()[1].fraction, 0.3f);
  EXPECT_FLOAT_EQ(chart.GetSlices()[2].fraction, -1.0f);
  EXPECT_TRUE(chart.SetSliceValue(1, 500));
  EXPECT_FLOAT_EQ(chart.GetSlices()[1].fraction, 0.5f);
  EXPECT_FALSE(chart.SetSliceValue(-1, 1));
  EXPECT_FALSE(chart.SetSliceValue(3, 1));
  EXPECT_FALSE(chart.SetSliceVisible(3, false));
  EXPECT_EQ(chart.GetSlices()[1].value, 500);
  // Black brushes stand in for missing ones.
  EXPECT_EQ(chart.GetSlices()[2].brush->FillColor().GetValue(), 0xFF000000u);

  CPieChartCtrl fixed;
  fixed.SetFixedScale(true);
  fixed.AddSlice(Solid(kRed), nullptr, 100 * kGiB, true, L"selected");
  EXPECT_FLOAT_EQ(fixed.GetSlices()[0].fraction * 360, 180.0f);
}

TEST_F(PieChartTest, ChangesMarkThePictureStale) {
  SKIP_QT_PAINTING_UNDER_TSAN();
  CPieChartCtrl chart;
  chart.AddSlice(Solid(kRed), Solid(kBlue), 10, false, L"a");
  PieCanvas canvas(200, 120);
  struct Step {
    const char* name;
    std::function<void(CPieChartCtrl&)> change;
    bool dirty;
  };
  std::vector<Step> steps = {
      {"total", [](CPieChartCtrl& c) { c.SetTotal(100); }, true},
      {"visibility", [](CPieChartCtrl& c) { c.SetSliceVisible(0, false); }, true},
      {"alert", [](CPieChartCtrl& c) { c.SetAlert(true); }, true},
      {"fixed scale", [](CPieChartCtrl& c) { c.SetFixedScale(true); }, true},
      {"value", [](CPieChartCtrl& c) { c.SetSliceValue(0, 20); }, true},
      {"caption", [](CPieChartCtrl& c) { c.SetTotalCaption(L"ui.pie_chart.total"); }, true},
      {"no-size text", [](CPieChartCtrl& c) { c.SetNoSizeText(L"ui.pie_chart.nosize"); }, false},
  };
  for (const Step& step : steps) {
    canvas.Paint(chart);
    ASSERT_FALSE(chart.IsDirty()) << step.name;
    step.change(chart);
    EXPECT_EQ(chart.IsDirty(), step.dirty) << step.name;
  }
}

// Fixed scale: the exploded selection of 100 GiB covers the right half, pulled out to the right; the rest
// fills the left half; the legend boxes carry the brushes.
TEST_F(PieChartTest, PicturePixels) {
  SKIP_QT_PAINTING_UNDER_TSAN();
  CPieChartCtrl chart;
  chart.SetFixedScale(true);
  chart.AddSlice(Solid(kRed), Solid(kBlue), 100 * kGiB, true, L"selected");
  chart.AddSlice(Solid(kGreen), Solid(kBlue), 1, false, L"free");
  // Wide enough for the legend's rows on one line (the percentage column ends 75 pixels before the
  // right edge, right of the labels' start).
  PieCanvas canvas(400, 200);
  canvas.Paint(chart);
  ASSERT_NE(chart.GetCachedImage(), nullptr);
  // Pie rectangle: s = 200, m = 26: (13, 13) 162 x 159; centre (94, 92.5); the offset is 10.5 to the right.
  EXPECT_EQ(canvas.Pixel(150, 92), RGB(255, 0, 0));
  EXPECT_EQ(canvas.Pixel(40, 92), RGB(0, 255, 0));
  EXPECT_EQ(CachedPixel(chart, 150, 92), kRed);
  // The gap the pulled-out half leaves at twelve o'clock's right is background or shadow, not red.
  EXPECT_NE(canvas.Pixel(96, 15), RGB(255, 0, 0));
  // Legend: L = 25 + 1.3 x 162 = 235.6; the boxes at (215.6, 31) and one row step (15) lower.
  EXPECT_EQ(canvas.Pixel(220, 36), RGB(255, 0, 0));
  EXPECT_EQ(canvas.Pixel(220, 51), RGB(0, 255, 0));
  // Far from everything the background shows.
  EXPECT_EQ(canvas.Pixel(299, 5), RGB(255, 255, 255));
  EXPECT_FLOAT_EQ(chart.GetShadowSweep(), 180.0f);
  ASSERT_NE(chart.GetShadowImage(), nullptr);
  // The blurred shadow is opaque inside the dark shape and clear on the light background.
  Gdiplus::Color inside, outside;
  const_cast<Gdiplus::Bitmap*>(chart.GetShadowImage())->GetPixel(120, 95, &inside);
  const_cast<Gdiplus::Bitmap*>(chart.GetShadowImage())->GetPixel(30, 95, &outside);
  EXPECT_GT(inside.GetA(), 200);
  EXPECT_EQ(outside.GetA(), 0);

  // The blur is made again only when the shadow's sweep changes.
  const Gdiplus::Bitmap* shadow = chart.GetShadowImage();
  chart.SetTextColor(0xFF202020);
  canvas.Paint(chart);
  EXPECT_EQ(chart.GetShadowImage(), shadow);
  chart.SetSliceValue(0, 50 * kGiB);
  canvas.Paint(chart);
  EXPECT_FLOAT_EQ(chart.GetShadowSweep(), 90.0f);
}

// The alert brush below alertBelow, for the legend box and the wedge; never with a negative total.
TEST_F(PieChartTest, AlertBrushBelowThreshold) {
  SKIP_QT_PAINTING_UNDER_TSAN();
  struct Case {
    int64_t total;
    bool alert;
    COLORREF expected;
  };
  for (const Case& c : {Case{1000, false, RGB(0, 0, 255)}, Case{-1, false, RGB(255, 0, 0)}, Case{-1, true, RGB(255, 0, 0)},
                        Case{0, true, RGB(0, 0, 255)}}) {
    CPieChartCtrl chart;
    chart.SetTotal(c.total);
    int index = chart.AddSlice(Solid(kRed), Solid(kBlue), 50, false, L"free");
    chart.AddSlice(Solid(kGreen), Solid(kGreen), 950, false, L"used");
    chart.SetSliceAlertBelow(index, 0.1f);
    chart.SetAlert(c.alert);
    if (c.total == 1000) {
      EXPECT_FLOAT_EQ(chart.GetSlices()[0].fraction, 0.05f);
    }
    PieCanvas canvas(400, 200);  // the legend's rows on one line
    canvas.Paint(chart);
    EXPECT_EQ(canvas.Pixel(220, 36), c.expected) << c.total << " " << c.alert;
  }
}

TEST_F(PieChartTest, UnavailableAndZeroSlicesPaint) {
  SKIP_QT_PAINTING_UNDER_TSAN();
  SetUIString(L"ui.pie_chart.nosize", L"n/a");
  CPieChartCtrl chart;
  chart.SetNoSizeText(L"ui.pie_chart.nosize");
  chart.SetTotal(-1);
  chart.AddSlice(Solid(kRed), Solid(kBlue), -1, false, L"unknown");
  chart.AddSlice(Solid(kGreen), Solid(kBlue), 0, false, L"empty");
  PieCanvas canvas(300, 200);
  canvas.Paint(chart);
  ASSERT_NE(chart.GetCachedImage(), nullptr);
  // The unavailable slice has a legend box; the empty one has neither box nor wedge.
  EXPECT_EQ(canvas.Pixel(220, 36), RGB(255, 0, 0));
  EXPECT_NE(canvas.Pixel(220, 51), RGB(0, 255, 0));
  EXPECT_NE(canvas.Pixel(94, 92), RGB(0, 255, 0));
}

TEST_F(PieChartTest, PaintsItsDialogControl) {
  SKIP_QT_PAINTING_UNDER_TSAN();
  DialogTemplateWriter layout(DS_SETFONT | DS_SHELLFONT, 0, 0, 200, 120, L"Chart", L"MS Shell Dlg", 8);
  layout.AddItem(1200, L"PIE_CHART_CTRL", WS_VISIBLE, 0, 0, 200, 120, L"");
  RegisteredDialog resource(701, layout.Units());
  std::wstring png = Win(L"chart.png");
  struct Host : CDialog {
    explicit Host(std::string path) : CDialog(701, nullptr), path(std::move(path)) {}
    BOOL OnInitDialog() override {
      chart.SubclassDlgItem(1200, m_hWnd);
      chart.AddSlice(Solid(kRed), nullptr, 10, false, L"a");
      std::wstring wide(path.begin(), path.end());
      shot = platform::ui::test::SaveScreenshot(GetDlgItem(1200), wide.c_str());
      EndDialog(IDOK);
      return TRUE;
    }
    std::string path;
    CPieChartCtrl chart;
    bool shot = false;
  } host(Posix("chart.png"));
  EXPECT_EQ(host.DoModal(), IDOK);
  EXPECT_TRUE(host.shot);
  ASSERT_NE(host.chart.GetCachedImage(), nullptr);
  EXPECT_FALSE(host.chart.IsDirty());
}

// Each pixel becomes the average of its 13 x 13 window inside the region (earlier results included);
// alpha is 255 - the average of red, green and blue; pixels outside the region stay.
TEST_F(PieChartTest, BlurFormula) {
  Gdiplus::Bitmap source(3, 1);
  source.SetPixel(0, 0, Gdiplus::Color(0xFF000000));
  source.SetPixel(1, 0, Gdiplus::Color(0xFFFFFFFF));
  source.SetPixel(2, 0, Gdiplus::Color(0xFF102030));
  std::unique_ptr<Gdiplus::Bitmap> blurred(CPieChartCtrl::CreateBlurredShadow(&source, Gdiplus::Rect{0, 0, 2, 1}));
  ASSERT_NE(blurred, nullptr);
  Gdiplus::Color p0, p1, p2;
  blurred->GetPixel(0, 0, &p0);
  blurred->GetPixel(1, 0, &p1);
  blurred->GetPixel(2, 0, &p2);
  // (0 + 255) / 2 = 127.5: colour 127, alpha 255 - 127.5 = 127.
  EXPECT_EQ(p0.GetValue(), Gdiplus::Color(127, 127, 127, 127).GetValue());
  // With the replaced first pixel: (127 + 255) / 2 = 191, alpha 64.
  EXPECT_EQ(p1.GetValue(), Gdiplus::Color(64, 191, 191, 191).GetValue());
  EXPECT_EQ(p2.GetValue(), 0xFF102030u);
  // The source is left alone; a region beyond the bitmap is cut to it.
  Gdiplus::Color s0;
  source.GetPixel(0, 0, &s0);
  EXPECT_EQ(s0.GetValue(), 0xFF000000u);
  std::unique_ptr<Gdiplus::Bitmap> cut(CPieChartCtrl::CreateBlurredShadow(&source, Gdiplus::Rect{0, 0, 50, 50}));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->GetWidth(), 3u);
}

// A chart wide enough keeps each row on one line: the label at the legend's left, the percentage
// ending 75 pixels before the right edge, the size at the right edge, rows from 30 down by 15.
TEST_F(PieChartTest, AWideChartsLegendRowsStandOnOneLine) {
  SetUIString(L"used", L"Your Used Space");
  SetUIString(L"free", L"Available Space");
  CPieChartCtrl chart;
  chart.SetTotal(1000);
  chart.AddSlice(Solid(kRed), Solid(kBlue), 400, true, L"used");
  chart.AddSlice(Solid(kGreen), Solid(kGreen), 600, false, L"free");
  const auto texts = chart.LegendTexts(500, 150);
  ASSERT_GE(texts.size(), 6u);
  // s = 150, m = 19.5: the pie is 118.5 wide, the labels start at 25 + 1.3 x 118.5.
  const float left = 25 + 1.3f * (150 - 19.5f - 12);
  EXPECT_EQ(texts[0].text, L"Your Used Space");
  EXPECT_NEAR(texts[0].rect.X, left, 0.01);
  EXPECT_FLOAT_EQ(texts[0].rect.Y, 30);
  for (int i : {1, 2}) EXPECT_FLOAT_EQ(texts[i].rect.Y, 30) << i;  // its figures beside it
  EXPECT_NEAR(texts[1].rect.X + texts[1].rect.Width, 500, 0.01);
  EXPECT_EQ(texts[2].text, L"40.0%");
  EXPECT_NEAR(texts[2].rect.X + texts[2].rect.Width, 425, 0.01);
  EXPECT_EQ(texts[3].text, L"Available Space");
  EXPECT_FLOAT_EQ(texts[3].rect.Y, 45);
}

}  // namespace
}  // namespace tarvo::test
