// The markup parser: a small, forgiving XML reader for the element set of the language.
#include <QColor>
#include <cwchar>
#include <cwctype>
#include <set>

#include "MarkupInternal.h"

namespace platform::markup {
namespace {

// Turns markup text into a tree of elements and resolves the text style of each. A recursive
// reader moves one position through the text and gives up the whole document at the first thing it
// cannot read, so a caller gets a complete tree or null. Only then do styles pass from parent to
// child, with links in the styles pointing back into the tree. Parse hands the tree over as a
// plain pointer that the caller gives back to Release.
const std::set<std::wstring>& KnownElements() {
  static const std::set<std::wstring> names = {
      L"StackPanel", L"WrapPanel", L"Grid", L"Grid.ColumnDefinitions", L"Grid.RowDefinitions",
      L"ColumnDefinition", L"RowDefinition", L"Border", L"TextBlock", L"Run", L"Span", L"Bold", L"Italic",
      L"Underline", L"Hyperlink", L"LineBreak", L"Image", L"Ellipse", L"Rectangle"};
  return names;
}

// The dot belongs to names such as Grid.Row, which are read as one plain name.
bool IsNameChar(wchar_t c) { return std::iswalnum(c) || c == L'.' || c == L'_' || c == L'-' || c == L':'; }

class Parser {
 public:
  explicit Parser(const std::wstring& text) : m_text(text) {}

  std::unique_ptr<Element> Document() {
    SkipBlanks();
    if (!Peek(L"<")) return nullptr;
    auto root = ElementAt();
    if (!root) return nullptr;
    SkipBlanks();
    // Anything but blanks after the root element, such as a second root, refuses the document.
    return m_pos == m_text.size() ? std::move(root) : nullptr;
  }

 private:
  // Looks ahead without moving. At the end of the text it compares an empty rest and is false;
  // m_pos must never pass the end, or compare throws.
  bool Peek(const wchar_t* s) const { return m_text.compare(m_pos, std::wcslen(s), s) == 0; }
  void SkipBlanks() {
    while (m_pos < m_text.size() && std::iswspace(m_text[m_pos])) ++m_pos;
  }
  std::wstring Name() {
    size_t start = m_pos;
    while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) ++m_pos;
    return m_text.substr(start, m_pos - start);
  }

  // Decodes the entity at m_pos (after "&"); false for an unknown one.
  bool Entity(std::wstring& out) {
    size_t end = m_text.find(L';', m_pos);
    // The semicolon must follow within 10 characters, so a bare "&" in running text is refused and
    // not paired with a distant one.
    if (end == std::wstring::npos || end - m_pos > 10) return false;
    std::wstring name = m_text.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    if (name == L"amp") out += L'&';
    else if (name == L"lt") out += L'<';
    else if (name == L"gt") out += L'>';
    else if (name == L"quot") out += L'"';
    else if (name == L"apos") out += L'\'';
    else if (name.size() > 1 && name[0] == L'#') {
      bool hex = name[1] == L'x' || name[1] == L'X';
      std::wstring digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      unsigned long value = 0;
      for (wchar_t c : digits) {
        // For "#x41" the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter A. Hex letters are
        // refused in a decimal number.
        int digit = std::iswdigit(c) ? c - L'0' : (hex && std::iswxdigit(c)) ? (std::towlower(c) - L'a' + 10) : -1;
        // Testing the value before each step keeps it small enough that a long row of digits
        // cannot overflow it.
        if (digit < 0 || value > 0x10FFFF) return false;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
      }
      if (value == 0 || value > 0x10FFFF) return false;
      out += static_cast<wchar_t>(value);
    } else {
      return false;
    }
    return true;
  }

  // Must be called with m_pos on "<" and returns with it just past the element's end. A null from
  // a nested call is passed up through every level.
  std::unique_ptr<Element> ElementAt() {
    ++m_pos;  // "<"
    auto element = std::make_unique<Element>();
    element->name = Name();
    // An unknown name ends the parse. This also stops comments and declarations, whose "<!" or
    // "<?" gives an empty name.
    if (!KnownElements().count(element->name)) return nullptr;
    for (;;) {
      SkipBlanks();
      if (m_pos >= m_text.size()) return nullptr;
      if (Peek(L"/>")) {
        m_pos += 2;
        return element;
      }
      if (Peek(L">")) {
        ++m_pos;
        break;
      }
      // An attribute; the next may follow its closing quote without a blank.
      std::wstring name = Name();
      // A stray character yields an empty name; without this test the loop could not move past it.
      if (name.empty()) return nullptr;
      SkipBlanks();
      if (!Peek(L"=")) return nullptr;
      ++m_pos;
      SkipBlanks();
      if (m_pos >= m_text.size() || (m_text[m_pos] != L'\'' && m_text[m_pos] != L'"')) return nullptr;
      wchar_t quote = m_text[m_pos++];
      std::wstring value;
      while (m_pos < m_text.size() && m_text[m_pos] != quote) {
        if (m_text[m_pos] == L'<') return nullptr;
        if (m_text[m_pos] == L'&') {
          ++m_pos;
          if (!Entity(value)) return nullptr;
          // Entity has already moved past the semicolon.
          continue;
        }
        value += m_text[m_pos++];
      }
      if (m_pos >= m_text.size()) return nullptr;
      ++m_pos;
      // Repeated names are all kept; Attribute decides which one counts.
      element->attributes.emplace_back(name, value);
    }
    // Content up to the matching end tag.
    std::wstring text;
    // Turns the text gathered so far into a node of its own, so mixed content keeps its order:
    // "a<Bold>b</Bold>c" gives text, Bold, text. A moved-from string has no certain content, hence
    // the clear before it is filled again.
    auto flushText = [&] {
      if (text.empty()) return;
      auto node = std::make_unique<Element>();
      node->name = L"#text";
      node->text = std::move(text);
      text.clear();
      element->children.push_back(std::move(node));
    };
    while (m_pos < m_text.size()) {
      // Must come before the test for "<", which an end tag would also pass.
      if (Peek(L"</")) {
        flushText();
        m_pos += 2;
        if (Name() != element->name) return nullptr;
        SkipBlanks();
        if (!Peek(L">")) return nullptr;
        ++m_pos;
        return element;
      }
      if (Peek(L"<")) {
        flushText();
        auto child = ElementAt();
        if (!child) return nullptr;
        element->children.push_back(std::move(child));
        continue;
      }
      if (m_text[m_pos] == L'&') {
        ++m_pos;
        if (!Entity(text)) return nullptr;
        continue;
      }
      text += m_text[m_pos++];
    }
    return nullptr;  // never closed
  }

  // Only a reference, so the text must outlive the parser.
  const std::wstring& m_text;
  size_t m_pos = 0;
};

}  // namespace

const std::wstring* Element::Attribute(const std::wstring& key) const {
  // Searched from the back, so the last of two attributes with the same name wins. The pointer
  // leads into the element and lasts only as long as its attributes stay unchanged.
  for (auto it = attributes.rbegin(); it != attributes.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

QColor ParseColor(const std::wstring& text) {
  QString value = QString::fromStdWString(text).trimmed();
  // Nine characters mean alpha comes first: "#80FF0000" loses its "80" and becomes "#FF0000".
  if (value.startsWith(QLatin1Char('#')) && value.size() == 9) value = QLatin1Char('#') + value.mid(3);
  QColor color(value);
  if (color.isValid()) color.setAlpha(255);
  return color;
}

// Text properties down the tree.
static void ResolveStyles(Element& element, const TextStyle& inherited) {
  // Starts from the parent's finished style, so whatever the element does not set itself is
  // inherited.
  element.style = inherited;
  if (const std::wstring* size = element.Attribute(L"FontSize")) {
    double value = QString::fromStdWString(*size).trimmed().toDouble();
    // An unreadable, zero or negative size leaves the inherited one.
    if (value > 0) element.style.fontSize = value;
  }
  if (const std::wstring* fg = element.Attribute(L"Foreground")) {
    QColor color = ParseColor(*fg);
    if (color.isValid()) element.style.foreground = color;
  }
  if (element.name == L"Bold") element.style.bold = true;
  if (element.name == L"Italic") element.style.italic = true;
  if (element.name == L"Underline") element.style.underline = true;
  if (element.name == L"Hyperlink") {
    // Everything inside the link inherits this pointer, which is how a drawn word finds its link.
    // It stays valid only while the tree lives.
    element.style.hyperlink = &element;
    element.style.underline = true;
    // Blue replaces an inherited color, but not one written on the link itself.
    if (!element.Attribute(L"Foreground")) element.style.foreground = QColor(0, 0, 255);
  }
  for (auto& child : element.children) ResolveStyles(*child, element.style);
}

Element* Parse(const std::wstring& text) {
  Parser parser(text);
  std::unique_ptr<Element> root = parser.Document();
  if (!root) return nullptr;
  ResolveStyles(*root, TextStyle());
  // Ownership passes to the caller here.
  return root.release();
}

void Release(Element* element) { delete element; }

}  // namespace platform::markup
