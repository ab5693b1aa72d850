// The backup selection dialog: its template and status pictures, the layout by screen density, the
// backup sets, the headline and status icon that follow the tree's size counts, and the quota chart.
#include "ui/NewBackupDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Core/LogFile.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/BrandLoader.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/FilterDialog.h"
#include "ui/UIHelpers.h"
#include "ui/WebLink.h"
#include "win_gdiplus.h"
#include "win_resource.h"

namespace {

constexpr DWORD kBackupDialogStyles = 0x80000000 | 0x00C00000 | 0x00080000 | DS_SETFONT;  // popup, caption, system menu
constexpr UINT kOkAnimationBitmap = 335;
constexpr UINT kAlertAnimationBitmap = 337;
constexpr UINT kCalcAnimationBitmap = 340;
constexpr int kFrameSide = 24;
// One of two spellings of an unlimited quota; OnPieTimer turns it into the other, -1, before it
// calculates.
constexpr int64_t kUnlimitedQuota = std::numeric_limits<int64_t>::max();
const wchar_t kAnimationOk[] = L"OK";
const wchar_t kAnimationAlert[] = L"Alert";
const wchar_t kAnimationCalc[] = L"Calc";

// A strip of 24 x 24 frames as a DIB without its file header (24 bits, bottom-up rows): a disc of the
// colour on the background, the "Calc" strip's dot going round once over its six frames.
std::vector<BYTE> StatusStrip(int frames, COLORREF disc, COLORREF background, bool turning) {
  const int width = frames * kFrameSide, height = kFrameSide;
  // DIB rows are padded to a multiple of four bytes. One frame needs 24 * 3 = 72 bytes and six
  // need 432, which already fit; the rounding matters once the frame width changes.
  const int stride = (width * 3 + 3) & ~3;
  // The 40 bytes are the bitmap header. Starting from zeros leaves the fields not set below at 0,
  // which for the compression field means plain uncompressed pixels.
  std::vector<BYTE> bytes(40 + static_cast<size_t>(stride) * height, 0);
  // Writes the lowest byte first, the byte order of the header's fields.
  auto put32 = [&bytes](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  bytes[12] = 1;   // planes
  bytes[14] = 24;  // bits per pixel
  put32(20, static_cast<uint32_t>(stride * height));
  for (int frame = 0; frame < frames; ++frame) {
    // Six frames are 60 degrees apart and the last stands at 300, so the step back to frame 0 is
    // as long as the others. In frame 0 the dot's centre is at 19, 12; with its radius of 4 it
    // stays inside the 24 pixels.
    const double angle = turning ? frame * 2 * 3.14159265358979 / frames : 0;
    const double cx = turning ? 12 + 7 * std::cos(angle) : 12, cy = turning ? 12 + 7 * std::sin(angle) : 12;
    const double radius = turning ? 4 : 10;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < kFrameSide; ++x) {
        // Distances are taken from the middle of a pixel. With the centre at 12, pixels 11 and 12
        // are then equally far away and the disc comes out symmetrical.
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const COLORREF color = dx * dx + dy * dy <= radius * radius ? disc : background;
        // The picture's top row is stored last: y = 0 goes to row 23 in memory. Within a pixel the
        // order is blue, green, red.
        BYTE* pixel = &bytes[40 + static_cast<size_t>(height - 1 - y) * stride + (frame * kFrameSide + x) * 3];
        pixel[0] = GetBValue(color);
        pixel[1] = GetGValue(color);
        pixel[2] = GetRValue(color);
      }
    }
  }
  return bytes;
}

// Template 325: the folder tree at the left, the file types and the chart at the right, the status
// icon and headline below them. The rows start at the template's top: the dialog moves them below its
// header band, and its fixed 600 x 530 pixels must hold the band, the rows and the button band.
const CProgramDialogTemplate& TheBackupDialogTemplate() {
  // Built on first use by the lambda called on the spot, then shared by later dialogs, whose
  // constructor registers it.
  static const CProgramDialogTemplate resource(IDD_NEW_BACKUP_DIALOG, [] {
    DialogTemplateWriter dialog(kBackupDialogStyles, 0, 0, 400, 326, L"%title", L"MS Shell Dlg", 8);
    dialog.AddItem(IDC_HEADLINE, L"Static", WS_VISIBLE, 7, 4, 300, 14, L"%headline");
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 4, 190, 9, L"%select");
    dialog.AddItem(IDC_BACKUP_TREE, L"Static", WS_VISIBLE | WS_BORDER, 7, 15, 190, 190, L"");
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 205, 4, 188, 9, L"%file_type_area");
    dialog.AddItem(IDC_BACKUP_ALL_TYPES, L"Button", WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 205, 15, 188, 10,
                   L"%all_types");
    dialog.AddItem(IDC_BACKUP_SELECTED_TYPES, L"Button", WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON, 205, 26, 188, 10,
                   L"%selected_types");
    dialog.AddItem(IDC_BACKUP_SETS, L"ListBox", WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 215, 37, 178, 50, L"");
    dialog.AddItem(IDC_BACKUP_EXCLUDE, L"Button", WS_VISIBLE | WS_TABSTOP, 215, 91, 70, 14, L"%exclude");
    // The chart's legend puts a row's figures under its label in this width: room for three slices.
    dialog.AddItem(IDC_BACKUP_PIE, L"PIE_CHART_CTRL", WS_VISIBLE, 205, 109, 188, 96, L"");
    // Created without WS_VISIBLE: OnInitDialog uses just its rectangle, to place the status icon
    // and the headline.
    dialog.AddItem(IDC_BACKUP_ICON_PLACE, L"Static", 0, 7, 222, 16, 16, L"");
    dialog.AddItem(IDC_BACKUP_HEADLINE, L"Static", WS_VISIBLE, 27, 216, 366, 20, L"");
    dialog.AddItem(IDC_BACKUP_ANIMATION, L"ANIMATION_CONTROL", WS_VISIBLE, 7, 222, 16, 16, L"");
    dialog.AddItem(IDOK, L"Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 280, 300, 55, 14, L"%ok");
    dialog.AddItem(IDCANCEL, L"Button", WS_VISIBLE | WS_TABSTOP, 340, 300, 55, 14, L"%cancel");
    return dialog;
  }());
  return resource;
}

// The three status strips, registered while a dialog lives.
struct BackupStatusStrips {
  BackupStatusStrips()
      : okStrip(StatusStrip(1, RGB(60, 167, 37), RGB(255, 255, 255), false)),
        alertStrip(StatusStrip(1, RGB(255, 69, 0), RGB(255, 255, 255), false)),
        calcStrip(StatusStrip(6, RGB(200, 40, 37), RGB(255, 0, 255), true)) {
    // The entries point into the vectors, so the vectors must not be resized afterwards, and a
    // copy of this struct would still point into the original. TheBackupStatusStrips keeps the one
    // instance for the life of the process.
    entries[0] = TARVO_RESOURCE_DATA(2, kOkAnimationBitmap, okStrip.data(), okStrip.size());
    entries[1] = TARVO_RESOURCE_DATA(2, kAlertAnimationBitmap, alertStrip.data(), alertStrip.size());
    entries[2] = TARVO_RESOURCE_DATA(2, kCalcAnimationBitmap, calcStrip.data(), calcStrip.size());
  }
  std::vector<BYTE> okStrip, alertStrip, calcStrip;
  platform::ResourceEntry entries[3];
};

const BackupStatusStrips& TheBackupStatusStrips() {
  static const BackupStatusStrips strips;
  return strips;
}

float DensityScale(int dpi) { return static_cast<float>(dpi) / 96.0f; }

int ScreenDensity(HWND window) {
  HDC dc = GetDC(window);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(window, dc);
  // A density that cannot be read counts as 96, which gives a scale of 1 and avoids a window of
  // size zero.
  return dpi > 0 ? dpi : 96;
}

// The included file types' names joined with ", ", a line broken before a name that would take the
// line past 50 characters.
std::wstring BackupSetTip(const BackupSet& set) {
  std::wstring text;
  size_t line = 0;
  for (size_t i = 0; i < set.include.size(); ++i) {
    const std::wstring& name = set.include[i].name;
    if (i > 0) {
      text += L", ";
      line += 2;
    }
    // The separator has been added and counted by now, so it stays at the end of the old line. At
    // 45 characters the separator makes 47; a name of 5 would reach 52 and starts a new line, a
    // name of 3 ends at exactly 50 and stays.
    if (line + name.size() > 50) {
      text += L"\n";
      line = 0;
    }
    text += name;
    line += name.size();
  }
  return text;
}

std::wstring BackupSizeText(int64_t bytes) { return FormatFileSize(bytes); }

}  // namespace

// Both resource registrations are members made here, so the template and the strips can be found
// when the window is created later. The two configurations have different parts: the dialog reads
// and writes its choices through the first, and takes new quota figures from clientBackup in
// OnQuotaChanged.
CNewBackupDialog::CNewBackupDialog(CTarvoBackupConfiguration* configuration, HWND parent,
                                   CTarvoBackupConfiguration* clientBackup, CTarvoScoreboard* scoreboard)
    : CTarvoDialog(IDD_NEW_BACKUP_DIALOG, TRUE, FALSE, parent),
      m_configuration(configuration),
      m_clientBackup(clientBackup),
      m_scoreboard(scoreboard),
      m_template(TheBackupDialogTemplate().Register()),
      m_strips(std::make_unique<platform::ResourceTableRegistration>(TheBackupStatusStrips().entries, 3)) {}

CNewBackupDialog::~CNewBackupDialog() {
  // EndWith has normally done this and the tree's shutdown already; the repetition covers a dialog
  // destroyed without passing through it.
  Unsubscribe();
  m_tree.Shutdown();
  if (m_fittedFont) DeleteObject(m_fittedFont);
}

SIZE CNewBackupDialog::SizeForDensity(int dpi) {
  const float scale = DensityScale(dpi);
  int width = static_cast<int>(scale * 600);
  const int height = static_cast<int>(scale * 530);
  // The width grows more slowly than the height between 96 and 144 dpi. At 120 dpi the scale is
  // 1.25: 750 - 50 gives a width of 700, and the height is 662.5 cut to 662. At 96 dpi it is 600 x
  // 530 and at 144 dpi 900 x 795, without a deduction.
  if (dpi == 120) width -= static_cast<int>((scale - 1) * 200);
  else if ((dpi > 96 && dpi < 120) || (dpi >= 121 && dpi <= 143)) width -= static_cast<int>((scale - 1) * 100);
  return {width, height};
}

void CNewBackupDialog::ApplyDensitySize() {
  const SIZE size = SizeForDensity(ScreenDensity(m_hWnd));
  SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

namespace {
// Only a quota the server told, and not the unlimited one of -1, judges the selection: before the first
// figures (a total of 0) the selection was judged against 0 bytes and Finish was refused.
bool JudgesSelection(const QuotaRecord& quota) { return quota.totalQuota > 0; }
}  // namespace

QuotaRecord CNewBackupDialog::ReadQuota() const {
  // The record keeps its default values when there is no configuration, so callers need no
  // separate check.
  QuotaRecord quota;
  if (m_configuration) m_configuration->GetQuota(quota);
  return quota;
}

BOOL CNewBackupDialog::OnInitDialog() {
  // Set before the base class initialises, so whatever it lays out there sees the final window
  // size.
  ApplyDensitySize();
  if (!CTarvoDialog::OnInitDialog()) return FALSE;
  const float scale = DensityScale(ScreenDensity(m_hWnd));

  m_headline.Attach(GetDlgItem(IDC_BACKUP_HEADLINE));
  SetHeadline(L"", 0);
  // The font is settled once, for this one text, and reused by the other headlines: SetHeadline
  // reads the control's font for the markup.
  FitHeadlineFont(GetUIString(L"ui.dialog.backup.selection_dont_fit", L""));

  m_animation.Attach(GetDlgItem(IDC_BACKUP_ANIMATION));
  m_animation.AddAnimation(kOkAnimationBitmap, false, kAnimationOk);
  m_animation.AddAnimation(kAlertAnimationBitmap, false, kAnimationAlert);
  m_animation.AddAnimation(kCalcAnimationBitmap, false, kAnimationCalc);
  // This is the background colour StatusStrip paints into the calculation strip; the two must
  // change together, or the frames show a coloured square.
  m_animation.SetTransparentColor(kAnimationCalc, RGB(255, 0, 255));
  m_animation.SetFrameRate(kAnimationCalc, 12);
  ShowStatus(L"", false);

  // The status icon sits at the placeholder's left edge, the headline beside it.
  HWND place = GetDlgItem(IDC_BACKUP_ICON_PLACE);
  HWND headline = GetDlgItem(IDC_BACKUP_HEADLINE);
  if (place && headline) {
    // Both rectangles are read before a control is moved, so the calculation below uses the
    // template's positions.
    const RECT placeRect = GetChildRectInParent(place);
    const RECT headRect = GetChildRectInParent(headline);
    const int side = static_cast<int>(scale * kFrameSide);
    if (HWND animation = GetDlgItem(IDC_BACKUP_ANIMATION))
      SetWindowPos(animation, nullptr, placeRect.left, placeRect.top - 8, side, side, SWP_NOZORDER);
    // The headline's old height is measured upward from the icon row's bottom edge, which itself
    // moves up by 8: with the placeholder ending at 300 and a headline 26 high, the top is 266.
    const int top = placeRect.bottom - 8 - (headRect.bottom - headRect.top);
    // Never lower than the fitted font's line: moved up beside the icon, the headline keeps the height
    // it was fitted to (its old bottom alone would cut its text).
    const int bottom = std::max(headRect.bottom + static_cast<int>(scale * 2), top + static_cast<int>(headRect.bottom - headRect.top));
    SetWindowPos(headline, nullptr, headRect.left, top, headRect.right - headRect.left, bottom - top, SWP_NOZORDER);
  }

  if (m_configuration) m_configuration->GetBackupSets(m_workingSets);
  // The handlers for the file types write their changes to the configuration at once. This
  // untouched copy is what EndWith puts back on Cancel.
  m_savedSets = m_workingSets;
  FillSetList();
  SetUpPieChart();

  m_tree.Init(m_configuration, m_hWnd);
  m_tree.AttachView(GetDlgItem(IDC_BACKUP_TREE));
  // The chart's tick every 200 ms does work only after a finished count or new quota figures ask
  // for it; the quota itself is looked at every two minutes.
  SetTimer(m_hWnd, kBackupPieTimer, 200, nullptr);
  SetTimer(m_hWnd, kBackupQuotaTimer, 120000, nullptr);
  m_timers = true;
  // Posted rather than called, so that filling the tree waits until the message loop runs again.
  PostMessageW(m_hWnd, WM_BACKUP_POPULATE_TREE, 0, 0);

  // Only a dialog that is set up hears the scoreboard (one that failed would be left subscribed).
  if (m_scoreboard) {
    // Set ahead of Subscribe, because a notification that finds no target is dropped.
    m_postTarget = m_hWnd;
    m_scoreboard->Subscribe(this);
    m_subscribed = true;
  }
  return TRUE;
}

void CNewBackupDialog::FillSetList() {
  if (!m_setList.SubclassDlgItem(IDC_BACKUP_SETS, m_hWnd)) return;
  // The first set is represented by the "all types" radio button and gets no list entry. List item
  // n therefore stands for set n + 1, a shift StoreSelectedSets relies on as well.
  for (size_t i = 1; i < m_workingSets.size(); ++i) {
    const BackupSet& set = m_workingSets[i];
    std::wstring text = GetUIString(L"ui.dialog.backup.set." + set.id, L"");
    // A set without a translated text is shown under its own name.
    m_setList.AddString(text.empty() ? set.m_Name : text);
  }
  bool allSelected = false, otherSelected = false;
  for (const BackupSet& set : m_workingSets) {
    if (!set.selected) continue;
    (set.id == L"all" ? allSelected : otherSelected) = true;
  }
  // The set "all" wins when others are selected beside it, and with nothing selected the dialog
  // also starts on "all types".
  const bool onlyThese = !allSelected && otherSelected;
  static const int radios[] = {IDC_BACKUP_ALL_TYPES, IDC_BACKUP_SELECTED_TYPES, 0};
  CheckRadioInGroup(m_hWnd, radios, onlyThese ? IDC_BACKUP_SELECTED_TYPES : IDC_BACKUP_ALL_TYPES);
  // Counts list items, not sets. It agrees with the entries added above as long as the set "all"
  // is the first one.
  int item = 0;
  for (const BackupSet& set : m_workingSets) {
    if (set.id == L"all") continue;
    m_setList.SetItemTip(item, set.m_Name, BackupSetTip(set));
    m_setList.Enable(item, onlyThese && !set.readonly);
    // A read-only set shows its own selection field, the others the selected flag the dialog
    // edits.
    m_setList.SetCheck(item, (set.readonly ? set.selection : set.selected) ? BST_CHECKED : BST_UNCHECKED);
    ++item;
  }
}

void CNewBackupDialog::SetUpPieChart() {
  if (!m_pie.SubclassDlgItem(IDC_BACKUP_PIE, m_hWnd)) return;
  m_pie.SetFixedScale(true);
  m_pie.SetBackgroundColor(Gdiplus::Color::FromCOLORREF(Brand() ? Brand()->GetColor(9) : RGB(255, 255, 255)).GetValue());
  const QuotaRecord quota = ReadQuota();
  const int64_t total = quota.totalQuota, other = quota.totalOtherComputers;
  int64_t mine = quota.totalThisComputer;
  // Receives the size before it is cut to the quota below, so the row can show more than the slice
  // does.
  if (total > 0) m_pie.SetExtraRow(L"ui.pie_chart.selections", mine);
  // The slices must not add up to more than the quota. With a total of 100, 70 on other computers
  // and 50 here, this computer's slice is cut to 30 and the free space is 0.
  if (mine + other > total) mine = std::max<int64_t>(0, total - other);
  const int64_t free = std::max<int64_t>(0, total - other - mine);
  m_pie.SetNoSizeText(L"ui.pie_chart.unlimited");
  m_pie.SetTotalUnknown(!quota.IsKnown());
  m_pie.SetTotal(total);
  m_pie.SetTotalCaption(L"ui.pie_chart.quota");

  PieChartSlice used;
  used.label = L"ui.pie_chart.used";
  used.brush = std::make_shared<Gdiplus::SolidBrush>(IsVuqBrand() ? 0xFFFF7200 : 0xFF74B64C);
  used.alertBrush = std::make_shared<Gdiplus::SolidBrush>(0xFF74B64C);
  used.value = std::max<int64_t>(0, mine);
  used.exploded = true;
  // The returned number is kept, since OnPieTimer later changes the slice's value through it; the
  // free slice is handled the same way.
  m_usedSlice = m_pie.InsertSlice(used);
  // The other computers' slice is held between 0 and the total, so it alone cannot overfill the
  // chart.
  int64_t otherShown = other < 0 ? 0 : other;
  if (total >= 0 && other > total) otherShown = total;
  m_otherSlice = m_pie.AddSlice(new Gdiplus::SolidBrush(0xFF959595), new Gdiplus::SolidBrush(0xFF959595), otherShown,
                                true, L"ui.pie_chart.other");
  PieChartSlice freeSlice;
  freeSlice.label = L"ui.pie_chart.free_space";
  freeSlice.brush = std::make_shared<Gdiplus::SolidBrush>(0xFFD3D3D3);
  freeSlice.alertBrush = std::make_shared<Gdiplus::SolidBrush>(0xFF74B64C);
  // An unlimited quota has no amount of free space, and -1 is passed on in place of a figure, as
  // OnPieTimer does later.
  freeSlice.value = total == -1 ? -1 : free;
  freeSlice.alertBelow = 0.1f;
  freeSlice.exploded = false;
  m_freeSlice = m_pie.InsertSlice(freeSlice);
  m_pie.SetTotal(total);
  InvalidateRect(m_pie.GetSafeHwnd(), nullptr, TRUE);
}

// --- The headline and the status icon.

void CNewBackupDialog::FitHeadlineFont(const std::wstring& text) {
  HWND headline = GetDlgItem(IDC_BACKUP_HEADLINE);
  if (!headline) return;
  // A pass either returns or brings the font height one step nearer to zero, so the loop ends at
  // the latest at the minimum height.
  for (;;) {
    HDC dc = GetDC(headline);
    SIZE extent{};
    const BOOL measured = GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ReleaseDC(headline, dc);
    if (!measured) return;
    RECT r = GetChildRectInParent(headline);
    SetWindowPos(headline, nullptr, 0, 0, r.right - r.left, static_cast<int>(1.25 * extent.cy), SWP_NOMOVE | SWP_NOZORDER);
    auto font = reinterpret_cast<HFONT>(SendMessageW(headline, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    if (r.right - r.left >= extent.cx || !font || !GetObjectW(font, sizeof description, &description)) return;
    // A negative height is a character height and a positive one a cell height; both shrink toward
    // zero, -11 to -10 and 11 to 10.
    description.lfHeight += description.lfHeight < 0 ? 1 : -1;
    // Heights of 5 and less are refused, so 6 is the smallest font made here.
    if (std::abs(description.lfHeight) <= 5) return;
    HFONT smaller = CreateFontIndirectW(&description);
    if (!smaller) return;
    // The control gets the new font before the previous one is deleted; the other order would
    // leave it holding a deleted font.
    SendMessageW(headline, WM_SETFONT, reinterpret_cast<WPARAM>(smaller), TRUE);
    if (m_fittedFont) DeleteObject(m_fittedFont);  // the dialog's own font is never deleted
    m_fittedFont = smaller;
  }
}

void CNewBackupDialog::SetHeadline(const std::wstring& text, COLORREF color) {
  m_headlineText = text;
  m_headlineColor = color;
  // The headline's markup in its colour and in the size of the font it was fitted to.
  int pixels = 0;
  HWND headline = GetDlgItem(IDC_BACKUP_HEADLINE);
  LOGFONTW description{};
  auto font = headline ? reinterpret_cast<HFONT>(SendMessageW(headline, WM_GETFONT, 0, 0)) : nullptr;
  if (font && GetObjectW(font, sizeof description, &description)) pixels = std::abs(static_cast<int>(description.lfHeight));
  std::wstring markup = HtmlToMarkup(text);
  std::wstring style = L" Foreground='" + ColorToMarkupText(color) + L"'";
  // Converts device pixels to units of 1/96 inch, rounded down: a font of 15 pixels at 120 dpi is
  // written as 12.
  if (pixels > 0) style += L" FontSize='" + std::to_wstring(pixels * 96 / ScreenDensity(m_hWnd)) + L"'";
  // The attributes go directly behind the opening tag's name. This requires HtmlToMarkup to return
  // text that begins with "<TextBlock".
  markup.insert(std::wstring(L"<TextBlock").size(), style);
  m_headline.SetMarkupText(markup);
}

void CNewBackupDialog::ShowStatus(const std::wstring& animation, bool show) {
  HWND control = GetDlgItem(IDC_BACKUP_ANIMATION);
  if (show) {
    if (control) ShowWindow(control, SW_SHOW);
    m_animation.Play(animation, true);
    // Holds the name of the animation on show and is empty while the icon is hidden.
    m_shownStatus = animation;
  } else {
    m_animation.Stop(true);
    if (control) ShowWindow(control, SW_HIDE);
    m_shownStatus.clear();
  }
}

// --- The size counts.

void CNewBackupDialog::OnCalculationStarted() {
  LogClient("!!!").Trace(L"CNewBackupDialog::OnCalculationStarted");
  // A redraw requested by an earlier count is withdrawn, as its sizes are about to change.
  m_pieUpdateRequest = false;
  ShowStatus(kAnimationCalc, true);
  SetHeadline(GetUIString(L"ui.dialog.backup.selection_calculating", L""), RGB(200, 40, 37));
  // While sizes are being counted the OK button stays disabled, unless there is no quota to judge
  // against; then the result could not refuse the selection anyway.
  EnableOkButton(!JudgesSelection(ReadQuota()));
  if (HWND headline = GetDlgItem(IDC_BACKUP_HEADLINE)) ShowWindow(headline, SW_SHOW);
  // OnPieTimer and ShowQuota hold back while this is above zero.
  ++m_pendingCalculations;
}

void CNewBackupDialog::OnCalculationCompleted() {
  LogClient("!!!").Trace(L"CNewBackupDialog::OnCalculationCompleted");
  m_tree.GetTotalSelectedSize();
}

void CNewBackupDialog::OnCalculationsFinished() {
  LogClient trace("!!!");
  trace.Trace(L"CNewBackupDialog::OnCalculationCompleted2");
  const QuotaRecord quota = ReadQuota();
  --m_pendingCalculations;
  const int64_t loaded = static_cast<int64_t>(m_tree.GetTotalSelectedSize());
  const int64_t offline = static_cast<int64_t>(m_tree.GetOfflineSize());
  // The quota is shared, so the other computers' bytes count too: 40 loaded, 10 offline and 30
  // elsewhere make 80, which fits a quota of 100.
  const int64_t selection = loaded + offline + quota.totalOtherComputers;
  trace.Trace(L"Load Size = " + BackupSizeText(loaded));
  trace.Trace(L"NotLoaded Size = " + BackupSizeText(offline));
  trace.Trace(L"Other Computers = " + BackupSizeText(quota.totalOtherComputers));
  trace.Trace(L"Total Bytes = " + BackupSizeText(selection));
  // A count started since this one ended: the verdict waits for the last.
  if (m_tree.WorkerCount() > 0) return;
  m_pieUpdateRequest = true;
  // With no worker left the counter is set to zero outright, which absorbs a difference between
  // start and finish messages that would otherwise block the chart.
  m_pendingCalculations = 0;
  // Tells ShowQuota that there is a complete count to judge when the first quota figures come
  // later.
  m_counted = true;
  ShowVerdict(quota, selection);
}

void CNewBackupDialog::ShowVerdict(const QuotaRecord& quota, int64_t selection) {
  HWND headline = GetDlgItem(IDC_BACKUP_HEADLINE);
  // Without a limit to compare with, there is neither text nor icon, and the selection can be
  // accepted.
  if (!JudgesSelection(quota)) {
    if (headline) ShowWindow(headline, SW_HIDE);
    ShowStatus(L"", false);
    EnableOkButton(TRUE);
    return;
  }
  // A selection of exactly the quota still fits.
  const bool fits = selection <= quota.totalQuota;
  ShowStatus(fits ? kAnimationOk : kAnimationAlert, true);
  SetHeadline(GetUIString(fits ? L"ui.dialog.backup.selection_fit" : L"ui.dialog.backup.selection_dont_fit", L""),
              fits ? RGB(60, 167, 37) : RGB(255, 69, 0));
  EnableOkButton(fits);
  if (headline) ShowWindow(headline, SW_SHOW);
}

// --- The chart's timers and the quota.

void CNewBackupDialog::OnPieTimer() {
  if (!m_pieUpdateRequest || m_pendingCalculations > 0) return;
  LogClient log("!!!");
  log.Debug(L"Updating Pie");
  int64_t used = static_cast<int64_t>(m_tree.GetTotalSelectedSize()) + static_cast<int64_t>(m_tree.GetOfflineSize());
  m_pie.SetExtraRow(m_pie.GetExtraCaption(), used);
  const QuotaRecord quota = ReadQuota();
  const int64_t total = quota.totalQuota == kUnlimitedQuota ? -1 : quota.totalQuota;
  int64_t free = total - used - quota.totalOtherComputers;
  log.Debug(L"free= " + BackupSizeText(free));
  log.Debug(L"used = " + BackupSizeText(used));
  // No alert is raised without a positive total. With one, free space of exactly 0 already counts
  // as full.
  if (free > 0 || total <= 0) {
    m_pie.SetAlert(false);
  } else {
    // The excess is taken off the used slice so the chart stays within the quota. With a quota of
    // 100, 80 selected and 50 elsewhere, free is -30, used drops to 50 and free becomes 0. The
    // extra row set above keeps the 80.
    used += free;
    free = 0;
    m_pie.SetAlert(true);
  }
  if (total < 0) free = -1;
  // Placed after the unlimited case, so an unknown quota has the last word.
  if (!quota.IsKnown()) free = 0;  // no free space to tell: its row is left out
  // The correction above goes below zero when the other computers alone exceed the quota: a total
  // of 100, 20 here and 130 elsewhere give 20 - 50 = -30.
  if (used < 0) used = 0;
  m_pie.SetSliceValue(m_usedSlice, used);
  m_pie.SetSliceValue(m_freeSlice, free);
  InvalidateRect(m_pie.GetSafeHwnd(), nullptr, FALSE);
  m_pieUpdateRequest = false;
}

void CNewBackupDialog::OnQuotaTimer() {
  const QuotaRecord quota = ReadQuota();
  // The total last given to the chart serves as the remembered value. A change in the computers'
  // shares alone does not get past this line.
  if (quota.totalQuota == m_pie.GetTotal()) return;
  ShowQuota(quota);
  InvalidateRect(m_pie.GetSafeHwnd(), nullptr, FALSE);
}

void CNewBackupDialog::OnQuotaChanged() {
  QuotaRecord quota;
  if (m_clientBackup) m_clientBackup->GetQuota(quota);
  // Stored in the dialog's own configuration, so that later ReadQuota calls work with the same
  // figures as the chart.
  if (m_configuration) m_configuration->SetQuota(quota);
  ShowQuota(quota);
}

void CNewBackupDialog::ShowQuota(const QuotaRecord& quota) {
  // Has to be read before the next line overwrites it: the change from unknown to known is what
  // brings on the verdict below.
  const bool wasKnown = !m_pie.IsTotalUnknown();
  m_pie.SetTotalUnknown(!quota.IsKnown());
  m_pie.SetTotal(quota.totalQuota);
  // The first figures judge a selection counted before them; the chart follows at its next tick.
  if (wasKnown || !quota.IsKnown() || !m_counted || m_pendingCalculations > 0 || m_tree.WorkerCount() > 0) return;
  m_pieUpdateRequest = true;
  const int64_t selection = static_cast<int64_t>(m_tree.GetTotalSelectedSize()) +
                            static_cast<int64_t>(m_tree.GetOfflineSize()) + quota.totalOtherComputers;
  ShowVerdict(quota, selection);
}

void CNewBackupDialog::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  if (envelope.GetName() != L"notify.quota.changed") return;
  // This can run on another thread than the dialog, so it touches no control and just posts. The
  // handle is loaded once, and the test and the post use the same value even if Unsubscribe clears
  // it in between.
  if (HWND target = m_postTarget.load()) PostMessageW(target, WM_BACKUP_QUOTA_CHANGED, 0, 0);
}

// --- The file types.

void CNewBackupDialog::StoreSelectedSets() {
  auto select = [this](const std::wstring& id, bool selected) {
    for (BackupSet& set : m_workingSets)
      if (set.id == id) {
        set.selected = selected;
        return;
      }
  };
  // The first set takes its state from the radio button, so callers switch the buttons before they
  // call this.
  if (!m_workingSets.empty())
    select(m_workingSets[0].id, SendMessageW(GetDlgItem(IDC_BACKUP_ALL_TYPES), BM_GETCHECK, 0, 0) == BST_CHECKED);
  // Both limits are needed: list and sets can differ in length. With four sets, items 0 to 2 write
  // to sets 1 to 3.
  for (int item = 0; item < m_setList.GetCount() && static_cast<size_t>(item) + 1 < m_workingSets.size(); ++item)
    select(m_workingSets[static_cast<size_t>(item) + 1].id, m_setList.GetCheck(item) == BST_CHECKED);
}

void CNewBackupDialog::OnOnlyTheseTypes() {
  for (int item = 0; item < m_setList.GetCount(); ++item) m_setList.Enable(item, TRUE);
  StoreSelectedSets();
  if (m_configuration) m_configuration->SetBackupSets(m_workingSets);
}

void CNewBackupDialog::OnAllTypes() {
  StoreSelectedSets();
  // The entries are disabled but their check marks are not cleared here, so the choice is still
  // there when the user returns to selected types.
  for (int item = 0; item < m_setList.GetCount(); ++item) m_setList.Enable(item, FALSE);
  if (m_configuration) m_configuration->SetBackupSets(m_workingSets);
}

INT_PTR CNewBackupDialog::RunFilterDialog(std::list<std::wstring>& masks, std::list<std::wstring>& files) {
  return CFilterDialog(&masks, &files, m_hWnd).DoModal();
}

void CNewBackupDialog::OnExclude() {
  if (!m_configuration) return;
  std::list<std::wstring> masks, files;
  m_configuration->GetFilters(masks);
  m_configuration->GetExcludedFiles(files);
  // The dialog works on local copies of both lists; unless it ends with IDOK, the configuration is
  // left as it was.
  if (RunFilterDialog(masks, files) != IDOK) return;
  // At once, and kept even when the dialog ends with Cancel.
  m_configuration->SetFilters(masks);
  m_configuration->SetExcludedFiles(files);
}

// --- Messages.

BOOL CNewBackupDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  static const int radios[] = {IDC_BACKUP_ALL_TYPES, IDC_BACKUP_SELECTED_TYPES, 0};
  if (id == IDC_BACKUP_SETS && code == platform::ui::CLBN_CHKCHANGE) {
    OnOnlyTheseTypes();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDC_BACKUP_SELECTED_TYPES) {
    // Switched before the handler runs, because StoreSelectedSets reads the state of the "all
    // types" button.
    CheckRadioInGroup(m_hWnd, radios, id);
    OnOnlyTheseTypes();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDC_BACKUP_ALL_TYPES) {
    CheckRadioInGroup(m_hWnd, radios, id);
    OnAllTypes();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDC_BACKUP_EXCLUDE) {
    OnExclude();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

void CNewBackupDialog::OnTimer(UINT_PTR id) {
  // The tree's timer arrives at this window, is handed on to the tree and does not reach the base
  // class.
  if (id == CSFileTreeCtrl::kReapTimerId) {
    m_tree.OnTimer(id);
    return;
  }
  if (id == kBackupPieTimer) OnPieTimer();
  else if (id == kBackupQuotaTimer) OnQuotaTimer();
  CTarvoDialog::OnTimer(id);
}

LRESULT CNewBackupDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kSizeCountStarted:
      OnCalculationStarted();
      return 0;
    case kSizeCountCompleted:
      OnCalculationCompleted();
      return 0;
    case kSizeCountsFinished:
      OnCalculationsFinished();
      return 0;
    case WM_BACKUP_QUOTA_CHANGED:
      OnQuotaChanged();
      return 0;
    case WM_BACKUP_POPULATE_TREE:
      m_tree.PopulateTree();
      return 0;
    case CSFileTreeCtrl::kSizeResultMessage:
      m_tree.OnParentMessage(message, wParam, lParam);
      return 0;
    case WM_SIZE: {
      // The dialog keeps the size of its screen's density.
      const LRESULT result = CTarvoDialog::WindowProc(message, wParam, lParam);
      LogClient("BCD").Trace(L"Backup configuration dialog: OnSize()     DPI = " + std::to_wstring(ScreenDensity(m_hWnd)));
      // This changes the size from within the size message. It does not go on forever, since
      // Windows sends no further WM_SIZE once the window already has the requested size.
      ApplyDensitySize();
      return result;
    }
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

void CNewBackupDialog::Unsubscribe() {
  // Cleared first, so a notification that comes in while the subscription is being removed is no
  // longer posted to the window.
  m_postTarget = nullptr;
  if (m_subscribed && m_scoreboard) m_scoreboard->Unsubscribe(this);
  m_subscribed = false;
}

void CNewBackupDialog::EndWith(int result) {
  // Timers and notifications stop before the tree is applied and shut down, so neither can start
  // an update in between. KillTimer also needs the window, which still exists here.
  if (m_timers) {
    KillTimer(m_hWnd, kBackupPieTimer);
    KillTimer(m_hWnd, kBackupQuotaTimer);
    m_timers = false;
  }
  Unsubscribe();
  if (result == IDOK) {
    // Must come before Shutdown, while the tree is still working. The file types need no step of
    // their own, as their handlers have stored them already.
    m_tree.ApplyAll();
  } else if (m_configuration) {
    m_configuration->SetBackupSets(m_savedSets);
  }
  m_tree.Shutdown();
  // The base class ends the dialog, so this is left for last, after the tree has been shut down.
  if (result == IDOK) CTarvoDialog::OnOK();
  else CTarvoDialog::OnCancel();
}

void CNewBackupDialog::OnOK() { EndWith(IDOK); }

void CNewBackupDialog::OnCancel() { EndWith(IDCANCEL); }
