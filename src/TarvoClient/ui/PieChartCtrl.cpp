/*
 * Draws a pie with a legend into a subclassed dialog control, using GDI+. Slices carry a value and
 * a fraction of the whole; the setters change them and mark the picture dirty, but do not
 * invalidate the window, so a repaint has to come from elsewhere. OnPaint reuses the cached
 * picture while nothing is dirty. Otherwise it draws exploded wedges and legend on one layer and
 * the remaining wedges on another, puts a blurred shadow between them and caches the result. A
 * negative value stands for an unavailable size and gets a legend row but no wedge.
 */
#include "ui/PieChartCtrl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "Core/LogFile.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// GDI+ takes angles in degrees, growing clockwise from three o'clock, while cos and sin take
// radians. An angle of -90 is therefore the top of the pie.
float Radians(float degrees) { return degrees * kPi / 180.0f; }

std::shared_ptr<Gdiplus::Brush> BlackIfNone(std::shared_ptr<Gdiplus::Brush> brush) {
  if (!brush) brush = std::make_shared<Gdiplus::SolidBrush>(Gdiplus::Color(0xFF000000));
  return brush;
}

// The failure lines of the chart: exception level, written only from log level 5.
void LogPaintFailure(const wchar_t* text) {
  if (LogLevelEnabled(5)) LogClient(L"PIE").Exception(text);
}

std::wstring Text(const std::wstring& key) { return GetUIString(key, L""); }

}  // namespace

CPieChartCtrl::CPieChartCtrl() : m_pOutlinePen(std::make_unique<Gdiplus::Pen>(Gdiplus::Color(m_clrOutline), 1.1f)) {}

CPieChartCtrl::~CPieChartCtrl() {
  // The handler is a raw pointer to this object, so it is removed if the window outlives the
  // chart.
  if (m_hWnd && IsWindow(m_hWnd)) platform::ui::SetPaintHandler(m_hWnd, nullptr);
}

BOOL CPieChartCtrl::SubclassDlgItem(int id, HWND parent) {
  HWND control = GetDlgItem(parent, id);
  if (!control) return FALSE;
  m_hWnd = control;
  platform::ui::SetPaintHandler(control, this);
  return TRUE;
}

// --- Slices and fractions.

int CPieChartCtrl::InsertSlice(PieChartSlice slice) {
  // The index equals the position in m_slices and serves as the caller's handle for the slice in
  // later calls.
  slice.index = static_cast<int>(m_slices.size());
  if (slice.value < 0) {
    slice.fraction = -1;
  } else if (m_nTotal != 0) {
    slice.fraction = static_cast<float>(slice.value) / static_cast<float>(m_nTotal);
  } else if (m_bFixedScale) {
    slice.fraction = static_cast<float>(slice.value) / static_cast<float>(kFixedScale);
  } else {
    // The new slice is not in the list yet, so its value is added to the sum: after a slice of 30,
    // one of 10 gets 10 / 40 = 0.25. The fractions of earlier slices are left as they were.
    int64_t sum = 0;
    for (const PieChartSlice& s : m_slices) sum += s.value;
    slice.fraction = sum > 0 ? static_cast<float>(slice.value) / static_cast<float>(sum + slice.value) : 0.0f;
  }
  // Drawing passes these pointers on without a test, so neither may stay null.
  slice.brush = BlackIfNone(slice.brush);
  slice.alertBrush = BlackIfNone(slice.alertBrush);
  m_slices.push_back(std::move(slice));
  m_bDirty = true;
  return m_slices.back().index;
}

int CPieChartCtrl::AddSlice(Gdiplus::Brush* brush, Gdiplus::Brush* alertBrush, int64_t value, bool exploded,
                            const std::wstring& label) {
  PieChartSlice slice;
  // Takes ownership of both brushes. Each gets a shared pointer of its own, so they must be two
  // separate heap objects, or null for black; the same pointer passed twice would be deleted
  // twice.
  slice.brush.reset(brush);
  slice.alertBrush.reset(alertBrush);
  slice.value = value;
  slice.exploded = exploded;
  slice.label = label;
  slice.visible = true;
  slice.alertBelow = 0;
  return InsertSlice(std::move(slice));
}

// Leaves m_nTotal out of account: the share is taken of the fixed scale or, without one, of the
// sum of the values. SetTotal and SetSliceValue come here only when there is no positive total and
// the value isn't negative.
void CPieChartCtrl::RecomputeFraction(PieChartSlice& slice) {
  if (m_bFixedScale) {
    slice.fraction = static_cast<float>(slice.value) / static_cast<float>(kFixedScale);
    return;
  }
  // Here the slice is already in the list and part of the sum: with values of 60, 30 and 10 the
  // first gets 60 / 100 = 0.6.
  int64_t sum = 0;
  for (const PieChartSlice& s : m_slices) sum += s.value;  // a negative value counts here too
  slice.fraction = sum > 0 ? static_cast<float>(slice.value) / static_cast<float>(sum) : 0.0f;
}

void CPieChartCtrl::SetTotal(int64_t total) {
  m_nTotal = total;
  // With a total of 200, a value of 50 gets 0.25, a wedge of 90 degrees. A total of 0 or less
  // can't be divided by, so the shares fall back to RecomputeFraction.
  for (PieChartSlice& slice : m_slices) {
    if (slice.value < 0) slice.fraction = -1;
    else if (m_nTotal > 0) slice.fraction = static_cast<float>(slice.value) / static_cast<float>(m_nTotal);
    else RecomputeFraction(slice);
  }
  // The picture shows the total and the fractions: it is stale now.
  m_bDirty = true;
}

bool CPieChartCtrl::SetSliceValue(int index, int64_t value) {
  if (index < 0 || index >= static_cast<int>(m_slices.size())) return false;
  auto it = std::find_if(m_slices.begin(), m_slices.end(), [index](const PieChartSlice& s) { return s.index == index; });
  if (it == m_slices.end()) return false;
  // Stored before the fraction is worked out, because RecomputeFraction reads the list, this slice
  // included. The other slices keep their fractions even if the sum has changed.
  it->value = value;
  if (value < 0) it->fraction = -1;
  else if (m_nTotal > 0) it->fraction = static_cast<float>(value) / static_cast<float>(m_nTotal);
  else RecomputeFraction(*it);
  m_bDirty = true;
  return true;
}

bool CPieChartCtrl::SetSliceVisible(int index, bool visible) {
  if (index < 0 || index >= static_cast<int>(m_slices.size())) return false;
  auto it = std::find_if(m_slices.begin(), m_slices.end(), [index](const PieChartSlice& s) { return s.index == index; });
  if (it == m_slices.end()) return false;
  // A hidden slice loses its wedge and its row, but its value still counts in the sums, so the
  // others do not grow to fill the gap.
  it->visible = visible;
  m_bDirty = true;
  return true;
}

bool CPieChartCtrl::SetSliceAlertBelow(int index, float alertBelow) {
  if (index < 0 || index >= static_cast<int>(m_slices.size())) return false;
  // Compared with the fraction, not with the value: 0.1 means a tenth of the whole.
  m_slices[index].alertBelow = alertBelow;
  m_bDirty = true;
  return true;
}

void CPieChartCtrl::RecomputeFractions() {
  for (PieChartSlice& slice : m_slices) RecomputeFraction(slice);
}

// --- Settings.

void CPieChartCtrl::SetTotalCaption(const std::wstring& key) {
  // Holds the string table's key, not the text; the text is looked up each time the legend is laid
  // out.
  m_strTotalCaption = key;
  m_bDirty = true;
}

void CPieChartCtrl::SetExtraRow(const std::wstring& captionKey, int64_t value) {
  // An empty key leaves the row out. A value of 0 does not: the row then shows a size of 0.
  m_strExtraCaption = captionKey;
  m_nExtraValue = value;
  m_bDirty = true;
}

void CPieChartCtrl::SetTotalUnknown(bool unknown) {
  // While this is set the legend shows no percentages and the alert brushes are not used, but the
  // wedges are still drawn from their fractions.
  m_bTotalUnknown = unknown;
  m_bDirty = true;
}

void CPieChartCtrl::SetAlert(bool alert) {
  m_bAlert = alert;
  m_bDirty = true;
}

void CPieChartCtrl::SetFixedScale(bool fixedScale) {
  m_bFixedScale = fixedScale ? 1 : 0;
  m_bDirty = true;
}

void CPieChartCtrl::SetBackgroundColor(Gdiplus::ARGB color) {
  m_clrBackground = color;
  m_bDirty = true;
}

void CPieChartCtrl::SetOutlineColor(Gdiplus::ARGB color) {
  m_clrOutline = color;
  // The pen keeps its own copy of the colour, so changing m_clrOutline alone would not reach the
  // drawing.
  m_pOutlinePen->SetColor(Gdiplus::Color(color));
  m_bDirty = true;
}

void CPieChartCtrl::SetTextColor(Gdiplus::ARGB color) {
  m_clrText = color;
  m_bDirty = true;
}

void CPieChartCtrl::SetFont(const std::wstring& family, float points) {
  m_strFontFamily = family;
  m_fFontSize = points;
  m_bDirty = true;
}

const Gdiplus::Brush* CPieChartCtrl::LegendBrush(const PieChartSlice& slice) const {
  // The alert brush needs a known total. Given that, the chart-wide alert switches every box, and
  // otherwise a box switches when its share is below its own threshold; an unavailable size never
  // switches by its share.
  bool alternate = m_nTotal >= 0 && !m_bTotalUnknown && (m_bAlert || (slice.value >= 0 && slice.fraction < slice.alertBelow));
  return alternate ? slice.alertBrush.get() : slice.brush.get();
}

const Gdiplus::Brush* CPieChartCtrl::WedgeBrush(const PieChartSlice& slice) const {
  // A share equal to the threshold already switches the wedge: with alertBelow at 0.25, a fraction
  // of exactly 0.25 takes the alert brush.
  bool alternate = m_nTotal >= 0 && !m_bTotalUnknown && (m_bAlert || slice.fraction <= slice.alertBelow);
  return alternate ? slice.alertBrush.get() : slice.brush.get();
}

// --- The legend.

struct CPieChartCtrl::Legend {
  std::vector<LegendText> texts;
  std::vector<std::pair<const PieChartSlice*, Gdiplus::PointF>> boxes;  // the slices' colour boxes
  float left = 0;                                                         // where labels start
  float separator = 0;                                                    // the line over the total
};

void CPieChartCtrl::ApplyFixedScaleShares() {
  // On the fixed scale, a visible unexploded slice with a positive value gets whatever the other
  // slices leave over, not its own value's share. If the others fill 30 percent of the scale, its
  // fraction becomes 0.7. Only values are read, so running this again gives the same result.
  if (!m_bFixedScale) return;
  for (PieChartSlice& slice : m_slices) {
    if (!slice.visible || slice.value <= 0 || slice.exploded) continue;
    int64_t others = 0;
    for (const PieChartSlice& other : m_slices)
      if (&other != &slice) others += other.value;
    slice.fraction = static_cast<float>(kFixedScale - others) / static_cast<float>(kFixedScale);
  }
}

CPieChartCtrl::Legend CPieChartCtrl::LayOutLegend(Gdiplus::Graphics& graphics, int W, int H, float scale) {
  // These sizes repeat the pie's geometry in OnPaint and must change together with it, or the
  // legend drifts from the pie. In a client area of 400 by 200, s is 200, m is 26 and pieWidth is
  // 162, so labels start 210.6 pixels right of m_nLegendLeft.
  const float s = static_cast<float>(std::min(W, H));
  const float m = 0.13f * s;
  const float pieWidth = s - m - 12, pieTop = m / 2;
  // Cut to whole pixels: at a scale of 1.25 the step is 18, not 18.75.
  const float rowStep = static_cast<float>(static_cast<int>(15 * scale));
  const float gap = 6 * scale;
  Gdiplus::Font font(m_strFontFamily, m_fFontSize);
  auto measure = [&](const std::wstring& text) {
    Gdiplus::RectF bounds;
    graphics.MeasureString(text, &font, Gdiplus::PointF{0, 0}, &bounds);
    return bounds;
  };
  const float line = std::max(12 * scale, measure(L"Ag").Height);

  Legend legend;
  legend.left = static_cast<float>(m_nLegendLeft) + 1.3f * pieWidth;
  const float L = legend.left, right = static_cast<float>(W);

  // The rows: each slice shown, the total, the extra row.
  struct Row {
    const PieChartSlice* slice;
    std::wstring label, percent, size;
    bool oneLine = true;
  };
  std::vector<Row> rows;
  for (const PieChartSlice& slice : m_slices) {
    // An empty slice gets no row, but an unavailable one does, with the no-size text in place of a
    // size.
    if (!slice.visible || slice.value == 0) continue;
    Row row{&slice, Text(slice.label), L"", slice.value < 0 ? Text(m_strNoSizeText) : FormatFileSize(slice.value)};
    // An unavailable size has no share: its row shows the no-size text alone, not "-100.0%".
    if (!(m_nTotal <= 0 && m_bFixedScale) && !m_bTotalUnknown && slice.fraction >= 0) {
      // A fraction of 0.256 becomes "25.6%".
      wchar_t percent[32] = {0};
      swprintf(percent, 32, L"%.1f%%", slice.fraction * 100);
      row.percent = percent;
    }
    rows.push_back(row);
  }
  // Taken before the total is appended, so it is the total's position; the extra row, if there is
  // one, follows directly.
  const size_t totalRow = rows.size();
  const std::wstring totalCaption = m_strTotalCaption.empty() ? L"" : Text(m_strTotalCaption);
  if (m_bTotalUnknown)
    rows.push_back({nullptr, totalCaption, L"", GetUIString(L"ui.pie_chart.unknown", L"Not known yet")});
  else
    rows.push_back({nullptr, totalCaption, m_nTotal >= 0 ? L"100%" : L"",
                    m_nTotal >= 0 ? FormatFileSize(m_nTotal) : Text(m_strNoSizeText)});
  if (!m_strExtraCaption.empty()) rows.push_back({nullptr, Text(m_strExtraCaption), L"", FormatFileSize(m_nExtraValue)});

  // A row fits on one line when its label ends before its figures and its percentage before its size.
  bool narrow = false;
  for (Row& row : rows) {
    // Sizes end at the right edge and percentages 75 pixels before it. With W at 400, a size 50
    // wide starts at 350 and a percentage 40 wide spans 285 to 325. At scale 1 with L at 210, a
    // label up to 69 wide still fits before it, counting the gap of 6.
    const float sizeLeft = right - measure(row.size).Width;
    const float percentRight = right - 75;
    const float figuresLeft = row.percent.empty() ? sizeLeft : percentRight - measure(row.percent).Width;
    row.oneLine = L + (row.label.empty() ? 0 : measure(row.label).Width + gap) <= figuresLeft &&
                  (row.percent.empty() || row.size.empty() || percentRight + gap <= sizeLeft);
    // One row that doesn't fit tightens the spacing of the whole legend, but each row is still
    // broken or kept on one line by its own oneLine.
    narrow = narrow || !row.oneLine;
  }

  // A negative cellRight puts the text at the legend's left edge; otherwise the text ends at
  // cellRight. Empty texts are dropped and never reach the drawing.
  auto place = [&](const std::wstring& text, float top, float cellRight) {
    if (text.empty()) return;
    const float w = measure(text).Width;
    legend.texts.push_back({text, cellRight < 0 ? Gdiplus::RectF{L, top, w, line} : Gdiplus::RectF{cellRight - w, top, w, line}});
  };
  // Returns the height used, which the caller adds to reach the next row. With a line height of 14
  // at scale 1, a broken row takes 30 pixels against 15 for a single line.
  auto placeRow = [&](Row& row, float top) {
    if (row.oneLine) {
      place(row.label, top, -1);
      place(row.size, top, right);
      place(row.percent, top, right - 75);
      return rowStep;
    }
    // The label over its figures, cut to the legend's width; under it the percentage at the left and
    // the size at the right.
    std::wstring label = row.label;
    // The label loses one character at a time, measured together with the dots. The loop also ends
    // on an empty label, so a very narrow legend shows just the dots.
    if (!label.empty() && L + measure(label).Width > right) {
      while (!label.empty() && L + measure(label + L"...").Width > right) label.pop_back();
      label += L"...";
    }
    place(label, top, -1);
    place(row.percent, top + line, -1);
    place(row.size, top + line, right);
    return 2 * line + 2 * scale;
  };

  // Broken rows need more height, so a narrow legend starts level with the pie's top, at 13 pixels
  // when s is 200, instead of at 30.
  float r = narrow ? pieTop : 30;
  for (size_t i = 0; i < totalRow; ++i) {
    // The box keeps a pointer into m_slices, so a Legend is valid only until the list changes.
    legend.boxes.push_back({rows[i].slice, Gdiplus::PointF{L - 20, r + 1}});
    r += placeRow(rows[i], r);
  }
  legend.separator = r + (narrow ? 3 : 10) * scale;
  const float t = r + (narrow ? 7 : 20) * scale;
  const float totalStep = placeRow(rows[totalRow], t);
  if (totalRow + 1 < rows.size()) placeRow(rows[totalRow + 1], t + totalStep);
  return legend;
}

std::vector<CPieChartCtrl::LegendText> CPieChartCtrl::LegendTexts(int width, int height) {
  // The bitmap only provides a graphics object to measure with; nothing is drawn on it. Sizes
  // below 1 are raised because a bitmap can't be empty.
  Gdiplus::Bitmap picture(std::max(width, 1), std::max(height, 1));
  Gdiplus::Graphics graphics(&picture);
  ApplyFixedScaleShares();
  return LayOutLegend(graphics, width, height, 1.0f).texts;
}

// --- Painting.

void CPieChartCtrl::Paint(HWND, HDC dc, const RECT& client) { OnPaint(dc, client); }

void CPieChartCtrl::OnPaint(HDC dc, const RECT& client) {
  if (!dc) {
    LogPaintFailure(L"Failed to create graphics device - hDC is null");
    return;
  }
  Gdiplus::Graphics window(dc);
  if (window.GetLastStatus() != Gdiplus::Ok) {
    LogPaintFailure(L"Failed to create graphics device");
    return;
  }
  const int W = client.right - client.left;
  const int H = client.bottom - client.top;
  // The quick way out for repaints. A change to anything drawn must set m_bDirty, or the old
  // picture stays on screen.
  if (!m_bDirty && m_pCachedImage) {
    window.DrawImage(m_pCachedImage.get(), 0, 0);
    return;
  }

  float dpi = window.GetDpiX();
  // At 144 dpi the scale is 1.5 and a colour box is 15 pixels wide; a device that reports no
  // resolution counts as 96 dpi.
  float scale = (dpi > 0 ? dpi : 96.0f) / 96.0f;
  const float box = 10 * scale;

  // back1 serves three times: for the shadow's outline, then for the legend and exploded wedges,
  // and last for the finished picture. back2 holds the wedges that stay in place.
  Gdiplus::Bitmap back1(W, H), back2(W, H);
  Gdiplus::Graphics g1(&back1);
  if (back1.GetLastStatus() != Gdiplus::Ok || g1.GetLastStatus() != Gdiplus::Ok) {
    LogPaintFailure(L"Failed to create graphics device (back1) for backbuffer");
    return;
  }
  Gdiplus::Graphics g2(&back2);
  if (back2.GetLastStatus() != Gdiplus::Ok || g2.GetLastStatus() != Gdiplus::Ok) {
    LogPaintFailure(L"Failed to create graphics device (back2 for backbuffer");
    return;
  }
  g1.SetPageUnit(Gdiplus::UnitPixel);
  g1.Clear(Gdiplus::Color((m_clrBackground & 0x00FFFFFF) | 0x0A000000));
  g1.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g1.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  g1.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  g2.SetPageUnit(Gdiplus::UnitPixel);
  g2.Clear(Gdiplus::Color(m_clrBackground));
  g2.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g2.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);

  // The pie: 3 pixels wider than high.
  const float s = static_cast<float>(std::min(W, H));
  const float m = 0.13f * s;
  const float x = m / 2, y = m / 2;
  const float width = s - m - 12;
  const float height = s - m - 15;

  // The shadow of the exploded group at the head of the list.
  float sum = 0;
  bool drewShadow = false;
  // The angle is summed from the top of the pie, so the exploded slices must stand first in the
  // list for the shadow to lie under them.
  for (size_t i = 0; i < m_slices.size(); ++i) {
    const PieChartSlice& slice = m_slices[i];
    if (!slice.visible || slice.fraction < 0) continue;
    sum += slice.fraction * 360;
    bool last = i + 1 == m_slices.size();
    if ((last && slice.exploded) || (!last && !m_slices[i + 1].exploded)) {
      // The group moves out along its middle. Fractions of 0.1 and 0.15 give a sum of 90 degrees
      // and a middle of -45, so the shadow shifts up and to the right.
      float a = Radians(sum / 2 - 90);
      float dx = width * 0.065f * std::cos(a), dy = height * 0.065f * std::sin(a);
      Gdiplus::SolidBrush shadow(Gdiplus::Color(0xFA2D2D2D));
      if (width > 0 && height > 0) g1.FillPie(&shadow, x - 4 + dx, y + 3 + dy, width + 2, height + 4, -90, sum);
      drewShadow = true;
      break;
    }
  }
  // The blur reads up to 169 pixels for each one it writes, so the shadow is kept until the swept
  // angle changes.
  if (sum != m_fShadowSweep) {
    int regionWidth = std::min(W, static_cast<int>(width) + (drewShadow ? 38 : 36));
    m_pShadowImage.reset(CreateBlurredShadow(&back1, Gdiplus::Rect{0, 0, std::max(regionWidth, 1), H}));
    if (LogLevelEnabled(6)) LogClient(L"PIE").Net(L"Pie shadow blurred successfuly");
    m_fShadowSweep = sum;
  }
  // The outline was drawn only to be copied by the blur. The layer starts again fully transparent,
  // so that the wedges and shadow below show through it later.
  g1.Clear(Gdiplus::Color(0x00FFFFFF));

  // The legend: the slices' boxes, the texts and the separator.
  ApplyFixedScaleShares();
  // Both the percentages here and the sweeps below read the fractions, so the fixed-scale shares
  // have to be applied first.
  const Legend legend = LayOutLegend(g1, W, H, scale);
  for (const auto& [slice, corner] : legend.boxes) {
    g1.DrawRectangle(m_pOutlinePen.get(), corner.X, corner.Y, box, box);
    g1.FillRectangle(LegendBrush(*slice), corner.X, corner.Y, box, box);
  }
  Gdiplus::Font font(m_strFontFamily, m_fFontSize);
  Gdiplus::SolidBrush textBrush{Gdiplus::Color(m_clrText)};
  Gdiplus::StringFormat right;
  right.SetAlignment(Gdiplus::StringAlignmentFar);
  for (const LegendText& text : legend.texts) {
    // Texts that don't start at the left edge are figures. They are aligned to their right end
    // inside a rectangle reaching back to the legend's left edge, which leaves them more room than
    // their measured width.
    if (text.rect.X > legend.left + 0.5f) {
      const float end = text.rect.X + text.rect.Width;
      g1.DrawString(text.text, &font, Gdiplus::RectF{legend.left, text.rect.Y, end - legend.left, text.rect.Height}, &right,
                    &textBrush);
    } else {
      g1.DrawString(text.text, &font, Gdiplus::PointF{text.rect.X, text.rect.Y}, &textBrush);
    }
  }
  Gdiplus::Pen black(Gdiplus::Color(0xFF000000), 1.0f);
  g1.DrawLine(&black, legend.left, legend.separator, static_cast<float>(W), legend.separator);

  // The wedges.
  float start = -90;
  // True while consecutive exploded slices are being drawn, so that they share one offset and move
  // out as a block.
  bool inRun = false;
  float dx = 0, dy = 0;
  for (size_t i = 0; i < m_slices.size(); ++i) {
    PieChartSlice& slice = m_slices[i];
    if (!slice.visible || slice.value == 0) continue;
    // An unavailable slice has a fraction of -1: it gets no wedge and doesn't move the start of
    // the next one.
    if (slice.value > 0 || slice.fraction > 0) {
      float sweep = slice.fraction * 360;
      if (start + sweep > 360) sweep = 360 - start;
      const Gdiplus::Brush* fill = WedgeBrush(slice);
      if (slice.exploded) {
        if (!inRun) {
          float run = 0;
          // Looks ahead over the whole run, as its middle must be known before its first wedge is
          // drawn. A run of 90 degrees starting at -90 moves towards -45, the direction its shadow
          // took.
          for (size_t j = i; j < m_slices.size() && m_slices[j].exploded; ++j) {
            if (m_slices[j].fraction > 0) run += m_slices[j].fraction * 360;
          }
          float b = Radians(start + run / 2);
          dx = width * 0.065f * std::cos(b);
          dy = height * 0.065f * std::sin(b);
          inRun = true;
        }
        // When the smaller side of the client area is 17 pixels or less, the pie's height is not
        // positive and no wedge is drawn.
        if (width > 0 && height > 0 && sweep > 0) {
          g1.FillPie(fill, x + dx, y + dy, width, height, start, sweep);
          g1.DrawPie(m_pOutlinePen.get(), x + dx, y + dy, width, height, start, sweep);
        }
      } else {
        // Ends the run, so exploded slices further on work out an offset of their own.
        inRun = false;
        if (width > 0 && height > 0 && sweep > 0) {
          g2.FillPie(fill, x, y, width, height, start, sweep);
          g2.DrawPie(m_pOutlinePen.get(), x, y, width, height, start, sweep);
        }
      }
      start += sweep;
    }
  }

  // Returning here leaves m_bDirty set, so the next paint draws everything again.
  if (g1.GetLastStatus() != Gdiplus::Ok || g2.GetLastStatus() != Gdiplus::Ok) {
    LogPaintFailure(L"Failed to draw pie slices");
    return;
  }

  // Compose: the other wedges, the shadow, then the legend, texts and exploded wedges on top.
  std::unique_ptr<Gdiplus::Bitmap> top(back1.Clone());
  // Wipes back1 for the final picture; its legend and exploded wedges survive in the clone taken
  // just before.
  g1.Clear(Gdiplus::Color(m_clrBackground));
  g1.DrawImage(&back2, 0, 0);
  if (m_pShadowImage) g1.DrawImage(m_pShadowImage.get(), 0, 0);
  if (top) g1.DrawImage(top.get(), 0, 0);
  Gdiplus::Status shown = window.DrawImage(&back1, 0, 0);
  // Dropped before the result is tested: after a failure there is no cached picture and m_bDirty
  // is still set.
  m_pCachedImage.reset();
  if (shown != Gdiplus::Ok || !top) {
    LogPaintFailure(L"Failed to draw pie from backbuffer");
    return;
  }
  // back1 ends with this call, so the cache needs a copy of its own.
  m_pCachedImage.reset(back1.Clone());
  m_bDirty = false;
}

// Returns a new bitmap that the caller must delete, or null without a source or when cloning
// fails. The source is not changed, and outside the region the copy keeps the source's pixels.
Gdiplus::Bitmap* CPieChartCtrl::CreateBlurredShadow(Gdiplus::Bitmap* source, const Gdiplus::Rect& region) {
  if (!source) return nullptr;
  Gdiplus::Bitmap* copy = source->Clone();
  if (!copy) return nullptr;
  Gdiplus::Rect area = region;
  // Clipped to the bitmap, because LockBits fails for an area that reaches beyond it.
  area.Width = std::min<INT>(area.Width, static_cast<INT>(copy->GetWidth()) - area.X);
  area.Height = std::min<INT>(area.Height, static_cast<INT>(copy->GetHeight()) - area.Y);
  Gdiplus::BitmapData data;
  if (copy->LockBits(&area, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB,
                     &data) != Gdiplus::Ok)
    return copy;  // the unblurred copy
  const int w = static_cast<int>(data.Width), h = static_cast<int>(data.Height);
  auto* bytes = static_cast<BYTE*>(data.Scan0);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      // Pixels already replaced take part in later windows.
      double red = 0, green = 0, blue = 0;
      int count = 0;
      // The window is 13 by 13 pixels and is cut at the edges: a corner pixel averages 49. The
      // pixel itself is always in it, so count is never 0.
      for (int wy = std::max(0, py - 6); wy <= std::min(h - 1, py + 6); ++wy) {
        const BYTE* line = bytes + static_cast<ptrdiff_t>(wy) * data.Stride;
        for (int wx = std::max(0, px - 6); wx <= std::min(w - 1, px + 6); ++wx) {
          // In this format a pixel's bytes lie in the order blue, green, red, alpha.
          blue += line[wx * 4];
          green += line[wx * 4 + 1];
          red += line[wx * 4 + 2];
          ++count;
        }
      }
      double r = red / count, g = green / count, b = blue / count;
      // Darkness becomes opacity: a white average gives 0 and vanishes, while an average of 45 in
      // each colour gives 210.
      double a = 255 - (r + g + b) / 3;
      BYTE* pixel = bytes + static_cast<ptrdiff_t>(py) * data.Stride + px * 4;
      pixel[0] = static_cast<BYTE>(std::min(255.0, b));
      pixel[1] = static_cast<BYTE>(std::min(255.0, g));
      pixel[2] = static_cast<BYTE>(std::min(255.0, r));
      pixel[3] = static_cast<BYTE>(std::min(255.0, a));
    }
  }
  // Writes the changed pixels back to the bitmap; it can't be drawn while it is locked.
  copy->UnlockBits(&data);
  return copy;
}
