// The announcement and licence pages.
#include "ui/setup/WebPages.h"

#include <ctime>
#include <cwctype>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/StringTable.h"
#include "config/WebServices.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "win_htmlview.h"
#include "win_message.h"
#include "win_resource.h"

namespace {

constexpr DWORD kReadOnlyMultiLine = 0x0004 | 0x0800;  // ES_MULTILINE, ES_READONLY
constexpr DWORD kEtchedLine = 0x10;                   // SS_ETCHEDHORZ
// Posted by the announcement page to itself, so that the fetch starts from the message loop and
// not inside OnInitDialog.
constexpr UINT kNavigate = WM_APP + 395;

// Holds the templates of both pages and keeps them registered during its lifetime. Each has an
// edit control IDC_WEB_PAGE, which OnInitDialog passes to CreateHtmlView; its place in the
// template therefore sets where the page's content goes.
struct WebTemplates {
  WebTemplates()
      : announcement(kPageDialogStyles, 0, 0, 396, 238, L"%title", L"MS Shell Dlg", 8),
        licence(kPageDialogStyles, 0, 0, 396, 238, L"%title", L"MS Shell Dlg", 8) {
    announcement.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 205, 217, 50, 14, L"%next");
    announcement.AddItem(IDC_WEB_PAGE, L"Edit", kVisibleChild | kReadOnlyMultiLine, 7, 7, 382, 224, L"");
    announcement.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 78, 7, 194, 23, L"%headline");
    licence.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 248, 166, 50, 14, L"OK");
    licence.AddItem(IDCANCEL, L"Button", kVisibleChild, 339, 166, 50, 14, L"Cancel");
    licence.AddItem(static_cast<DWORD>(-1), L"Static", kVisibleChild, 20, 6, 355, 18, L"%notice");
    licence.AddItem(IDC_WEB_PAGE, L"Edit", kVisibleChild | kReadOnlyMultiLine, 19, 24, 363, 153, L"");
    licence.AddItem(static_cast<DWORD>(-1), L"Static", kVisibleChild, 19, 193, 310, 15, L"%question");
    licence.AddItem(IDC_LICENSE_ACCEPT, L"Button", kVisibleChild | BS_AUTORADIOBUTTON, 29, 208, 363, 10, L"%accept");
    licence.AddItem(IDC_LICENSE_DECLINE, L"Button", kVisibleChild | BS_AUTORADIOBUTTON, 29, 221, 363, 10, L"%decline");
    licence.AddItem(IDC_LICENSE_PRINT, L"Button", kVisibleChild, 332, 187, 50, 14, L"%print");
    licence.AddItem(IDC_WIZARD_BACK, L"Button", kVisibleChild, 186, 166, 50, 14, L"%prev");
    licence.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 10, 148, 306, 25, L"%headline");
    licence.AddItem(IDC_LICENSE_LINE, L"Static", kVisibleChild | kEtchedLine, 16, 183, 364, 1, L"");
    // The entries keep pointers into the writers, so both templates must be complete here and the
    // writers must stay alive until the destructor has unregistered them.
    entries[0] = TARVO_RESOURCE_DATA(5, IDD_SETUP_ANNOUNCEMENT, announcement.Units().data(), announcement.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, IDD_SETUP_LICENSE, licence.Units().data(), licence.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  ~WebTemplates() { platform::UnregisterResources(this); }
  DialogTemplateWriter announcement;
  DialogTemplateWriter licence;
  platform::ResourceEntry entries[2];
};
const WebTemplates g_webTemplates;

bool IsHttps(const std::wstring& address) {
  static const wchar_t kScheme[] = L"https://";
  // Guards the loop, which reads address[0] to address[7].
  if (address.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (std::towlower(static_cast<wint_t>(address[i])) != static_cast<wint_t>(kScheme[i])) return false;
  return true;
}

}  // namespace

// ---- the announcement

CSetupAnnouncement::CSetupAnnouncement(CAccountHandlerCallback* controller, const std::wstring& announcement,
                                       int finishMode)
    : CTarvoDialog(IDD_SETUP_ANNOUNCEMENT, TRUE, TRUE, nullptr), m_announcement(announcement), m_finishMode(finishMode) {
  SetPageController(controller);
}

BOOL CSetupAnnouncement::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  MakeTopmostAppWindow();
  m_view = CreateHtmlView(GetDlgItem(IDC_WEB_PAGE));
  // The string is plain text and the view expects HTML, so it is escaped first; a '<' in a
  // translation would otherwise be read as a tag.
  HtmlViewSetHtml(m_view, XmlEscape(GetUIString(L"ui.dialog.setup_announcement.message", L"")));
  PostMessageW(m_hWnd, kNavigate, 0, 0);  // the message shows while the page loads
  DisableBackButton();
  EnableOkButton(TRUE);
  if (m_finishMode == 1) SetFinishButtonText();
  else SetCloseButtonText();
  BringToFront();
  return TRUE;
}

LRESULT CSetupAnnouncement::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kNavigate) {
    Navigate();
    return 0;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

// Replaces the message set by OnInitDialog with the fetched page. If the address is refused or the
// fetch fails, that message simply stays. The request runs on the window's own thread, so the page
// doesn't handle input until HttpGet returns.
void CSetupAnnouncement::Navigate() {
  if (!IsHttps(m_announcement)) {
    LogClient(L"CTD").Info(L"announcement not shown: not an https address");
    return;
  }
  std::string page;
  if (!WebServices::HttpGet(_W2S(m_announcement), page)) return;
  // Not escaped, unlike the message: the answer is HTML already.
  HtmlViewSetHtml(m_view, _S2W(page));
}

// ---- the licence

CSetupLicenseStep::CSetupLicenseStep(CAccountHandlerCallback* controller)
    : CTarvoDialog(IDD_SETUP_LICENSE, TRUE, TRUE, nullptr) {
  SetPageController(controller);
}

std::wstring CSetupLicenseStep::GetCancelConfirmation() { return GetUIString(L"ui.wizard.cancel.message", L""); }

BOOL CSetupLicenseStep::OnInitDialog() {
  if (!CTarvoDialog::OnInitDialog()) return FALSE;
  MakeTopmostAppWindow();
  // A step of the set-up like the others, the window bears the set-up's title; the agreement's own
  // title heads its printed pages.
  wchar_t title[512] = {0};
  // Must be read before the caption is replaced below, since Print needs the agreement's own
  // title. The buffer takes 511 characters and the terminator; a longer title is cut.
  GetWindowTextW(m_hWnd, title, 512);
  m_agreementTitle = title;
  const std::wstring setupTitle = GetUIString(L"ui.dialog.setup.title", L"");
  // Without a set-up title in the string table the window keeps the agreement's title.
  if (!setupTitle.empty()) SetWindowTextW(m_hWnd, setupTitle.c_str());
  HWND headline = GetDlgItem(IDC_HEADLINE);
  if (IsRuzBrand() && headline) {
    // Moves the headline to 2 pixels from the top and makes it half as tall again, with left edge
    // and width unchanged: a height of 40 becomes 60.
    RECT r = ChildRectInParent(m_hWnd, headline);
    SetWindowPos(headline, nullptr, r.left, 2, r.right - r.left, (r.bottom - r.top) * 3 / 2, SWP_NOZORDER);
  }
  m_view = CreateHtmlView(GetDlgItem(IDC_WEB_PAGE));
  if (HWND line = GetDlgItem(IDC_LICENSE_LINE)) {
    // Measured after the view exists, so the line follows the view's real place and not the
    // template's. With a bottom of 300 the line sits at y 299, one pixel high, on the view's last
    // row.
    RECT view = ChildRectInParent(m_hWnd, m_view);
    SetWindowPos(line, nullptr, view.left, view.bottom - 1, view.right - view.left, 1, SWP_NOZORDER);
  }
  HtmlViewSetHtml(m_view, m_pPageController ? m_pPageController->GetValue(L"EULA") : std::wstring());
  // Neither radio button is chosen at the start, so OK stays off until "accept" is clicked.
  EnableOkButton(FALSE);
  BringToFront();
  return TRUE;
}

BOOL CSetupLicenseStep::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_LICENSE_ACCEPT:
      case IDC_LICENSE_DECLINE: {
        // The list of ids ends with 0.
        static const int kChoices[] = {IDC_LICENSE_ACCEPT, IDC_LICENSE_DECLINE, 0};
        CheckRadioInGroup(m_hWnd, kChoices, LOWORD(wParam));  // one of the two
        // Runs for both buttons, so choosing "decline" after "accept" turns OK off again.
        EnableOkButton(LOWORD(wParam) == IDC_LICENSE_ACCEPT);
        return TRUE;
      }
      case IDC_LICENSE_PRINT: Print(); return TRUE;
    }
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

// Returns what HtmlViewPrint reports. A footer that can't be made is left empty and doesn't stop
// the printing.
bool CSetupLicenseStep::Print() {
  char footer[129] = {0};
  std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now)) {
    // strftime gets 128 of the 129 bytes, so the last one stays 0. It returns 0 when the text
    // doesn't fit and then leaves the buffer's content undefined, hence the reset.
    if (std::strftime(footer, sizeof footer - 1, "%c", local) == 0) footer[0] = 0;
  }
  return HtmlViewPrint(m_view, HtmlViewPrintLiteral(m_agreementTitle), HtmlViewPrintLiteral(_S2W(footer)));
}
