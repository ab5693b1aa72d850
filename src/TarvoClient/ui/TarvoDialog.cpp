/*
 * Gives dialogs a common base: branded, localized templates, a logo band on top, a button band
 * below and optional wizard paging. DoModal and Create try the brand's module for the template,
 * then the program's own. OnInitDialog makes the brushes and fonts, sizes the window, moves the
 * content below the logo and lays out the buttons; the painting handlers use these objects and the
 * destructor frees them. In a wizard, the page controller carries the window's position and a
 * pending error between pages, and RunWizardPage turns the way a page ended into the next state.
 */
#include "ui/TarvoDialog.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "Core/LogFile.h"
#include "config/BrandLoader.h"
#include "config/StringTable.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/BrandPicture.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStrings.h"
#include "win_resource.h"

namespace {

// The height, in dialog units, of the tallest step of the set-up (the options step), and of the steps'
// buttons.
constexpr LONG kTallestWizardStepUnits = 254;
constexpr LONG kWizardButtonUnits = 14;

// Without a brand every colour is 0, which is black.
COLORREF BrandColor(int index) { return Brand() ? Brand()->GetColor(index) : 0; }

void DeleteIfSet(HGDIOBJ& object) {
  if (object) DeleteObject(object);
  object = nullptr;
}

RECT WindowRectOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// Moves each descendant down by the offset (lParam) within its own parent.
BOOL OffsetChildWindowProc(HWND child, LPARAM offset) {
  HWND parent = GetParent(child);
  RECT r = WindowRectOf(child);
  POINT topLeft = {r.left, r.top};
  // MoveWindow takes a child's position in its parent's client coordinates, while GetWindowRect
  // reports screen coordinates.
  ScreenToClient(parent, &topLeft);
  MoveWindow(child, topLeft.x, topLeft.y + static_cast<int>(offset), r.right - r.left, r.bottom - r.top, TRUE);
  return TRUE;
}

// A FALSE result ends the enumeration, so the children after the first one for which
// LocalizeWindowText returns false are not visited.
BOOL LocalizeChildProc(HWND child, LPARAM section) {
  return LocalizeWindowText(child, *reinterpret_cast<const std::wstring*>(section)) ? TRUE : FALSE;
}

}  // namespace

// A wizard page is branded whatever the caller passes, because LayOutButtons, which also starts
// the page-warning timer, returns at once for an unbranded dialog.
CTarvoDialog::CTarvoDialog(UINT dialogId, BOOL branded, BOOL wizard, HWND parent)
    : CDialog(dialogId, parent), m_dialogId(dialogId), m_parent(parent), m_branded(wizard ? TRUE : branded),
      m_wizard(wizard) {}

// The dialog owns all of these handles. That includes a logo a derived class puts into m_logo, so
// it must hand over a bitmap that nobody else deletes.
CTarvoDialog::~CTarvoDialog() {
  DeleteIfSet(m_headerBrush);
  DeleteIfSet(m_buttonBandBrush);
  DeleteIfSet(m_backgroundBrush);
  DeleteIfSet(m_logo);
  DeleteIfSet(m_headerFont);
  DeleteIfSet(m_largeFont);
  DeleteIfSet(m_headerBitmap);
  DeleteIfSet(m_placeholderBitmap);
  if (m_icon) DestroyIcon(m_icon);
}

// --- Templates.

bool CTarvoDialog::LoadTemplate(UINT dialogId, HWND parent, HMODULE module) {
  m_pParentWnd = parent;
  if (!module) module = AfxGetResourceHandle();
  // Id 0 means that a template has been set already; it is used again as it stands, without
  // another localization.
  if (dialogId == 0) {
    if (!m_lpDialogTemplate) return false;
    InitModalIndirect(m_lpDialogTemplate, parent);
    return true;
  }
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(dialogId), RT_DIALOG);
  const void* loaded = found ? LockResource(LoadResource(module, found)) : nullptr;
  if (!loaded) return false;
  // InitModalIndirect keeps a pointer and not a copy, so the localized template lives in a member
  // that must stay untouched until the window has been created.
  m_localizedTemplate.clear();
  InitModalIndirect(LocalizeTemplate(loaded, SizeofResource(module, found)), parent);
  return true;
}

const void* CTarvoDialog::LocalizeTemplate(const void* dialogTemplate, size_t size) {
  const std::wstring section = GetStringSection();
  auto lookup = [&section](const std::wstring& name) { return GetUIStringWithAlternatesCString(section, name); };
  // If the template can't be rewritten, the original is returned and the dialog opens with its
  // texts as they are in the resource.
  if (!LocalizeDialogTemplate(dialogTemplate, size, lookup, m_localizedTemplate)) return dialogTemplate;
  return m_localizedTemplate.data();
}

INT_PTR CTarvoDialog::DoModal() {
  TARVO_CHECK_THREAD(m_thread, "CTarvoDialog::DoModal");
  HMODULE brand = Brand() ? Brand()->GetBrandModule() : nullptr;
  // A brand may replace only some dialogs: when its module lacks this id, the second call looks in
  // the program's own resources.
  if (!(brand && LoadTemplate(m_dialogId, m_parent, brand))) LoadTemplate(m_dialogId, m_parent, nullptr);
  return CDialog::DoModal();
}

BOOL CTarvoDialog::Create(HWND parent) {
  TARVO_CHECK_THREAD(m_thread, "CTarvoDialog::Create");
  HMODULE brand = Brand() ? Brand()->GetBrandModule() : nullptr;
  const bool fromBrand = brand && LoadTemplate(m_dialogId, parent, brand);
  if (!fromBrand && !LoadTemplate(m_dialogId, parent, nullptr)) return FALSE;
  const HINSTANCE previous = AfxGetResourceHandle();
  // While the window is being created, resources are looked up in the module its template came
  // from. The previous handle is put back whether or not the creation succeeds.
  if (fromBrand) AfxSetResourceHandle(brand);
  const BOOL made = CDialog::Create(parent);
  AfxSetResourceHandle(previous);
  return made;
}

// OnOK and OnBack both end the page with IDOK and differ in m_navigationResult, 1 or -1. With next
// state 4 and previous state 2, Next returns 4, Back returns 2 and Cancel returns -1. An IDOK that
// passed through neither handler leaves the result at 0 and also returns -1. A dialog that is not
// a wizard returns DoModal's own result and leaves the finished flag unwritten.
int CTarvoDialog::RunWizardPage(BOOL* finished, int state, int nextState, int previousState) {
  TARVO_CHECK_THREAD(m_thread, "CTarvoDialog::RunWizardPage");
  // Set before DoModal, since the string section, and with it the localized template, is looked up
  // by page state.
  m_pageState = state;
  m_navigationResult = 0;
  if (!m_wizard) return static_cast<int>(DoModal());
  if (DoModal() == IDOK) {
    if (finished) *finished = m_finishFlag;
    if (m_navigationResult == -1) return previousState;
    return m_navigationResult == 0 ? -1 : nextState;
  }
  if (finished) *finished = FALSE;
  return -1;
}

// --- The controller's page data.

int CTarvoDialog::GetPageFlag2() { return m_pPageController ? m_pPageController->GetPageAttribute(m_pageState, 2) : 0; }
int CTarvoDialog::GetPageFlag0() { return m_pPageController ? m_pPageController->GetPageAttribute(m_pageState, 0) : 0; }
int CTarvoDialog::GetPageFlag1() { return m_pPageController ? m_pPageController->GetPageAttribute(m_pageState, 1) : 0; }
int CTarvoDialog::GetPageFlag3() { return m_pPageController ? m_pPageController->GetPageAttribute(m_pageState, 3) : 0; }

// The string section belongs to the current page; a dialog without a controller has an empty one
// unless it overrides this.
std::wstring CTarvoDialog::GetStringSection() {
  return m_pPageController ? m_pPageController->GetStringSection(m_pageState) : std::wstring();
}

COLORREF CTarvoDialog::GetControlTextColor(int controlId) {
  return m_pPageController ? m_pPageController->GetControlTextColor(controlId) : 0;
}

COLORREF CTarvoDialog::GetBackgroundColor() {
  return m_pPageController ? m_pPageController->GetBackgroundColor(0) : BrandColor(9);
}

// --- Opening.

void CTarvoDialog::DoDataExchange() {
  if (HWND header = GetDlgItem(IDC_HEADLINE)) m_headerStatic = header;
}

// The first button found decides: one 23 pixels high gives 46. A dialog with none of the three
// gets 32.
int CTarvoDialog::GetButtonAreaHeight() {
  for (int id : {IDOK, IDCANCEL, IDC_WIZARD_BACK}) {
    if (HWND button = GetDlgItem(id)) {
      RECT r{};
      GetClientRect(button, &r);
      return 2 * (r.bottom - r.top);
    }
  }
  return 32;
}

BOOL CTarvoDialog::OnInitDialog() {
  BOOL result = CDialog::OnInitDialog();
  if (!result) return 0;
  if (m_parent) ForceForegroundWindow(m_parent);

  if (Brand()) {
    m_icon = LoadAgentIcon(Brand()->GetIconId(6) ? 6 : 1);
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    // The brand's logo (the program's own when the brand has none), unless the dialog brought its own.
    CBrandPicture logo;
    // Detach passes the bitmap to the dialog; otherwise the local picture object would still own
    // it when this block ends.
    if (!m_logo && Brand()->LoadLogo(logoBasic, logo)) m_logo = logo.Detach();
  }
  m_headerBrush = CreateSolidBrush(BrandColor(7));
  m_buttonBandBrush = CreateSolidBrush(BrandColor(8));
  m_backgroundBrush = CreateSolidBrush(BrandColor(9));
  m_backgroundColor = BrandColor(9);

  RECT window = WindowRectOf(m_hWnd);
  int height = window.bottom - window.top;
  BITMAP logo{};
  int headerOffset = 0;
  if (m_logo && GetObjectW(m_logo, sizeof logo, &logo)) {
    // The content moves down by the logo's height and 20 pixels more: a logo 60 high gives 80, and
    // no logo leaves the offset at 0.
    headerOffset = logo.bmHeight + 20;
    height += headerOffset;
  }
  height += GetButtonAreaHeight();
  HDC dc = GetDC(m_hWnd);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);

  if (m_wizard) {
    // Only the width of this rectangle is used: 600 becomes 400 dialog units, which are 800 pixels
    // for a font with a base width of 8.
    RECT units = {0, 0, 600, window.bottom};
    DialogUnitsFromScaledPixels(m_hWnd, &units);
    // Every step of the set-up has one height: the tallest step's template and the room of two buttons
    // of the templates' 14 units (each page's own buttons round to a pixel more or less). A window that
    // grew and shrank from step to step, its buttons running away under the pointer, looked like a new
    // window each time.
    RECT tallest = {0, 0, 0, kTallestWizardStepUnits};
    MapDialogRect(m_hWnd, &tallest);
    RECT button = {0, 0, 0, kWizardButtonUnits};
    MapDialogRect(m_hWnd, &button);
    // A template taller than the common height keeps its own. With a base height of 16, 254 units
    // are 508 pixels and a button is 28, so a page with an offset of 80 is 508 + 80 + 56 = 644
    // high.
    height = std::max<int>(tallest.bottom, window.bottom - window.top) + headerOffset + 2 * button.bottom;
    SetWindowPos(m_hWnd, nullptr, 0, 0, units.right, height, SWP_NOMOVE | SWP_NOZORDER);
  }
  // This comes before GrowToHoldContent, which measures the controls where they end up. The
  // buttons are shifted too, but LayOutButtons later sets them from the bottom edge.
  if (m_branded) EnumChildWindows(m_hWnd, OffsetChildWindowProc, headerOffset);
  // The header band pushes the content down without the window growing; a template made for a shorter
  // logo would then lose its last rows under the button band or below the window's edge.
  if (m_branded && !m_wizard && !(GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_CHILD)) GrowToHoldContent();

  if (HWND large = GetDlgItem(IDC_LARGE_FONT_STATIC)) {
    LOGFONTW lf{};
    auto current = reinterpret_cast<HFONT>(SendMessageW(large, WM_GETFONT, 0, 0));
    // Face and weight come from the control's present font and only the height is replaced. If
    // there is no font to read, the zeroed structure needs at least a face name. At 96 dpi the
    // height works out as 213, then 218 / 10 = 21.
    if (!current || !GetObjectW(current, sizeof lf, &lf)) wcscpy(lf.lfFaceName, L"MS Shell Dlg");
    // 16 points, as the point-size font creation computes it from 160 tenths.
    lf.lfHeight = -((160 * dpi / 72 + 5) / 10);
    m_largeFont = CreateFontIndirectW(&lf);
    SendMessageW(large, WM_SETFONT, reinterpret_cast<WPARAM>(m_largeFont), TRUE);
  }
  if (m_headerStatic) {
    LOGFONTW lf{};
    // The 36 is half the divisor and rounds to the nearest pixel: 18 points at 96 dpi are 1764 /
    // 72 = 24. The minus sign asks for character height instead of cell height.
    lf.lfHeight = -((18 * dpi + 36) / 72);
    lf.lfWeight = FW_BOLD;
    wcscpy(lf.lfFaceName, L"Arial");
    m_headerFont = CreateFontIndirectW(&lf);
    SendMessageW(m_headerStatic, WM_SETFONT, reinterpret_cast<WPARAM>(m_headerFont), TRUE);
    // The headline starts 17 pixels right of the logo, clear of the divider that
    // DrawBrandHeaderBand draws at the logo's edge.
    int x = m_logo ? logo.bmWidth + 17 : 200;
    // The headline sits higher as the resolution grows: 22 pixels down at 96 dpi, 11 at 192.
    int y = dpi > 0 ? 2112 / dpi : 22;
    // At most 470 pixels wide, and never past the dialog's right edge (a narrow box such as the about box).
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // With a logo 200 wide, x is 217, so a client area of 400 leaves 183 pixels. The outer max
    // keeps the width from turning negative when the logo is wider than the dialog.
    const int width = std::max(0, std::min(470, static_cast<int>(client.right) - x));
    SetWindowPos(m_headerStatic, nullptr, x, y, width, 40, SWP_NOZORDER);
  }
  ReleaseDC(m_hWnd, dc);

  if (m_wizard && m_pPageController) {
    int32_t left, top, right, bottom;
    UnpackPageRect(m_pPageController->GetPageRect(), left, top, right, bottom);
    // A bottom of 0 is taken to mean that no page has stored its position yet; the window then
    // stays where it was created.
    if (bottom != 0) {
      RECT now = WindowRectOf(m_hWnd);
      int w = now.right - now.left, h = now.bottom - now.top;
      // The bottom-right corner is kept from page to page, so the buttons stay in place even if
      // the size differs. A stored corner of (900, 700) and a window of 600 by 500 give (300,
      // 200); a negative coordinate becomes 10.
      int x = right - w, y = bottom - h;
      MoveWindow(m_hWnd, x < 0 ? 10 : x, y < 0 ? 10 : y, w, h, TRUE);
    }
  }
  // The buttons are placed from the client area's edges, so this has to follow every change of the
  // window's size.
  LayOutButtons();
  // A child form sits where its parent puts it; only a window of its own is kept on the screen.
  if (!(GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_CHILD)) FitWindowToWorkArea(m_hWnd);
  return result;
}

// The band behind the buttons starts half a button (over 1.3) above the buttons, which lie 8 pixels
// above the bottom. A control that runs into the band from above, or below the window, makes the window
// taller by what it lacks; a control placed wholly in the band (a check box beside the buttons) does not.
void CTarvoDialog::GrowToHoldContent() {
  HWND button = nullptr;
  for (int id : {IDOK, IDCANCEL, IDC_CLOSE_BUTTON})
    if ((button = GetDlgItem(id))) break;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  int buttonHeight = 0;
  if (button) {
    const RECT r = GetChildRectInParent(button);
    buttonHeight = r.bottom - r.top;
  }
  // This must match the band that OnEraseBkgnd paints. For a client height of 400 and a button of
  // 28, 28 / 1.3 is cut to 21 and halved to 10, so the band starts at 400 - 8 - 28 - 10 = 354.
  // Without a button it starts 8 pixels above the bottom.
  const int band = static_cast<int>(client.bottom) - 8 - buttonHeight - static_cast<int>(buttonHeight / 1.3) / 2;
  int lowest = band;
  std::vector<HWND> children;
  EnumChildWindows(
      m_hWnd,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  for (HWND child : children) {
    const int id = GetDlgCtrlID(child);
    // The enumeration also delivers grandchildren, which are skipped here. The headline and the
    // buttons are left out because OnInitDialog and LayOutButtons position them afterwards, and
    // hidden controls need no room.
    if (GetParent(child) != m_hWnd || child == button || child == m_headerStatic || id == IDOK || id == IDCANCEL || id == IDC_CLOSE_BUTTON ||
        id == IDC_WIZARD_BACK || !(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE))
      continue;
    const RECT r = GetChildRectInParent(child);
    // With the band at 354, a control from 340 to 370 crosses its edge and counts, while one from
    // 365 to 385 lies wholly inside and does not.
    if (r.bottom > client.bottom || (r.top < band && r.bottom > band)) lowest = std::max<int>(lowest, r.bottom);
  }
  if (lowest <= band) return;
  const RECT window = WindowRectOf(m_hWnd);
  // The band moves down with the bottom edge. A lowest control at 370 and a band at 354 add 20
  // pixels, so the band starts at 374 and leaves a gap of 4.
  SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + lowest - band + 4,
               SWP_NOMOVE | SWP_NOZORDER);
}

void CTarvoDialog::LayOutButtons() {
  if (!m_branded) return;
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // The buttons are laid from right to left. In a client area 500 wide, a Cancel button of 75
  // spans 401 to 476, and OK then ends at 397.
  int x = client.right - 24, y = client.bottom - 8;
  // Places the button with its bottom-right corner at (x, y); its new left edge.
  auto place = [this, &y](int id, int x) {
    HWND button = GetDlgItem(id);
    // A missing button returns the edge it was given and so takes up no room in the row.
    if (!button) return x;
    RECT r = WindowRectOf(button);
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(button, nullptr, x - w, y - h, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return x - w;
  };
  if (!m_wizard) {
    if (GetDlgItem(IDCANCEL)) x = place(IDCANCEL, x) - 4;
    if (GetDlgItem(IDOK)) place(IDOK, x);
    return;
  }
  if (GetDlgItem(IDCANCEL)) {
    x = place(IDCANCEL, x) - 24;
    SetButtonText(IDCANCEL, L"ui.dialog.wizard.cancel");
  }
  if (GetDlgItem(IDOK)) {
    x = place(IDOK, x) - 4;
    SetButtonText(IDOK, L"ui.dialog.wizard.next");
  }
  if (GetDlgItem(IDC_WIZARD_BACK)) {
    place(IDC_WIZARD_BACK, x);
    SetButtonText(IDC_WIZARD_BACK, L"ui.dialog.wizard.back");
  }
  // This also resets the finish flag. A derived page that wants Finish or Close on its button must
  // set it after the base OnInitDialog has run, or it is overwritten here.
  SetNextButtonText();
  // The page's pending error is shown from a timer, because the window is not on the screen yet
  // while OnInitDialog runs.
  SetTimer(m_hWnd, kPageWarningTimer, 500, nullptr);
  BringWindowToTop(m_hWnd);
}

// --- Buttons.

void CTarvoDialog::SetButtonText(int id, const wchar_t* key) {
  if (HWND button = GetDlgItem(id)) SetWindowTextW(button, GetUIStringCString(key, L""));
}

void CTarvoDialog::SetNextButtonText() {
  if (!GetDlgItem(IDOK)) return;
  SetButtonText(IDOK, L"ui.dialog.wizard.next");
  m_finishFlag = FALSE;
}

// The flag is what RunWizardPage reports through its finished argument. A page without an OK
// button changes neither text nor flag.
void CTarvoDialog::SetFinishButtonText() {
  if (!GetDlgItem(IDOK)) return;
  SetButtonText(IDOK, L"ui.dialog.wizard.finish");
  m_finishFlag = TRUE;
}

// Close counts as finishing the wizard, just as Finish does.
void CTarvoDialog::SetCloseButtonText() {
  if (!GetDlgItem(IDOK)) return;
  SetButtonText(IDOK, L"common.close");
  m_finishFlag = TRUE;
}

// Changes the caption alone and leaves the finish flag as it was.
void CTarvoDialog::SetOkButtonText() { SetButtonText(IDOK, L"common.ok"); }

void CTarvoDialog::EnableOkButton(BOOL enable) {
  if (HWND ok = GetDlgItem(IDOK)) EnableWindow(ok, enable);
}

void CTarvoDialog::DisableBackButton() {
  if (HWND back = GetDlgItem(IDC_WIZARD_BACK)) EnableWindow(back, FALSE);
}

void CTarvoDialog::MakeTopmostAppWindow() {
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) | WS_EX_APPWINDOW | WS_EX_TOPMOST);
  // Setting the topmost style bit does not reorder the window by itself; this call is what places
  // it above the others.
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CTarvoDialog::BringToFront() { BringWindowToTop(m_hWnd); }

RECT CTarvoDialog::GetChildRectInParent(HWND child) const { return ChildRectInParent(m_hWnd, child); }

// Both corners are converted from screen to the parent's client coordinates, so a child scrolled
// or placed above or left of the client area has negative values.
RECT ChildRectInParent(HWND parent, HWND child) {
  RECT r = WindowRectOf(child);
  POINT topLeft = {r.left, r.top}, bottomRight = {r.right, r.bottom};
  ScreenToClient(parent, &topLeft);
  ScreenToClient(parent, &bottomRight);
  return {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

// --- Ending.

void CTarvoDialog::SaveWindowRect() {
  if (!m_pPageController) return;
  RECT r = WindowRectOf(m_hWnd);
  m_pPageController->SetPageRect(PackPageRect(r.left, r.top, r.right, r.bottom));
}

void CTarvoDialog::OnOK() {
  SaveWindowRect();
  m_navigationResult = 1;
  CDialog::OnOK();
}

void CTarvoDialog::OnBack() {
  SaveWindowRect();
  m_navigationResult = -1;
  // Ends with IDOK so that RunWizardPage can tell Back from Cancel, and bypasses CDialog::OnOK.
  EndDialog(IDOK);
}

void CTarvoDialog::OnCancel() {
  CString question = GetCancelConfirmation();
  // A dialog that gives no question is cancelled without asking.
  if (question.IsEmpty()) {
    CDialog::OnCancel();
    return;
  }
  // A doubled ampersand shows as one in a control's caption, but a message box would show both.
  question.Replace(L"&&", L"&");
  // Any answer except No cancels, including the 0 that MessageBoxW returns when it fails.
  if (MessageBoxW(m_hWnd, question, GetLongProductName().c_str(), MB_YESNO) != IDNO) CDialog::OnCancel();
}

BOOL CTarvoDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The button can send other notifications under the same id, so the click code is checked as
  // well.
  if (LOWORD(wParam) == IDC_WIZARD_BACK && HIWORD(wParam) == BN_CLICKED) {
    OnBack();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CTarvoDialog::OnTimer(UINT_PTR id) {
  // While the window is hidden the timer keeps running, and the next tick, 500 milliseconds later,
  // tries again.
  if (id != kPageWarningTimer || !IsWindowVisible(m_hWnd)) return;
  // Stopped before the warning opens: the message box runs its own message loop, in which further
  // ticks would open more boxes.
  KillTimer(m_hWnd, kPageWarningTimer);
  ShowPageWarning();
}

void CTarvoDialog::ShowPageWarning() {
  if (!m_pPageController) return;
  std::wstring error;
  if (HasPageWarning() && m_pPageController->GetNextError(error) && !error.empty())
    MessageBoxW(m_hWnd, error.c_str(), GetLongProductName().c_str(), MB_ICONWARNING);
  // The error is cleared even when it was not shown, so it does not turn up on a later page.
  m_pPageController->ClearNextError();
}

// --- Strings.

LRESULT CTarvoDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  TARVO_CHECK_THREAD(m_thread, "CTarvoDialog::WindowProc");
  if (message == WM_LOAD_DIALOG_STRINGS) {
    LogClient(L"CTD").Info(L"Loading Dialog Strings");
    LoadDialogStrings();
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CTarvoDialog::LoadDialogStrings() {
  InstallWindowTextAccess();
  // This runs inside the window procedure, through which no exception may escape. A failure is
  // logged, and texts not yet replaced stay as they were.
  try {
    const std::wstring section = GetStringSection();
    // The window's own title comes first; the second call handles its children.
    LocalizeWindowText(m_hWnd, section);
    LocalizeWindowTexts(m_hWnd, section);
  } catch (const std::exception& e) {
    std::wstring message = _S2W(e.what()).substr(0, 1024);
    LogClient(L"CTD").Debug(L"LoadDialogStrings thrown an exception: " + message);
  } catch (...) {
    LogClient(L"CTD").Debug(L"LoadDialogStrings thrown an unknown exception");
  }
}

// --- Colours and background.

HBRUSH CTarvoDialog::OnCtlColor(HDC dc, HWND control, UINT kind) {
  HBRUSH brush = nullptr;
  int id = GetDlgCtrlID(control);
  switch (kind) {
    case CTLCOLOR_DLG:
      brush = m_backgroundBrush;
      break;
    case CTLCOLOR_STATIC:
      if (id == IDC_HEADLINE) {
        SetTextColor(dc, BrandColor(4));
        SetBkColor(dc, BrandColor(7));
        brush = m_headerBrush;
      } else if (id == IDC_TRANSPARENT_STATIC1 || id == IDC_TRANSPARENT_STATIC2) {
        SetTextColor(dc, GetControlTextColor(id));
        SetBkMode(dc, TRANSPARENT);
        SetBkColor(dc, m_backgroundColor);
        brush = CDialog::OnCtlColor(dc, control, kind);
      } else {
        SetTextColor(dc, GetControlTextColor(id));
        SetBkColor(dc, m_backgroundColor);
        brush = m_backgroundBrush;
      }
      break;
    case CTLCOLOR_LISTBOX:
    case CTLCOLOR_BTN:
    case CTLCOLOR_SCROLLBAR: {
      SetTextColor(dc, 0);
      SetBkColor(dc, m_backgroundColor);
      // In a branded dialog these buttons lie on the button band, so the area around them gets the
      // band's colour instead of the dialog's.
      bool bandButton = id == IDCANCEL || id == IDOK || id == IDC_WIZARD_BACK || id == IDC_CLOSE_BUTTON;
      brush = m_branded && bandButton ? m_buttonBandBrush : m_backgroundBrush;
      break;
    }
    default:
      brush = CDialog::OnCtlColor(dc, control, kind);
      break;
  }
  // A null brush from the base class is replaced by the dialog's background.
  return brush ? brush : m_backgroundBrush;
}

BOOL CTarvoDialog::OnEraseBkgnd(HDC dc) {
  // The default processing fills the whole client area, so it has to come before the bands and
  // pictures that are painted over it.
  Default(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  SetMapMode(dc, MM_TEXT);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  if (m_branded) {
    for (int id : {IDOK, IDCANCEL, IDC_CLOSE_BUTTON}) {
      HWND button = GetDlgItem(id);
      if (!button) continue;
      RECT r = GetChildRectInParent(button);
      // The band reaches equally far above and below the button: one from 364 to 392 gives 354 to
      // 402, and the window's edge cuts off the rest.
      int half = static_cast<int>((r.bottom - r.top) / 1.3) / 2;
      HPEN pen = CreatePen(PS_SOLID, 1, BrandColor(8));
      HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, m_buttonBandBrush);
      Rectangle(dc, 0, r.top - half, client.right, r.bottom + half);
      // A pen can't be deleted while it is selected into a device context, so the old objects go
      // back first.
      SelectObject(dc, oldPen), SelectObject(dc, oldBrush);
      DeleteObject(pen);
      // The buttons stand in one row, so the first one found is enough to place the band.
      break;
    }
  }
  BITMAP logo{};
  if (m_branded && m_logo && GetObjectW(m_logo, sizeof logo, &logo)) {
    DrawBrandHeaderBand(dc, client.right, {logo.bmWidth, logo.bmHeight}, m_headerBrush, PS_ENDCAP_SQUARE);
    HDC memory = CreateCompatibleDC(dc);
    SelectObject(memory, m_logo);
    BitBlt(dc, 0, 0, std::min<int>(logo.bmWidth, client.right), std::min<int>(logo.bmHeight, client.bottom), memory, 0,
           0, SRCCOPY);
    // A bitmap can be selected into one device context at a time; deleting this one releases the
    // logo for the next paint.
    DeleteDC(memory);
  }
  if (m_wizard) {
    BITMAP bm{};
    if (m_headerBitmap && GetObjectW(m_headerBitmap, sizeof bm, &bm)) {
      HWND header = GetDlgItem(IDC_HEADLINE);
      // The header picture starts at the headline's left edge, or at 160 if the page has no
      // headline.
      int x = header ? GetChildRectInParent(header).left : 160;
      HDC memory = CreateCompatibleDC(dc);
      SelectObject(memory, m_headerBitmap);
      BitBlt(dc, x, 10, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
      DeleteDC(memory);
    }
    if (HWND placeholder = GetDlgItem(IDC_PLACEHOLDER)) {
      if (m_placeholderBitmap && GetObjectW(m_placeholderBitmap, sizeof bm, &bm)) {
        RECT r = GetChildRectInParent(placeholder);
        HDC memory = CreateCompatibleDC(dc);
        SelectObject(memory, m_placeholderBitmap);
        BitBlt(dc, r.left, r.top, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
        DeleteDC(memory);
      }
      // The placeholder marks where the picture goes. It is hidden so that it does not paint over
      // the picture, and its rectangle can still be read on later paints.
      ShowWindow(placeholder, SW_HIDE);
    }
  }
  return TRUE;
}

// --- Placement.

void LocalizeWindowTexts(HWND parent, const std::wstring& section) {
  InstallWindowTextAccess();
  // The address of the section may be passed because the enumeration finishes before this call
  // returns.
  EnumChildWindows(parent, LocalizeChildProc, reinterpret_cast<LPARAM>(&section));
}

void DrawBrandHeaderBand(HDC dc, int width, SIZE logo, HBRUSH headerBrush, int dividerCaps) {
  HPEN border = CreatePen(PS_SOLID, 1, BrandColor(7));
  HGDIOBJ oldPen = SelectObject(dc, border), oldBrush = SelectObject(dc, headerBrush);
  Rectangle(dc, 0, 0, width, logo.cy);
  // End caps apply to geometric pens, hence this pen's type. With a logo of 200 by 60 the divider
  // runs down at x = 200 and the line under the band lies at y = 60.
  HPEN right = CreatePen(PS_GEOMETRIC | dividerCaps | PS_SOLID, 1, BrandColor(11));
  SelectObject(dc, right);
  MoveToEx(dc, logo.cx, 0, nullptr);
  LineTo(dc, logo.cx, logo.cy);
  HPEN under = CreatePen(PS_SOLID, 1, BrandColor(10));
  SelectObject(dc, under);
  MoveToEx(dc, 0, logo.cy, nullptr);
  LineTo(dc, width, logo.cy);
  // The original pen and brush go back before the three pens are deleted, as the last of them is
  // still selected.
  SelectObject(dc, oldPen), SelectObject(dc, oldBrush);
  DeleteObject(border), DeleteObject(right), DeleteObject(under);
}

void FitWindowToWorkArea(HWND window) {
  RECT work = WindowRectOf(GetDesktopWindow());
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr)) {
    RECT bar = WindowRectOf(taskbar), rest;
    // The result shrinks only if the taskbar covers a full side of the desktop: 1080 high with a
    // bar from 1040 down leaves 1040. A window ending at 1060 is then moved up by 20.
    SubtractRect(&rest, &work, &bar);
    work = rest;
  }
  RECT r = WindowRectOf(window);
  int w = r.right - r.left, h = r.bottom - r.top;
  if (r.bottom > work.bottom) r.top -= r.bottom - work.bottom, r.bottom = r.top + h;
  if (r.right > work.right) r.left -= r.right - work.right, r.right = r.left + w;
  // Left and top are corrected last, so a window larger than the area keeps its title bar visible
  // and overhangs at the right or bottom.
  if (r.left < work.left) r.left = work.left, r.right = r.left + w;
  if (r.top < work.top) r.top = work.top, r.bottom = r.top + h;
  SetWindowPos(window, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void ForceForegroundWindow(HWND window) {
  DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  DWORD thisThread = GetCurrentThreadId();
  if (foregroundThread && foregroundThread != thisThread) {
    // Windows restricts which threads may take the foreground. Sharing the input state of the
    // thread that has it lets the call succeed, and the threads are separated again right after,
    // so that they don't go on sharing focus and key state.
    AttachThreadInput(thisThread, foregroundThread, TRUE);
    SetForegroundWindow(window);
    AttachThreadInput(thisThread, foregroundThread, FALSE);
  } else {
    SetForegroundWindow(window);
  }
}

// Scales pixel sizes to dialog units, and then to pixels for this dialog's font. A height of 325
// becomes 200 units, which are 400 pixels with a base height of 16; fractions are cut off before
// the mapping.
void DialogUnitsFromScaledPixels(HWND dialog, RECT* rect) {
  rect->left = static_cast<LONG>(rect->left / 1.5);
  rect->right = static_cast<LONG>(rect->right / 1.5);
  rect->top = static_cast<LONG>(rect->top / 1.625);
  rect->bottom = static_cast<LONG>(rect->bottom / 1.625);
  MapDialogRect(dialog, rect);
}
