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
  slice.index = static_cast<int>(m_slices.size());
  if (slice.value < 0) {
    slice.fraction = -1;
  } else if (m_nTotal != 0) {
    slice.fraction = static_cast<float>(slice.value) / static_cast<float>(m_nTotal);
  } else if (m_bFixedScale) {
    slice.fraction = static_cast<float>(slice.value) / static_cast<float>(kFixedScale);
  } else {
    int64_t sum = 0;
    for (const PieChartSlice& s : m_slices) sum += s.value;
    slice.fraction = sum > 0 ? static_cast<float>(slice.value) / static_cast<float>(sum + slice.value) : 0.0f;
  }
  slice.brush = BlackIfNone(slice.brush);
  slice.alertBrush = BlackIfNone(slice.alertBrush);
  m_slices.push_back(std::move(slice));
  m_bDirty = true;
  return m_slices.back().index;
}

int CPieChartCtrl::AddSlice(Gdiplus::Brush* brush, Gdiplus::Brush* alertBrush, int64_t value, bool exploded,
                            const std::wstring& label) {
  PieChartSlice slice;
  slice.brush.reset(brush);
  slice.alertBrush.reset(alertBrush);
  slice.value = value;
  slice.exploded = exploded;
  slice.label = label;
  slice.visible = true;
  slice.alertBelow = 0;
  return InsertSlice(std::move(slice));
}

void CPieChartCtrl::RecomputeFraction(PieChartSlice& slice) {
  if (m_bFixedScale) {
    slice.fraction = static_cast<float>(slice.value) / static_cast<float>(kFixedScale);
    return;
  }
  int64_t sum = 0;
  for (const PieChartSlice& s : m_slices) sum += s.value;  // a negative value counts here too
  slice.fraction = sum > 0 ? static_cast<float>(slice.value) / static_cast<float>(sum) : 0.0f;
}

void CPieChartCtrl::SetTotal(int64_t total) {
  m_nTotal = total;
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
  it->visible = visible;
  m_bDirty = true;
  return true;
}

bool CPieChartCtrl::SetSliceAlertBelow(int index, float alertBelow) {
  if (index < 0 || index >= static_cast<int>(m_slices.size())) return false;
  m_slices[index].alertBelow = alertBelow;
  m_bDirty = true;
  return true;
}

void CPieChartCtrl::RecomputeFractions() {
  for (PieChartSlice& slice : m_slices) RecomputeFraction(slice);
}

// --- Settings.

void CPieChartCtrl::SetTotalCaption(const std::wstring& key) {
  m_strTotalCaption = key;
  m_bDirty = true;
}

void CPieChartCtrl::SetExtraRow(const std::wstring& captionKey, int64_t value) {
  m_strExtraCaption = captionKey;
  m_nExtraValue = value;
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
  bool alternate = m_nTotal >= 0 && (m_bAlert || (slice.value >= 0 && slice.fraction < slice.alertBelow));
  return alternate ? slice.alertBrush.get() : slice.brush.get();
}

const Gdiplus::Brush* CPieChartCtrl::WedgeBrush(const PieChartSlice& slice) const {
  bool alternate = m_nTotal >= 0 && (m_bAlert || slice.fraction <= slice.alertBelow);
  return alternate ? slice.alertBrush.get() : slice.brush.get();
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
  if (!m_bDirty && m_pCachedImage) {
    window.DrawImage(m_pCachedImage.get(), 0, 0);
    return;
  }

  float dpi = window.GetDpiX();
  float scale = (dpi > 0 ? dpi : 96.0f) / 96.0f;
  const int rowStep = static_cast<int>(15 * scale);
  const float box = 10 * scale;
  const float cell = 12 * scale;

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
  for (size_t i = 0; i < m_slices.size(); ++i) {
    const PieChartSlice& slice = m_slices[i];
    if (!slice.visible || slice.fraction < 0) continue;
    sum += slice.fraction * 360;
    bool last = i + 1 == m_slices.size();
    if ((last && slice.exploded) || (!last && !m_slices[i + 1].exploded)) {
      float a = Radians(sum / 2 - 90);
      float dx = width * 0.065f * std::cos(a), dy = height * 0.065f * std::sin(a);
      Gdiplus::SolidBrush shadow(Gdiplus::Color(0xFA2D2D2D));
      if (width > 0 && height > 0) g1.FillPie(&shadow, x - 4 + dx, y + 3 + dy, width + 2, height + 4, -90, sum);
      drewShadow = true;
      break;
    }
  }
  if (sum != m_fShadowSweep) {
    int regionWidth = std::min(W, static_cast<int>(width) + (drewShadow ? 38 : 36));
    m_pShadowImage.reset(CreateBlurredShadow(&back1, Gdiplus::Rect{0, 0, std::max(regionWidth, 1), H}));
    if (LogLevelEnabled(6)) LogClient(L"PIE").Net(L"Pie shadow blurred successfuly");
    m_fShadowSweep = sum;
  }
  g1.Clear(Gdiplus::Color(0x00FFFFFF));

  Gdiplus::Font font(m_strFontFamily, m_fFontSize);
  Gdiplus::SolidBrush textBrush{Gdiplus::Color(m_clrText)};
  Gdiplus::StringFormat right;
  right.SetAlignment(Gdiplus::StringAlignmentFar);
  const float L = static_cast<float>(m_nLegendLeft) + 1.3f * width;
  const float sizeWidth = static_cast<float>(W) - L;
  const float percentWidth = static_cast<float>(W - 75) - L;
  float r = 30;
  float start = -90;
  bool inRun = false;
  float dx = 0, dy = 0;
  for (size_t i = 0; i < m_slices.size(); ++i) {
    PieChartSlice& slice = m_slices[i];
    if (!slice.visible || slice.value == 0) continue;
    g1.DrawRectangle(m_pOutlinePen.get(), L - 20, r + 1, box, box);
    g1.FillRectangle(LegendBrush(slice), L - 20, r + 1, box, box);
    g1.DrawString(Text(slice.label), &font, Gdiplus::PointF{L, r}, &textBrush);
    std::wstring size;
    if (slice.value < 0) {
      size = Text(m_strNoSizeText);
    } else {
      size = FormatFileSize(slice.value);
      if (m_bFixedScale && !slice.exploded) {
        int64_t others = 0;
        for (const PieChartSlice& other : m_slices) {
          if (&other != &slice) others += other.value;
        }
        slice.fraction = static_cast<float>(kFixedScale - others) / static_cast<float>(kFixedScale);
      }
    }
    g1.DrawString(size, &font, Gdiplus::RectF{L, r, sizeWidth, cell}, &right, &textBrush);
    // An unavailable size has no share: its row shows the no-size text alone, not "-100.0%".
    if (!(m_nTotal <= 0 && m_bFixedScale) && slice.fraction >= 0) {
      wchar_t percent[32] = {0};
      swprintf(percent, 32, L"%.1f%%", slice.fraction * 100);
      g1.DrawString(percent, &font, Gdiplus::RectF{L, r, percentWidth, cell}, &right, &textBrush);
    }
    r += static_cast<float>(rowStep);
    if (slice.value > 0 || slice.fraction > 0) {
      float sweep = slice.fraction * 360;
      if (start + sweep > 360) sweep = 360 - start;
      const Gdiplus::Brush* fill = WedgeBrush(slice);
      if (slice.exploded) {
        if (!inRun) {
          float run = 0;
          for (size_t j = i; j < m_slices.size() && m_slices[j].exploded; ++j) {
            if (m_slices[j].fraction > 0) run += m_slices[j].fraction * 360;
          }
          float b = Radians(start + run / 2);
          dx = width * 0.065f * std::cos(b);
          dy = height * 0.065f * std::sin(b);
          inRun = true;
        }
        if (width > 0 && height > 0 && sweep > 0) {
          g1.FillPie(fill, x + dx, y + dy, width, height, start, sweep);
          g1.DrawPie(m_pOutlinePen.get(), x + dx, y + dy, width, height, start, sweep);
        }
      } else {
        inRun = false;
        if (width > 0 && height > 0 && sweep > 0) {
          g2.FillPie(fill, x, y, width, height, start, sweep);
          g2.DrawPie(m_pOutlinePen.get(), x, y, width, height, start, sweep);
        }
      }
      start += sweep;
    }
  }

  Gdiplus::Pen black(Gdiplus::Color(0xFF000000), 1.0f);
  g1.DrawLine(&black, L, r + 10 * scale, static_cast<float>(W), r + 10 * scale);
  const float t = r + 20 * scale;
  if (!m_strTotalCaption.empty()) g1.DrawString(Text(m_strTotalCaption), &font, Gdiplus::PointF{L, t}, &textBrush);
  if (m_nTotal >= 0) {
    g1.DrawString(FormatFileSize(m_nTotal), &font, Gdiplus::RectF{L, t, sizeWidth, cell}, &right, &textBrush);
    g1.DrawString(L"100%", &font, Gdiplus::RectF{L, t, percentWidth, cell}, &right, &textBrush);
  } else {
    g1.DrawString(Text(m_strNoSizeText), &font, Gdiplus::RectF{L, t, sizeWidth, cell}, &right, &textBrush);
  }
  if (!m_strExtraCaption.empty()) {
    const float e = t + static_cast<float>(rowStep);
    g1.DrawString(Text(m_strExtraCaption), &font, Gdiplus::PointF{L, e}, &textBrush);
    g1.DrawString(FormatFileSize(m_nExtraValue), &font, Gdiplus::RectF{L, e, sizeWidth, cell}, &right, &textBrush);
  }
  if (g1.GetLastStatus() != Gdiplus::Ok || g2.GetLastStatus() != Gdiplus::Ok) {
    LogPaintFailure(L"Failed to draw pie slices");
    return;
  }

  // Compose: the other wedges, the shadow, then the legend, texts and exploded wedges on top.
  std::unique_ptr<Gdiplus::Bitmap> top(back1.Clone());
  g1.Clear(Gdiplus::Color(m_clrBackground));
  g1.DrawImage(&back2, 0, 0);
  if (m_pShadowImage) g1.DrawImage(m_pShadowImage.get(), 0, 0);
  if (top) g1.DrawImage(top.get(), 0, 0);
  Gdiplus::Status shown = window.DrawImage(&back1, 0, 0);
  m_pCachedImage.reset();
  if (shown != Gdiplus::Ok || !top) {
    LogPaintFailure(L"Failed to draw pie from backbuffer");
    return;
  }
  m_pCachedImage.reset(back1.Clone());
  m_bDirty = false;
}

Gdiplus::Bitmap* CPieChartCtrl::CreateBlurredShadow(Gdiplus::Bitmap* source, const Gdiplus::Rect& region) {
  if (!source) return nullptr;
  Gdiplus::Bitmap* copy = source->Clone();
  if (!copy) return nullptr;
  Gdiplus::Rect area = region;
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
      for (int wy = std::max(0, py - 6); wy <= std::min(h - 1, py + 6); ++wy) {
        const BYTE* line = bytes + static_cast<ptrdiff_t>(wy) * data.Stride;
        for (int wx = std::max(0, px - 6); wx <= std::min(w - 1, px + 6); ++wx) {
          blue += line[wx * 4];
          green += line[wx * 4 + 1];
          red += line[wx * 4 + 2];
          ++count;
        }
      }
      double r = red / count, g = green / count, b = blue / count;
      double a = 255 - (r + g + b) / 3;
      BYTE* pixel = bytes + static_cast<ptrdiff_t>(py) * data.Stride + px * 4;
      pixel[0] = static_cast<BYTE>(std::min(255.0, b));
      pixel[1] = static_cast<BYTE>(std::min(255.0, g));
      pixel[2] = static_cast<BYTE>(std::min(255.0, r));
      pixel[3] = static_cast<BYTE>(std::min(255.0, a));
    }
  }
  copy->UnlockBits(&data);
  return copy;
}
