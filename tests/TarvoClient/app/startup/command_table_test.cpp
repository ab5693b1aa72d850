/*
 * Checks how a command line leads to a start-up command. The table tries its words in sorted order
 * and picks the first one found in the searchable part of the line, or else the default command,
 * which is kept under the empty word. Quoted arguments and the text after the word uri are data
 * and cannot select a command. The remaining tests cover the roles a command reports and the
 * functions that cut the URI out of the line or refuse it.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/StartupCommandTable.h"

namespace {

struct SelectionCase {
  const wchar_t* line;
  const wchar_t* word;  // empty: the default command
};

// GoogleTest finds this overload through argument-dependent lookup when it prints a parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << std::string(c.line, c.line + wcslen(c.line)) << " -> " << std::string(c.word, c.word + wcslen(c.word));
}

class CommandSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(CommandSelection, PicksTheFirstRegisteredWordFound) {
  CStartupCommandTable table;
  const SelectionCase& c = GetParam();
  EXPECT_EQ(table.Select(c.line), table.Find(c.word)) << "line: " << std::string(c.line, c.line + wcslen(c.line));
}

// Table order decides, not the place in the line: "uninstall stop" picks stop because stop sorts
// first. A word must stand whole, bounded by blanks, tabs, dashes, slashes or the ends of the
// line, so "serviceAdd2" falls to the default command while "service-Add" matches service.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandSelection,
    ::testing::Values(SelectionCase{L"", L""}, SelectionCase{L"-Service", L"service"},
                      SelectionCase{L"/SERVICE", L"service"}, SelectionCase{L"-serviceadd", L"serviceAdd"},
                      SelectionCase{L"x-serviceAdd", L"serviceAdd"}, SelectionCase{L"service serviceAdd", L"service"},
                      SelectionCase{L"uninstall stop", L"stop"}, SelectionCase{L"serviceAdd2", L""},
                      SelectionCase{L"service-Add", L"service"}, SelectionCase{L"uri \"x://a/stop\"", L"uri"},
                      // A quoted argument is never searched, also when it holds an escaped quote.
                      SelectionCase{L"\"serviceAdd\"", L""}, SelectionCase{L"\"a\\\" serviceAdd\"", L""},
                      SelectionCase{L"\"a\"\" serviceAdd\"", L""},
                      SelectionCase{L"installHelper \"C:\\a b\\s.xml\" elevated", L"installHelper"},
                      // After the word uri everything is the URI's data.
                      SelectionCase{L"-uri x serviceAdd", L"uri"}, SelectionCase{L"-uri a/stop", L"uri"},
                      SelectionCase{L"serviceAdd -uri x", L"serviceAdd"}, SelectionCase{L"-console elevated", L"console"},
                      SelectionCase{L"--crash//", L"crash"},
                      // A tab separates arguments as a blank does.
                      SelectionCase{L"x\tserviceAdd", L"serviceAdd"}));

TEST(CommandTable, WordsAreTriedInCodeUnitOrder) {
  CStartupCommandTable table;
  // This order is also the priority of selection, so a new word can win over later ones on the
  // same line. A prefix sorts before its extensions, as service does before serviceAdd. The
  // default command's empty word is not listed.
  std::vector<std::wstring> expected = {
      L"console",       L"copyConfig",    L"crash",          L"debugger",     L"delConfig",        L"export",
      L"fixService",    L"help",          L"installHelper",  L"installPlugin", L"installService",  L"service",
      L"serviceAdd",    L"serviceRemove", L"serviceStart",   L"serviceStop",  L"serviceUpdate",    L"stop",
      L"test",          L"uninstall",     L"uninstallPlugin", L"uninstallService", L"uninstallStart", L"uri"};
  EXPECT_EQ(table.Words(), expected);
}

struct RoleRow {
  const wchar_t* word;
  bool runsUI, runsEngine, needsElevation;
};

TEST(CommandTable, EveryCommandAnswersItsRoles) {
  // The rows are the listed words plus the empty one. Nothing compares the two lists, so a new
  // command needs its row added by hand.
  const RoleRow rows[] = {
      {L"", true, false, false},           {L"service", false, true, false},      {L"console", false, true, true},
      {L"debugger", false, true, false},   {L"serviceAdd", false, false, true},   {L"serviceRemove", false, false, true},
      {L"serviceStart", false, false, true}, {L"serviceStop", false, false, true}, {L"fixService", false, false, true},
      {L"serviceUpdate", false, false, true}, {L"uninstall", false, false, true}, {L"stop", false, false, false},
      {L"uninstallStart", false, false, true}, {L"installHelper", false, false, true},
      {L"installPlugin", false, false, true}, {L"uninstallPlugin", false, false, true},
      {L"installService", false, false, true}, {L"uninstallService", false, false, true},
      {L"copyConfig", false, false, true}, {L"delConfig", false, false, true},  {L"uri", true, false, false},
      {L"help", false, false, false},      {L"export", false, false, false},     {L"crash", false, false, false},
      {L"test", false, false, false},
  };
  CStartupCommandTable table;
  for (const RoleRow& row : rows) {
    CStartupCommand* command = table.Find(row.word);
    // Ends the test before a missing command is dereferenced below.
    ASSERT_NE(command, nullptr);
    std::string word(row.word, row.word + wcslen(row.word));
    EXPECT_EQ(command->RunsUI(), row.runsUI) << word;
    EXPECT_EQ(command->RunsEngine(), row.runsEngine) << word;
    EXPECT_EQ(command->NeedsElevation(), row.needsElevation) << word;
  }
  // The word debugger is served by the console command's class or one derived from it, although
  // only console asks for elevation.
  EXPECT_NE(dynamic_cast<CStartup_Console*>(table.Find(L"debugger")), nullptr);
  EXPECT_NE(dynamic_cast<CStartup_InstallerUninstall*>(table.Find(L"uninstallStart")), nullptr);
}

TEST(CommandTable, ElevatedIsAWordOfTheCommandPartOnly) {
  EXPECT_TRUE(CStartupCommandTable::ContainsWord(L"elevated", L"serviceAdd elevated"));
  EXPECT_TRUE(CStartupCommandTable::ContainsWord(L"elevated", L"-serviceAdd -ELEVATED"));
  // The word elevated on the line prevents a second relaunch, so it must not be picked up from
  // quoted text or from a URI.
  EXPECT_FALSE(CStartupCommandTable::ContainsWord(L"elevated", L"serviceAdd \"elevated\""));
  EXPECT_FALSE(CStartupCommandTable::ContainsWord(L"elevated", L"-uri x elevated"));
}

TEST(CommandTable, UriPartsOfTheLine) {
  EXPECT_EQ(CommandWordPart(L"a -uri \"x\" b"), L"a -uri");
  // A quoted uri is an ordinary argument, so it does not end the searchable part and the whole
  // line comes back.
  EXPECT_EQ(CommandWordPart(L"\"uri\" stop"), L"\"uri\" stop");
  // The blanks after the word are skipped, but the quotes stay; ExtractUri is what removes them.
  EXPECT_EQ(TextAfterUriWord(L"a -URI   \"x\" b"), L"\"x\" b");
  EXPECT_EQ(TextAfterUriWord(L"a b"), L"");
}

struct UriCase {
  const wchar_t* line;
  bool accepted;
  const wchar_t* uri;
};

TEST(CommandTable, UriWithADoubleQuoteIsRefused) {
  const UriCase cases[] = {
      {L"uri \"x://a/stop\"", true, L"x://a/stop"},
      {L"-uri x://a ", true, L"x://a"},
      {L"-uri", true, L""},
      // What a URL with a quote makes of the registered "-uri \"%1\"" command.
      {L"-uri \"x://a\" serviceAdd \"\"", false, nullptr},
      {L"-uri \"x://a\\\"b\"", false, nullptr},
  };
  for (const UriCase& c : cases) {
    std::wstring uri;
    std::string line(c.line, c.line + wcslen(c.line));
    EXPECT_EQ(ExtractUri(c.line, uri), c.accepted) << line;
    // Refused rows carry a null uri, which must not be compared with a std::wstring.
    if (c.accepted) {
      EXPECT_EQ(uri, c.uri) << line;
    }
  }
}

}  // namespace
