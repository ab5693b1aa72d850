#include "XmlWriter.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <cwchar>

#include "Check.h"
#include "StringUtil.h"
#include "Utf8Stream.h"
#include "windows.h"

namespace {

// The length of the text up to its first NUL: the stream would end a written piece there. Names and
// values are short, so the first units are looked at in place.
template <class Ch>
size_t UpToNul(const Ch* text, size_t length) {
  constexpr size_t kInPlace = 16;
  size_t i = 0;
  for (; i < length && i < kInPlace; ++i) {
    if (text[i] == Ch(0)) return i;
  }
  if (i == length) return length;
  const Ch* nul = std::char_traits<Ch>::find(text + i, length - i, Ch(0));
  return nul ? static_cast<size_t>(nul - text) : length;
}

// The length of an attribute value up to its first NUL, and whether a character that XmlEscape or the
// quoting changes comes before it.
template <class Ch>
size_t ScanValue(const Ch* text, size_t length, bool& markup) {
  markup = false;
  for (size_t i = 0; i < length; ++i) {
    const Ch ch = text[i];
    if (ch == Ch(0)) return i;
    if (ch == Ch('&') || ch == Ch('<') || ch == Ch('>') || ch == Ch('"') || ch == Ch('\t') || ch == Ch('\n') ||
        ch == Ch('\r'))
      markup = true;
  }
  return length;
}

// Appends the UTF-8 form of the units (no NUL among them) to out, converted in place: a unit gives at
// most four bytes.
void AppendUtf8(std::string& out, const wchar_t* text, size_t units) {
  if (units == 0) return;
  if (units > static_cast<size_t>(INT_MAX / 4)) {
    out += _W2S(text, units);
    return;
  }
  const size_t at = out.size();
  out.resize(at + units * 4);
  const int written = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out.data() + at,
                                          static_cast<int>(units * 4), nullptr, nullptr);
  out.resize(at + (written > 0 ? static_cast<size_t>(written) : 0));
}

// Appends the escape of well-formed UTF-8 text straight from its bytes: runs are copied, and the ASCII
// characters of the escape set replaced one by one. False, with some of it appended, when the text
// holds anything else the escape or the conversion would change (a character of the set outside
// ASCII, one beyond U+FFFF, a byte that is not well-formed UTF-8): the caller then takes the way
// through wide text.
bool AppendEscapedUtf8(std::string& out, const char* utf8, size_t bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  auto follows = [p, bytes](size_t at) { return at < bytes && (p[at] & 0xC0) == 0x80; };
  size_t run = 0;
  size_t i = 0;
  while (i < bytes) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b == 0x25 || b == 0x22 || (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D)) {
        out.append(utf8 + run, i - run);
        AppendSpecialCharEscape(out, static_cast<char16_t>(b));
        run = i + 1;
      }
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && follows(i + 1)) {
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && follows(i + 1) && follows(i + 2)) {
      const uint32_t cp = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD7FF && cp <= 0xDFFF) || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return false;
      i += 3;
    } else {
      return false;
    }
  }
  out.append(utf8 + run, bytes - run);
  return true;
}

// The same for wide text: each unit is encoded as it is looked at, the ASCII characters of the escape
// set replaced. False, with some of it appended, at a unit from U+D7FF on (the rest of the escape set,
// surrogates, characters beyond U+FFFF), which the caller's general way handles.
bool AppendEscapedWide(std::string& out, const wchar_t* text, size_t units) {
  out.reserve(out.size() + units * 3);
  for (size_t i = 0; i < units; ++i) {
    const uint32_t ch = static_cast<uint32_t>(text[i]);
    if (ch < 0x80) {
      if (ch == 0x25 || ch == 0x22 || (ch < 0x20 && ch != 0x09 && ch != 0x0A && ch != 0x0D)) {
        AppendSpecialCharEscape(out, static_cast<char16_t>(ch));
      } else {
        out.push_back(static_cast<char>(ch));
      }
    } else if (ch < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0xD7FF) {
      out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
      out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
      return false;
    }
  }
  return true;
}

// Replaces each double quote from the offset on with "&quot;", and each tab, line feed and carriage
// return with its character reference: a reader turns those, written as they are, into blanks (and a
// carriage return and line feed into one line feed) when it normalises the attribute's value.
void QuoteForAttribute(std::string& text, size_t from) {
  const size_t at = text.find_first_of("\"\t\n\r", from);
  if (at == std::string::npos) return;
  std::string tail;
  tail.reserve(text.size() - at + 16);
  for (size_t i = at; i < text.size(); ++i) {
    switch (text[i]) {
      case '"': tail += "&quot;"; break;
      case '\t': tail += "&#9;"; break;
      case '\n': tail += "&#10;"; break;
      case '\r': tail += "&#13;"; break;
      default: tail += text[i]; break;
    }
  }
  text.resize(at);
  text += tail;
}

}  // namespace

CXmlWriter::CXmlWriter(CUtf8Stream& stream, bool noDeclaration, bool escapeSpecial)
    : m_stream(stream), m_escapeSpecial(escapeSpecial) {
  if (!noDeclaration) m_stream << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
}

CXmlWriter::~CXmlWriter() = default;

std::string CXmlWriter::Esc(const std::string& utf8) const {
  if (!m_escapeSpecial) return utf8;
  return _W2S(EscapeSpecialChars(_S2W(utf8)));
}

// Text is converted straight into the piece. With the escape flag, text below U+D7FF is encoded and
// escaped in one pass; otherwise a character of the escape set inside the Basic Multilingual Plane is
// replaced on its own, since the escape works unit by unit; a
// surrogate or a character beyond it sends the whole text through the round trip that joins and splits
// surrogate pairs.
void CXmlWriter::AppendEsc(const wchar_t* text, size_t units) {
  if (!m_escapeSpecial) {
    AppendUtf8(m_piece, text, units);
    return;
  }
  const size_t start = m_piece.size();
  if (AppendEscapedWide(m_piece, text, units)) return;
  m_piece.resize(start);
  size_t done = 0;
  for (size_t at = FindSpecialChar(text, units); at < units; at = done + FindSpecialChar(text + done, units - done)) {
    const uint32_t ch = static_cast<uint32_t>(text[at]);
    if (ch >= 0xD800) {
      // Every special character from U+D800 on but the three non-characters is a surrogate or beyond.
      if (ch != 0xFEFF && ch != 0xFFFE && ch != 0xFFFF) {
        m_piece.resize(start);
        m_piece += Esc(_W2S(text, units));
        return;
      }
    }
    AppendUtf8(m_piece, text + done, at - done);
    AppendSpecialCharEscape(m_piece, static_cast<char16_t>(ch));
    done = at + 1;
  }
  AppendUtf8(m_piece, text + done, units - done);
}

void CXmlWriter::AppendEsc(const char* utf8, size_t bytes) {
  if (!m_escapeSpecial) {
    m_piece.append(utf8, bytes);
    return;
  }
  // Well-formed text whose only characters to escape are ASCII is escaped from its bytes. Any other is
  // escaped as wide text: reading it as UTF-8 also replaces bytes that are not. When nothing was
  // replaced and nothing needs escaping, its own bytes are what the conversion back gives.
  const size_t start = m_piece.size();
  if (AppendEscapedUtf8(m_piece, utf8, bytes)) return;
  m_piece.resize(start);
  const std::wstring wide = _S2W(utf8, bytes);
  if (FindSpecialChar(wide.data(), wide.size()) == wide.size() && wide.find(L'\uFFFD') == std::wstring::npos) {
    m_piece.append(utf8, bytes);
  } else {
    AppendEsc(wide.data(), wide.size());
  }
}

// Values without markup, quotes or line breaks, nearly all of them, skip XmlEscape and the quoting. The
// others are XML-escaped, then escaped; only the escape flag turns a double quote into "%22;", so without
// it a bare quote, which would end the attribute early, is written as the entity every reader
// understands, and tabs and line breaks as character references, which a reader keeps.
void CXmlWriter::AppendValue(const wchar_t* value, size_t length) {
  bool markup = false;
  const size_t units = ScanValue(value, length, markup);
  if (!markup) {
    AppendEsc(value, units);
    return;
  }
  const size_t start = m_piece.size();
  const std::wstring escaped = XmlEscape(std::wstring(value, units));
  AppendEsc(escaped.data(), escaped.size());
  QuoteForAttribute(m_piece, start);
}

void CXmlWriter::AppendValue(const char* value, size_t length) {
  bool markup = false;
  const size_t bytes = ScanValue(value, length, markup);
  if (!markup) {
    AppendEsc(value, bytes);
    return;
  }
  const size_t start = m_piece.size();
  const std::string escaped = XmlEscape(std::string(value, bytes));
  AppendEsc(escaped.data(), escaped.size());
  QuoteForAttribute(m_piece, start);
}

void CXmlWriter::Flush() {
  // A secure stream throws from a failed write; the piece must not linger into the next operation.
  struct ClearPiece {
    std::string& piece;
    ~ClearPiece() { piece.clear(); }
  } clear{m_piece};
  m_stream << m_piece;
}

void CXmlWriter::OpenTag(bool close) {
  // m_piece holds the escaped name, which the end tag repeats.
  m_openStarts.push_back(m_openNames.size());
  m_openNames += m_piece;
  m_piece.insert(0, 1, '<');
  if (close) m_piece += '>';
  Flush();
}

void CXmlWriter::StartElement(const std::wstring& name, bool close) {
  AppendEsc(name.data(), UpToNul(name.data(), name.size()));
  OpenTag(close);
}

void CXmlWriter::StartElement(const std::string& name, bool close) {
  AppendEsc(name.data(), UpToNul(name.data(), name.size()));
  OpenTag(close);
}

void CXmlWriter::AppendAttributeName(const std::wstring& name) {
  m_piece += ' ';
  AppendEsc(name.data(), UpToNul(name.data(), name.size()));
  m_piece += "=\"";
}

void CXmlWriter::AppendAttributeName(const std::string& name) {
  m_piece += ' ';
  AppendEsc(name.data(), UpToNul(name.data(), name.size()));
  m_piece += "=\"";
}

void CXmlWriter::WriteAttribute(const std::wstring& name, const std::wstring& value) {
  AppendAttributeName(name);
  AppendValue(value.data(), value.size());
  EndAttribute();
}

void CXmlWriter::WriteAttribute(const std::string& name, const std::string& value) {
  AppendAttributeName(name);
  AppendValue(value.data(), value.size());
  EndAttribute();
}

void CXmlWriter::WriteAttribute(const std::wstring& name, int64_t value) {
  AppendAttributeName(name);
  AppendNumber(value);
  EndAttribute();
}

void CXmlWriter::WriteAttribute(const std::string& name, int64_t value) {
  AppendAttributeName(name);
  AppendNumber(value);
  EndAttribute();
}

void CXmlWriter::AppendNumber(int64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  m_piece.append(digits, end.ptr);
}

void CXmlWriter::EndAttribute() {
  m_piece += '"';
  Flush();
}

void CXmlWriter::CloseStartTag() { m_stream << ">"; }

void CXmlWriter::WriteText(const std::wstring& text) {
  AppendEsc(text.data(), UpToNul(text.data(), text.size()));
  Flush();
}

void CXmlWriter::WriteText(const std::string& text) {
  AppendEsc(text.data(), UpToNul(text.data(), text.size()));
  Flush();
}

void CXmlWriter::WriteText(const wchar_t* text) {
  if (text == nullptr) return;
  AppendEsc(text, std::wcslen(text));
  Flush();
}

void CXmlWriter::EndElement() {
  Check(!m_openStarts.empty(), "!m_open.empty()", __LINE__, "XmlWriter");
  if (m_openStarts.empty()) return;
  const size_t start = m_openStarts.back();
  m_piece += "</";
  m_piece.append(m_openNames, start, std::string::npos);
  m_piece += ">\n";
  Flush();
  m_openNames.resize(start);
  m_openStarts.pop_back();
}

void CXmlWriter::WriteXml(const std::string& fragment) {
  if (fragment.size() < 3) return;
  if (fragment.compare(0, 2, "<?") == 0) {
    size_t next = fragment.find('<', 1);
    if (next != std::string::npos) m_stream << fragment.c_str() + next;
    return;
  }
  m_stream << fragment;
}
