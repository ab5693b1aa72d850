// Names and paths: local file names, the case-insensitive comparison, path containment and splits,
// the folder configuration and the filter patterns.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/FilterPattern.h"
#include "base/PathParts.h"
#include "base/SyncConfig.h"
#include "base/Utf8NoCase.h"
#include "windows/ValidFileName.h"
#include "windows/FileOps.h"

namespace tarvo::sync {
namespace {

TEST(MakeValidFileName, ReplacesWhatWindowsRefuses) {
  const std::pair<std::string, std::string> cases[] = {
      {"con", "_con"},
      {"Com1", "_Com1"},
      {"LPT9", "_LPT9"},
      {"CLOCK$", "_CLOCK$"},
      {"con.txt", "con.txt"},
      {"lpt10", "lpt10"},
      {"com0", "com0"},
      {" a. ", "_a._"},
      {"..x..", "__x__"},
      {"a:b?c", "a_b_c"},
      {"q\"*/<>\\|z", "q_______z"},
      {"report.", "report_"},
      {".hidden", "_hidden"},
      {"a\tb", "a_b"},
      {"\x1F" "x", "_x"},
      {"  ", "__"},
      {"", ""},
      {"caf\xC3\xA9 ok", "caf\xC3\xA9 ok"},
      {"cafe\xCC\x81", "caf\xC3\xA9"},  // decomposed accent comes back composed
      {"\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
      {" con", "_con"},  // not the reserved name itself: only the leading blank changes
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(MakeValidFileName(name), valid) << name;
}

// What a local name must be: UTF-8 in form C, not a reserved device name, none of the characters
// Windows refuses, no blank or dot at either end, and empty only for an empty server name.
::testing::AssertionResult IsValidLocalName(const std::string& input, const std::string& name) {
  auto fail = [&](const char* why) {
    return ::testing::AssertionFailure() << why << ": \"" << name << "\" from " << ::testing::PrintToString(input);
  };
  if (name.empty() != input.empty()) return fail("emptiness changed");
  if (name.empty()) return ::testing::AssertionSuccess();
  utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  const bool isNfc = nfc != nullptr && name == reinterpret_cast<const char*>(nfc);
  std::free(nfc);
  if (!isNfc || name.find('\0') != std::string::npos) return fail("not UTF-8 in form C");
  if (os::IsReservedName(name)) return fail("reserved");
  for (unsigned char c : name) {
    if (c < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr) return fail("refused character");
  }
  for (char end : {name.front(), name.back()}) {
    if (end == ' ' || end == '.') return fail("blank or dot at an end");
  }
  return ::testing::AssertionSuccess();
}

TEST(MakeValidFileName, GivesAValidNameThatASecondPassKeeps) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("COM4\0", 5), "COM4_"},  // a zero byte is a control character, not the name's end
      {std::string("\0abc", 4), "_abc"},
      {std::string("a\0b", 3), "a_b"},
      {std::string("\0", 1), "_"},
      {std::string("con\0", 4), "con_"},
      {"cafe\xCC\x81\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},  // invalid UTF-8 is still normalised
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong "/" is not a "/"
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // an encoded surrogate
      {"con\xFF", "con\xEF\xBF\xBD"},
      {".", "_"},
      {" . ", "_._"},
      {"a .", "a _"},
      {"<\xCC\xB8", "\xE2\x89\xAE"},  // composes to one character before anything is replaced
      {"\x01\xCC\x81", "_\xCC\x81"},
      {"a\x7F", "a\x7F"},
  };
  for (const auto& [name, valid] : cases) {
    const std::string once = MakeValidFileName(name);
    EXPECT_EQ(once, valid) << ::testing::PrintToString(name);
    EXPECT_TRUE(IsValidLocalName(name, once));
    EXPECT_EQ(MakeValidFileName(once), once) << ::testing::PrintToString(name);
  }
}

// Pseudo-random byte strings from an alphabet rich in what goes wrong: zero bytes, blanks, dots,
// refused characters, pieces of reserved names, lead and continuation bytes, combining marks.
TEST(MakeValidFileName, StableAndValidForRandomBytes) {
  static const unsigned char kBytes[] = {0x00, ' ', '.', 'c', 'o', 'n', 'C', 'O', 'M', '4', 'l', 'p', 't', '1',
                                         '<', ':', '?', '\\', 0x1F, 0x09, 'e', 0xC3, 0xA9, 0xCC, 0x81, 0xB8,
                                         0xE2, 0x89, 0xAE, 0xF0, 0x9F, 0x98, 0xFF, 0xC0, 0xED, 0xA0, 0x80};
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string name(next() % 10, '\0');
    for (char& c : name) c = static_cast<char>(next() % 4 == 0 ? next() & 0xFF : kBytes[next() % sizeof kBytes]);
    const std::string once = MakeValidFileName(name);
    ASSERT_TRUE(IsValidLocalName(name, once));
    ASSERT_EQ(MakeValidFileName(once), once) << ::testing::PrintToString(name);
  }
}

TEST(IsNameOthersCanMake, RefusesWhatAWindowsMemberCannotHave) {
  const std::pair<const char*, bool> cases[] = {
      {"report.txt", true},   {".profile", true},         {"a.b.c", true},        {"CONSOLE", true},
      {"con", false},         {"CON", false},             {"nul.txt", false},     {"Com1 .log", false},
      {"LPT9.tar.gz", false}, {"trailing dot.", false},   {"trailing space ", false}, {" leading", false},
      {"a:b.txt", false},     {"what?.txt", false},       {"say \"hi\".txt", false}, {"a<b>.txt", false},
      {"pipe|.txt", false},   {"star*.txt", false},       {"back\\slash", false}, {"tab\tin", false},
      {"", false},            {"Gr\xC3\xBCndungsplan (Trial User).txt", true}, {"\xE2\x82\xAC 5.txt", true},
  };
  for (const auto& [name, fine] : cases) EXPECT_EQ(IsNameOthersCanMake(name), fine) << name;
}

// A conflict copy of a long name fits the file system's limit: the stem is cut on a character
// boundary, the number, the user's name and the extension stay.
TEST(MakeConflictCopyName, CutsTheStemOfALongNameToTheLimit) {
  const std::string longStem(251, 'a');                          // "aaa...a.txt" is 255 bytes
  std::string threeByteStem;
  for (int i = 0; i < 83; ++i) threeByteStem += "\xE2\x82\xAC";  // 83 euro signs, 249 bytes
  struct Case {
    std::string name;
    bool folder;
    int number;
    std::string suffix;
    size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"report.doc", false, 2, "Sample User", 255, "report 2 (Sample User).doc"},
      {longStem + ".txt", false, 0, "Trial User", 255, std::string(238, 'a') + " (Trial User).txt"},
      {longStem + ".txt", false, 7, "Trial User", 255, std::string(236, 'a') + " 7 (Trial User).txt"},
      {std::string(255, 'b'), true, 1, "U", 255, std::string(249, 'b') + " 1 (U)"},
      // Never half a character: beside " (Trial User).txt" there is room for 79 of the three-byte ones.
      {threeByteStem + ".txt", false, 0, "Trial User", 255, threeByteStem.substr(0, 79 * 3) + " (Trial User).txt"},
      // A cut that ends in a blank keeps it: the name goes on after it.
      {"ab cd.txt", false, 0, "U", 11, "ab  (U).txt"},
      // The user's name and the extension alone leave no room: the whole name is cut at its end.
      {"x.txt", false, 0, std::string(300, 'u'), 255, "x (" + std::string(252, 'u')},
  };
  for (const Case& c : cases) {
    const std::string name = MakeConflictCopyName(c.name, c.folder, c.number, c.suffix, c.limit);
    EXPECT_EQ(name, c.expected) << c.name.substr(0, 20);
    EXPECT_LE(name.size(), c.limit);
  }
}

TEST(SPathSplit, KeepsThePathAndItsTwoParts) {
  SPathSplit file("\\Project\\folder\\file.txt");
  EXPECT_EQ(file.path, "\\Project\\folder\\file.txt");
  EXPECT_EQ(file.Folder(), "\\Project\\folder");
  EXPECT_EQ(file.Name(), "file.txt");
  SPathSplit bare("file.txt");
  EXPECT_EQ(bare.Folder(), "");
  EXPECT_EQ(bare.Name(), "file.txt");
  for (const char* empty : {"", "\\", "\\dir\\"}) {
    SPathSplit split(empty);
    EXPECT_EQ(split.Folder(), "") << empty;
    EXPECT_EQ(split.Name(), "") << empty;
  }
}

int Compare(const std::string& a, const std::string& b) { return CompareUtf8NoCase(a.size(), a.data(), b.size(), b.data()); }

TEST(CompareUtf8NoCase, IgnoresCaseAndNormalForm) {
  EXPECT_EQ(Compare("Report.DOC", "report.doc"), 0);
  EXPECT_EQ(Compare("caf\xC3\xA9", "cafe\xCC\x81"), 0);            // NFC against NFD
  EXPECT_EQ(Compare("CAF\xC3\x89", "cafe\xCC\x81"), 0);            // and case together
  EXPECT_EQ(Compare("\xC3\x84rger", "\xC3\xA4RGER"), 0);           // Ä / ä
  EXPECT_EQ(Compare("\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"), 0);  // Cyrillic
  EXPECT_NE(Compare("stra\xC3\x9F" "e", "strasse"), 0);             // no full case folding
  EXPECT_LT(Compare("a", "ab"), 0);
  EXPECT_GT(Compare("ab", "A"), 0);
  EXPECT_LT(Compare("a", "B"), 0);
  EXPECT_EQ(Compare("", ""), 0);
  EXPECT_LT(Compare("", "a"), 0);
}

TEST(CompareUtf8NoCase, OrdersByUtf16Units) {
  // U+FF21 (fullwidth A, lower case U+FF41) against U+1F600: as UTF-16 the emoji's lead surrogate
  // 0xD83D sorts first.
  EXPECT_GT(Compare("\xEF\xBC\xA1", "\xF0\x9F\x98\x80"), 0);
  EXPECT_EQ(Compare("\xEF\xBC\xA1", "\xEF\xBD\x81"), 0);
}

std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

// The sign of every comparison must fit one order, or the collation's indexes go wrong: antisymmetric,
// equal to itself, and "not greater" transitive (which with the first two makes equality and "less"
// transitive as well).
TEST(CompareUtf8NoCase, IsATotalOrderOverAwkwardTexts) {
  const std::vector<std::string> texts = {
      "",           Bytes("\0", 1),        Bytes("\0\0", 2),     Bytes("\0\x10", 2),
      Bytes("\0\0\xC3\xA9", 4),         Bytes("a\0", 2),     Bytes("A\0b", 3),    "a",
      "A",          "ab",                "aB",               "b",                  "B",
      "Z",          "[",                 "_",                "\xC3\xA9",           "\xC3\x89",
      "e\xCC\x81",  "E\xCC\x81",         "\xC3\xA9" "a",     "\xFF",                "\xFE",
      "a\xFF",      "A\xFF",              Bytes("\xFF\0", 2),  "\xC3",                "\xEF\xBC\xA1",
      "\xEF\xBD\x81", "\xF0\x9F\x98\x80",    "stra\xC3\x9F" "e", "strasse",           "report.doc",
      "Report.DOC", "report.do",         "report.doc\xCC\x81",
      // Longer than a machine word, where the comparison takes eight bytes at a time.
      "Quarterly Report.docx", "QUARTERLY REPORT.DOCX", "Quarterly Report.docx\xFF", "Quarterly Report.doc",
      "Quarterly Report.docx\xC3\xA9", Bytes("Quarterly Report.docx\0", 22), "Quarterly_Report.docx",
      "abcdefgh",   "ABCDEFGHi",         "abcdefg\xC3\xA9",     "abcdefgh1\xFF",      "abcdefgh2",
  };
  auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const auto& x : texts) {
    EXPECT_EQ(Compare(x, x), 0) << ::testing::PrintToString(x);
    for (const auto& y : texts) {
      const int xy = sign(Compare(x, y));
      ASSERT_EQ(xy, -sign(Compare(y, x))) << ::testing::PrintToString(x) << " / " << ::testing::PrintToString(y);
      if (xy > 0) continue;
      for (const auto& z : texts) {
        if (Compare(y, z) > 0) continue;
        ASSERT_LE(Compare(x, z), 0) << ::testing::PrintToString(x) << " <= " << ::testing::PrintToString(y)
                                    << " <= " << ::testing::PrintToString(z);
      }
    }
  }
  // The end of a text sorts before a zero unit; a text with one differs from the text without it.
  EXPECT_LT(Compare("", Bytes("\0\x10", 2)), 0);
  EXPECT_LT(Compare("", Bytes("\0\0\xC3\xA9", 4)), 0);
  EXPECT_LT(Compare(Bytes("\0\0\xC3\xA9", 4), Bytes("\0\x10", 2)), 0);
  EXPECT_LT(Compare("a", Bytes("A\0", 2)), 0);
  // Long texts decide as short ones do: by the first mapped unit that differs, unless a later byte
  // makes one of them invalid.
  EXPECT_EQ(Compare("Quarterly Report.docx", "QUARTERLY REPORT.DOCY"), 'x' - 'y');
  EXPECT_EQ(Compare("Quarterly Report.docx", "Quarterly Report.DOCX"), 0);
  EXPECT_EQ(Compare("Quarterly_Report.docx", "quarterly report.docx"), '_' - ' ');
  EXPECT_EQ(Compare("Quarterly Report", "quarterly report.docx"), -'.');
  EXPECT_GT(Compare("abcdefgh1\xFF", "abcdefgh2"), 0);
  EXPECT_LT(Compare("zzz", "\xFF"), 0);  // invalid text sorts after valid text
  EXPECT_LT(Compare("\xFE", "\xFF"), 0);

  std::string a = "ABC", b = "abc";
  EXPECT_EQ(Utf8NoCaseCollation(nullptr, 3, a.data(), 3, b.data()), 0);
  EXPECT_LT(Utf8NoCaseCollation(nullptr, 2, a.data(), 3, b.data()), 0);
}

TEST(CPathParts, ListsComponentOffsets) {
  const std::pair<std::string, std::vector<uint32_t>> cases[] = {
      {"\\A\\b", {1, 3, 5}}, {"\\A\\", {1, 3}}, {"\\", {1}}, {"\\Ab\\cd\\e", {1, 4, 7, 9}}};
  for (const auto& [path, offsets] : cases) EXPECT_EQ(CPathParts(path).Offsets(), offsets) << path;
}

struct ContainmentCase {
  std::string path;
  std::string folder;
  bool sameOrUnder;
  bool directChild;
};

TEST(CPathParts, ContainmentIsByteWiseWithBoundaries) {
  const ContainmentCase cases[] = {
      {"\\A\\b", "\\A", true, true},
      {"\\A\\b", "\\A\\b", true, false},
      {"\\A\\b", "\\A\\bc", false, false},
      {"\\A\\b", "\\A\\", false, false},
      {"\\A\\bc", "\\A\\b", false, false},
      {"\\A\\b\\", "\\A", true, true},
      {"\\A\\b\\c", "\\A", true, false},
      {"\\a\\b", "\\A", false, false},
      {"\\X", "\\", true, false},
      {"\\A", "\\", true, false},
      {"\\", "\\", true, false},
      {"X", "\\", false, false},
  };
  for (const auto& c : cases) {
    CPathParts parts(c.path);
    EXPECT_EQ(parts.IsSameOrUnder(c.folder), c.sameOrUnder) << c.path << " in " << c.folder;
    EXPECT_EQ(parts.IsDirectChildOf(c.folder), c.directChild) << c.path << " in " << c.folder;
  }
}

TEST(PathSplits, FolderNameAndComponents) {
  std::string folder = "keep", name = "keep";
  EXPECT_TRUE(SplitPath("\\A\\b", folder, name));
  EXPECT_EQ(folder, "\\A");
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(SplitPath("b", folder, name));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(SplitPath("\\", folder, name));
  EXPECT_EQ(folder + name, "");
  folder = name = "keep";
  EXPECT_FALSE(SplitPath("\\A\\", folder, name));
  EXPECT_FALSE(SplitPath("", folder, name));
  EXPECT_EQ(folder + name, "keepkeep");

  using L = std::list<std::string>;
  EXPECT_EQ(SplitPathComponents("\\A\\b"), (L{"", "A", "b"}));
  EXPECT_EQ(SplitPathComponents("A"), (L{"A"}));
  EXPECT_EQ(SplitPathComponents("\\A\\"), (L{"", "A", ""}));
  EXPECT_EQ(SplitPathComponents(""), (L{""}));

  EXPECT_TRUE(IsDirectlyInFolder("C:\\d\\f", "C:\\d\\"));
  EXPECT_FALSE(IsDirectlyInFolder("C:\\d\\s\\f", "C:\\d\\"));
  EXPECT_FALSE(IsDirectlyInFolder("C:\\d\\", "C:\\d\\"));
  EXPECT_FALSE(IsDirectlyInFolder("C:\\e\\f", "C:\\d\\"));
}

TEST(CFolderConfiguration, ExcludesOnlyInsideItsRoot) {
  CFolderConfiguration config;
  config.SetRoot("\\P");
  config.AddExcludedFolder("\\P\\.cache");
  config.AddExcludedFolder("\\Other");
  EXPECT_EQ(config.ExcludedFolders().back(), "\\Other");
  const std::pair<std::string, bool> cases[] = {
      {"\\P\\.cache", false},  {"\\P\\.cache\\x", false}, {"\\P\\.cachex", true},
      {"\\P\\doc", true},      {"\\P", true},             {"\\Other\\x", true},  // outside the root
  };
  for (const auto& [path, notExcluded] : cases) {
    std::string p = path;
    EXPECT_EQ(config.IsNotExcluded(CPathParts(p)), notExcluded) << path;
  }
}

TEST(MatchWildcardSpec, StarQuestionMarkAndCase) {
  struct Case {
    const char* spec;
    const char* name;
    bool match;
  } cases[] = {
      {"*.tmp", "a.TMP", true},    {"*.tmp", "a.txt", false},     {"~*", "~x", true},
      {"~*", "x~", false},         {"[a].txt", "[a].txt", true},  {"[a].txt", "a.txt", false},
      {"*.*", "abc", true},        {"*.*", "", true},             {"a?c", "abc", true},
      {"a?c", "ac", false},        {"a?c", "a\xC3\xA9" "c", true}, {"*", "", true},
      {"", "", false},             {"", "a", false},              {"*a*b", "xxaybzb", true},
      {"*a*b", "xxaybzc", false},  {"*.doc;*.txt", "x.TXT", true}, {"*.doc; *.txt", "x.txt", true},
      {"*.doc;*.txt", "x.pdf", false}, {"\\*.tmp", "\\dir\\a.tmp", true}, {"*.tmp", "\\dir\\a.tmp", true},
      {"\xC3\x84*", "\xC3\xA4rger", true}, {"a\xFF", "A\xFF", true}, {"a\xFF", "a\xFE", false},
      {"K*", "\xE2\x84\xAA" "elvin", true},   // KELVIN SIGN lowers to an ASCII k
      {"*.TMP", "x.tmp\xC3\xA9", false},   {"*.TMP", "\xC3\xA9.Tmp", true}, {"?", "\xC3\xA9", true},
      {"?", "\xFF", true},               {"??", "\xC3\xA9", false},   {";;", "a", false},
      {"x;*.*", "anything", true},        {" ;*.*", "", true},        {"*.*x", "a.bx", true},
      {"*.*x", "a.b", false},             {"A*B*C", "a--b--c", true},  {"*?", "", false},
      // A star that backtracks over characters of several bytes, and a cut sequence.
      {"*\xC3\xA9x", "a\xC3\xA9\xC3\xA9x", true}, {"*\xC3\xA9x", "a\xC3\xA9\xC3\xA9", false},
      {"*b?", "\xC3\xA9" "b\xC3\xA9" "b\xE2\x84\xAA", true}, {"?a", "\xC3" "a", true}, {"??", "\xC3" "a", true},
  };
  // The free function folds the pattern for each call, the record once; both must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(MatchWildcardSpec(c.spec, c.name), c.match) << c.spec << " / " << c.name;
    EXPECT_EQ(CFilterPattern(c.spec).Match(c.name), c.match) << c.spec << " / " << c.name;
  }
}

TEST(CFilterPattern, UsesTheWildcardMatchFromTheStart) {
  CFilterPattern pattern("*.tmp");
  EXPECT_EQ(pattern.Pattern(), "*.tmp");
  EXPECT_EQ(pattern.Second(), "");
  for (uint32_t offset : {0u, 2u, 100u}) {
    EXPECT_TRUE(pattern.Match("a.TMP", offset));
    EXPECT_FALSE(pattern.Match("a.txt", offset));
  }
}

TEST(CFilterPattern, OtherMatchOperations) {
  CFilterPattern emptyPrefix("", "", &MatchPrefix), emptySuffix("", "", &MatchSuffix);
  for (const char* name : {"", "a", "anything.txt"}) {
    EXPECT_TRUE(emptyPrefix.Match(name));
    EXPECT_TRUE(emptySuffix.Match(name));
    EXPECT_TRUE(MatchAll(emptyPrefix, name, 0));
  }
  CFilterPattern prefix("", "~$", &MatchPrefix), suffix("", ".TMP", &MatchSuffix);
  EXPECT_TRUE(prefix.Match("~$doc.docx"));
  EXPECT_FALSE(prefix.Match("~"));
  EXPECT_TRUE(MatchPrefix(prefix, "ab~$c", 2));
  EXPECT_TRUE(suffix.Match("report.tmp"));
  EXPECT_FALSE(suffix.Match("tmp"));
  EXPECT_FALSE(MatchSuffix(suffix, "a.tmp", 3));  // too short from the offset on
}

}  // namespace
}  // namespace tarvo::sync
