// Localised messages: section and key lookups with "%name%" parameters.
#include <gtest/gtest.h>

#include "StringTableTestSupport.h"
#include "config/DisplayFormats.h"
#include "config/LanguageFiles.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"

namespace tarvo::test {
namespace {

// Provides one text, section "s" with key "k", whose parameter the tests fill in.
class LocalizedMessageTest : public StringTableTest {
 protected:
  void SetUp() override {
    StringTableTest::SetUp();
    SetUIString(L"s.k", L"Hello %name%");
  }
};

TEST_F(LocalizedMessageTest, SectionLookupFillsParameters) {
  CLocalizedMessage message(L"s");
  // A parameter without a value stays in the text as it is written.
  EXPECT_EQ(message.GetText(L"k"), L"Hello %name%");
  message.SetParam(L"name", L"X");
  EXPECT_EQ(message.GetText(L"k"), L"Hello X");
  EXPECT_EQ(message.GetText(std::string("k")), L"Hello X");
  // Within a section a missing text gives back the key, so the user sees "j" and not a blank.
  EXPECT_EQ(message.GetText(L"j"), L"j");
  // Setting a name again replaces its value. This number does not fit in 32 bits, so it would come
  // out wrong if it were narrowed on the way.
  message.SetParam(std::string("name"), int64_t{-12345678901});
  EXPECT_EQ(message.GetText(L"k"), L"Hello -12345678901");
  message.SetParams({{L"name", L"<a&b>"}});
  EXPECT_EQ(message.GetTextXmlEscaped(L"k"), L"Hello &lt;a&amp;b&gt;");
}

TEST_F(LocalizedMessageTest, EmptySectionUsesTheKeyItself) {
  CLocalizedMessage message;
  message.SetParam(L"name", L"Y");
  EXPECT_EQ(message.GetText(L"s.k"), L"Hello Y");
  // Without a section a missing text gives an empty string, unlike the lookup in a section above.
  EXPECT_EQ(message.GetText(L"no.such.key"), L"");
  CLocalizedMessage connect(L"error.connect");
  // Section and key are joined with a dot.
  EXPECT_EQ(connect.GetText(L"disabled"), GetUIString(L"error.connect.disabled", L""));
}

// The table's count texts give the plural only: a count of 1 reads as English does, through every way
// the program fills them in.
TEST_F(LocalizedMessageTest, ACountOfOneTakesTheSingular) {
  // The word right after the value changes, and only when the value is exactly 1: "21 files" keeps
  // its plural. In "1 of 11 files" the word after the 1 is "of", and files belongs to the 11.
  // Whole words are compared, so "filesystems" stays while "files" in the same text becomes
  // "file".
  struct Case {
    const wchar_t* text;
    std::map<std::wstring, std::wstring> values;
    const wchar_t* shown;
  } cases[] = {
      {L"%folders% folders and %files% files have been deleted", {{L"folders", L"1"}, {L"files", L"110"}},
       L"1 folder and 110 files have been deleted"},
      {L"%projects% projects with %files% files (%bytes%)", {{L"projects", L"1"}, {L"files", L"1"}, {L"bytes", L"5 KB"}},
       L"1 project with 1 file (5 KB)"},
      {L"%files% files and %folders% folders", {{L"files", L"6"}, {L"folders", L"1"}}, L"6 files and 1 folder"},
      {L"Restored %restored% of %total% files", {{L"restored", L"1"}, {L"total", L"11"}}, L"Restored 1 of 11 files"},
      {L"%files% filesystems, %files% files.", {{L"files", L"1"}}, L"1 filesystems, 1 file."},
      {L"%count% files", {{L"count", L"21"}}, L"21 files"},
      {L"%n% Dateien", {{L"n", L"1"}}, L"1 Dateien"},  // another language's words are its own
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandUIText(c.text, c.values), c.shown) << testing::PrintToString(c.text);
  SetUIString(L"s.count", L"%files% files, %bytes%");
  // The rule must also hold for texts looked up by key and for messages of a section, where the
  // count may arrive as a number instead of a text.
  EXPECT_EQ(FormatUIWString(L"s.count", {{L"files", L"1"}, {L"bytes", L"1 KB"}}), L"1 file, 1 KB");
  CLocalizedMessage message(L"s");
  message.SetParam(L"files", int64_t{1});
  message.SetParam(L"bytes", L"2 KB");
  EXPECT_EQ(message.GetText(L"count"), L"1 file, 2 KB");
}

}  // namespace
}  // namespace tarvo::test
