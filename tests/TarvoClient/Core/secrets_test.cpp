// The credential rule and the configuration's answers as the parts below the configuration meet them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Core/ConfigurationReach.h"
#include "Core/Secrets.h"

namespace {

// The match is exact: a change of case, a trailing blank or an added letter makes a key
// non-secret, as "Password", "password " and "passwords" show.
TEST(SecretKeys, OnlyTheCredentialKeysAreSecretExactlyAsSpelled) {
  const struct {
    const wchar_t* key;
    bool secret;
  } cases[] = {
      {L"password", true}, {L"ticket", true},   {L"proxy_password", true}, {L"Password", false},
      {L"password ", false}, {L"passwords", false}, {L"proxy", false},     {L"", false},
      {L"username", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretKey(c.key), c.secret) << std::wstring(c.key).size();
  // The list and the predicate must agree; a fourth credential key fails the size check until the
  // table above is extended too.
  for (const std::wstring& key : CredentialKeys()) EXPECT_TRUE(IsSecretKey(key));
  EXPECT_EQ(CredentialKeys().size(), 3u);
  EXPECT_STREQ(kSecretMask, L"********");
}

// The text is built from the key, so a result shows that the key arrived and that the default was
// passed over.
class FixedReach : public IConfigurationReach {
 public:
  std::wstring GetDataFolder() override { return L"C:\\data"; }
  bool IsDeveloperDebug() override { return true; }
  std::wstring GetUIString(const std::wstring& key, const std::wstring&) override { return L"text of " + key; }
};

TEST(ConfigurationReach, WithoutAnswersTheFolderIsEmptyTheFlagOffAndTextsTheirDefaults) {
  // The earlier reach is kept and put back at the end, because the test installs a pointer to a
  // local object that must not stay registered after it is destroyed.
  IConfigurationReach* previous = SetConfigurationReach(nullptr);
  EXPECT_EQ(ConfiguredDataFolder(), L"");
  EXPECT_FALSE(ConfiguredDeveloperDebug());
  EXPECT_EQ(ConfiguredUIString(L"k", L"default"), L"default");

  FixedReach reach;
  SetConfigurationReach(&reach);
  EXPECT_EQ(ConfiguredDataFolder(), L"C:\\data");
  EXPECT_TRUE(ConfiguredDeveloperDebug());
  EXPECT_EQ(ConfiguredUIString(L"k", L"default"), L"text of k");
  EXPECT_EQ(SetConfigurationReach(previous), &reach);
}

TEST(ConfigurationReach, TemporaryNamesAreFreshInTheirFolder) {
  const std::wstring a = MakeTempFileNameIn(L"C:\\data", L"scb", L"xml");
  const std::wstring b = MakeTempFileNameIn(L"C:\\data", L"scb", L"xml");
  EXPECT_NE(a, b);
  // A matching name is C:\data\~12-3-scb.xml; the first number may carry a minus sign.
  const std::wregex form(LR"(C:\\data\\~-?[0-9]+-[0-9]+-scb\.xml)");
  EXPECT_TRUE(std::regex_match(a, form));
  EXPECT_TRUE(std::regex_match(b, form));
}

}  // namespace
