/*
 * Parses whole command lines with CCmdLine and checks the key-to-value map and the queries that
 * read it. An argument with a dash or slash becomes a key, and a plain argument right after it
 * becomes its value. Any other plain argument is stored under a number from a process-wide count,
 * so no test may rely on fixed numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/CmdLine.h"

namespace {

TEST(CmdLine, EmptyLineAnswersNothing) {
  CCmdLine cmdLine;
  cmdLine.ParseCommandLine(L"");
  EXPECT_TRUE(cmdLine.Params().empty());
  EXPECT_FALSE(cmdLine.IsSetup() || cmdLine.IsUninstall() || cmdLine.IsBoot() || cmdLine.IsStop() || cmdLine.HasUri());
  EXPECT_EQ(cmdLine.GetValue(L"uri"), L"");
}

TEST(CmdLine, FlagsAndTheirValues) {
  struct Case {
    const wchar_t* line;
    std::map<std::wstring, std::wstring> params;
  };
  // A flag followed by another flag gets an empty value, and a key repeated in the same spelling
  // keeps the last one, so "-uri x -uri" ends empty.
  const Case cases[] = {
      {L"-uri x", {{L"uri", L"x"}}},
      {L"-boot", {{L"boot", L""}}},
      {L"-a -b v", {{L"a", L""}, {L"b", L"v"}}},
      {L"/Stop", {{L"Stop", L""}}},
      {L"-uri \"x://a b/\u00e4\u20ac\"", {{L"uri", L"x://a b/\u00e4\u20ac"}}},
      {L"-URI a -uri b", {{L"URI", L"a"}, {L"uri", L"b"}}},
      {L"-uri x -uri", {{L"uri", L""}}},
  };
  for (const Case& c : cases) {
    CCmdLine cmdLine;
    cmdLine.ParseCommandLine(c.line);
    EXPECT_EQ(cmdLine.Params(), c.params) << std::string(c.line, c.line + wcslen(c.line));
  }
}

TEST(CmdLine, QueriesIgnoreCaseAndTakeTheFirstKeyInCodeUnitOrder) {
  CCmdLine cmdLine;
  cmdLine.ParseCommandLine(L"-URI a -uri b /Stop -boot -setup");
  std::wstring uri;
  EXPECT_TRUE(cmdLine.GetUri(uri));
  // 'U' (0x55) sorts before 'u' (0x75), so the case-blind search meets "URI" first.
  EXPECT_EQ(uri, L"a");
  EXPECT_TRUE(cmdLine.IsStop());
  EXPECT_TRUE(cmdLine.IsBoot());
  EXPECT_TRUE(cmdLine.IsSetup());
  EXPECT_FALSE(cmdLine.IsUninstall());
}

TEST(CmdLine, TrailingUriFlagHasNoUri) {
  CCmdLine cmdLine;
  cmdLine.ParseCommandLine(L"-boot -uri");
  // Preset to show that GetUri clears its output even when it returns false.
  std::wstring uri = L"left";
  EXPECT_TRUE(cmdLine.Has(L"uri"));
  EXPECT_FALSE(cmdLine.GetUri(uri));
  EXPECT_EQ(uri, L"");
  EXPECT_FALSE(cmdLine.HasUri());
}

TEST(CmdLine, PlainArgumentsAreNumberedAcrossObjects) {
  CCmdLine first;
  first.ParseCommandLine(L"p q -uri x y");
  ASSERT_EQ(first.Params().size(), 4u);
  // The count is process-wide, so the numbers start wherever earlier objects left it.
  int start = -1;
  for (const auto& [key, value] : first.Params())
    if (value == L"p") start = std::stoi(key);
  ASSERT_GT(start, 0);
  EXPECT_EQ(first.GetValue(std::to_wstring(start + 1)), L"q");
  EXPECT_EQ(first.GetValue(std::to_wstring(start + 2)), L"y") << "a flag takes one value at most";
  // The flag's value uses up no number, which is why y follows q directly.
  EXPECT_EQ(first.GetValue(L"uri"), L"x");

  CCmdLine second;
  second.ParseCommandLine(L"r");
  EXPECT_EQ(second.GetValue(std::to_wstring(start + 3)), L"r");
}

}  // namespace
