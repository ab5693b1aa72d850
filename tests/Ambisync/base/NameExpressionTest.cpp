// The listing's name expressions: the shapes the library uses, each part of the subset, and what the
// matcher refuses.
#include <gtest/gtest.h>

#include <string>

#include "base/NameExpression.h"

namespace tarvo {
namespace {

struct SearchCase {
  const char* expression;
  std::string name;
  bool match;
};

TEST(CNameExpression, SearchesAsARegularExpression) {
  const SearchCase cases[] = {
      // The library's own expressions.
      {".*", "", true},
      {".*", "anything", true},
      {"^project_list_.*", "project_list_7", true},
      {"^project_list_.*", "old_project_list_7", false},
      {"^[^.].*", "visible", true},
      {"^[^.].*", ".hidden", false},
      {"^[^.].*", "", false},
      {"^123-", "123-report.doc", true},
      {"^123-", "1234-report.doc", false},
      // Unanchored, the expression may match anywhere.
      {"b", "abc", true},
      {"^b", "abc", false},
      {"c$", "abc", true},
      {"b$", "abc", false},
      {"^$", "", true},
      {"^abc$", "abc", true},
      {"^abc$", "abcd", false},
      // Any byte, classes, escapes.
      {"a.c", "a-c", true},
      {"a.c", "a\nc", false},
      {"a.c", "a\rc", false},
      {"\\.", "a.b", true},
      {"\\.", "ab", false},
      {"[.]", "a.b", true},
      {"^[a-c]+$", "abcab", true},
      {"^[a-c]+$", "abd", false},
      {"[^a-c]", "abc", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\\]]", "]", true},
      {"[]", "a", false},
      {"[^]", "\n", true},
      {"^\\d+-", "42-x", true},
      {"\\D", "42", false},
      {"^\\w+\\.txt$", "my_notes.txt", true},
      {"^\\w+\\.txt$", "my notes.txt", false},
      {"\\s", "a b", true},
      {"\\S", " \t", false},
      {"[\\d\\s]", "x 1", true},
      {"\\t", "a\tb", true},
      {"]", "a]", true},
      {"}", "}", true},
      {"^\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},  // bytes are characters
      // Repeats, lazy or not, and repeats of repeats.
      {"^ab?c$", "ac", true},
      {"^ab?c$", "abbc", false},
      {"^ab*c$", "abbbc", true},
      {"^ab+c$", "ac", false},
      {"^ab+?c$", "abc", true},
      {"^ab+?c$", "ac", false},
      {"^ab??c$", "ac", true},
      {"^a.*b.*c$", "axxbyyc", true},
      {"^a.*b.*c$", "axxcyyb", false},
      {"^ab?+c$", "abbc", true},
      {"^ab**c$", "ac", true},
  };
  for (const auto& c : cases) {
    CNameExpression expression(c.expression);
    EXPECT_TRUE(expression.IsValid()) << c.expression;
    EXPECT_EQ(expression.Search(c.name), c.match) << c.expression << " in " << ::testing::PrintToString(c.name);
  }
}

// Many repeats against a long name that nearly matches: every way of sharing the letters among the
// repeats fails, and a matcher that tried them in turn would take years (a search keeps to one look at
// each repeat per letter). The answers are those of an ECMAScript engine.
TEST(CNameExpression, ManyRepeatsOnALongNameAnswerWithoutTryingEveryWay) {
  const std::string letters(200, 'a');
  std::string repeats;
  for (int i = 0; i < 11; ++i) repeats += "a*";
  struct Case {
    std::string expression;
    std::string name;
    bool match;
  };
  const Case cases[] = {
      {"^" + repeats + "b$", letters, false},
      {"^" + repeats + "b$", letters + "b", true},
      {"^" + repeats + "$", letters, true},
      {repeats + "b", letters, false},
      {"^a+a+a+a+a+a+a+a+a+a+a+b", letters, false},
      {"^a+a+a+a+a+a+a+a+a+a+a+$", std::string(10, 'a'), false},
      {"^a+a+a+a+a+a+a+a+a+a+a+$", std::string(11, 'a'), true},
      {"a?a?a?a?a?a?a?a?a?a?a?aaaaaaaaaaac", letters, false},
      {".*.*.*.*.*.*.*.*.*.*.*x", letters, false},
      {".*.*.*.*.*.*.*.*.*.*.*a$", letters, true},
  };
  for (const auto& c : cases) {
    CNameExpression expression(c.expression);
    EXPECT_TRUE(expression.IsValid()) << c.expression;
    EXPECT_EQ(expression.Search(c.name), c.match) << c.expression;
  }
}

TEST(CNameExpression, RefusedExpressionsMatchNothing) {
  for (const char* refused : {"(unclosed", "(a)", "a|b", "a{2}", "a{", "*", "+a", "?", "^*", "$+", "\\", "\\b",
                              "\\x41", "\\1", "[", "[abc", "[z-a]", "[a-\\d]", "[\\b]", "a\\"}) {
    CNameExpression expression(refused);
    EXPECT_FALSE(expression.IsValid()) << refused;
    for (const char* name : {"", "a", "(a)", "aa", "a|b", "A"}) EXPECT_FALSE(expression.Search(name)) << refused;
  }
}

}  // namespace
}  // namespace tarvo
