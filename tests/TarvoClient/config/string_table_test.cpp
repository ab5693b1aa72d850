// The string table: the built-in pairs, the lookups with brand steps, sections and references, the
// export, and the localisation of window texts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Core/FileTools.h"
#include "StringTableTestSupport.h"
#include "config/BrandLoader.h"
#include "config/LanguageFiles.h"
#include "config/StringTable.h"
#include "win_resource.h"

namespace tarvo::test {
namespace {


TEST_F(StringTableTest, BuiltInTableHas953PairsAnd952KeysWithTheLaterDuplicateKept) {
  EXPECT_EQ(kBuiltInStringCount, 953u);
  std::set<std::wstring> keys;
  for (size_t i = 0; i < kBuiltInStringCount; ++i) keys.insert(kBuiltInStrings[i].key);
  EXPECT_EQ(keys.size(), 952u);
  std::map<std::wstring, std::wstring> all;
  m_table->GetAll(all);
  EXPECT_EQ(all.size(), 952u);
  EXPECT_EQ(all[L"ui.main.current_activity.mpf_notempty"], L"Cannot create file watcher. Contact Technical Support");
  EXPECT_EQ(all[L"config.lang"], L"en-us");
  EXPECT_EQ(all[L"config.name"], L"English");
  EXPECT_EQ(m_clientSettings->GetLanguage(), L"en-us");
}

// A text that names another key reads as that key's text, by its key as by its section: the set-up's
// refusal box titled by "ui.dialog.step1.title" reads as its window does. Every reference of the table.
TEST_F(StringTableTest, ReferencesAreFollowedByEveryLookup) {
  // Without a brand loader the placeholder stays unfilled.
  EXPECT_EQ(GetUIString(L"ui.dialog.step1.title", L""), L"$PRODUCTNAME$ - Agent Setup");
  EXPECT_EQ(GetUIStringWithAlternates(L"ui.dialog.step1", L"title"), L"$PRODUCTNAME$ - Agent Setup");
  EXPECT_EQ(GetUIStringWithAlternates(L"ui.dialog.about", L"ok"), GetUIString(L"common.ok", L""));
  size_t references = 0;
  for (size_t i = 0; i < kBuiltInStringCount; ++i) {
    const std::wstring text = kBuiltInStrings[i].text;
    if (text.empty() || text[0] != L'@') continue;
    ++references;
    const std::wstring key = kBuiltInStrings[i].key;
    SCOPED_TRACE(key);
    EXPECT_EQ(GetUIString(key, L"default"), GetUIString(text.substr(1), L"default"));
  }
  EXPECT_GT(references, 50u);
  // A reference is followed once; one to a key without text answers the default.
  SetUIString(L"x.a", L"@x.b");
  SetUIString(L"x.b", L"@x.c");
  EXPECT_EQ(GetUIStringWithAlternates(L"x", L"a"), L"@x.c");
  EXPECT_EQ(GetUIString(L"x.a", L""), L"@x.c");
  SetUIString(L"x.d", L"@x.none");
  EXPECT_EQ(GetUIString(L"x.d", L"the default"), L"the default");
}

TEST_F(StringTableTest, AlternateSectionsAndFallbacks) {
  EXPECT_EQ(GetUIStringWithAlternates(L"ui.dialog.external.step1", L"haveaccount"),
            GetUIString(L"ui.dialog.step1.haveaccount", L""));
  SetUIString(L"ui.dialog.external.step1.headline", L"Own headline");
  EXPECT_EQ(GetUIStringWithAlternates(L"ui.dialog.external.step1", L"headline"), L"Own headline");
  EXPECT_EQ(GetUIStringWithAlternates(L"ui.dialog.external.step1", L"nothing_here"), L"nothing_here");
  // A loop of alternates ends at the repeated section.
  SetUIString(L"loop.a.@alternate", L"loop.b");
  SetUIString(L"loop.b.@alternate", L"loop.a");
  SetUIString(L"loop.b.k", L"found");
  EXPECT_EQ(GetUIStringWithAlternates(L"loop.a", L"k"), L"found");
  EXPECT_EQ(GetUIStringWithAlternates(L"loop.a", L"j"), L"j");
}

TEST_F(StringTableTest, TitleRuleMissingKeysAndDefaults) {
  SetUIString(L"ui.dialog.x.title", L"Save && Close");
  SetUIString(L"ui.dialog.x.label", L"Save && Close");
  EXPECT_EQ(GetUIString(L"ui.dialog.x.title", L""), L"Save & Close");
  EXPECT_EQ(GetUIString(L"ui.dialog.x.label", L""), L"Save && Close");
  // A text equal to its key is not subject to the title rule.
  SetUIString(L"a&&.title", L"a&&.title");
  EXPECT_EQ(GetUIString(L"a&&.title", L""), L"a&&.title");
  EXPECT_EQ(GetUIString(L"no.such.key", L"fallback"), L"fallback");
  EXPECT_EQ(m_table->GetText(L"no.such.key"), L"");
}

TEST_F(StringTableTest, WithoutATableLookupsAnswerTheDefaultAndReportACheck) {
  m_table.reset();
  EXPECT_EQ(GetUIString(L"common.ok", L"dflt"), L"dflt");
  SetUIString(L"common.ok", L"x");
  EXPECT_TRUE(Logged("Check Failed: \"g_StringTable != NULL\""));
}

TEST_F(StringTableTest, TemporaryTablesDoNotReplaceTheProgramTable) {
  {
    __StringTable temporary(false);
    FillBuiltInStrings(temporary);
    EXPECT_EQ(g_StringTable(), m_table.get());
  }
  EXPECT_EQ(g_StringTable(), m_table.get());
}

TEST_F(StringTableTest, ExportWritesTheBuiltInTextsWhateverLanguageIsActive) {
  MergeIntoStringTable({{L"common.ok", L"Gut"}, {L"config.lang", L"de"}});
  ASSERT_TRUE(CreateFolderTree(Win(L"app\\")));
  ExportBuiltInStrings(L"english.strings");
  EXPECT_NE(GetUIString(L"common.ok", L""), L"Gut") << "the table keeps the built-in texts";
  // The file as a reader meets it: the header, the count of the lines that follow, then the keys in
  // order, "FileVersion" first among them.
  const std::string bytes = ReadFileBytes("app/english.strings");
  const std::string header =
      ";\r\n;Desktop Agent\r\n;\r\n;type:strings\r\n;encoding: utf-8\r\n;\r\n;lines: 953\r\n";
  ASSERT_EQ(bytes.compare(0, header.size(), header), 0) << bytes.substr(0, 200);
  EXPECT_EQ(bytes.compare(header.size(), 15, "FileVersion=1\r\n"), 0) << bytes.substr(header.size(), 60);
  size_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  EXPECT_EQ(lines, 7u + 952u + 1u);  // header and count, the built-in keys, "FileVersion"
  EXPECT_NE(bytes.find("\r\nconfig.lang=en-us\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("Gut"), std::string::npos);
  // Read back, the file is already of the table's version: nothing to upgrade.
  __StringTable exported(false);
  ASSERT_TRUE(exported.Bind(Win(L"app\\english.strings"), false));
  EXPECT_FALSE(exported.IsDirty());
}

class BrandedStringTableTest : public StringTableTest {
 protected:
  void SetUp() override {
    StringTableTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Test.brand");
    ASSERT_TRUE(m_loader.LoadBrand());
  }
  CBrandLoader m_loader;
};

TEST_F(BrandedStringTableTest, PlaceholdersAreFilledAndTheBrandOverrideWinsExceptForTheLanguage) {
  EXPECT_EQ(GetUIStringWithAlternates(L"ui.dialog.step1", L"title"), m_loader.GetProductName(true) + L" - Agent Setup");
  SetUIString(L"ui.title", L"Table title");
  EXPECT_EQ(GetUIString(L"ui.title", L""), L"Branded title");
  EXPECT_EQ(GetUIString(L"config.lang", L""), L"en-us");
  // No "$" survives a lookup.
  SetUIString(L"x.y", L"$NOSUCHNAME$ and $PRODUCTNAME$");
  EXPECT_EQ(GetUIString(L"x.y", L"").find(L'$'), std::wstring::npos);
}

// A window tree the tests control: handles are indexes into the texts.
class FakeWindows : public IWindowTextAccess {
 public:
  std::vector<std::wstring> texts;
  size_t throwing = static_cast<size_t>(-1);
  bool IsWindow(WindowHandle window) override { return Index(window) < texts.size(); }
  std::wstring GetWindowText(WindowHandle window) override { return texts[Index(window)]; }
  void SetWindowText(WindowHandle window, const std::wstring& text) override {
    if (Index(window) == throwing) throw std::runtime_error("refused");
    texts[Index(window)] = text;
  }
  static WindowHandle Handle(size_t index) { return reinterpret_cast<WindowHandle>(index + 1); }

 private:
  static size_t Index(WindowHandle window) { return reinterpret_cast<size_t>(window) - 1; }
};

TEST_F(StringTableTest, WindowTextsStartingWithPercentAreTranslated) {
  FakeWindows windows;
  windows.texts = {L"%haveaccount", L"plain", L"%unknown_name", L"%", L"%title"};
  windows.throwing = 4;
  SetWindowTextAccess(&windows);
  for (size_t i = 0; i < windows.texts.size() + 1; ++i)
    EXPECT_TRUE(LocalizeWindowText(FakeWindows::Handle(i), L"ui.dialog.external.step1"));
  SetWindowTextAccess(nullptr);
  EXPECT_EQ(windows.texts[0], GetUIString(L"ui.dialog.step1.haveaccount", L""));
  EXPECT_EQ(windows.texts[1], L"plain");
  EXPECT_EQ(windows.texts[2], L"unknown_name");
  EXPECT_EQ(windows.texts[3], L"%");
  EXPECT_EQ(windows.texts[4], L"%title");
  EXPECT_TRUE(Logged("SetWindowTextW thrown an exception"));
}

}  // namespace
}  // namespace tarvo::test
