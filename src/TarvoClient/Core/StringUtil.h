// Stateless text operations over wide text (std::wstring) and narrow UTF-8 text (std::string):
// conversions between the two and to UTF-16 units, number, time and byte-size texts, XML escapes,
// splitting at separator characters and %name% placeholders. The conversions never fail and keep the
// thread's last error. Every operation returns a new string; all are safe on any thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "win_types.h"

// The narrow form of len wide units (-1: up to the terminator, which is not part of the result) in the
// code page. A null pointer or a length below -1 reports a failed check and gives an empty string.
std::string WideToMultiByte(const wchar_t* pStr, int len, UINT codePage);

// The wide form of len narrow bytes (-1: up to the terminator) in the code page; as above.
std::wstring MultiByteToWString(const char* pStr, int len, UINT codePage);

// UTF-8 form of a wide string up to its first NUL; invalid input becomes U+FFFD.
std::string _W2S(const std::wstring& text);
// The same for the length units at text (up to the first NUL among them); a null text gives an empty
// string. Never logs, so the log sink may use it.
std::string _W2S(const wchar_t* text, size_t length);
// Appends _W2S(text, length) to out, without a string of its own in between for ASCII text. Never logs.
void AppendW2S(std::string& out, const wchar_t* text, size_t length);

// Wide form of a UTF-8 string up to its first NUL; invalid input becomes U+FFFD.
std::wstring _S2W(const std::string& text);
// The same for the length bytes at text (up to the first NUL among them); as above.
std::wstring _S2W(const char* text, size_t length);

// Appends to the list the pieces of the text between the separator characters (any one of
// separators ends a piece; empty pieces are kept) and returns the list's size afterwards.
size_t SplitString(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& pieces);
size_t SplitString(const std::string& text, const std::string& separators, std::list<std::string>& pieces);

// Fixed notation with exactly five decimals (1.5 gives "1.50000"), independent of the locale.
std::wstring DoubleToWString(double value);

// ---------------------------------------------------------------------------------------------------
// UTF-16 forms. Wide text is UTF-32 here; where a result depends on UTF-16 code units (escapes of
// characters outside the Basic Multilingual Plane, orders by code unit) it is computed on these forms.

// The UTF-16 units of the text: a character above U+FFFF becomes a surrogate pair.
std::u16string ToUtf16(const std::wstring& text);
// The wide text of UTF-16 units: a high surrogate followed by a low one becomes one character; a lone
// surrogate unit is kept as it is.
std::wstring FromUtf16(const std::u16string& units);
// Ordinal comparison of the two texts' UTF-16 code units: below 0, 0 or above 0.
int CompareUtf16(const std::wstring& a, const std::wstring& b);
// Whether the texts are equal when each character is upper-cased on its own by the layer's simple
// mapping, the same in every locale, by which the file system compares names too (CompareStringOrdinal):
// command words, flags, language names, file names; never for ordering.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
// A copy in which every character up to U+00FF is lower-cased in the process's locale (the start-up
// sets the user's) and every character above is left as it is: command words, names and file masks
// compared without regard to case.
std::wstring MakeLower(std::wstring text);
// A copy in which every character is upper-cased in the process's locale (towupper).
std::wstring MakeUpper(std::wstring text);
// Map order by UTF-16 code units (case-sensitive, upper case before lower case).
struct Utf16Less {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return CompareUtf16(a, b) < 0; }
};

// ---------------------------------------------------------------------------------------------------
// Conversions, numbers, times and sizes. Every operation returns a new string and keeps no state.

// Bytes of the terminated wide text's form in the code page, terminator not counted; 0 for an empty
// text, -1 when the platform cannot convert (an unknown code page or a null pointer).
int GetMultiByteLength(const wchar_t* text, UINT codePage);

std::wstring BoolToWString(bool value);
// L"true" for any non-zero flag.
std::wstring BoolToWString(BOOL value);
std::string BoolToString(bool value);

// Digits in the radix (2 to 36, lower-case letters above 9, no prefix). A minus sign is written only
// for a negative value in radix 10; in another radix a negative value is written as its two's
// complement read as unsigned (-1 in radix 16: eight f, sixteen for the 64-bit forms). An invalid
// radix gives an empty text.
std::wstring IntToWString(int32_t value, int radix = 10);
std::string IntToString(int32_t value, int radix = 10);
std::wstring LongToWString(LONG value, int radix = 10);
std::wstring Int64ToWString(int64_t value, int radix = 10);
std::string Int64ToString(int64_t value, int radix = 10);
std::wstring Int64ToDecimalWString(int64_t value);
std::wstring UIntToWString(uint32_t value, int radix = 10);
std::wstring UInt64ToWString(uint64_t value, int radix = 10);
// "0x" and the value in lower-case hexadecimal without leading zeros ("0xff", E_FAIL "0x80004005").
std::wstring ToHexWString(uint32_t value);

// With numeric clear: the local time of the seconds since 1970 as "YYYY-MM-DD hh:mm:ss"; a time the
// conversion rejects (before 1970, after the year 3000) writes every field as -1. With numeric set: the
// low 32 bits of the count as an unsigned decimal number.
std::wstring TimeToWString(int64_t seconds, bool numeric);

// The count scaled to the largest fitting power-of-1024 unit, the unit text appended directly: with
// " bytes", " KB", " MB", " GB" 1536 gives "1.5 KB", 2^31 "2 GB", -1 "-1 bytes". Decimals that are all
// zero are dropped. Never depends on the locale.
std::wstring FormatByteSize(int64_t bytes, const std::wstring& bytesUnit, const std::wstring& kbUnit,
                            const std::wstring& mbUnit, const std::wstring& gbUnit);

// ---------------------------------------------------------------------------------------------------
// XML escapes.

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;"; quotes stay. The narrow form works byte by byte
// (safe for UTF-8). Both leave the last error as they found it.
std::wstring XmlEscape(const std::wstring& text);
std::string XmlEscape(const std::string& text);

// Every UTF-16 unit an XML document cannot carry (and "%" and the double quote) as "%<HEX>;": the percent
// sign, the double quote, control codes other than tab, line feed and carriage return, 0xFFFF, 0xFFFE,
// 0xFEFF and 0xD7FF through 0xDFFF (so every surrogate: a character above U+FFFF gives two escapes).
std::wstring EscapeSpecialChars(const std::wstring& text);
// The index of the first of the length characters at text that EscapeSpecialChars changes (one in the
// escape set; a character above U+FFFF always is, through its surrogates); length when there is none.
// Leaves the last error alone.
size_t FindSpecialChar(const wchar_t* text, size_t length);
// Appends the escape of one UTF-16 unit of the escape set ("%" + its upper-case hexadecimal digits +
// ";", all ASCII) to the text.
void AppendSpecialCharEscape(std::string& out, char16_t unit);
// The inverse. A "%" without a later ";", or directly followed by one, ends the text there (the rest is
// dropped); an escape reading as 0 adds nothing. Escaped surrogate pairs join into one character again.
std::wstring UnescapeSpecialChars(const std::wstring& text);

// ---------------------------------------------------------------------------------------------------
// Splitting, trimming and replacing.

// The text with every non-overlapping occurrence of from, left to right, replaced by to; text
// inserted is not searched again. An empty from changes nothing.
std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to);

// The text between double quotes, as a log line shows a name or path (nothing inside is escaped).
std::wstring InQuotes(const std::wstring& text);

// The text without white space (blank, tab, line feed, vertical tab, form feed, carriage return) at
// either end.
std::wstring TrimWhiteSpace(const std::wstring& text);
// What TrimWhiteSpace takes away: blanks, tabs, line feeds, vertical tabs, form feeds and returns.
inline bool IsWhiteSpace(wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); }

// As SplitString, except that a text without any separator character appends nothing; returns the
// vector's size afterwards.
size_t SplitStringToVector(const std::wstring& text, const std::wstring& separators,
                           std::vector<std::wstring>& pieces);

// At the first separator character stores the text before it in left and the text after it in right
// and returns true; false (outputs untouched) when the text has no separator.
bool SplitAtFirst(const std::string& text, const std::string& separators, std::string& left, std::string& right);
bool SplitAtFirst(const std::wstring& text, const std::wstring& separators, std::wstring& left,
                  std::wstring& right);

// ---------------------------------------------------------------------------------------------------
// %name% placeholders. Holds its own copy of the names and values; Expand replaces, name by name in
// UTF-16 ordinal order, every non-overlapping "%name%" by the value. Text inserted for a name is not
// searched again for that name, but later names see it. Names are case-sensitive.
class CPlaceholderMap {
 public:
  explicit CPlaceholderMap(const std::map<std::wstring, std::wstring>& values);

  // The text up to its first NUL with the placeholders replaced.
  std::wstring Expand(const std::wstring& text) const;

 private:
  std::map<std::wstring, std::wstring, Utf16Less> m_values;
};
