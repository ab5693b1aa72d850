/*
 * Pins down the text helpers byte for byte: XML escaping and its inverse, UTF-8 checks, path and
 * list splitting, number and size texts, trimming, hashing, placeholders, hex and type codes. Most
 * tests run a table of inputs and expected outputs through one function. Where bad input is also
 * reported, a LogCapture is set up before the calls, and the test checks the messages or that
 * there are none. Several expectations fix behaviour at the edges, such as empty pieces, odd digit
 * counts and overflow, on which callers may depend.
 */
#include "base/StringUtil.h"

#include <gtest/gtest.h>

#include <clocale>

#include "../LogCapture.h"
#include "windows.h"

namespace tarvo {
namespace {

using sync::test::LogCapture;

// One input with the result expected from XmlEscape and from XmlEscapeWhitespace. The two differ
// only where the input holds a tab, line feed or carriage return.
struct EscapeCase {
  std::string raw;
  std::string escaped;
  std::string escapedWhitespace;
};

// A control byte becomes "%", its hex value without leading zeros and ";", so 0x01 gives "%1;".
// The percent sign is escaped too, as "%25;", or the result could not be told from an escape when
// read back. Well-formed multi-byte characters and 0x7F pass through.
TEST(XmlEscape, FollowsTheTableOfBytes) {
  const EscapeCase cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"50%", "50%25;", "50%25;"},
      {"\x01", "%1;", "%1;"},
      {"\x1F", "%1F;", "%1F;"},
      {"a\tb\nc\rd", "a\tb\nc\rd", "a%9;b%A;c%D;d"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"~\x7F plain", "~\x7F plain", "~\x7F plain"},
      {"", "", ""},
  };
  LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(XmlEscape(c.raw), c.escaped) << c.raw;
    EXPECT_EQ(XmlEscapeWhitespace(c.raw), c.escapedWhitespace) << c.raw;
  }
  // Valid text must be escaped without a single log message, even where it holds multi-byte
  // characters.
  EXPECT_EQ(log.Count(), 0u);
}

// 0xC3 announces a two-byte character, but the string ends after it. The reader reports the
// missing byte, and the escaper then falls back to writing the byte as "%C3;" instead of dropping
// it.
TEST(XmlEscape, CutOffSequenceAtTheEndIsEscapedByteByByte) {
  LogCapture log;
  EXPECT_EQ(XmlEscape("ab\xC3"), "ab%C3;");
  EXPECT_TRUE(log.Has("error", "cannot read next char. eof"));
  EXPECT_TRUE(log.Has("info", "non utf-8 encoding found. Parse char by char from:\xC3"));
}

// The fallback lasts to the end of the string and is not left at the next valid character. Markup
// characters still get their entities in this mode, so "<" becomes "&lt;".
TEST(XmlEscape, AfterInvalidUtf8EveryHighByteIsEscaped) {
  LogCapture log;
  // The valid e-acute before the bad byte stays; the one after it is escaped byte by byte.
  EXPECT_EQ(XmlEscape("\xC3\xA9x\xFF<\xC3\xA9"), "\xC3\xA9x%FF;&lt;%C3;%A9;");
  EXPECT_TRUE(log.Has("error", "wrong coding of first byte c=0xff in string \xFF<"));
  EXPECT_TRUE(log.Has("info", "Parse char by char from:\xFF<"));
}

// A sequence whose bit pattern is well formed but which is no character is written as U+FFFD, so the
// escaped text is valid UTF-8; the characters around it stay as they are.
TEST(XmlEscape, SequencesThatAreNoCharacterBecomeTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The first literal is split before "b" because a \x escape swallows every hex digit that
  // follows it. Each bad sequence gives one U+FFFD however many bytes it has. The last row holds
  // U+0080, U+D7FF, U+E000 and U+10FFFF, the valid characters right beside the refused ranges.
  const struct {
    std::string raw, escaped;
  } cases[] = {
      {"a\xC0\x80" "b", "a" + fffd + "b"},             // overlong NUL
      {"\xC1\xBF", fffd},                              // overlong 0x7F
      {"\xE0\x80\xAF", fffd},                          // overlong "/"
      {"\xF0\x82\x82\xAC", fffd},                      // overlong euro sign
      {"\xED\xA0\x80x\xED\xBF\xBF", fffd + "x" + fffd},  // surrogates
      {"\xF4\x90\x80\x80", fffd},                      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", fffd},                  // 5 bytes
      {"\xFC\x84\x80\x80\x80\x80<", fffd + "&lt;"},     // 6 bytes
      {"\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",  // the neighbours that are characters
       "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(XmlEscape(c.raw), c.escaped) << c.raw;
    // The same expectation serves both functions, since no row contains whitespace.
    EXPECT_EQ(XmlEscapeWhitespace(c.raw), c.escaped) << c.raw;
  }
}

// The length comes from the lead byte and is returned once the followers have the right form.
// Whether the sequence stands for a real character is not judged here: five- and six-byte forms
// pass, though XmlEscape replaces them.
TEST(Utf8SequenceLength, ReadsTheLeadByteAndChecksFollowers) {
  LogCapture log;
  auto length = [](const std::string& s) { return Utf8SequenceLength(s.data(), s.data() + s.size()); };
  EXPECT_EQ(length("A"), 1);
  EXPECT_EQ(length("\xC3\xA9"), 2);
  EXPECT_EQ(length("\xE2\x82\xAC"), 3);
  EXPECT_EQ(length("\xF0\x9F\x98\x80"), 4);
  EXPECT_EQ(length("\xF8\x80\x80\x80\x80"), 5);
  EXPECT_EQ(length("\xFC\x80\x80\x80\x80\x80"), 6);
  EXPECT_EQ(length("\xC0\x80"), 2);  // overlong forms are not rejected
  // Has to stand before the failing calls below, which add their messages to the same capture.
  EXPECT_EQ(log.Count(), 0u);

  EXPECT_EQ(length("\x80"), -1);
  EXPECT_TRUE(log.Has("error", "wrong coding of first byte c=0x80 in string \x80"));
  EXPECT_EQ(length("\xC3\x41z"), -1);
  EXPECT_TRUE(log.Has("error", "wrong coding of next char. c=0x41 in string \xC3\x41z"));
  EXPECT_EQ(length("\xE2\xC3\xA9"), -1);
  // The bad follower is printed as a signed char widened to 32 bits: 0xC3 is -61, hence
  // 0xffffffc3. The lead byte in the messages above appears as plain 0x80.
  EXPECT_TRUE(log.Has("error", "wrong coding of next char. c=0xffffffc3 in string"));
  EXPECT_EQ(length("\xE2\x82"), -1);
  EXPECT_TRUE(log.Has("error", "cannot read next char. eof"));

  std::string s = "x";
  // An empty range gives 0, distinct from the -1 for bad input, and null pointers count as empty.
  EXPECT_EQ(Utf8SequenceLength(nullptr, nullptr), 0);
  EXPECT_EQ(Utf8SequenceLength(s.data() + 1, s.data() + 1), 0);
}

// An escape needs "%", at least one hex digit and the closing ";"; anything else stays as it is.
// Leading zeros are accepted, entity names are case-sensitive and numeric references such as
// "&#65;" are left alone. The text is decoded in one pass, so "&amp;lt;" gives "&lt;" and not "<".
TEST(XmlUnescape, DecodesEscapesAndEntities) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41;", "A"},
      {"100%", "100%"},
      {"%G;", "%G;"},
      {"%;", "%;"},
      {"%41", "%41"},
      {"50%25;", "50%"},
      {"%0000000041;", "A"},
      {"a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f"},
      {"&AMP;", "&AMP;"},
      {"&amp;lt;", "&lt;"},
      {"&#65;", "&#65;"},
      {"&am", "&am"},
      {"%9;%A;%D;%FF;", "\t\n\r\xFF"},
  };
  LogCapture log;
  for (const auto& [escaped, raw] : cases) EXPECT_EQ(XmlUnescape(escaped), raw) << escaped;
  EXPECT_EQ(log.Count(), 0u);
}

// One escape that is too large voids the whole call: %100; is 256, so the "&amp;" and "%41;"
// before it stay undecoded as well. The 19-digit number is more than 64 bits can hold and must be
// refused too, not wrapped round to a small value.
TEST(XmlUnescape, EscapeAbove255ReturnsTheInputUnchanged) {
  LogCapture log;
  EXPECT_EQ(XmlUnescape("&amp; %41; %100;"), "&amp; %41; %100;");
  EXPECT_TRUE(log.Has("error", "Invalid format. Escape number bigger than 255 in:&amp; %41; %100;"));
  EXPECT_EQ(XmlUnescape("%123456789ABCDEF0123;"), "%123456789ABCDEF0123;");
}

// The round trip works because "%" is itself escaped: the raw text "%41;" becomes "%25;41;" and
// comes back as "%41;", not as "A". The loop stops at 127, since higher bytes on their own are not
// valid UTF-8.
TEST(XmlUnescape, UndoesEscapeForEveryByte) {
  std::string all;
  for (int b = 0; b < 128; ++b) all += static_cast<char>(b);
  all += "\xC3\xA9";
  EXPECT_EQ(XmlUnescape(XmlEscape(all)), all);
  EXPECT_EQ(XmlUnescape(XmlEscapeWhitespace(all)), all);
}

// Only the backslash separates; a slash is an ordinary character. Without a backslash the parent
// is empty and the whole text is the name, while a trailing backslash leaves an empty name.
TEST(PathSplitters, SearchTheLastBackslash) {
  EXPECT_EQ(GetParentPath("\\dir"), "");
  EXPECT_EQ(GetParentPath("C:\\a\\b"), "C:\\a");
  EXPECT_EQ(GetParentPath("name"), "");
  EXPECT_EQ(GetParentPath("a/b"), "");
  EXPECT_EQ(GetFileName("C:\\a\\b"), "b");
  EXPECT_EQ(GetFileName("name"), "name");
  EXPECT_EQ(GetFileName("C:\\a\\"), "");
  EXPECT_EQ(GetFileName("a/b"), "a/b");
}

TEST(Conversions, KeepTheLastErrorAndNormalise) {
  // An arbitrary marker: the conversions up to the second check must leave the thread's last error
  // as they found it.
  SetLastError(1234);
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(GetLastError(), 1234u);
  // The last character lies outside the basic plane. Where wchar_t has 16 bits it is a surrogate
  // pair, which must become one four-byte sequence and not two of three bytes.
  EXPECT_EQ(WideToUtf8(L"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(Utf8ToWide("caf\xC3\xA9"), L"caf\u00E9");
  EXPECT_EQ(GetLastError(), 1234u);

  // e + combining acute composes; in text that is not UTF-8 the bad bytes become U+FFFD and the rest
  // is normalised all the same.
  EXPECT_EQ(Utf8ToWideNfc("cafe\xCC\x81"), L"caf\u00E9");
  EXPECT_EQ(Utf8ToWideNfc("caf\xC3\xA9"), L"caf\u00E9");
  EXPECT_EQ(Utf8ToWideNfc("a\xFF"), L"a\uFFFD");
  EXPECT_EQ(Utf8ToWideNfc("cafe\xCC\x81\xFF"), L"caf\u00E9\uFFFD");
}

// Skips leading whitespace, takes one optional sign and stops at the first non-digit. Text without
// a number gives 0, so it cannot be told from a real zero. Values out of range stop at the nearest
// limit.
TEST(ParseInt64, ReadsTheLeadingNumber) {
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},        {"abc", 0},   {"-x", 0},  {"42abc", 42},
      {"-7", -7},     {"  +15", 15}, {"\t-3 4", -3},
      {"9223372036854775807", INT64_MAX},       {"-9223372036854775808", INT64_MIN},
      {"99999999999999999999", INT64_MAX},      {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInt64(text), value) << text;
}

// Each character of the second argument is a separator on its own, and adjacent separators give an
// empty piece between them.
TEST(SplitAtAny, KeepsEmptyPiecesAndAppends) {
  std::list<std::string> list;
  EXPECT_EQ(SplitAtAny("a,b;;c", ",;", list), 4u);
  EXPECT_EQ(list, (std::list<std::string>{"a", "b", "", "c"}));

  list = {"x", "y"};
  // The return value is the size of the list after the call, not the number of pieces added: two
  // old entries and one new piece make 3.
  EXPECT_EQ(SplitAtAny("abc", ",;", list), 3u);
  EXPECT_EQ(list.back(), "abc");

  list.clear();
  EXPECT_EQ(SplitAtAny("", ",", list), 1u);
  EXPECT_EQ(list.front(), "");
  list.clear();
  EXPECT_EQ(SplitAtAny(",a,", ",", list), 3u);
  EXPECT_EQ(list, (std::list<std::string>{"", "a", ""}));
  list.clear();
  EXPECT_EQ(SplitAtAny("a,b", "", list), 1u);

  std::vector<std::string> vector{"first"};
  // The vector form counts in the same way: one old entry plus four pieces is 5, and the next call
  // makes it 6.
  EXPECT_EQ(SplitAtAnyIntoVector("a,b;;c", ",;", vector), 5);
  EXPECT_EQ(vector, (std::vector<std::string>{"first", "a", "b", "", "c"}));
  EXPECT_EQ(SplitAtAnyIntoVector("abc", ",", vector), 6);
  EXPECT_EQ(vector.back(), "abc");
}

TEST(SplitOnceAndSplitList, SplitAtSeparators) {
  std::string before = "keep", after = "keep";
  // Without a separator both outputs keep their old values. Otherwise the cut is at the first one
  // only, and later separators stay in the second part.
  EXPECT_FALSE(SplitOnce("xyz", ';', before, after));
  EXPECT_EQ(before, "keep");
  EXPECT_TRUE(SplitOnce("x;y;z", ';', before, after));
  EXPECT_EQ(before, "x");
  EXPECT_EQ(after, "y;z");

  auto list = [](const std::string& text) {
    std::list<std::string> pieces;
    SplitList(text.data(), text.data() + text.size(), pieces);
    return pieces;
  };
  // Unlike SplitAtAny, a trailing comma adds no empty piece and an empty text gives no piece at
  // all. Blanks around a piece are kept.
  EXPECT_EQ(list("a,,b"), (std::list<std::string>{"a", "", "b"}));
  EXPECT_EQ(list("a,b,"), (std::list<std::string>{"a", "b"}));
  EXPECT_EQ(list(",a"), (std::list<std::string>{"", "a"}));
  EXPECT_EQ(list(""), (std::list<std::string>{}));
  EXPECT_EQ(list(" *.tmp ,~*"), (std::list<std::string>{" *.tmp ", "~*"}));
}

TEST(NumberTexts, FormatDecimalAndSizes) {
  // Written as a subtraction because 2147483648 does not fit in an int, so its negation would not
  // be an int constant.
  EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LongToString(2147483647), "2147483647");
  EXPECT_EQ(IntToWideString(-42), L"-42");

  // The unit is chosen before rounding, so 1048575 is still shown in KB and rounds up to "1024.0
  // KB". GB is the largest unit, and a negative count stays in bytes.
  const std::pair<int64_t, std::string> sizes[] = {
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},           {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},   {1073741824, "1.0 GB"},     {-5, "-5 B"},
      {INT64_MAX, "8589934592.0 GB"},
  };
  for (const auto& [count, text] : sizes) EXPECT_EQ(SizeToString(count), text) << count;
}

TEST(NumberTexts, SizeTextIgnoresTheNumericLocale) {
  // A locale with a decimal comma, when the machine has one; the text must keep its point.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  // Copied into a string, as later setlocale calls may overwrite the buffer that the pointer
  // refers to.
  std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // A locale that is not installed makes setlocale return null and change nothing, so the loop
  // goes on to the next name.
  for (const char* name : names) {
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
  EXPECT_EQ(SizeToString(1536), "1.5 KB");
  // The locale belongs to the whole process, so it is put back for the tests that follow. The
  // check above is an EXPECT, so a failure still reaches this line.
  std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(SmallTextOperations, TrimHashBackslashAndPlaceholders) {
  std::string text = " \t \n";
  EXPECT_EQ(Trim(text), "");
  text = "  a b\t";
  // Trim edits its argument and also returns the result; both are checked.
  EXPECT_EQ(Trim(text), "a b");
  EXPECT_EQ(text, "a b");

  // Starts at 5381 and computes hash * 33 + char for each character. The characters count as
  // signed: "\x80" gives 177573 - 128 = 177445.
  EXPECT_EQ(HashString(""), 5381u);
  EXPECT_EQ(HashString("abc"), 193485963u);
  EXPECT_EQ(HashString("\x80"), 177445u);

  // At most one backslash is removed, and a text that is only a backslash is kept.
  const std::pair<std::string, std::string> backslash[] = {
      {"\\", "\\"}, {"C:\\dir\\", "C:\\dir"}, {"C:\\dir", "C:\\dir"}, {"a\\\\", "a\\"}, {"", ""}};
  // Bound by value, since the function changes its argument and the table is const.
  for (auto [in, out] : backslash) {
    RemoveTrailingBackslash(in);
    EXPECT_EQ(in, out);
  }

  // Inserted values are not expanded again, so "<x>" ends as "<user>" and not "Ann". Unknown names
  // stay with their brackets, and in "<<user>" the first "<" is plain text.
  const std::map<std::string, std::string> values{{"user", "Ann"}, {"", "empty"}, {"x", "<user>"}};
  const std::pair<std::string, std::string> templates[] = {
      {"Hello <user>!", "Hello Ann!"},
      {"<other> and <user>", "<other> and Ann"},
      {"a < b", "a < b"},
      {"<<user>", "<Ann"},
      {"<x>", "<user>"},
      {"<>", "empty"},
      {"no placeholder", "no placeholder"},
      {"<user><user>", "AnnAnn"},
  };
  for (const auto& [in, out] : templates) EXPECT_EQ(ExpandPlaceholders(in, values), out) << in;
}

TEST(HexAndTypeCodes, RoundTrip) {
  // The length is given because the first byte is zero, which would otherwise end the literal.
  const std::string bytes("\x00\xAB\x10", 3);
  EXPECT_EQ(HexEncode(bytes), "00ab10");
  EXPECT_EQ(HexDecode("00ab10"), bytes);
  EXPECT_EQ(HexDecode("00AB10"), bytes);
  // With an odd number of digits, the last one becomes a byte of its own: "abc" gives 0xAB and
  // 0x0C.
  EXPECT_EQ(HexDecode("abc"), std::string("\xAB\x0C", 2));
  EXPECT_EQ(HexEncode(""), "");

  // The highest byte comes first: 0x54, 0x45, 0x58, 0x54 read "TEXT". Zero bytes are kept as
  // characters.
  EXPECT_EQ(TypeCodeText(0x54455854), "TEXT");
  EXPECT_EQ(TypeCodeText(0x41002042), std::string("A\0 B", 4));
  std::string ext;
  // The extension is lower-cased and ends at the first blank or zero byte, so "AB\0C" gives ".ab"
  // and a leading blank leaves only the dot. Each call replaces the old content of ext.
  ExtensionFromTypeCode(0x54455854, ext);
  EXPECT_EQ(ext, ".text");
  ExtensionFromTypeCode(0x54585420, ext);
  EXPECT_EQ(ext, ".txt");
  ExtensionFromTypeCode(0x20414141, ext);
  EXPECT_EQ(ext, ".");
  ExtensionFromTypeCode(0x41420043, ext);
  EXPECT_EQ(ext, ".ab");
}

TEST(CutAtLastNewline, CutsAtTheLastLineFeedOnly) {
  // A writable array, not a pointer to a literal, so the function may modify the text it is given.
  char two[] = "one\ntwo\nthree";
  EXPECT_STREQ(CutAtLastNewline(two), "one\ntwo");
  char none[] = "plain";
  EXPECT_STREQ(CutAtLastNewline(none), "plain");
}

}  // namespace
}  // namespace tarvo
