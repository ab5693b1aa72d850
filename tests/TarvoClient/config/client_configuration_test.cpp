// The agent configuration: computed defaults, the bandwidth rules, protected values and the Run value.
#include <gtest/gtest.h>

#include "Core/Base64.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "DesktopEntries.h"
#include "SettingsTestSupport.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "win_resource.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"

namespace tarvo::test {
namespace {

// A configuration whose brand answers the bandwidth texts given.
class BrandedConfiguration : public CClientConfiguration {
 public:
  // An id that is not in the map answers null, while an id mapped to L"" answers an empty text.
  // The configuration treats the two differently, and BrandBandwidthDefaults relies on that.
  std::map<int, std::wstring> texts;

 protected:
  // The pointer leads into the map's own string, so it holds only until that entry is changed or
  // erased.
  const wchar_t* GetBrandString(int id) override {
    auto found = texts.find(id);
    return found != texts.end() ? found->second.c_str() : nullptr;
  }
};

using ClientConfiguration = SettingsTest;

// The registry value is written after the configuration was built and the same object answers 2,
// so the level is read at the call and not kept from construction. The log size is the default of
// 5 taken as megabytes: 5 * 1024 * 1024 = 5242880.
TEST_F(ClientConfiguration, LogLevelComesFromTheRegistryElseFive) {
  CClientConfiguration configuration;
  EXPECT_EQ(configuration.GetLogLevel(), 5);
  PlatformSupport::m_pSingleton->WriteString(m_clientSettings->GetAgentLocation(), L"loglevel", L"2");
  EXPECT_EQ(configuration.GetLogLevel(), 2);
  EXPECT_EQ(configuration.GetMaxLogSize(), 5242880);
}

// The account's speeds are corrected both when read and when stored. An upload speed of 5 becomes
// 10, but a download speed of 5 becomes 1000. That 1000 replaces a value that is too small and is
// no lower bound, since 300 is kept further down.
TEST_F(ClientConfiguration, AccountBandwidthAndLimits) {
  CClientConfiguration configuration;
  int up = 0, down = 0;
  configuration.SetValue(L"acct_up_bandwidth", L"5", false);
  configuration.SetValue(L"acct_down_bandwidth", L"5", false);
  configuration.GetAccountBandwidth(up, down);
  EXPECT_EQ(std::make_pair(up, down), std::make_pair(10, 1000));
  configuration.SetAccountBandwidth(0, 0);
  EXPECT_EQ(configuration.GetString(L"acct_up_bandwidth"), L"10");
  EXPECT_EQ(configuration.GetString(L"acct_down_bandwidth"), L"1000");

  // The account caps the limits: 2000 is cut to the account's 1000, and a limit of 0 takes the
  // account's speed instead of stopping the traffic.
  configuration.SetAccountBandwidth(1000, 1000);
  configuration.SetValue(L"bw_kbytes_up", L"2000", false);
  configuration.SetValue(L"bw_kbytes_down", L"0", false);
  configuration.GetBandwidthLimits(up, down);
  EXPECT_EQ(std::make_pair(up, down), std::make_pair(1000, 1000));

  // Storing follows the same rule. An upload limit of 5 is too small and becomes the account's
  // 1000, not 10, while 500 is above the account's 300 and is cut to it.
  configuration.SetAccountBandwidth(1000, 300);
  configuration.SetBandwidthLimits(5, 500);
  EXPECT_EQ(configuration.GetString(L"bw_kbytes_up"), L"1000");
  EXPECT_EQ(configuration.GetString(L"bw_kbytes_down"), L"300");

  configuration.SetAccountBandwidthText(L"", L"7");
  EXPECT_EQ(configuration.GetString(L"acct_up_bandwidth"), L"1000");
}

// The set-up's grant carries the account's speeds as texts. A speed the grant does not give ("0", no
// number) leaves the default: stored as it came it read as the lowest upload speed, and the first
// network's limit (and the first backup) stayed at 10 KB/s.
TEST_F(ClientConfiguration, AGrantWithoutSpeedsLeavesTheDefaultSpeed) {
  // Each row gives the two texts of the grant and the upload limit that must follow from them.
  struct Case {
    const wchar_t* up;
    const wchar_t* down;
    int limitUp;
  } cases[] = {{L"0", L"0", 1000}, {L"0", L"20", 1000}, {L"fast", L"20", 1000}, {L"-5", L"20", 1000},
               {L"10", L"20", 10}, {L"100000", L"100000", 2000}, {L"640", L"320", 640}};
  for (const Case& c : cases) {
    CClientConfiguration configuration;
    // With the limit held at 2000 the result is the smaller of 2000 and the account's speed. So
    // 640 shows as 640, 100000 shows as 2000, and a text that gives no speed shows the default of
    // 1000.
    configuration.SetValue(L"bw_kbytes_up", L"2000", false);
    configuration.SetAccountBandwidthText(c.up, c.down);
    int up = 0, down = 0;
    configuration.GetBandwidthLimits(up, down);
    EXPECT_EQ(up, c.limitUp) << c.up << "/" << c.down;
  }
}

// No limit is stored in these configurations, so each read works it out again from the account's
// speed and the brand's texts. That is why changing a text or the account's speed between two
// reads changes the answer.
TEST_F(ClientConfiguration, BrandBandwidthDefaults) {
  BrandedConfiguration ratio;
  // The ratio is a percentage of the upload speed alone: 999 * 50 / 100 is 499.5 and is cut to
  // 499, while the download limit stays at the full 777.
  ratio.texts[stringDefaultBandwidthRatio] = L"50";
  ratio.SetValue(L"acct_up_bandwidth", L"999", false);
  ratio.SetValue(L"acct_down_bandwidth", L"777", false);
  EXPECT_EQ(ratio.GetString(L"bw_kbytes_up"), L"499");
  EXPECT_EQ(ratio.GetString(L"bw_kbytes_down"), L"777");
  EXPECT_EQ(ratio.GetString(L"bw_enable_limit"), L"true");
  // Multiplying by 50 first would leave the range of a 32-bit int, so the product needs a wider
  // type. Half of 2147483647, rounded down, is 1073741823.
  ratio.SetValue(L"acct_up_bandwidth", L"2147483647", false);
  EXPECT_EQ(ratio.GetString(L"bw_kbytes_up"), L"1073741823") << "the product does not overflow";

  BrandedConfiguration outOfRange;
  // A ratio that is no number gives the default limit of 1000, not the account's 999, and leaves
  // the limit switched off.
  outOfRange.texts[stringDefaultBandwidthRatio] = L"abc";
  outOfRange.SetValue(L"acct_up_bandwidth", L"999", false);
  EXPECT_EQ(outOfRange.GetString(L"bw_kbytes_up"), L"1000");
  EXPECT_EQ(outOfRange.GetString(L"bw_enable_limit"), L"false");

  BrandedConfiguration noBrand;  // no ratio text: the limits follow the account
  noBrand.SetValue(L"acct_up_bandwidth", L"640", false);
  EXPECT_EQ(noBrand.GetString(L"bw_kbytes_up"), L"640");
  EXPECT_EQ(noBrand.GetString(L"bw_timed_start"), L"0");
  EXPECT_EQ(noBrand.GetString(L"bw_enable_timed"), L"");

  BrandedConfiguration timed;
  // The texts are hours and the answers are seconds of the day. The start is 1 * 3600 = 3600, and
  // the end is the last second before the hour, 6 * 3600 - 1 = 21599.
  timed.texts[stringDefaultBandwidthStart] = L"1";
  timed.texts[stringDefaultBandwidthEnd] = L"6";
  EXPECT_EQ(timed.GetString(L"bw_timed_start"), L"3600");
  EXPECT_EQ(timed.GetString(L"bw_timed_end"), L"21599");
  EXPECT_EQ(timed.GetString(L"bw_enable_timed"), L"true");
  // 9999999 * 3600 is about 36 billion, far beyond an int, so both ends stop at the limits of the
  // type.
  timed.texts[stringDefaultBandwidthStart] = L"9999999";
  timed.texts[stringDefaultBandwidthEnd] = L"-9999999";
  EXPECT_EQ(timed.GetString(L"bw_timed_start"), L"2147483647") << "held to the range, not wrapped";
  EXPECT_EQ(timed.GetString(L"bw_timed_end"), L"-2147483648");

  BrandedConfiguration empty;  // the neutral brand's empty texts
  for (int id : {stringDefaultBandwidthRatio, stringDefaultBandwidthStart, stringDefaultBandwidthEnd}) empty.texts[id] = L"";
  // An empty text counts as hour 0, so the end becomes 0 * 3600 - 1 = -1. Because the texts are
  // present, the timed limit is on, unlike the null texts above, which leave the switch empty.
  EXPECT_EQ(empty.GetString(L"bw_timed_start"), L"0");
  EXPECT_EQ(empty.GetString(L"bw_timed_end"), L"-1");
  EXPECT_EQ(empty.GetString(L"bw_enable_timed"), L"true");
  EXPECT_EQ(empty.GetString(L"bw_kbytes_up"), L"1000");
}

TEST_F(ClientConfiguration, AccessorRules) {
  CClientConfiguration configuration;
  // SetValue stores the text unchecked, so the lower bound of 1 has to be applied when the
  // interval is read. The setter below applies it once more before storing.
  for (const wchar_t* text : {L"0", L"-3"}) {
    configuration.SetValue(L"rescan_interval", text, false);
    EXPECT_EQ(configuration.GetRescanInterval(), 1);
  }
  configuration.SetRescanInterval(0);
  EXPECT_EQ(configuration.GetString(L"rescan_interval"), L"1");
  // The table's default of -1 means that there is no override. The call then answers false and
  // leaves the caller's variable alone, so 42 must survive.
  int ping = 42;
  EXPECT_FALSE(configuration.GetPingTimeOverride(ping));
  EXPECT_EQ(ping, 42);
  configuration.SetValue(L"print_enable", L"false", false);
  EXPECT_FALSE(configuration.IsPrintingAllowed());
  // Printing needs both switches: with print_enable back on, remote access being off is enough to
  // forbid it.
  configuration.SetValue(L"print_enable", L"true", false);
  configuration.SetValue(L"remote_access_enable", L"false", false);
  EXPECT_FALSE(configuration.IsPrintingAllowed());
  // The Office add-in counts as on only while it is registered with Office too.
  static bool registered = false;
  // The variable is static so that the lambda can read it without a capture. The earlier query is
  // kept and put back below, because the replacement would otherwise stay in force for later
  // tests.
  const OfficePluginRegisteredQuery previous = SetOfficePluginRegisteredQuery([] { return registered; });
  configuration.SetOfficePluginEnabled(true);
  EXPECT_FALSE(configuration.IsOfficePluginEnabled());
  registered = true;
  EXPECT_TRUE(configuration.IsOfficePluginEnabled());
  configuration.SetOfficePluginEnabled(false);
  EXPECT_FALSE(configuration.IsOfficePluginEnabled());
  SetOfficePluginRegisteredQuery(previous);
  int64_t start = 0, end = 0;
  // The times are filled in even when the boost is off. They are kept in 32 bits: -5 keeps its
  // sign, and 0x100000007 is left with its low half, 7.
  configuration.SetSpeedBoost(false, -5, 0x100000007LL);
  EXPECT_FALSE(configuration.GetSpeedBoost(start, end));
  EXPECT_EQ(start, -5);
  EXPECT_EQ(end, 7);
  // A limit beyond int reads as the largest int, never as a small or no limit.
  configuration.SetValue(L"max_file_size", L"5368709120", false);
  // 5368709120 cut to 32 bits would read as 1073741824, a limit five times too small.
  EXPECT_EQ(configuration.GetMaxFileSize(), 2147483647);
  configuration.SetValue(L"dont_show_x", L"true", false);
  configuration.ResetDontShowFlags();
  EXPECT_EQ(configuration.GetString(L"dont_show_x"), L"false");
}

TEST_F(ClientConfiguration, SecretsAreStoredProtected) {
  CClientConfiguration configuration;
  configuration.SetPassword(L"hunter2");
  std::wstring stored = configuration.GetString(L"password");
  // The stored text must be neither the password nor its plain Base64 form, since anyone could
  // decode the latter. Only the getter turns it back.
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(L"hunter2"), std::wstring::npos);
  EXPECT_NE(stored, Base64EncodeUtf8(L"hunter2"));
  EXPECT_EQ(configuration.GetPassword(), L"hunter2");

  configuration.SetValue(L"ticket", Base64EncodeUtf8(L"older ticket"), false);  // an older agent's form
  EXPECT_EQ(configuration.GetTicket(), L"older ticket");
  // A value that is neither protected nor encoded is returned as it stands, so settings written in
  // plain text keep working.
  configuration.SetValue(L"proxy_password", L"plain", false);
  EXPECT_EQ(configuration.GetProxyPassword(), L"plain");
  // An empty password is stored as an empty text and not as a protected one, so a missing password
  // can be told from the stored value.
  configuration.SetProxyPassword(L"");
  EXPECT_EQ(configuration.GetString(L"proxy_password"), L"");
  EXPECT_EQ(configuration.GetProxyPassword(), L"");
}

TEST_F(ClientConfiguration, AutostartWritesTheRunValueInTheInteractiveAgent) {
  CClientConfiguration configuration;
  // The configuration is a local object, so it has to be withdrawn with nullptr at the end of the
  // test, before the pointer would dangle.
  SetClientSettings(&configuration);
  configuration.ApplyAutostart();  // "autostart" defaults to true
  CRegistryKey run(2, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false);
  std::wstring value;
  ASSERT_TRUE(run.GetValue(value, L""));
  // The opening quote and the eight characters of the ending make nine. Stopping here for a
  // shorter value keeps size() - 8 from wrapping around.
  ASSERT_GE(value.size(), 9u);
  EXPECT_EQ(value.front(), L'"');
  EXPECT_EQ(value.substr(value.size() - 8), L"\" -boot ");

  // The desktop starts it at login: the value's autostart entry runs this program with "-boot".
  const auto startsThisProgram = [this](const std::string& entry) {
    char self[4096];
    // readlink does not end the text with a null, so the length must come from n. A failure gives
    // -1, which is raised to 0 and leaves an empty path that matches no program.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    return DesktopEntryExecArguments(ReadFileBytes("home/.config/autostart/" + entry)) ==
           std::vector<std::string>{std::string(self, static_cast<size_t>(std::max<ssize_t>(n, 0))), "-boot"};
  };
  EXPECT_TRUE(startsThisProgram("Default.desktop")) << ReadFileBytes("home/.config/autostart/Default.desktop");

  // Applying with the switch off must undo both traces, the Run value and the desktop entry.
  configuration.SetAutostart(false);
  configuration.ApplyAutostart();
  std::wstring after;
  EXPECT_FALSE(run.GetValue(after, L""));
  EXPECT_EQ(ReadFileBytes("home/.config/autostart/Default.desktop"), "<missing>");

  SetClientSettings(nullptr);
}

TEST_F(ClientConfiguration, BindingLoadsTheRegistryAndStoresTheProjectsFolder) {
  {
    // The inner scope destroys the first configuration before the second binds, so the user name
    // can only come from what Save stored.
    CClientConfiguration first;
    first.Bind(L"", true);  // nothing to migrate
    first.SetUsername(L"ann");
    first.Save(L"");
  }
  CClientConfiguration second;
  EXPECT_TRUE(second.Bind(L"", true));
  EXPECT_EQ(second.GetUsername(), L"ann");
  EXPECT_TRUE(second.HasValue(L"projects_folderpath"));
  EXPECT_EQ(second.GetString(L"FileVersion"), L"6");
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

TEST_F(ClientConfiguration, ClientBindAndCopyIntoPublishTheCopy) {
  // The report may arrive after CopyInto has returned, so the test waits for it instead of reading
  // the scoreboard at once.
  CGlobalRequestQueue queue(1);
  RecordingScoreboard scoreboard;
  CClientConfiguration target;
  target.SetValue(L"print_enable", L"false", false);
  target.ClientBind();
  EXPECT_EQ(target.GetString(L"print_enable"), L"false");  // only set when absent
  target.AttachScoreboard(&scoreboard);

  CClientConfiguration edited;
  edited.SetUsername(L"bob");
  edited.SetValue(L"$private", L"x", false);
  edited.CopyInto(target);
  ASSERT_TRUE(scoreboard.WaitForReports(1));
  auto report = scoreboard.Reports().at(0);
  EXPECT_EQ(report[L"username"], L"bob");
  EXPECT_EQ(report[L"filters"], L"*.tmp;*.ithmb;~*.*");  // defaults are merged in
  // This asks with count because operator[] would itself create the missing entry. Names that
  // begin with "$" stay out of the report.
  EXPECT_FALSE(report.count(L"$private"));
  EXPECT_FALSE(target.HasValue(L"print_enable"));  // the copy replaced the target's values
  target.DetachScoreboard();
  queue.Stop();
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

TEST_F(ClientConfiguration, ThePartnerBrandJomNeverStartsWithTheSystem) {
  // The brand code and the resource naming the brand file must be in place before LoadBrand runs.
  // The asserts stop the test if another brand comes up, as the rest holds for this one alone.
  setenv("TEST_BRAND_CODE", "jom", 1);
  platform::test::SetStringResource(nullptr, 2, L"Test.brand");
  CBrandLoader loader;
  ASSERT_TRUE(loader.LoadBrand());
  ASSERT_TRUE(IsJomBrand());
  CClientConfiguration configuration;
  // For this brand Bind turns off the switch that is on by default, and the setter below cannot
  // turn it on again.
  configuration.Bind(L"", true);
  EXPECT_EQ(configuration.GetString(L"autostart"), L"false");
  configuration.SetAutostart(true);
  EXPECT_EQ(configuration.GetString(L"autostart"), L"false");
  EXPECT_FALSE(configuration.GetAutostart());
}

}  // namespace
}  // namespace tarvo::test
