// The built-in configuration keys: every row answers its table default on a fresh configuration,
// except the rows whose default is computed.
#include <gtest/gtest.h>

#include <set>

#include "SettingsTestSupport.h"
#include "config/ClientConfiguration.h"
#include "config/ConfigurationKeys.h"

namespace tarvo::test {
namespace {

using ConfigurationKeys = SettingsTest;

// The set drops repeated names, so two rows with the same key would leave fewer than 102 entries.
// The first and last names are checked as well, at index 0 and 101, to notice a shifted table.
TEST_F(ConfigurationKeys, TheTableHas102UniqueRows) {
  ASSERT_EQ(_defaultPropsCount, 102u);
  std::set<std::wstring> keys;
  for (size_t i = 0; i < _defaultPropsCount; ++i) keys.insert(_defaultProps[i].pName);
  EXPECT_EQ(keys.size(), 102u);
  EXPECT_STREQ(_defaultProps[0].pName, L"auto_lock_always");
  EXPECT_STREQ(_defaultProps[101].pName, L"projects_defaults");
}

TEST_F(ConfigurationKeys, AFreshConfigurationAnswersTheTableDefaults) {
  CClientConfiguration configuration;
  // These answers are worked out when asked and may differ from the table: loglevel has 4 there
  // but reads 5 without a registry value.
  const std::set<std::wstring> computed = {L"loglevel", L"desktop_name", L"ip_host_address", L"bw_kbytes_up",
                                           L"bw_kbytes_down"};
  for (size_t i = 0; i < _defaultPropsCount; ++i) {
    if (computed.count(_defaultProps[i].pName)) continue;
    EXPECT_EQ(configuration.GetString(_defaultProps[i].pName), _defaultProps[i].value) << _W2S(_defaultProps[i].pName);
  }
  struct Case { const wchar_t* key; const wchar_t* value; };
  // The loop above compares the table with itself and would follow a changed row. These values are
  // written out so that such a change is noticed. An unknown key must read as empty, 0 and false.
  const Case cases[] = {{L"filters", L"*.tmp;*.ithmb;~*.*"}, {L"prem.msg", L"Need More Space?  Upgrade Here!"},
                        {L"proxy_type", L"999"}, {L"ip_port", L"1010"}, {L"bw_timed_end", L"86399"},
                        {L"speedboost_end", L"28800"}, {L"$ipworks_selectwait$", L"-1"},
                        {L"$ipworks_keepalive$", L"-1"}, {L"ping_time_override", L"-1"}, {L"preferred_port", L"-1"},
                        {L"max_logging_sz", L"5"}, {L"unknown_key", L""}};
  for (const Case& c : cases) EXPECT_EQ(configuration.GetString(c.key), c.value) << _W2S(c.key);
  EXPECT_EQ(configuration.GetInt(L"unknown_key"), 0);
  EXPECT_FALSE(configuration.GetBool(L"unknown_key"));
}

TEST_F(ConfigurationKeys, ListDefaultKeysMarksTheDefaults) {
  CClientConfiguration configuration;
  // A trailing asterisk marks a default. A value that was set loses the mark even when it is a
  // plain "false", and a computed one carries none either.
  configuration.SetValue(L"vss_enabled", L"false", false);
  std::map<std::wstring, std::wstring> keys;
  configuration.ListDefaultKeys(keys);
  EXPECT_EQ(keys.size(), 102u);
  EXPECT_EQ(keys[L"auto_lock_always"], L"false*");
  EXPECT_EQ(keys[L"vss_enabled"], L"false");
  EXPECT_EQ(keys[L"loglevel"], L"5");  // computed: no registry value, so 5 and not the table's 4
}

}  // namespace
}  // namespace tarvo::test
