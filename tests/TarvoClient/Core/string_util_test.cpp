/*
 * Fixes the exact results of the string helpers: UTF-16 conversion and ordering, number, time and
 * size texts, XML and percent escaping, splitting, trimming and placeholder expansion. Nearly all
 * checks are plain calls with literal input and output. The escaping pair is also run back to
 * back, since text has to survive the round trip. Two kinds of process-wide state matter: the
 * thread's last error, which some helpers must leave alone, and the TZ variable, which the time
 * test changes and restores.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "Core/StringUtil.h"
#include "windows.h"

namespace {

TEST(StringUtil, Utf16FormsSplitAndJoinSupplementaryCharacters) {
  // One wchar_t holds the whole code point here. Less 0x10000 it is 0xF600, whose upper ten bits
  // give 0xD800 + 0x3D = 0xD83D and whose lower ten give 0xDC00 + 0x200 = 0xDE00.
  const std::wstring smiley(1, static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(ToUtf16(smiley), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(FromUtf16(ToUtf16(L"a" + smiley + L"b")), L"a" + smiley + L"b");
  // A lone surrogate stays a unit of its own.
  EXPECT_EQ(FromUtf16(std::u16string{0xD83D, u'x'}), (std::wstring{static_cast<wchar_t>(0xD83D), L'x'}));
}

TEST(StringUtil, Utf16OrderPutsSupplementaryCharactersBeforeTheUpperBmp) {
  const std::wstring supplementary(1, static_cast<wchar_t>(0x10000));
  const std::wstring privateUse(1, static_cast<wchar_t>(0xE000));
  // By code point U+E000 < U+10000; by UTF-16 units 0xD800 < 0xE000.
  EXPECT_LT(CompareUtf16(supplementary, privateUse), 0);
  // A lone low surrogate unit sorts after the high surrogate that starts U+10000.
  EXPECT_GT(CompareUtf16(std::wstring(1, static_cast<wchar_t>(0xDC00)), supplementary), 0);
  // The order is by unit value and not by alphabet: "a" is 0x61 and "B" is 0x42.
  EXPECT_GT(CompareUtf16(L"a", L"B"), 0);
  EXPECT_LT(CompareUtf16(L"ab", L"abc"), 0);
  EXPECT_EQ(CompareUtf16(L"x", L"x"), 0);
}

TEST(StringUtil, MultiByteLength) {
  EXPECT_EQ(GetMultiByteLength(L"", CP_UTF8), 0);
  // The result counts bytes: one for "a" and two for U+00E4 in UTF-8.
  EXPECT_EQ(GetMultiByteLength(L"a\u00e4", CP_UTF8), 3);
  // An unknown code page gives -1, which stays distinct from the 0 of an empty text.
  EXPECT_EQ(GetMultiByteLength(L"abc", 12345), -1);
  // A failed call must leave the caller's last error as it was.
  SetLastError(42);
  GetMultiByteLength(L"abc", 12345);
  EXPECT_EQ(GetLastError(), 42u);
}

TEST(StringUtil, BooleanTexts) {
  EXPECT_EQ(BoolToWString(true), L"true");
  EXPECT_EQ(BoolToWString(false), L"false");
  // A BOOL counts as true when it is non-zero, not only when it equals 1.
  EXPECT_EQ(BoolToWString(static_cast<BOOL>(7)), L"true");
  EXPECT_EQ(BoolToWString(static_cast<BOOL>(0)), L"false");
  EXPECT_EQ(BoolToString(true), "true");
}

TEST(StringUtil, RadixTexts) {
  EXPECT_EQ(IntToWString(-42), L"-42");
  EXPECT_EQ(IntToWString(255, 16), L"ff");
  // In base 16 a negative number is written as its unsigned bit pattern, at the width of its type:
  // eight digits here, sixteen for the 64-bit form. The minus sign appears in base 10.
  EXPECT_EQ(IntToWString(-1, 16), L"ffffffff");
  // The smallest value is the edge case, because its positive counterpart does not fit the type.
  EXPECT_EQ(IntToWString(INT32_MIN), L"-2147483648");
  EXPECT_EQ(IntToString(35, 36), "z");
  EXPECT_EQ(IntToString(5, 2), "101");
  EXPECT_EQ(LongToWString(-7, 10), L"-7");
  EXPECT_EQ(Int64ToWString(-1, 16), L"ffffffffffffffff");
  EXPECT_EQ(Int64ToWString(INT64_MIN), L"-9223372036854775808");
  EXPECT_EQ(Int64ToString(1LL << 40), "1099511627776");
  EXPECT_EQ(Int64ToDecimalWString(-5), L"-5");
  EXPECT_EQ(UIntToWString(4294967295u), L"4294967295");
  EXPECT_EQ(UInt64ToWString(18446744073709551615ull, 16), L"ffffffffffffffff");
  EXPECT_EQ(ToHexWString(255), L"0xff");
  // As a signed value this HRESULT is negative; the cast makes it unsigned again, so the text has
  // just its eight digits.
  EXPECT_EQ(ToHexWString(static_cast<uint32_t>(static_cast<HRESULT>(0x80004005))), L"0x80004005");
  EXPECT_EQ(ToHexWString(0), L"0x0");
}

TEST(StringUtil, TimeTexts) {
  const char* oldTz = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // the pointer only tells whether TZ was set at all.
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  // The expected texts are UTC times, so the runtime has to take up the new zone before the first
  // conversion.
  tzset();
  EXPECT_EQ(TimeToWString(1372928700, false), L"2013-07-04 09:05:00");
  EXPECT_EQ(TimeToWString(0, false), L"1970-01-01 00:00:00");
  // A time outside the supported range reads as if every calendar field were -1: year 1900 - 1,
  // month -1 + 1, and -1 for the rest. The last valid second is 32535215999.
  EXPECT_EQ(TimeToWString(-1, false), L"1899-00--1 -1:-1:-1");
  EXPECT_EQ(TimeToWString(32535215999LL + 1, false), L"1899-00--1 -1:-1:-1");
  // With the numeric flag only the low 32 bits count.
  EXPECT_EQ(TimeToWString((1LL << 32) + 5, true), L"5");
  EXPECT_EQ(TimeToWString(1372928700, true), L"1372928700");
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

struct SizeCase {
  int64_t bytes;
  const wchar_t* text;
};

TEST(StringUtil, FormatByteSizeScalesToTheLargestUnit) {
  // The unit is chosen from the byte count before rounding, so 1073741823 stays in megabytes and
  // reads "1024 MB". Whole results drop their decimals; otherwise KB and MB show one and GB two.
  // 1.999 GB rounds to 2.00 and therefore prints as "2 GB".
  const SizeCase cases[] = {
      {0, L"0 bytes"},
      {1023, L"1023 bytes"},
      {1024, L"1 KB"},
      {1536, L"1.5 KB"},
      {1048576, L"1 MB"},
      {1572864, L"1.5 MB"},
      {1073741823, L"1024 MB"},
      {2147483648LL, L"2 GB"},
      {1610612736LL, L"1.50 GB"},
      {static_cast<int64_t>(1.999 * 1073741824.0), L"2 GB"},
      {-1, L"-1 bytes"},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(FormatByteSize(c.bytes, L" bytes", L" KB", L" MB", L" GB"), c.text) << c.bytes;
  }
  EXPECT_EQ(FormatByteSize(1536, L" Bytes/s", L" KB/s", L" MB/s", L" GB/s"), L"1.5 KB/s");
}

// Quotes and apostrophes pass unchanged, as do the bytes of a UTF-8 sequence in the narrow form.
TEST(StringUtil, XmlEscapeReplacesOnlyTheMarkupCharacters) {
  EXPECT_EQ(XmlEscape(std::wstring(L"a&b<c>d\"e'f")), L"a&amp;b&lt;c&gt;d\"e'f");
  EXPECT_EQ(XmlEscape(std::wstring(L"plain")), L"plain");
  EXPECT_EQ(XmlEscape(std::string("\xC3\xA4<")), "\xC3\xA4&lt;");
  SetLastError(7);
  XmlEscape(std::wstring(L"&"));
  EXPECT_EQ(GetLastError(), 7u);
}

TEST(StringUtil, EscapeSpecialCharsEscapesTheSetOfUnitsXmlCannotCarry) {
  // An escape is a percent sign, the unit in hex without leading zeros, and a semicolon. The
  // percent sign itself has to be escaped, or the reverse step would take it for the start of an
  // escape.
  EXPECT_EQ(EscapeSpecialChars(L"% \""), L"%25; %22;");
  EXPECT_EQ(EscapeSpecialChars(L"\t\n\r"), L"\t\n\r");
  EXPECT_EQ(EscapeSpecialChars(std::wstring(1, L'\x01')), L"%1;");
  EXPECT_EQ(EscapeSpecialChars(std::wstring(1, static_cast<wchar_t>(0xD7FF))), L"%D7FF;");
  EXPECT_EQ(EscapeSpecialChars(std::wstring(1, static_cast<wchar_t>(0xFFFE))), L"%FFFE;");
  EXPECT_EQ(EscapeSpecialChars(std::wstring(1, static_cast<wchar_t>(0xFEFF))), L"%FEFF;");
  EXPECT_EQ(EscapeSpecialChars(std::wstring(1, static_cast<wchar_t>(0xFFFF))), L"%FFFF;");
  EXPECT_EQ(EscapeSpecialChars(L"\u00e4\u20ac"), L"\u00e4\u20ac");
  // A character outside the Basic Multilingual Plane is two UTF-16 units and so two escapes.
  EXPECT_EQ(EscapeSpecialChars(std::wstring(1, static_cast<wchar_t>(0x1F600))), L"%D83D;%DE00;");
}

TEST(StringUtil, UnescapeSpecialChars) {
  // Malformed escapes have fixed results. A missing semicolon or an empty number ends the text
  // there, "%zz;" vanishes, and "%4g;" is read up to the first character that is no hex digit,
  // giving 4. A leading blank or "0x" is accepted.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"a%41;b", L"aAb"},   {L"a%;b", L"a"},      {L"a%41", L"a"},     {L"a%zz;b", L"ab"},
      {L"%25;%22;", L"%\""}, {L"x%0x41;y", L"xAy"}, {L"x% 41;y", L"xAy"}, {L"x%4g;y", L"x\x04y"},
      {L"no escapes", L"no escapes"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UnescapeSpecialChars(in), out) << in;
  EXPECT_EQ(UnescapeSpecialChars(L"%D83D;%DE00;"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
}

TEST(StringUtil, EscapedTextComesBackUnchanged) {
  std::wstring text = L"50% \"quoted\"\x01\x1f\t\n";
  text += static_cast<wchar_t>(0x1F600);
  text += static_cast<wchar_t>(0xFFFE);
  // The literal "%;" would cut the text off when unescaped; it survives only because its percent
  // sign becomes "%25;" first.
  text += L"\u00e4;%;";
  EXPECT_EQ(UnescapeSpecialChars(EscapeSpecialChars(text)), text);
}

TEST(StringUtil, SplitStringToVectorAppendsNothingWithoutASeparator) {
  std::vector<std::wstring> pieces{L"kept"};
  // The return value is the size of the whole vector, not the number of pieces added: here 1 is
  // the "kept" already present, and the next call gives 1 + 3 = 4.
  EXPECT_EQ(SplitStringToVector(L"abc", L",;", pieces), 1u);
  EXPECT_EQ(SplitStringToVector(L"a,b;c", L",;", pieces), 4u);
  EXPECT_EQ(pieces, (std::vector<std::wstring>{L"kept", L"a", L"b", L"c"}));
  pieces.clear();
  // A lone separator yields an empty piece on each side.
  EXPECT_EQ(SplitStringToVector(L",", L",", pieces), 2u);
}

TEST(StringUtil, TrimWhiteSpace) {
  EXPECT_EQ(TrimWhiteSpace(L" \t a b \r\n"), L"a b");
  EXPECT_EQ(TrimWhiteSpace(L" \n "), L"");
  EXPECT_EQ(TrimWhiteSpace(L"x"), L"x");
}

TEST(StringUtil, SplitAtFirst) {
  std::string left = "L", right = "R";
  // Without a separator both outputs keep what they held.
  EXPECT_FALSE(SplitAtFirst(std::string("novalue"), std::string("="), left, right));
  EXPECT_EQ(left, "L");
  EXPECT_EQ(right, "R");
  EXPECT_TRUE(SplitAtFirst(std::string("key=value=x"), std::string("="), left, right));
  EXPECT_EQ(left, "key");
  EXPECT_EQ(right, "value=x");
  std::wstring wl, wr;
  // The second argument is a set of characters, and the earliest in the text wins: ":" cuts here
  // although ";" is listed first.
  EXPECT_TRUE(SplitAtFirst(std::wstring(L"a:b;c"), std::wstring(L";:"), wl, wr));
  EXPECT_EQ(wl, L"a");
  EXPECT_EQ(wr, L"b;c");
}

TEST(StringUtil, PlaceholdersExpandInNameOrder) {
  using Names = std::map<std::wstring, std::wstring>;
  // Names are replaced one after the other in map order, so "%a%" becomes "%b%" and then "x".
  CPlaceholderMap chained(Names{{L"a", L"%b%"}, {L"b", L"x"}});
  EXPECT_EQ(chained.Expand(L"%a%"), L"x");
  // A later name's value is not searched for an earlier name.
  CPlaceholderMap reverse(Names{{L"a", L"y"}, {L"b", L"%a%"}});
  EXPECT_EQ(reverse.Expand(L"%b%"), L"%a%");
  CPlaceholderMap plain(Names{{L"a", L"1"}});
  EXPECT_EQ(plain.Expand(L"%A%"), L"%A%");
  EXPECT_EQ(plain.Expand(L"%a%%a% and %a"), L"11 and %a");
  // Inserted text is not searched again for the same name.
  CPlaceholderMap self(Names{{L"n", L"%n%"}});
  EXPECT_EQ(self.Expand(L"%n%"), L"%n%");
  CPlaceholderMap empty(Names{{L"", L"pct"}});
  // An empty name has the placeholder "%%".
  EXPECT_EQ(empty.Expand(L"100%%"), L"100pct");
  // The explicit length 7 keeps the embedded null in the input; expansion stops there, so the
  // second placeholder is not seen.
  EXPECT_EQ(plain.Expand(std::wstring(L"%a%\0%a%", 7)), L"1");
}

}  // namespace
