/*
 * Escapes, converts, splits and formats text for the rest of the library. XmlEscape and
 * XmlEscapeWhitespace share Escape, which walks the text with Utf8SequenceLength; XmlUnescape and
 * PercentUnescape share Unescape, which reads the same escapes back. The wide conversions use the
 * Win32 calls, and Utf8ToWideNfc adds utf8proc for form C. The functions keep no state between
 * calls, so they can be called in any order.
 */
#include "base/StringUtil.h"

#include <utf8proc.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/SyncLog.h"
#include "windows.h"

namespace tarvo {

namespace {

// The text from pos up to its first NUL byte (or end), as log lines quote it.
std::string TextFrom(const char* pos, const char* end) {
  // The search is bounded by end, so text without a NUL is quoted whole and not read past its end.
  const void* nul = std::memchr(pos, 0, static_cast<size_t>(end - pos));
  return std::string(pos, nul ? static_cast<const char*>(nul) : end);
}

std::string Hex(uint32_t value, bool upper) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, upper ? "%X" : "%x", value);
  return buffer;
}

bool IsWhitespaceControl(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Appends one byte in escaped form. highBytes: bytes above 0x7F take the percent form too (used after
// invalid UTF-8, where the bytes cannot be trusted to form characters).
void EscapeByte(std::string& out, unsigned char c, bool escapeWhitespace, bool highBytes) {
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&apos;"; return;
    default: break;
  }
  // The percent sign has to be escaped itself: a literal "%41;" would otherwise come back from the
  // unescape as "A". It goes out as "%25;41;" and returns unchanged.
  bool percent = c == '%' || (c < 0x20 && (escapeWhitespace || !IsWhitespaceControl(c))) || (highBytes && c > 0x7F);
  if (percent) {
    out += '%';
    out += Hex(c, true);
    // The semicolon ends a number that has no fixed width: 0x0A gives "%A;" and 0xC3 gives "%C3;".
    out += ';';
  } else {
    out += static_cast<char>(c);
  }
}

// Whether a sequence whose bit pattern Utf8SequenceLength accepted (length 2 to 6) is a character of
// UTF-8: at most 4 bytes, not an overlong form, not a surrogate, not above U+10FFFF.
bool IsValidSequence(const char* pos, int length) {
  // Rejects lengths 5 and 6 before they can index the tables below, which end at 4.
  if (length > 4) return false;
  // Both tables are indexed by the sequence length, so entries 0 and 1 are only fillers. The mask
  // strips the length bits from the lead byte; the smallest value exposes a character written with
  // more bytes than it needs.
  static const uint32_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t code = static_cast<unsigned char>(pos[0]) & kLeadMask[length];
  // Each continuation byte adds six bits: C3 A9 starts with 3, which shifts to 0xC0 and takes
  // 0x29, giving U+00E9.
  for (int i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(pos[i]) & 0x3F);
  return code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

std::string Escape(const std::string& text, bool escapeWhitespace) {
  std::string out;
  out.reserve(text.size());
  const char* pos = text.data();
  const char* end = pos + text.size();
  while (pos < end) {
    // As pos is below end here, 0 cannot come back, and the last branch below means -1, a
    // malformed sequence.
    int length = Utf8SequenceLength(pos, end);
    if (length > 1) {
      if (IsValidSequence(pos, length))
        out.append(pos, static_cast<size_t>(length));
      else
        out += "\xEF\xBF\xBD";  // U+FFFD: what a reader of the text makes of the sequence anyway
      pos += length;
    } else if (length == 1) {
      EscapeByte(out, static_cast<unsigned char>(*pos), escapeWhitespace, false);
      ++pos;
    } else {
      sync::LogInfo("non utf-8 encoding found. Parse char by char from:" + TextFrom(pos, end));
      // Consumes the whole rest, which also ends the outer loop. Well-formed characters after the
      // bad byte are escaped singly too: FF C3 A9 gives "%FF;%C3;%A9;".
      for (; pos < end; ++pos) EscapeByte(out, static_cast<unsigned char>(*pos), escapeWhitespace, true);
    }
  }
  return out;
}

// Gives -1 for a character that is no hex digit, so that callers can tell it from the digit 0.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tests the six white-space characters of the C locale directly, as isspace would follow the
// process locale.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The last piece is added after the loop, so a text with n separators always gives n + 1 pieces:
// "a,,b" split at commas gives "a", "" and "b".
template <class Container>
void SplitAtAnyInto(const std::string& text, const std::string& separators, Container& pieces) {
  size_t start = 0;
  size_t at = text.find_first_of(separators);
  while (at != std::string::npos) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
    at = text.find_first_of(separators, start);
  }
  pieces.push_back(text.substr(start));
}

}  // namespace

std::string XmlEscape(const std::string& text) { return Escape(text, false); }

std::string XmlEscapeWhitespace(const std::string& text) { return Escape(text, true); }

namespace {

// XmlUnescape, with the entities decoded or left as they are.
std::string Unescape(const std::string& text, bool entities) {
  static const struct {
    const char* entity;
    size_t length;
    char value;
  } kEntities[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '%') {
      size_t j = i + 1;
      uint32_t value = 0;
      bool tooBig = false;
      while (j < n && HexDigitValue(text[j]) >= 0) {
        value = value * 16 + static_cast<uint32_t>(HexDigitValue(text[j]));
        if (value > 255) tooBig = true;  // stays an error however many digits follow
        // Pinning the value keeps it from wrapping back into range on a long run of digits: the
        // next round reaches at most 256 * 16 + 15 = 4111, is found too big again and returns to
        // 256.
        if (tooBig) value = 256;
        ++j;
      }
      // An escape needs at least one digit and the semicolon. Otherwise only the percent sign is
      // copied, and the scan goes on right behind it, so the digits of "%4G" pass through as plain
      // text.
      if (j > i + 1 && j < n && text[j] == ';') {
        if (tooBig) {
          sync::LogError("Invalid format. Escape number bigger than 255 in:" + text);
          return text;
        }
        out += static_cast<char>(value);
        // Continues behind the escape and does not scan the decoded byte again: "%25;41;" gives
        // "%41;", not "A".
        i = j + 1;
      } else {
        out += '%';
        ++i;
      }
      continue;
    }
    if (entities && c == '&') {
      bool decoded = false;
      for (const auto& e : kEntities) {
        // compare clips at the end of the text, so an entity that is cut off there does not match
        // and is copied byte by byte.
        if (text.compare(i, e.length, e.entity) == 0) {
          out += e.value;
          i += e.length;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string XmlUnescape(const std::string& text) { return Unescape(text, true); }

std::string PercentUnescape(const std::string& text) { return Unescape(text, false); }

int Utf8SequenceLength(const char* pos, const char* end) {
  if (pos == nullptr || pos >= end) return 0;
  unsigned char lead = static_cast<unsigned char>(*pos);
  int length;
  if (lead < 0x80) {
    length = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  } else if ((lead & 0xFC) == 0xF8) {
    length = 5;
  } else if ((lead & 0xFE) == 0xFC) {
    length = 6;
  } else {
    // Reached by 0x80 to 0xBF, which are continuation bytes and cannot start a sequence, and by
    // 0xFE and 0xFF, which fit none of the patterns above.
    sync::LogError("wrong coding of first byte c=0x" + Hex(lead, false) + " in string " + TextFrom(pos, end));
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // Checked before the byte is read, so a sequence cut off by end never leads to a read beyond
    // it.
    if (pos + i >= end) {
      sync::LogError("cannot read next char. eof");
      return -1;
    }
    unsigned char next = static_cast<unsigned char>(pos[i]);
    if ((next & 0xC0) != 0x80) {
      // The byte as a signed char widened to 32 bits: 0xC3 prints as ffffffc3.
      uint32_t widened = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(next)));
      sync::LogError("wrong coding of next char. c=0x" + Hex(widened, false) + " in string " + TextFrom(pos, end));
      return -1;
    }
  }
  return length;
}

std::string GetParentPath(const std::string& path) {
  size_t at = path.rfind('\\');
  if (at == std::string::npos || at == 0) return std::string();
  return path.substr(0, at);
}

std::string GetFileName(const std::string& path) {
  size_t at = path.rfind('\\');
  if (at == std::string::npos) return path;
  return path.substr(at + 1);
}

std::string MakeAbsolutePath(const std::string& base, const std::string& path) {
  if (path.find(base) != std::string::npos) return path;
  return base + "\\" + path;
}

std::wstring Utf8ToWide(const std::string& text) {
  // The conversion calls may overwrite the thread's last error, so it is saved here and put back
  // before returning.
  DWORD lastError = GetLastError();
  std::wstring result;
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  // With a length of -1 the count includes the closing NUL: 1 means an empty text and 0 a failure,
  // and both leave the result empty.
  if (needed > 1) {
    result.resize(static_cast<size_t>(needed));
    int written = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), needed);
    // Drops the NUL that the call wrote as part of the string's length: "abc" needs 4 and ends up
    // with 3.
    result.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
  }
  SetLastError(lastError);
  return result;
}

std::string WideToUtf8(const wchar_t* text) {
  DWORD lastError = GetLastError();
  std::string result;
  // A null pointer skips the conversion and gives an empty result. As in Utf8ToWide, the count
  // includes the closing NUL, which is cut off again.
  if (text != nullptr) {
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 1) {
      result.resize(static_cast<size_t>(needed));
      int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), needed, nullptr, nullptr);
      result.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
    }
  }
  SetLastError(lastError);
  return result;
}

namespace {

// The text up to its first NUL in form C, as wide text; false when it is not valid UTF-8.
bool ToWideNfc(const std::string& text, std::wstring& wide) {
  utf8proc_uint8_t* normalised = nullptr;
  // UTF8PROC_NULLTERM makes utf8proc read up to the NUL and ignore the length argument of 0.
  // Composing turns an "e" followed by U+0301 into the single U+00E9. A negative result is an
  // error code and leaves no buffer to free.
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()), 0, &normalised,
                   static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return false;
  wide = Utf8ToWide(std::string(reinterpret_cast<const char*>(normalised), static_cast<size_t>(length)));
  // utf8proc allocates the buffer with malloc and hands it to the caller, hence free and not
  // delete.
  std::free(normalised);
  return true;
}

}  // namespace

std::wstring Utf8ToWideNfc(const std::string& text) {
  std::wstring result;
  if (ToWideNfc(text, result)) return result;
  // Not UTF-8: the plain conversion turns each bad sequence into U+FFFD, and what it leaves is valid, so
  // the text still comes out in form C (a second pass over the result then changes nothing).
  const std::wstring plain = Utf8ToWide(text);
  if (ToWideNfc(WideToUtf8(plain.c_str()), result)) return result;
  // Left for failures that have nothing to do with the encoding, such as utf8proc running out of
  // memory.
  return plain;
}

int64_t ParseInt64(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsCSpace(text[i])) ++i;
  bool negative = false;
  // Takes one sign at most: "+-5" stops at the second sign and gives 0.
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a magnitude; the most negative value has no positive counterpart.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before the multiplication, so the magnitude cannot wrap. With limit
    // 9223372036854775807 and magnitude 922337203685477580, a digit 7 still fits, as (limit - 7) /
    // 10 equals the magnitude; for a digit 8 the quotient is one less, and the limit is taken.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // A magnitude of 2^63 does not fit int64_t and cannot be negated there, so it is answered with
  // INT64_MIN directly.
  if (negative) return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

uint32_t SplitAtAny(const std::string& text, const std::string& separators, std::list<std::string>& list) {
  SplitAtAnyInto(text, separators, list);
  return static_cast<uint32_t>(list.size());
}

int32_t SplitAtAnyIntoVector(const std::string& text, const std::string& separators,
                             std::vector<std::string>& vector) {
  SplitAtAnyInto(text, separators, vector);
  return static_cast<int32_t>(vector.size());
}

bool SplitOnce(const std::string& text, char separator, std::string& before, std::string& after) {
  size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  std::string first = text.substr(0, at);  // text may be one of the outputs
  after = text.substr(at + 1);
  // Written last because text may be this very string, and the line above still reads it.
  before = std::move(first);
  return true;
}

void SplitList(const char* begin, const char* end, std::list<std::string>& list) {
  const char* start = begin;
  for (const char* p = begin; p < end; ++p) {
    if (*p == ',') {
      list.emplace_back(start, p);
      start = p + 1;
    }
  }
  if (start < end) list.emplace_back(start, end);
}

std::string IntToString(int32_t value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

std::string LongToString(int32_t value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(value));
  return buffer;
}

std::wstring IntToWideString(int32_t value) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%d", value);
  return buffer;
}

std::string SizeToString(int64_t count) {
  if (count < 1024) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%lld B", static_cast<long long>(count));
    return buffer;
  }
  double value = static_cast<double>(count);
  const char* unit;
  // The unit follows from the exact count, before any rounding: 1536 is below 1048576 and gives
  // "1.5 KB".
  if (count < 1048576) {
    value /= 1024.0;
    unit = " KB";
  } else if (count < 1073741824) {
    value /= 1048576.0;
    unit = " MB";
  } else {
    value /= 1073741824.0;
    unit = " GB";
  }
  // to_chars rounds exactly like "%.1f" but never takes the decimal point from the locale.
  char buffer[128];
  auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (error != std::errc()) return std::string();
  return std::string(buffer, last) + unit;
}

std::string& Trim(std::string& text) {
  // The end goes first. A text of nothing but white space is empty after this step, and the loop
  // for the start then finds nothing to do.
  size_t end = text.size();
  while (end > 0 && IsCSpace(text[end - 1])) --end;
  text.erase(end);
  size_t start = 0;
  while (start < text.size() && IsCSpace(text[start])) ++start;
  text.erase(0, start);
  return text;
}

uint32_t HashString(const std::string& text) {
  uint32_t hash = 5381;
  // Widening through signed char gives the same hash whether the platform's char is signed or not.
  // A byte 0xE9 counts as -23, wrapping modulo 2^32; "a" gives 5381 * 33 + 97 = 177670.
  for (char c : text) hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return hash;
}

void RemoveTrailingBackslash(std::string& text) {
  // The length test keeps the root "\" whole.
  if (text.size() > 1 && text.back() == '\\') text.pop_back();
}

std::string ExpandPlaceholders(const std::string& text, const std::map<std::string, std::string>& values) {
  size_t open = text.find('<');
  if (open == std::string::npos) return text;
  std::string out;
  // Marks the first byte of text that has not yet gone to out; unknown placeholders are thus
  // copied along with the text around them.
  size_t copyFrom = 0;
  while (open != std::string::npos) {
    size_t close = text.find('>', open + 1);
    if (close == std::string::npos) break;
    // After an unknown name the search resumes right behind its "<", not behind the ">", so that
    // in "<x<name>" the inner "<name>" is still found.
    size_t nextSearch = open + 1;
    auto found = values.find(text.substr(open + 1, close - open - 1));
    if (found != values.end()) {
      out.append(text, copyFrom, open - copyFrom);
      out += found->second;
      copyFrom = close + 1;
      nextSearch = close + 1;
    }
    open = text.find('<', nextSearch);
  }
  out.append(text, copyFrom, std::string::npos);
  return out;
}

std::string HexEncode(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Made unsigned before the shift: a byte above 0x7F held in a signed char would give a
    // negative index into the digit table.
    unsigned char b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string HexDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigitValue(text[i]);
    // An odd length leaves one character over, which becomes a byte of its own: "abc" gives 0xAB
    // and 0x0C.
    if (i + 1 == text.size()) {
      out += static_cast<char>(high < 0 ? 0 : high);
      break;
    }
    int low = HexDigitValue(text[i + 1]);
    out += static_cast<char>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
  }
  return out;
}

std::string TypeCodeText(uint32_t code) {
  std::string out(4, '\0');
  // The shifts run 24, 16, 8, 0, so 0x54585420 gives "TXT " with its closing space kept.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return out;
}

void ExtensionFromTypeCode(uint32_t code, std::string& out) {
  out = ".";
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    // Stops at the first filler; a code that begins with one leaves just the dot.
    if (c == '\0' || c == ' ') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
}

char* CutAtLastNewline(char* text) {
  if (text == nullptr) return text;
  // Whatever follows the last line feed is cut off with it, while earlier line feeds stay:
  // "a\nb\n" becomes "a\nb".
  if (char* at = std::strrchr(text, '\n')) *at = '\0';
  return text;
}

}  // namespace tarvo
