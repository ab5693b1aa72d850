/*
 * Turns simple HTML, or a text with an address, into TextBlock markup for a static control and
 * opens the link that is clicked. Attach passes the control's own text through SetText and
 * HtmlToMarkup, while SetLink builds its markup directly. Both ways store the address in the
 * Hyperlink's Tag through HyperlinkStart, and LeftButtonClicked asks the markup for the address
 * under the mouse.
 */
#include "ui/WebLink.h"

#include <cwchar>
#include <cwctype>

#include "Core/StringUtil.h"
#include "config/WebServices.h"

namespace {

// The value of the tag's attribute (quoted with ' or ", or bare); empty when it has none.
std::wstring AttributeOf(const std::wstring& tag, const std::wstring& name) {
  // The name is sought in a lower-case copy, but the value is cut from the original at the same
  // offsets, so an address keeps its case. For a HREF="X.htm" the name is at 2, the quote at 7 and
  // the value is the 5 characters from 8.
  std::wstring lower = tag;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  size_t at = lower.find(name + L"=");
  if (at == std::wstring::npos) return std::wstring();
  at += name.size() + 1;
  if (at >= tag.size()) return std::wstring();
  wchar_t quote = tag[at];
  if (quote == L'"' || quote == L'\'') {
    size_t end = tag.find(quote, at + 1);
    return tag.substr(at + 1, end == std::wstring::npos ? std::wstring::npos : end - at - 1);
  }
  size_t end = tag.find_first_of(L" \t>", at);
  return tag.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
}

}  // namespace

namespace {

// foreground: a "#RRGGBB" colour for the link, or empty for the markup's own.
std::wstring HyperlinkStart(const std::wstring& address, const std::wstring& foreground = std::wstring()) {
  // The address is attribute text between apostrophes: those in it are escaped too.
  std::wstring escaped;
  // XmlEscape goes first; run afterwards, it would escape the ampersand of "&apos;" again.
  for (wchar_t c : XmlEscape(address)) escaped += c == L'\'' ? std::wstring(L"&apos;") : std::wstring(1, c);
  const std::wstring colour = foreground.empty() ? std::wstring() : L" Foreground='" + foreground + L"'";
  return L"<Hyperlink Tag='" + escaped + L"'" + colour + L">";
}

}  // namespace

std::wstring HtmlToMarkup(const std::wstring& html) {
  std::wstring out = L"<TextBlock TextWrapping='Wrap'>";
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != L'<') {
      size_t next = html.find(L'<', i);
      out += XmlEscape(html.substr(i, next == std::wstring::npos ? std::wstring::npos : next - i));
      i = next == std::wstring::npos ? html.size() : next;
      continue;
    }
    size_t end = html.find(L'>', i);
    // A "<" that is never closed is plain text: "a < b" keeps its sign, escaped.
    if (end == std::wstring::npos) {
      out += XmlEscape(html.substr(i));
      break;
    }
    std::wstring tag = html.substr(i + 1, end - i - 1);
    std::wstring name;
    // The name stops at white space, so "<br />" gives "br" and "<br/>" gives "br/".
    for (wchar_t c : tag) {
      if (std::iswspace(c)) break;
      name += static_cast<wchar_t>(std::towlower(c));
    }
    if (name == L"a") {
      out += HyperlinkStart(AttributeOf(tag, L"href"));
    } else if (name == L"/a") {
      out += L"</Hyperlink>";
    } else if (name == L"b") {
      out += L"<Bold>";
    } else if (name == L"/b") {
      out += L"</Bold>";
    } else if (name == L"br" || name == L"br/") {
      out += L"<LineBreak/>";
    }
    i = end + 1;
  }
  return out + L"</TextBlock>";
}

CWebLink::CWebLink() : m_hand(LoadCursorW(nullptr, IDC_HAND)) {}

// Detaching removes this object as mouse handler, so the control cannot call it once it is gone.
CWebLink::~CWebLink() { Attach(nullptr); }

void CWebLink::Attach(HWND control) {
  // The old handle is read before m_markup takes the new one, and it may belong to a window
  // already destroyed.
  if (HWND old = m_markup.GetSafeHwnd(); old && IsWindow(old)) platform::ui::SetMouseHandler(old, nullptr);
  m_markup.Attach(control);
  if (!control) return;
  platform::ui::SetMouseHandler(control, this);
  platform::ui::SetWindowCursor(control, m_hand);
  // One character more than the length leaves room for the terminating null, which the resize to
  // the copied count drops.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  SetText(text);
}

void CWebLink::SetText(const std::wstring& html) { m_markup.SetMarkupText(HtmlToMarkup(html)); }

void CWebLink::SetLink(const std::wstring& text, const std::wstring& address) {
  std::wstring foreground;
  if (m_hasLinkColor) {
    // Eight characters hold "#", six digits and the null: RGB(0, 102, 204) becomes "#0066CC".
    wchar_t colour[8] = {0};
    swprintf(colour, 8, L"#%02X%02X%02X", GetRValue(m_linkColor), GetGValue(m_linkColor), GetBValue(m_linkColor));
    foreground = colour;
  }
  m_markup.SetMarkupText(L"<TextBlock TextWrapping='Wrap'>" + HyperlinkStart(address, foreground) + XmlEscape(text) +
                         L"</Hyperlink></TextBlock>");
}

bool CWebLink::LeftButtonClicked(HWND, POINT client) {
  if (m_bNoNavigate) return false;
  std::wstring address = m_markup.HyperlinkAt(client);
  if (address.empty()) return false;
  ShellOpen(address);
  return true;
}
