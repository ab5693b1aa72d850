/*
 * Scrolls lines of text up through a static control by painting one markup element at a growing
 * offset. OnInitDialog attaches the control, sets the colours, adds the lines and then starts the
 * timer; a tick calls Step, which moves the offset and invalidates the control, and Paint draws
 * the element at that offset. The element is rebuilt from the stored lines whenever a line is
 * added or the colours are set.
 */
#include "ui/CreditsDialog.h"

#include <cwchar>

#include "Core/StringUtil.h"
#include "config/LocalizedMessage.h"
#include "ui/DialogTemplate.h"
#include "win_resource.h"

namespace {

// Dialog 293 of the program's resources.
struct CreditsTemplate {
  CreditsTemplate() : writer(kPopupDialogStyles, 0, 0, 342, 216, L"Dialog", L"MS Shell Dlg", 8) {
    writer.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 266, 195, 50, 14, L"Close");
    writer.AddItem(IDC_CREDITS, L"Static", WS_VISIBLE, 7, 7, 328, 123, L"");
    entry = TARVO_RESOURCE_DATA(5, IDD_CREDITS, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~CreditsTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
const CreditsTemplate g_creditsTemplate;

// The credit lines; the list ends with an empty entry.
const wchar_t* const kCreditLines[] = {
    L"Tarvo Desktop Agent",
    L" ",
    L"Sync engine, backup and restore",
    L"Account setup and web services",
    L"User interface and branding",
    L" ",
    L"Uses the zlib compression library",
    L"by Jean-loup Gailly and Mark Adler",
    L" ",
    L"Thank you for using the agent.",
    L"",
};

}  // namespace

CStarWarsCtrl::~CStarWarsCtrl() {
  Attach(nullptr);
  if (m_element) platform::markup::Release(m_element);
}

void CStarWarsCtrl::Attach(HWND control) {
  // The window may already be destroyed when the destructor comes through here, so the handler is
  // taken off only where the window still exists.
  if (m_hWnd && IsWindow(m_hWnd)) platform::ui::SetPaintHandler(m_hWnd, nullptr);
  m_hWnd = control;
  if (m_hWnd) platform::ui::SetPaintHandler(m_hWnd, this);
}

void CStarWarsCtrl::AddTextLine(const std::wstring& line) {
  m_lines.push_back(line);
  Rebuild();
}

void CStarWarsCtrl::SetColors(COLORREF text, COLORREF background) {
  m_text = text;
  m_background = background;
  Rebuild();
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CStarWarsCtrl::Rebuild() {
  // Eight characters hold '#', six hex digits and the terminator; pure red gives #ff0000.
  wchar_t colour[8] = {0};
  swprintf(colour, 8, L"#%02x%02x%02x", GetRValue(m_text), GetGValue(m_text), GetBValue(m_text));
  std::wstring markup = L"<StackPanel>";
  for (const std::wstring& text : m_lines)
    markup += L"<TextBlock FontSize='12' HorizontalAlignment='Center' Foreground='" + std::wstring(colour) + L"'>" +
              XmlEscape(text) + L"</TextBlock>";
  markup += L"</StackPanel>";
  if (m_element) platform::markup::Release(m_element);
  m_element = platform::markup::Parse(markup);
}

void CStarWarsCtrl::Step() {
  m_offset += m_step;
  if (m_hWnd) {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    int height = client.bottom - client.top;
    SIZE content = platform::markup::Measure(m_element, client.right - client.left, 100000);
    // The lines start below the control and must cross it entirely: with a height of 200 and
    // content of 150, the offset climbs to 350 and the next step starts over at 0.
    if (m_offset > height + content.cy) m_offset = 0;
    InvalidateRect(m_hWnd, nullptr, TRUE);
  }
}

void CStarWarsCtrl::Paint(HWND, HDC dc, const RECT& client) {
  HBRUSH ground = CreateSolidBrush(m_background);
  FillRect(dc, &client, ground);
  DeleteObject(ground);
  if (!m_element) return;
  SIZE content = platform::markup::Measure(m_element, client.right - client.left, 100000);
  // Offset 0 puts the first line just under the client area; a larger offset lifts the whole
  // block, which keeps its full height.
  RECT place = {client.left, client.bottom - m_offset, client.right, client.bottom - m_offset + content.cy};
  platform::markup::Render(m_element, dc, place);
}

BOOL CCreditsDialog::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  // The template's caption is a placeholder: the box is named after the product, as the about box is.
  SetWindowTextW(m_hWnd, (CLocalizedMessage(L"ui.dialog.about").GetText(L"title") + L" Credits").c_str());
  m_credits.Attach(GetDlgItem(IDC_CREDITS));
  // The lines stand on the dialog's ground in black, or in white where that ground is dark.
  const COLORREF ground = GetBackgroundColor();
  // Weighted brightness from 0 to 255: pure blue gives 255 * 114 / 1000 = 29, so the text turns
  // white.
  const int light = (GetRValue(ground) * 299 + GetGValue(ground) * 587 + GetBValue(ground) * 114) / 1000;
  m_credits.SetColors(light < 128 ? RGB(255, 255, 255) : RGB(0, 0, 0), ground);
  m_credits.SetScrollSpeed(30);
  m_credits.SetStepSize(2);
  // An empty string ends the loop, so the blank lines in the list are a single space.
  for (const wchar_t* const* line = kCreditLines; **line; ++line) m_credits.AddTextLine(*line);
  SetTimer(m_hWnd, kCreditsTimer, static_cast<UINT>(m_credits.GetScrollSpeed()), nullptr);
  SetOkButtonText();
  return 0;
}

void CCreditsDialog::OnTimer(UINT_PTR id) {
  if (id == kCreditsTimer) m_credits.Step();
  else CTarvoDialog::OnTimer(id);
}
