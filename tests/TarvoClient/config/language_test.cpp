// Language selection: scanning "lang\*.strings", automatic detection from the locale, the remembered
// choice, the user's pick, and the "default" refinement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <optional>

#include "Core/FileTools.h"
#include "SettingsTestSupport.h"
#include "config/BrandPickerDialog.h"
#include "config/ClientConfiguration.h"
#include "config/LanguageFiles.h"
#include "config/StringTable.h"

namespace tarvo::test {
namespace {

// These three stand outside the fixture because the function given to SetPicker captures nothing
// and can reach only static data.
std::wstring s_pick;  // what the fake language list answers
std::vector<std::wstring> s_offered;
std::wstring s_title;  // the caption the list was shown under

// Gives each test an empty lang folder below the sandbox, a string table with the built-in texts,
// a client configuration and a fake language list, with no locale set in the environment.
class LanguageTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The locale of the machine running the tests must not steer detection. nullopt marks a
    // variable that was not set, so that TearDown can remove it again instead of leaving it set to
    // an empty text.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = std::getenv(name);
      m_savedEnv.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    // Has to come before LoadBuiltInStrings, which also takes in a "default" language file from
    // the lang folder below this root.
    SetLanguageRootFolder(Win(L"app"));
    ASSERT_TRUE(CreateFolderTree(Win(L"app\\lang\\")));
    // No test uses the table through this pointer; it is held so that the table lives from before
    // the first load until TearDown.
    m_table = std::make_unique<__StringTable>();
    LoadBuiltInStrings();
    m_configuration = std::make_unique<CClientConfiguration>();
    SetClientSettings(m_configuration.get());
    // A pick left over from the test before would answer this test's question.
    s_pick.clear();
    s_offered.clear();
    // Takes the place of the dialog: it records what the user would have been shown and answers at
    // once with s_pick, where an empty text means that the user cancelled.
    CBrandPickerDialog::SetPicker([](void*, const std::vector<std::wstring>& names, const std::wstring&,
                                     const std::wstring& title) {
      s_offered = names;
      s_title = title;
      return s_pick;
    });
  }
  void TearDown() override {
    CBrandPickerDialog::SetPicker(nullptr);
    // SetUp handed out a raw pointer to m_configuration, so it is withdrawn before the object is
    // destroyed.
    SetClientSettings(nullptr);
    m_configuration.reset();
    m_table.reset();
    SetLanguageRootFolder(L"");
    for (const auto& [name, value] : m_savedEnv) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    SettingsTest::TearDown();
  }
  // Writes lang\<file> with the code, the name (when given) and the texts.
  std::wstring WriteLanguage(const std::wstring& file, const std::wstring& code, const std::wstring& name,
                             const std::map<std::wstring, std::wstring>& texts) {
    __StringTable store(false);
    // config.lang is the code compared with the locale, config.name the name shown in the list. A
    // file without a name can still be detected but is not offered.
    store.SetValue(L"config.lang", code, false);
    if (!name.empty()) store.SetValue(L"config.name", name, false);
    for (const auto& [key, text] : texts) store.SetValue(key, text, false);
    std::wstring path = Win(L"app\\lang\\" + file);
    store.Save(path);
    return path;
  }
  // A missing key gives an empty text, so a test can tell it from a translation.
  std::wstring Text(const wchar_t* key) { return GetUIString(key, L""); }

  std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnv;
  std::unique_ptr<__StringTable> m_table;
  std::unique_ptr<CClientConfiguration> m_configuration;
};

// LC_ALL goes before LC_MESSAGES and that before LANG. The part after the dot or the @ is cut off
// and the underscore becomes a hyphen, so "it_IT@euro" gives it-IT. Both nb and nn become no-no;
// "C" or no variable at all gives en-US.
TEST_F(LanguageTest, LocaleComesFromTheEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const wchar_t* expected;
  } cases[] = {
      {nullptr, nullptr, "de_CH.UTF-8", L"de-CH"},
      {"fr_FR", nullptr, "de_CH.UTF-8", L"fr-FR"},
      {nullptr, "it_IT@euro", "de_DE", L"it-IT"},
      {nullptr, nullptr, "nb_NO.UTF-8", L"no-no"},
      {nullptr, nullptr, "nn_NO", L"no-no"},
      {nullptr, nullptr, "C", L"en-US"},
      {nullptr, nullptr, nullptr, L"en-US"},
  };
  for (const Case& c : cases) {
    // A null must remove the variable: the value set by the case before would otherwise still be
    // there and could win.
    auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    std::wstring locale;
    EXPECT_TRUE(GetSystemLocaleName(locale));
    EXPECT_EQ(locale, c.expected) << (c.lang ? c.lang : "(none)");
  }
  EXPECT_EQ(LocaleCodeOfLanguageId(0x0414), L"no-no");
  EXPECT_EQ(LocaleCodeOfLanguageId(0x0814), L"no-no");
  EXPECT_EQ(LocaleCodeOfLanguageId(0x0807), L"de-ch");
  EXPECT_EQ(LocaleCodeOfLanguageId(0x7777), L"English (US)");
  std::vector<std::wstring> candidates;
  GetLocaleCandidates(L"de-CH", candidates);
  // The order matters: the full code is tried first, the bare language after it.
  EXPECT_EQ(candidates, (std::vector<std::wstring>{L"de-CH", L"de"}));
}

// For de-CH the candidates are de-CH and de. The de-de file shares the language but equals
// neither, so b.strings is loaded although a.strings also holds German.
TEST_F(LanguageTest, AutomaticDetectionFallsBackToTheLanguageWithoutRegion) {
  WriteLanguage(L"a.strings", L"de-de", L"Deutsch (Deutschland)", {{L"common.ok", L"OK-DE"}});
  std::wstring de = WriteLanguage(L"b.strings", L"de", L"Deutsch", {{L"common.ok", L"Gut"}});
  setenv("LANG", "de_CH.UTF-8", 1);
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_EQ(Text(L"common.ok"), L"Gut");
  // The setting stays "auto" and does not take the path of the file found; a stored path would pin
  // the language at the next start.
  EXPECT_EQ(m_configuration->GetLanguageFile(), L"auto");
  EXPECT_EQ(m_clientSettings->GetLanguage(), L"de");
  EXPECT_TRUE(Logged("Auto detected locale: de-CH"));
  EXPECT_TRUE(Logged("Loaded Language File: "));
  // "auto" detects again at the next start.
  setenv("LANG", "fr_FR", 1);
  // No file has the code fr-FR or fr, yet this is a success: detection without a match is no
  // error.
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_EQ(m_configuration->GetLanguageFile(), L"auto");
  (void)de;
}

TEST_F(LanguageTest, EnglishFilesAreNeverListedAndDefaultRefinesEveryLanguage) {
  WriteLanguage(L"en.strings", L"en-us", L"English file", {{L"common.ok", L"Never"}});
  WriteLanguage(L"refine.strings", L"default", L"Refined", {{L"common.help", L"Refined help"}});
  WriteLanguage(L"nameless.strings", L"fr", L"", {{L"common.ok", L"D'accord"}});
  LanguageFileMap files;
  ScanLanguageFiles(files);
  // Only the "default" and the fr file remain; the en-us one is left out because the built-in
  // texts serve English.
  EXPECT_EQ(files.size(), 2u);
  for (const auto& [path, texts] : files) EXPECT_EQ(path.find(L"en.strings"), std::wstring::npos);
  std::vector<std::wstring> names;
  EXPECT_TRUE(GetLanguageNamesForUI(files, names));
  // The fr file has no name and so is not offered. "English (US)" comes from no file: it is added
  // at the end for the built-in texts.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Refined", L"English (US)"}));

  // The load in SetUp ran before refine.strings was written, so the built-in texts are loaded
  // again to take it in.
  LoadBuiltInStrings();
  EXPECT_EQ(Text(L"common.help"), L"Refined help");
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_EQ(Text(L"common.ok"), L"D'accord");
  // The fr file lacks this key, so the refined text below it shows through: a language is laid
  // over the texts already there.
  EXPECT_EQ(Text(L"common.help"), L"Refined help");
  // An en-us locale matches no file: the built-in texts stay.
  setenv("LANG", "en_US.UTF-8", 1);
  // Puts back the built-in texts first, as the French ones from the last detection would otherwise
  // still be in the table.
  LoadBuiltInStrings();
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_NE(Text(L"common.ok"), L"Never");
  EXPECT_NE(Text(L"common.ok"), L"D'accord");
}

TEST_F(LanguageTest, RememberedChoiceAndItsLoss) {
  std::wstring de = WriteLanguage(L"de.strings", L"de", L"Deutsch", {{L"common.ok", L"Gut"}});
  m_configuration->SetLanguageFile(de);
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_EQ(Text(L"common.ok"), L"Gut");

  // "default" names the built-in texts and is no path, so the de file is left alone although it is
  // still there.
  m_configuration->SetLanguageFile(L"default");
  LoadBuiltInStrings();
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_NE(Text(L"common.ok"), L"Gut");

  // The remembered file is gone: the user is asked; a cancel keeps the built-in texts.
  m_configuration->SetLanguageFile(Win(L"app\\lang\\gone.strings"));
  s_pick.clear();
  EXPECT_FALSE(InitLanguage(false));
  EXPECT_EQ(s_offered, (std::vector<std::wstring>{L"Deutsch", L"English (US)"}));
  EXPECT_EQ(s_title, L"Select Language");
  // Without a user interface nobody is asked and the built-in texts stay.
  SetClientSettings(nullptr);
  SetServiceSettings(m_configuration.get());
  // The question asked above filled this list; it must be empty for the check below to show that
  // no new question came.
  s_offered.clear();
  EXPECT_FALSE(InitLanguage(false));
  EXPECT_TRUE(s_offered.empty());
  // TearDown withdraws the client settings but not these, and it destroys the configuration they
  // point to.
  SetServiceSettings(nullptr);
}

// With true, InitLanguage asks even though nothing is wrong with the remembered choice. The name
// picked is turned back into its file, and the file's path is what gets stored; for "English
// (US)", which has no file, "default" is stored.
TEST_F(LanguageTest, TheUsersPickIsLoadedAndRemembered) {
  std::wstring de = WriteLanguage(L"de.strings", L"de", L"Deutsch", {{L"common.ok", L"Gut"}});
  s_pick = L"Deutsch";
  EXPECT_TRUE(InitLanguage(true));
  EXPECT_EQ(Text(L"common.ok"), L"Gut");
  EXPECT_EQ(m_configuration->GetLanguageFile(), de);
  EXPECT_TRUE(Logged("Loaded Language (Deutsch File: "));

  s_pick = L"English (US)";
  EXPECT_TRUE(InitLanguage(true));
  EXPECT_NE(Text(L"common.ok"), L"Gut");
  EXPECT_EQ(m_configuration->GetLanguageFile(), L"default");
  EXPECT_EQ(m_clientSettings->GetLanguage(), L"en-us");

  // A name no file carries any more.
  LanguageFileMap files;
  ScanLanguageFiles(files);
  // The map holds just the Deutsch file, so the name leads to no path: the call fails a check,
  // logs the name and returns false.
  EXPECT_FALSE(LoadLanguageByName(L"Klingon", files));
  EXPECT_TRUE(Logged("Check Failed: \"FALSE\""));
  EXPECT_TRUE(Logged("Unable to load language (Klingon File: "));
}

TEST_F(LanguageTest, NoLanguageFilesMeansNothingToOffer) {
  LanguageFileMap files;
  ScanLanguageFiles(files);
  std::vector<std::wstring> names;
  // Without a file there is nothing to choose between, so not even "English (US)" is listed and
  // asking the user fails. Detection still succeeds and leaves the built-in en-us texts.
  EXPECT_FALSE(GetLanguageNamesForUI(files, names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(InitLanguage(true));
  setenv("LANG", "de_DE", 1);
  EXPECT_TRUE(InitLanguage(false));
  EXPECT_EQ(GetUIString(L"config.lang", L""), L"en-us");
}

// Loads the same language 40 times while another thread keeps reading one key. The built-in texts
// and the de file both hold common.ok, so an empty answer could only come from a table caught
// between clearing and filling.
TEST_F(LanguageTest, ReadersNeverSeeAHalfChangedTable) {
  std::wstring de = WriteLanguage(L"de.strings", L"de", L"Deutsch", {{L"common.ok", L"Gut"}});
  LanguageFileMap files;
  ScanLanguageFiles(files);
  std::atomic<bool> done{false};
  std::atomic<int> empty{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (GetUIString(L"common.ok", L"").empty()) ++empty;
    }
  });
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(LoadLanguageByPath(files, de));
  done = true;
  reader.join();
  // Read after the join, when the reader can no longer add to the count.
  EXPECT_EQ(empty.load(), 0);
}

}  // namespace
}  // namespace tarvo::test
