#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win_regex.h"

namespace {

struct RegexCase {
  const wchar_t* pattern;
  unsigned options;
  std::wstring text;
  bool matches;
};

// Searches as the share filters (caseless), the delta filters and the name patterns (case-sensitive)
// make them: anywhere in the text unless the expression anchors itself.
const RegexCase kRegexCases[] = {
    {LR"(\.pst$)", REGEX_IGNORECASE, LR"(C:\Users\a\MAIL.PST)", true},
    {LR"(\.pst$)", 0, LR"(C:\Users\a\MAIL.PST)", false},
    {LR"(\.pst$)", REGEX_IGNORECASE, LR"(C:\Users\a\mail.pst.bak)", false},
    {L"outlook", REGEX_IGNORECASE, LR"(C:\Data\OUTLOOK\x.ost)", true},
    {L"^project_list_.*", 0, L"project_list_B", true},
    {L"^project_list_.*", 0, L"old_project_list_B", false},
    {L"^[^.].*", 0, L".hidden", false},
    {L"^[^.].*", 0, L"visible", true},
    {L"(doc|xls)x?$", 0, L"report.xlsx", true},
    {L"\u00e4rger", REGEX_IGNORECASE, L"\u00c4RGER.txt", true},  // caseless beyond ASCII
    {L"^.$", 0, L"\U0001F600", true},                             // one character outside the BMP
    {L"^a.c$", 0, std::wstring{L'a', static_cast<wchar_t>(0xD800), L'c'}, false},
    {L"abc", 0, std::wstring{static_cast<wchar_t>(0xD800), L'a', L'b', L'c'}, true},  // found past a bad unit
    {L"", 0, L"anything", true},
};

TEST(Regex, SearchesAsTheTableSays) {
  for (const auto& c : kRegexCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.pattern)) + " in " + testing::PrintToString(c.text));
    CRegexpW re(c.pattern, c.options);
    ASSERT_TRUE(re.IsValid()) << testing::PrintToString(re.ErrorText());
    EXPECT_EQ(re.Search(c.text), c.matches);
  }
}

TEST(Regex, NarrowTextIsUtf8AndBadBytesDoNotStopTheSearch) {
  EXPECT_TRUE(CRegexpA("^project_list_.*").Search("project_list_X"));
  EXPECT_TRUE(CRegexpA("^\xc3\xa4$", REGEX_IGNORECASE).Search("\xc3\x84"));  // one character, two bytes
  EXPECT_TRUE(CRegexpA("name").Search("\xff\xfe name"));
  EXPECT_FALSE(CRegexpA("^.name").Search("\xffname"));
}

TEST(Regex, AnExpressionThatDoesNotCompileMatchesNothingAndSaysWhy) {
  for (const wchar_t* bad : {L"(unclosed", L"*leading", L"[z-a]"}) {
    CRegexpW re(bad, REGEX_IGNORECASE);
    EXPECT_FALSE(re.IsValid()) << testing::PrintToString(std::wstring(bad));
    EXPECT_NE(re.ErrorText().find(L"at offset"), std::wstring::npos);
    EXPECT_FALSE(re.Search(L"(unclosed *leading [z-a]"));
  }
  CRegexpA narrow("(unclosed");
  EXPECT_FALSE(narrow.IsValid());
  EXPECT_FALSE(narrow.Search("(unclosed"));
  EXPECT_TRUE(CRegexpW(L"fine").ErrorText().empty());
}

// Nested quantifiers against a text that almost matches would backtrack for ages; the search stops at
// the limit and counts as no match, even though the second alternative matches further on. The line
// on stderr comes once for the expression, however often it is searched.
TEST(Regex, ACatastrophicExpressionStopsAtTheLimitAsNoMatchSaidOnce) {
  const std::wstring text = std::wstring(40, L'a') + L"!z";
  // An expression of this run's own: the line is said once per process, and a test may run again.
  static int run = 0;
  const std::wstring pattern = L"^(a+)+$|z|#" + std::to_wstring(++run);
  CRegexpW re(pattern);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(re.Search(text));
  EXPECT_FALSE(CRegexpW(pattern).Search(text));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("reached its match limit"), std::string::npos) << said;
  EXPECT_EQ(said.find("reached its match limit"), said.rfind("reached its match limit")) << said;
  EXPECT_TRUE(re.Search(L"z")) << "the same expression still matches where it can";

  EXPECT_FALSE(CRegexpA("(x+x+)+y").Search(std::string(40, 'x')));
}

// A long path with a leading ".*" stays inside the depth limit: long paths are searched normally.
TEST(Regex, ALongPathIsSearchedToItsEnd) {
  std::wstring path = LR"(\\?\C:\)";
  while (path.size() < 32000) path += L"folder\\";
  EXPECT_TRUE(CRegexpW(LR"(^.*\\mail\.pst$)", REGEX_IGNORECASE).Search(path + L"Mail.pst"));
  EXPECT_FALSE(CRegexpW(LR"(^.*\\mail\.pst$)", REGEX_IGNORECASE).Search(path + L"Mail.pst2"));
}

// One expression searched and made from several threads at once (the share storage engine and the
// delta filters run on different threads).
TEST(Regex, ThreadsShareOneExpression) {
  CRegexpW shared(LR"(\.pst$)", REGEX_IGNORECASE);
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        found[t] += shared.Search(L"a" + std::to_wstring(i) + L".PST");
        found[t] += CRegexpW(LR"(\.pst$)", REGEX_IGNORECASE).Search(L"b.txt");
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(found[t], 500);
}

}  // namespace
