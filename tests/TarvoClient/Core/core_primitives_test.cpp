/*
 * Tests the conversions between UTF-8 and wide text, string splitting, number formatting, the
 * UTF-8 file stream and Guarded. Conversions, splits and formatted numbers are compared with known
 * results, while the stream is judged by the bytes in its file and Guarded by its log lines. Wide
 * text here holds a whole code point in one wchar_t, which the expected lengths rely on.
 */
#include <gtest/gtest.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "AwkwardText.h"
#include "Core/Guarded.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "LogTestSupport.h"
#include "windows.h"

namespace {

using tarvo::test::LogTest;
using tarvo::test::SandboxTest;

TEST(Conversions, LengthsTerminatorsAndInvalidInput) {
  EXPECT_EQ(WideToMultiByte(L"abc", -1, CP_UTF8), "abc");
  // A length of -1 stops at the terminator and leaves it out of the result; a count of 4 includes
  // the terminator as an ordinary character, so it is converted too.
  std::string withNul = WideToMultiByte(L"abc", 4, CP_UTF8);
  ASSERT_EQ(withNul.size(), 4u);
  EXPECT_EQ(withNul[3], '\0');
  // 0xC3 opens a two-byte sequence but "(" cannot continue it, so only the first byte becomes
  // U+FFFD and the "(" survives.
  EXPECT_EQ(_S2W("\xC3("), std::wstring(L"\xFFFD("));
  EXPECT_EQ(_W2S(L"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(_S2W(std::string("ab\0cd", 5)), L"ab") << "up to the first NUL";
  EXPECT_EQ(_W2S(L""), "");
  // Converting must leave the thread's last error alone, so that a caller can convert text between
  // a failed call and reading its error code.
  SetLastError(42);
  _S2W("x");
  EXPECT_EQ(GetLastError(), 42u);
}

// The known results through every form: the counted forms convert every unit (a NUL too), _S2W and
// _W2S and their pointer-and-length forms stop at the first NUL.
TEST(Conversions, AwkwardTextsGiveTheKnownResultsInEveryForm) {
  // Without a NUL, find returns npos and substr keeps the whole text. The zero is cast to the
  // text's own character type, so one lambda serves both narrow and wide strings.
  auto upToNul = [](const auto& text) { return text.substr(0, text.find(decltype(text[0])(0))); };
  SetLastError(42);
  for (const auto& c : tarvo::test::AwkwardUtf8()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(MultiByteToWString(c.bytes.data(), static_cast<int>(c.bytes.size()), CP_UTF8), c.wide);
    const std::wstring stopped = MultiByteToWString(upToNul(c.bytes).c_str(), -1, CP_UTF8);
    EXPECT_EQ(_S2W(c.bytes), stopped);
    EXPECT_EQ(_S2W(c.bytes.data(), c.bytes.size()), stopped);
    EXPECT_EQ(stopped, upToNul(c.wide));
  }
  for (const auto& c : tarvo::test::AwkwardWide()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(WideToMultiByte(c.wide.data(), static_cast<int>(c.wide.size()), CP_UTF8), c.bytes);
    const std::string stopped = WideToMultiByte(upToNul(c.wide).c_str(), -1, CP_UTF8);
    EXPECT_EQ(_W2S(c.wide), stopped);
    EXPECT_EQ(_W2S(c.wide.data(), c.wide.size()), stopped);
    EXPECT_EQ(stopped, upToNul(c.bytes));
  }
  EXPECT_EQ(GetLastError(), 42u);
  // A null pointer gives an empty string even when the length claims three characters.
  EXPECT_EQ(_S2W(nullptr, 3), L"");
  EXPECT_EQ(_W2S(nullptr, 3), "");
}

// Long texts are converted into a buffer of the worst case's size: the results are whole, and a result
// much smaller than that buffer does not keep it.
TEST(Conversions, LongTextsConvertWhole) {
  const std::wstring smileys(40000, static_cast<wchar_t>(0x1F600));
  std::string narrow = _W2S(smileys);
  // Each U+1F600 takes four bytes in UTF-8: 40000 * 4 = 160000, so the last one starts at 159996.
  ASSERT_EQ(narrow.size(), 160000u);
  EXPECT_EQ(narrow.substr(159996), "\xF0\x9F\x98\x80");
  EXPECT_EQ(_S2W(narrow), smileys);
  const std::string ascii(200000, 'x');
  const std::wstring wide = _S2W(ascii);
  EXPECT_EQ(wide, std::wstring(200000, L'x'));
  narrow = _W2S(wide);
  EXPECT_EQ(narrow, ascii);
  // At four bytes for each wide character the buffer would hold 800000 bytes for these 200000
  // letters; a capacity below 400000 shows that it was not kept.
  EXPECT_LT(narrow.capacity(), 2 * narrow.size());
  const std::string cjk = _W2S(std::wstring(100000, static_cast<wchar_t>(0x6771)));
  // U+6771 takes three bytes, so 300000 bytes become 100000 characters. A buffer with one
  // character per input byte would exceed the bound.
  EXPECT_LT(_S2W(cjk).capacity(), 200000u);
}

TEST_F(LogTest, ConversionOfANullPointerReportsACheck) {
  OpenLog();
  EXPECT_EQ(WideToMultiByte(nullptr, -1, CP_UTF8), "");
  // The only negative length accepted is -1; -2 is reported and gives an empty result.
  EXPECT_EQ(MultiByteToWString("x", -2, CP_UTF8), L"");
  auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  // The condition text and the number after the @ are matched literally, so changing either in a
  // report breaks this test.
  EXPECT_NE(lines[1].find("Check Failed: \"pStr != NULL\" @StringUtil:465"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Check Failed: \"len >= 0 || len == -1\" @StringUtil:434"), std::string::npos);
}

TEST(SplitString, PiecesIncludingEmptyOnes) {
  // Each character of the separator list splits on its own, and the number of pieces is the number
  // of separators plus one: ",a," has two and gives three pieces, while an empty text gives one
  // empty piece.
  struct Case {
    std::wstring text;
    std::list<std::wstring> pieces;
  } cases[] = {
      {L"a;b", {L"a", L"b"}},
      {L"abc", {L"abc"}},
      {L"", {L""}},
      {L",a,", {L"", L"a", L""}},
      {L"a;b,c", {L"a", L"b", L"c"}},
  };
  for (const auto& c : cases) {
    std::list<std::wstring> out;
    EXPECT_EQ(SplitString(c.text, L";,", out), c.pieces.size());
    EXPECT_EQ(out, c.pieces);
  }
  std::list<std::string> narrow{"kept"};
  // The returned value is the size of the list, not the number of pieces added: "kept", "x" and
  // "y" make 3.
  EXPECT_EQ(SplitString(std::string("x|y"), "|", narrow), 3u) << "the list is not cleared first";
}

TEST(DoubleToWString, FiveDecimals) {
  EXPECT_EQ(DoubleToWString(1.5), L"1.50000");
  EXPECT_EQ(DoubleToWString(0.312), L"0.31200");
  EXPECT_EQ(DoubleToWString(-2), L"-2.00000");
}

TEST_F(SandboxTest, Utf8StreamStoresLineFeedsAsCrLfWithoutByteOrderMark) {
  {
    CUtf8Stream s(Win(L"t.txt"), L"w+");
    ASSERT_TRUE(s.IsOpen());
    // Narrow and wide pieces can be mixed in one stream. The enclosing block destroys the stream
    // before the file's bytes are read back.
    s << "a" << "\n" << std::wstring(L"b");
  }
  EXPECT_EQ(ReadFileBytes("t.txt"), "a\r\nb");
  {
    CUtf8Stream s(Win(L"t.txt"), L"a+");
    s << L"\u00e9";
  }
  EXPECT_EQ(ReadFileBytes("t.txt"), "a\r\nb\xC3\xA9");
  CUtf8Stream missing(Win(L"no\\such\\folder\\t.txt"), L"w+");
  EXPECT_FALSE(missing.IsOpen());
  // Writing to a stream that failed to open must be harmless.
  missing << "ignored";
}

// Guarded lets its caller go on after a failure, and says in the log what failed.
TEST_F(LogTest, GuardedLogsWhatEscapesTheWorkAndAnswersWhetherItRanToItsEnd) {
  OpenLog();
  int ran = 0;
  EXPECT_TRUE(Guarded("quiet work", [&] { ++ran; }));
  EXPECT_FALSE(Guarded("typed failure", [] { throw std::runtime_error("disk gone"); }));
  // An int carries no message to log, hence the "unknown exception" expected below.
  EXPECT_FALSE(Guarded("untyped failure", [] { throw 42; }));
  EXPECT_TRUE(Guarded("next work", [&] { ++ran; }));
  EXPECT_EQ(ran, 2);
  std::vector<std::string> failures;
  for (const auto& line : LogLines())
    if (line.find(" GRD ") != std::string::npos) failures.push_back(line.substr(line.find(" GRD ") + 5));
  // Comparing the whole list also shows that the two successful calls logged nothing under GRD.
  EXPECT_EQ(failures, (std::vector<std::string>{"typed failure: disk gone", "untyped failure: unknown exception"}));
  for (const auto& line : LogLines()) {
    if (line.find(" GRD ") != std::string::npos) {
      EXPECT_NE(line.find(" Err "), std::string::npos) << line;
    }
  }
}

}  // namespace
