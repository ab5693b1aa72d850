#include <gtest/gtest.h>

#include "Core/UrlQuery.h"
#include "LogTestSupport.h"

namespace {

TEST(CUrlQuery, SplitsBaseAndDecodedParameters) {
  CUrlQuery query(L"settings?a=1&&b= x%20y &c");
  EXPECT_TRUE(query.IsCommand(L"settings"));
  EXPECT_FALSE(query.IsCommand(L"Settings"));
  EXPECT_EQ(query.GetParam(L"a"), L"1");
  EXPECT_EQ(query.GetParam(L"b"), L"x y");
  EXPECT_EQ(query.GetParam(L"c"), L"");
  EXPECT_EQ(query.GetParam(L"missing"), L"");
}

TEST(CUrlQuery, EdgesOfTheBaseAndPieces) {
  CUrlQuery leading(L"??open?x=1&x=2& y =v");
  EXPECT_EQ(leading.GetBase(), L"open");
  EXPECT_EQ(leading.GetParam(L"x"), L"2");
  EXPECT_EQ(leading.GetParam(L"y"), L"v");
  CUrlQuery bare(L"login");
  EXPECT_TRUE(bare.IsCommand(L"login"));
  EXPECT_EQ(bare.GetParam(L"login"), L"");
  CUrlQuery untrimmed(L"cmd? flag ");
  EXPECT_EQ(untrimmed.GetParam(L" flag "), L"");
  EXPECT_EQ(CUrlQuery(L"?").GetBase(), L"");
  // Parsing again replaces what an earlier parse found.
  leading.Parse(L"other");
  EXPECT_EQ(leading.GetParam(L"x"), L"");
}

TEST(UrlDecode, PercentEscapesBecomeUtf8Bytes) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"%C3%A4", L"\u00e4"}, {L"a+b", L"a+b"}, {L"%zz", L""}, {L"%41%62c", L"Abc"}, {L"100%", L"100%"},
      {L"x%4", L"x%4"},       {L"%", L"%"},     {L"", L""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), out) << in;
}

TEST(UrlDecode, HexDigitValues) {
  EXPECT_EQ(HexDigitValue(L'0'), 0);
  EXPECT_EQ(HexDigitValue(L'9'), 9);
  EXPECT_EQ(HexDigitValue(L'a'), 10);
  EXPECT_EQ(HexDigitValue(L'F'), 15);
  EXPECT_EQ(HexDigitValue(L'g'), 0);
  EXPECT_EQ(HexDigitValue(L'%'), 0);
}

// Decoded values can be tickets: the trace keeps the shape of the decoding but none of its characters.
class UrlDecodeTrace : public tarvo::test::LogTest {};

TEST_F(UrlDecodeTrace, LogsNoCharacterOfTheValue) {
  OpenLog();
  Sink().SetLevel(5);
  EXPECT_EQ(UrlDecode(L"t%4Fken%3dX9"), L"tOken=X9");
  std::string log = LogBytes();
  EXPECT_NE(log.find("Decoded : ************ to ********"), std::string::npos) << log;
  EXPECT_NE(log.find("convert '*' to 0x*"), std::string::npos) << log;
  EXPECT_NE(log.find("'*' + '*' makes *"), std::string::npos) << log;
  // The messages only: a line's head holds the thread id in hex, which may contain "3d" or "4F".
  std::string messages;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    for (const char* mark : {"Decoded :", "convert '", "'"}) {
      const size_t at = line.find(mark);
      if (at != std::string::npos) {
        messages += line.substr(at) + "\n";
        break;
      }
    }
    start = end + 1;
  }
  for (const char* secret : {"t%4Fken", "tOken", "X9", "4F", "3d", "'4'", "'F'"})
    EXPECT_EQ(messages.find(secret), std::string::npos) << secret;
}

}  // namespace
