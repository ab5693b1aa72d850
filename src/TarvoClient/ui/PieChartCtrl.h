// A pie chart of byte counts with a legend beside it: a wedge and a legend row (colour box, label,
// percentage, size) per slice, a separator, a total row and an optional extra row. Slices can be pulled
// out of the pie ("exploded"); the pulled-out group casts a soft shadow onto the rest. The picture is
// drawn into two back buffers, composed, and cached until a change marks it stale.
//
//   CPieChartCtrl chart;
//   chart.SubclassDlgItem(IDC_CHART, dialog);
//   chart.SetTotal(quota);
//   chart.AddSlice(new Gdiplus::SolidBrush(green), new Gdiplus::SolidBrush(red), used, true, L"ui.pie_chart.completed");
//
// Labels and captions are string-table keys, resolved when painting. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"
#include "win_gdiplus.h"

struct PieChartSlice {
  std::wstring label;                          // string-table key of the legend text
  std::shared_ptr<Gdiplus::Brush> brush;       // normal fill; opaque black when none is given
  std::shared_ptr<Gdiplus::Brush> alertBrush;  // alert fill; opaque black when none is given
  int64_t value = 0;                           // bytes; negative: not available
  float fraction = 0;                          // share of the whole; -1 for a negative value
  float alertBelow = 0;                        // under this fraction the alert brush fills
  int index = 0;
  bool exploded = false;
  bool visible = true;
};

class CPieChartCtrl : public platform::ui::IPaintHandler {
 public:
  // The fixed scale: 200 GiB.
  static constexpr int64_t kFixedScale = 214748364800LL;

  CPieChartCtrl();
  ~CPieChartCtrl() override;
  CPieChartCtrl(const CPieChartCtrl&) = delete;
  CPieChartCtrl& operator=(const CPieChartCtrl&) = delete;

  // Paints the dialog's control from now on.
  BOOL SubclassDlgItem(int id, HWND parent);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The slice's index; the brushes (null: opaque black) belong to the chart.
  int InsertSlice(PieChartSlice slice);
  int AddSlice(Gdiplus::Brush* brush, Gdiplus::Brush* alertBrush, int64_t value, bool exploded, const std::wstring& label);
  void SetTotal(int64_t total);
  bool SetSliceValue(int index, int64_t value);
  bool SetSliceVisible(int index, bool visible);
  // Sets the fraction below which the slice takes its alert brush.
  bool SetSliceAlertBelow(int index, float alertBelow);
  void RecomputeFractions();
  void SetTotalCaption(const std::wstring& key);
  void SetNoSizeText(const std::wstring& key) { m_strNoSizeText = key; }
  // A total not known yet: the total row says so, and the slices show their sizes without shares of it.
  void SetTotalUnknown(bool unknown);
  bool IsTotalUnknown() const { return m_bTotalUnknown; }
  void SetExtraRow(const std::wstring& captionKey, int64_t value);
  void SetAlert(bool alert);
  void SetFixedScale(bool fixedScale);
  void SetBackgroundColor(Gdiplus::ARGB color);
  void SetOutlineColor(Gdiplus::ARGB color);
  void SetTextColor(Gdiplus::ARGB color);
  void SetFont(const std::wstring& family, float points);

  const std::vector<PieChartSlice>& GetSlices() const { return m_slices; }
  int64_t GetTotal() const { return m_nTotal; }
  bool IsAlert() const { return m_bAlert; }
  const std::wstring& GetExtraCaption() const { return m_strExtraCaption; }
  int64_t GetExtraValue() const { return m_nExtraValue; }
  bool IsDirty() const { return m_bDirty; }
  // The last finished picture (null before the first paint).
  const Gdiplus::Bitmap* GetCachedImage() const { return m_pCachedImage.get(); }
  const Gdiplus::Bitmap* GetShadowImage() const { return m_pShadowImage.get(); }
  float GetShadowSweep() const { return m_fShadowSweep; }

  // Draws the chart on the context over the client rectangle (the cached picture while nothing changed).
  void OnPaint(HDC dc, const RECT& client);
  void Paint(HWND window, HDC dc, const RECT& client) override;

  // One text of the legend: the room it takes in the client area.
  struct LegendText {
    std::wstring text;
    Gdiplus::RectF rect;
  };
  // The legend's texts as a paint over a client area of this size lays them out (the slices' current
  // values and captions). A row's percentage and size stand right-aligned beside its label while they
  // fit there; in a chart too narrow for that, such a row puts them on a line under its label (cut
  // with "..." when even a line of its own is too short), and the legend starts at the pie's top.
  std::vector<LegendText> LegendTexts(int width, int height);

  // A copy of the source with the region's pixels blurred over 13 x 13 pixels: the colour the window's
  // average, the alpha 255 - the average of the three averages, so light becomes transparent.
  static Gdiplus::Bitmap* CreateBlurredShadow(Gdiplus::Bitmap* source, const Gdiplus::Rect& region);

 private:
  void RecomputeFraction(PieChartSlice& slice);
  // The fill of the slice's legend box or wedge.
  const Gdiplus::Brush* LegendBrush(const PieChartSlice& slice) const;
  const Gdiplus::Brush* WedgeBrush(const PieChartSlice& slice) const;
  // In fixed-scale mode a shown slice that is not pulled out takes what the others leave of the scale.
  void ApplyFixedScaleShares();
  struct Legend;
  Legend LayOutLegend(Gdiplus::Graphics& graphics, int width, int height, float scale);

  HWND m_hWnd = nullptr;
  int m_bFixedScale = 0;
  bool m_bDirty = true;
  int64_t m_nTotal = 0;
  bool m_bTotalUnknown = false;
  int m_nLegendLeft = 25;
  Gdiplus::ARGB m_clrBackground = 0xFFFFFFFF;
  Gdiplus::ARGB m_clrOutline = 0xFFFFFFFF;
  Gdiplus::ARGB m_clrText = 0xFF000000;
  std::wstring m_strFontFamily = L"Arial";
  float m_fFontSize = 8.0f;
  std::wstring m_strTotalCaption;
  std::wstring m_strNoSizeText;
  std::unique_ptr<Gdiplus::Pen> m_pOutlinePen;
  bool m_bAlert = false;
  std::vector<PieChartSlice> m_slices;
  std::wstring m_strExtraCaption;
  int64_t m_nExtraValue = 0;
  std::unique_ptr<Gdiplus::Bitmap> m_pCachedImage;
  std::unique_ptr<Gdiplus::Bitmap> m_pShadowImage;
  float m_fShadowSweep = -1.0f;
};
