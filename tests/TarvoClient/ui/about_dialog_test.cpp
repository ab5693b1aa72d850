// The about box: its version text, the support contact's address and the markup it shows.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "Core/PlatformSupport.h"
#include "Core/TextFile.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"
#include "ui/AboutDialog.h"

namespace tarvo::test {
namespace {

class AboutDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
  }
  void TearDown() override {
    m_registry.reset();
    UiTest::TearDown();
  }
  void WriteAgentValue(const wchar_t* name, const std::wstring& value) {
    PlatformSupport::m_pSingleton->WriteString(m_registry->GetAgentLocation(), name, value);
  }
  std::unique_ptr<TarvoClientSettings> m_registry;
};

TEST_F(AboutDialogTest, TheVersionNamesAnOverrideBetaUpdatesAndTheDeployment) {
  const std::wstring builtIn = _S2W(GetVersionString());
  EXPECT_EQ(CAboutDialog::GetVersionText(), builtIn);
  WriteAgentValue(L"LocalVersion", L"4.3.1.60");
  m_settings->SetBetaUpdates(true);
  WriteAgentValue(L"InstallType", L"vip");
  EXPECT_EQ(CAboutDialog::GetVersionText(), L"4.3.1.60.override.beta.vip");
  WriteAgentValue(L"LocalVersion", builtIn);
  m_settings->SetBetaUpdates(false);
  WriteAgentValue(L"InstallType", L"live");
  EXPECT_EQ(CAboutDialog::GetVersionText(), builtIn);
}

TEST_F(AboutDialogTest, TheSupportAddressIsAPhoneCallWithoutAtAndAMailWithEncodedValuesWithIt) {
  EXPECT_EQ(CAboutDialog::BuildSupportAddress(L"1-800-555-0100", L"ann", L"a@b.c", L"rc1", L"4.3.0.55"),
            L"callto:1-800-555-0100+type=phone");
  EXPECT_EQ(CAboutDialog::BuildSupportAddress(L"help@example.com", L"ann", L"ann@example.com", L"rc1", L"4.3.0.55"),
            L"mailto:help@example.com?body=%0a%0a%0a*********%0aUser ID: ann%0aEmail: ann%40example%2Ecom"
            L"%0aAgent ID: rc1%0aVersion: 4%2E3%2E0%2E55%0a*********");
  // A user name cannot add a recipient, a header or a parameter of its own.
  std::wstring address =
      CAboutDialog::BuildSupportAddress(L"help@example.com", L"x&cc=evil@example.com\r\nBcc: y", L"", L"", L"");
  EXPECT_EQ(address.find(L"&cc="), std::wstring::npos);
  EXPECT_EQ(address.find(L"\r\n"), std::wstring::npos);
  EXPECT_NE(address.find(L"User ID: x%26cc%3Devil%40example%2Ecom%0D%0ABcc%3A%20y%0aEmail"), std::wstring::npos);
}

TEST_F(AboutDialogTest, AUserNameHoldingMarkupCharactersStillShowsTheBox) {
  m_settings->SetUsername(L"AT&T <admin>");
  m_settings->SetEmail(L"ann@example.com");
  SetUIString(L"ui.dialog.about.close", L"Close");
  std::wstring markup, okText;
  bool parsed = false;
  Scripted<CAboutDialog> about(nullptr);
  about.script = [&](auto& d) {
    markup = d.Markup().GetMarkupText();
    parsed = d.Markup().GetElement() != nullptr;
    okText = TextOf(d.GetDlgItem(IDOK));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(about.DoModal(), IDOK);
  EXPECT_TRUE(parsed);
  EXPECT_NE(markup.find(L">AT&amp;T &lt;admin&gt;</TextBlock>"), std::wstring::npos);
  EXPECT_NE(markup.find(L">Unified</TextBlock>"), std::wstring::npos);
  EXPECT_EQ(okText, L"OK");
}

}  // namespace
}  // namespace tarvo::test

#include "WindowChecks.h"

namespace tarvo::test {
namespace {

// The about box on a real display with the agent's own brand: the header and the markup inside the
// window, no text over another.
class AboutDialogOnScreen : public OnScreen<AboutDialogTest> {};

TEST_F(AboutDialogOnScreen, TheHeaderAndTheDetailsLieInsideTheWindow) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  LoadBuiltInStrings();
  m_settings->SetUsername(L"ann");
  Scripted<CAboutDialog> about(nullptr);
  bool looked = false;
  about.script = [&](auto& d) {
    looked = true;
    // The header static stays in the logo's band, the markup's first line below it.
    ExpectProgramWindowLooksRight(d.m_hWnd, "About");
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(about.DoModal(), IDOK);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
