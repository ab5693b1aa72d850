#include <gtest/gtest.h>

#include <cstdlib>
#include <list>

#include "ConfigTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/XMLElement.h"
#include "config/BrandLoader.h"
#include "config/BrandPickerDialog.h"
#include "config/DummyBrand.h"
#include "windows.h"

// The test program's own string table: no brand file is fixed.
TARVO_RESOURCE_TABLE(TARVO_RESOURCE_STRING(2, L"?"))

namespace {

using tarvo::test::ConfigTest;

const wchar_t kBrandKey[] = L"Software\\Tarvo\\Tarvo Desktop Client";
const wchar_t kLastBrand[] = L"Debug Last Brand 4.1";

// An absent registry value leaves the preset "<missing>" in place, so tests can tell "never
// written" from a stored name.
std::wstring LastBrandValue() {
  CRegistryKey key(2, kBrandKey, false);
  std::wstring value = L"<missing>";
  key.GetValue(value, kLastBrand);
  return value;
}

void SetLastBrandValue(const std::wstring& value) {
  CRegistryKey key(2, kBrandKey, false);
  key.SetValue(value, kLastBrand);
}

class BrandLoaderTest : public ConfigTest {
 protected:
  // Loads with string 2 of the executable replaced by the text.
  bool LoadWith(const wchar_t* stringTwo) {
    // The override has to be in place before LoadBrand, which reads string 2 to learn the file
    // name; the null module stands for the program itself.
    platform::test::SetStringResource(nullptr, 2, stringTwo);
    return m_loader.LoadBrand();
  }
  CBrandLoader m_loader;
};

TEST_F(BrandLoaderTest, QuestionMarkWithoutRegistryValueCreatesTheDefaultAndRunsNeutral) {
  // The compiled string 2 of this program is "?"; no Tarvo.brand lies beside it.
  wchar_t text[8];
  // LoadStringW returns the length without the terminator, so 1 confirms the premise of the test:
  // the compiled string is the single character "?".
  ASSERT_EQ(LoadStringW(nullptr, 2, text, 8), 1);
  EXPECT_FALSE(m_loader.LoadBrand());
  EXPECT_EQ(LastBrandValue(), L"Tarvo.brand");
  EXPECT_TRUE(Logged("Check Failed: \"FALSE\""));
  // A failed load still leaves an interface to call. The checks below pin its neutral answers:
  // empty names, white, no feature, icon 0, each setup field accepted and no catalog.
  EXPECT_EQ(m_loader.GetInterface(), &DummyBrand::Instance());
  EXPECT_EQ(m_loader.GetBrandModule(), nullptr);
  EXPECT_EQ(m_loader.GetProductName(true), L"");
  EXPECT_EQ(m_loader.GetColor(3), 0xFFFFFFu);
  EXPECT_FALSE(m_loader.HasFeature(featureVAR));
  EXPECT_EQ(m_loader.GetIconId(6), 0);
  EXPECT_STREQ(m_loader.GetBrandCode(), L"");
  EXPECT_FALSE(HasNoBrandCode()) << "the neutral brand's empty code is not a missing one";
  EXPECT_EQ(m_loader.GetProjectsName(false), L"");
  EXPECT_TRUE(m_loader.ValidateSetupField(1, L"x", nullptr));
  XMLElement catalog;
  EXPECT_FALSE(m_loader.LoadBackupCatalog(catalog));
}

TEST_F(BrandLoaderTest, StringTwoNamesThePlugIn) {
  EXPECT_TRUE(LoadWith(L"Test.brand"));
  EXPECT_NE(m_loader.GetBrandModule(), nullptr);
  EXPECT_EQ(LastBrandValue(), L"<missing>") << "the registry is not consulted";
  // The plug-in writes "&&", the form in which Windows labels show one ampersand. With false the
  // text comes back as written, with true each pair becomes a single "&" for plain text.
  EXPECT_EQ(m_loader.GetProductName(false), L"Sync && Share");
  EXPECT_EQ(m_loader.GetProductName(true), L"Sync & Share");
  EXPECT_EQ(m_loader.GetProjectsName(true), L"Team & Projects");
  EXPECT_TRUE(m_loader.IsItemHidden(2));
  // InitBrand hands the plug-in its own file path. The test plug-in returns that path as HTML text
  // 3, which is how the next lines see what arrived.
  m_loader.InitBrand();
  std::wstring file = m_loader.GetHtmlText(3);
  EXPECT_EQ(file, m_loader.GetBrandFile());
  // The folder depends on where the tests run, so only the tail is compared: a backslash plus the
  // 10 characters of Test.brand make 11.
  EXPECT_EQ(file.substr(file.size() - 11), L"\\Test.brand");

  XMLElement catalog;
  ASSERT_TRUE(m_loader.LoadBackupCatalog(catalog)) << "the XML resource of the brand module";
  wchar_t message[1024] = L"";
  EXPECT_FALSE(m_loader.ValidateSetupField(1, L"someone", message));
  EXPECT_STREQ(message, L"Enter an e-mail address");
  EXPECT_TRUE(m_loader.ValidateSetupField(1, L"a@b", message));
  int32_t frames[100];
  int setting = 0;
  EXPECT_EQ(m_loader.GetAnimationFrames(frames, &setting), 0);
  std::list<CBrandLoader::SetupBackupType> types;
  m_loader.GetSetupBackupTypes(types);
  EXPECT_TRUE(types.empty()) << "the brand has no such extension";
  // The entry "Photos|7" gives icon 7, while "Music" has no bar and gets icon 0. The plug-in
  // offers the extension only while this variable exists, so it is unset again right after the
  // call.
  setenv("TEST_BRAND_BACKUP_TYPES", "Photos|7;Music", 1);
  m_loader.GetSetupBackupTypes(types);
  unsetenv("TEST_BRAND_BACKUP_TYPES");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types.front().text + L" " + std::to_wstring(types.front().iconId), L"Photos 7");
  EXPECT_EQ(types.back().text + L" " + std::to_wstring(types.back().iconId), L"Music 0");
}

TEST_F(BrandLoaderTest, PlugInWhoseGetBrandAnswersNullLeavesTheNeutralBrand) {
  EXPECT_FALSE(LoadWith(L"Null.brand"));
  EXPECT_NE(m_loader.GetBrandModule(), nullptr) << "the library stays loaded";
  EXPECT_FALSE(Logged("Check Failed")) << "only a failed load is reported";
  EXPECT_EQ(m_loader.GetInterface(), &DummyBrand::Instance());
  EXPECT_EQ(m_loader.GetCompanyName(true), L"");
  // Initialising must also work when the neutral brand is the one in use.
  m_loader.InitBrand();
}

TEST_F(BrandLoaderTest, RegistryValueIsTriedWhenStringTwoFails) {
  SetLastBrandValue(L"Test.brand");
  // Missing.brand cannot be loaded, so the registry name gets its turn and its success becomes the
  // result. The short name "Sync" shows that Test.brand is the one that answers.
  EXPECT_TRUE(LoadWith(L"Missing.brand"));
  EXPECT_EQ(m_loader.GetShortProductName(false), L"Sync");
}

TEST_F(BrandLoaderTest, RegistryValueMustBeAPlainBrandFileName) {
  // Refused are a climb to a parent folder, a drive path, a forward slash and a foreign extension.
  // "..brand" has no separator and ends in ".brand", yet is refused too. The capitals accepted
  // below show that the extension is compared without regard to case.
  for (const wchar_t* name : {L"..\\config\\Test.brand", L"C:\\Test.brand", L"brands/Test.brand", L"Test.so", L"..brand"}) {
    EXPECT_FALSE(IsPlainBrandFileName(name)) << name;
  }
  EXPECT_TRUE(IsPlainBrandFileName(L"Test.BRAND"));
  SetLastBrandValue(L"..\\config\\Test.brand");
  // "?" leaves the choice to the registry value, which is refused before any library is loaded,
  // hence the null module.
  EXPECT_FALSE(LoadWith(L"?"));
  EXPECT_EQ(m_loader.GetBrandModule(), nullptr);
  EXPECT_EQ(LastBrandValue(), L"..\\config\\Test.brand") << "the user's value is left alone";
}

TEST_F(BrandLoaderTest, ServiceRoleDoesNotConsultThePerUserValue) {
  SetLastBrandValue(L"Test.brand");
  // The role must be set before loading. The stored name would load if it were read, so the
  // failure below proves that it was skipped and the default Tarvo.brand was tried.
  m_loader.SetServiceRole(true);
  EXPECT_FALSE(LoadWith(L"?"));
  EXPECT_EQ(m_loader.GetBrandFile().substr(m_loader.GetBrandFile().size() - 12), L"\\Tarvo.brand");
}

TEST_F(BrandLoaderTest, PlaceholdersExpandAndDollarSignsVanish) {
  ASSERT_TRUE(LoadWith(L"Test.brand"));
  // Names are replaced in any letter case and even without dollar signs; leftover dollar signs are
  // then dropped, so "Costs 5 $ each" keeps two spaces. The suffix picks the ampersand form: for
  // PRODUCTNAME none gives "&", 2 gives "&&" and 3 gives "&amp;". For PROJECTS_NAME it is the
  // other way round: none gives "&&" and 2 gives "&".
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {L"Loading Message from $PRODUCTNAME$...", L"Loading Message from Sync & Share..."},
      {L"$$PRODUCTNAME$ - Announcement", L"Sync & Share - Announcement"},
      {L"$$PRODUCTNAME$$", L"Sync & Share"},
      {L"PRODUCTNAME", L"Sync & Share"},
      {L"$productname$", L"Sync & Share"},
      {L"$PRODUCTNAME2$", L"Sync && Share"},
      {L"$PRODUCTNAME3$", L"Sync &amp; Share"},
      {L"$COMPANYNAME$/$SHORTCOMPANYNAME2$", L"Brook & Sons/Brook"},
      {L"$PROJECTS_NAME$|$PROJECTS_NAME2$", L"Team && Projects|Team & Projects"},
      {L"Costs 5 $ each", L"Costs 5  each"},
      {L"$", L""},
      {L"$UNKNOWN$", L"UNKNOWN"},
  };
  // With featureVAR off, the names come from the plug-in and not from brand variables. Setting
  // this after the load works because the plug-in reads the environment on each query.
  setenv("TEST_BRAND_VAR", "0", 1);
  for (const Case& c : cases) {
    std::wstring text = c.text;
    m_loader.ExpandPlaceholders(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  std::wstring support = L"$SUPPORTEMAIL$ $WEBSITE$ $SERVICENAME$";
  m_loader.ExpandPlaceholders(support);
  EXPECT_EQ(support, L"help@brook.example www.brook.example Brook Sync Service");
  std::map<std::wstring, std::wstring> map;
  m_loader.FillPlaceholderMap(map);
  // The size is checked before the lookup below, because operator[] would insert a missing token
  // and raise the count.
  EXPECT_EQ(map.size(), 15u);
  EXPECT_EQ(map[L"$SHORTPRODUCTNAME$"], L"Sync");
}

TEST_F(BrandLoaderTest, TextsReadWellWhenTheBrandNamesNothing) {
  // No plug-in: the neutral brand answers every name empty.
  EXPECT_FALSE(LoadWith(L"?"));
  // Product names fall back to "Desktop Agent" and the projects name to "Projects", whatever the
  // suffix. Company and support address have no such fallback and vanish, which leaves " done" in
  // the last case.
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {L"Enter your $SHORTPRODUCTNAME2$ account password", L"Enter your Desktop Agent account password"},
      {L"$PRODUCTNAME$ is unable to login", L"Desktop Agent is unable to login"},
      {L"$$PRODUCTNAME3$ - Setup", L"Desktop Agent - Setup"},
      {L"deleted from the local $PROJECTS_NAME$ folder", L"deleted from the local Projects folder"},
      {L"$COMPANYNAME$$SUPPORTEMAIL$ done", L" done"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    m_loader.ExpandPlaceholders(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  // The placeholder list shows what the brand answers: nothing.
  std::map<std::wstring, std::wstring> map;
  m_loader.FillPlaceholderMap(map);
  ASSERT_EQ(map.size(), 15u);
  for (const auto& [token, value] : map) EXPECT_EQ(value, L"") << token;
}

TEST_F(BrandLoaderTest, BrandVariablesWinUnderFeatureVar) {
  ASSERT_TRUE(LoadWith(L"Test.brand"));
  CBrandVariables& vars = m_loader.Variables();
  vars.Set(L"company", L"Partner Co");
  vars.Set(L"long_agent_name", L"Partner Drive");
  vars.Set(L"short_agent_name", L"");  // set but empty: the brand's own answer
  vars.Set(L"general_url", L"https://partner.example");
  EXPECT_EQ(m_loader.GetCompanyName(false), L"Partner Co");
  EXPECT_EQ(m_loader.GetShortCompanyName(false), L"Partner Co");
  EXPECT_EQ(m_loader.GetShortProductName(false), L"Sync");
  // One variable can feed several answers: "company" also replaces the website and service name
  // strings, and "long_agent_name" the desktop header. The support address has no variable set
  // here and stays the plug-in's.
  EXPECT_STREQ(m_loader.GetString(stringWebsite), L"Partner Co");
  EXPECT_STREQ(m_loader.GetString(stringServiceName), L"Partner Co");
  EXPECT_STREQ(m_loader.GetString(stringDesktopHeader), L"Partner Drive");
  EXPECT_STREQ(m_loader.GetString(stringTechSupport), L"help@brook.example");
  // The variable holds no trailing slash; the loader adds it. The server host below has no
  // variable set and the plug-in answers null, which is passed on as null.
  EXPECT_STREQ(m_loader.GetAddress(addressWebsite, L"", false), L"https://partner.example/");
  EXPECT_EQ(m_loader.GetAddress(addressServerHost, L"", false), nullptr);

  EXPECT_EQ(m_loader.GetColor(3), 0x123456u) << "no colour variable yet";
  // Both spellings are the same number, since 0x336699 is 3368601. A COLORREF keeps red in its
  // lowest byte, so red 33, green 66, blue 99 becomes 0x996633. Indexes 3, 7 and 8 share this
  // variable.
  for (const wchar_t* text : {L"#336699", L"3368601"}) {
    vars.Set(L"header_text_bgcolor", text);
    for (int index : {3, 7, 8}) EXPECT_EQ(m_loader.GetColor(index), 0x996633u) << text << " " << index;
  }
  vars.Set(L"header_text_color", L"blue");
  EXPECT_EQ(m_loader.GetColor(4), 0u) << "an undecodable colour is black, and a set variable wins";
  EXPECT_EQ(m_loader.GetColor(5), 0x123456u);

  // The variables are still set; switching the feature off is enough to bring back the plug-in's
  // own answers.
  setenv("TEST_BRAND_VAR", "0", 1);
  EXPECT_EQ(m_loader.GetCompanyName(false), L"Brook && Sons");
  EXPECT_STREQ(m_loader.GetString(stringWebsite), L"www.brook.example");
  EXPECT_EQ(m_loader.GetColor(3), 0x123456u);
}

TEST_F(BrandLoaderTest, PartnerCodesAreExact) {
  ASSERT_TRUE(LoadWith(L"Test.brand"));
  // With TEST_BRAND_CODE unset the plug-in answers "qev". The loop below shows that capitals, a
  // longer code and a mere prefix do not match.
  EXPECT_TRUE(IsQevBrand());
  EXPECT_FALSE(IsJomBrand());
  for (const char* code : {"QEV", "qevx", "qe"}) {
    setenv("TEST_BRAND_CODE", code, 1);
    EXPECT_FALSE(IsQevBrand()) << code;
  }
  setenv("TEST_BRAND_CODE", "mip", 1);
  EXPECT_TRUE(IsMipBrand());
  EXPECT_FALSE(HasNoBrandCode());
  // "null" makes the plug-in return a null pointer as its code, which must match no partner and
  // must not crash the comparison.
  setenv("TEST_BRAND_CODE", "null", 1);
  EXPECT_FALSE(IsQevBrand());
  EXPECT_TRUE(HasNoBrandCode());
  EXPECT_TRUE(IsVarBrand());
  EXPECT_FALSE(IsNewAgentSetupBrand());
}

TEST_F(BrandLoaderTest, DebugBrandPickerStoresANewChoice) {
  // Test.brand and Null.brand lie beside the program; without a dialog nothing is picked.
  EXPECT_FALSE(SelectDebugBrand());
  // Even without a choice the call leaves the default name in the registry, so the pick of
  // Test.brand below counts as a change.
  EXPECT_EQ(LastBrandValue(), L"Tarvo.brand");
  CBrandPickerDialog::SetPicker([](void*, const std::vector<std::wstring>& names, const std::wstring&,
                                     const std::wstring& title) {
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(title, L"");  // the picker's own caption
    return std::wstring(L"Test.brand");
  });
  EXPECT_TRUE(SelectDebugBrand());
  EXPECT_EQ(LastBrandValue(), L"Test.brand");
  EXPECT_FALSE(SelectDebugBrand()) << "the same name again";
  // The picker is set on the class, not on an object, so it would outlast this test if it were not
  // removed.
  CBrandPickerDialog::SetPicker(nullptr);
}

}  // namespace
