// The login reply applied to the account record, the configuration and the feature switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProtocolTestSupport.h"
#include "protocol/LoginReply.h"

namespace tarvo::test {
namespace {

// Joins one p element per pair, in the order given and with duplicates kept, which the tests on
// repeated names depend on. Values go in unescaped, so a caller must pass text that is already
// valid XML, as "Team &amp; Co" is.
std::wstring Entries(const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
  std::wstring xml;
  for (const auto& [key, value] : entries) xml += L"<p name=\"" + key + L"\">" + value + L"</p>";
  return xml;
}

// The parser is handed only the text and the record; what it does to the configuration and the
// feature switches is read back from the members of the base fixture. The record lives for the
// whole test, so a second Parse meets what the first one left.
class LoginReply : public ProtocolTest {
 protected:
  bool Parse(const std::wstring& text) {
    CLoginReplyParser parser(text, m_account);
    return parser.Parse();
  }
  CServerAccountInfo m_account;
};

TEST_F(LoginReply, CapabilitiesAreListedInTheirFixedOrder) {
  const wchar_t* keys[] = {L"remote_file_access", L"run_as_service", L"backup_enabled", L"sync_file_locking",
                           L"sync_enabled", L"backup_allowexter", L"backup_allownetw", L"backup_allowromfs",
                           L"payment_enabled", L"sms", L"file_quota", L"desktop"};
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const wchar_t* key : keys) entries.emplace_back(key, L"true");
  ASSERT_TRUE(Parse(L"<account><capabilities>" + Entries(entries) + L"</capabilities></account>"));
  // The list follows neither the reply nor the numbers. The entry "sms" is tenth in the reply, yet
  // its number 2 comes third, and 6, 5, 4 and 10, 8, 9 are not sorted.
  EXPECT_EQ(m_account.GetCapabilities(), (std::vector<int32_t>{0, 1, 2, 3, 6, 5, 4, 7, 10, 8, 9, 11}));
  m_features.SetFromCapabilities(m_account);
  EXPECT_EQ(m_configuration.GetFeatureCache(), L"P1x1n1r121B1$1L1R1");
}

TEST_F(LoginReply, OnlyYAndTrueCountAsTrue) {
  // The match is exact: one letter may be in either case, but the word counts only in lower case,
  // and a leading space spoils it.
  const std::pair<const wchar_t*, bool> values[] = {{L"Y", true},      {L"y", true},   {L"true", true}, {L"Yes", false},
                                                    {L"1", false},     {L"TRUE", false}, {L"", false},  {L" true", false}};
  // The record and the switches carry over from one value to the next. The true values come first,
  // so "Yes" has to turn off what "true" turned on and cannot pass by leaving things alone.
  for (const auto& [value, on] : values) {
    // Each value takes two paths, a capability and a company policy. The tags c and x instead of p
    // show that an entry is known by its name attribute and not by its tag.
    ASSERT_TRUE(Parse(std::wstring(L"<settings><account><capabilities><c name=\"sms\">") + value +
                      L"</c></capabilities></account><company><x name=\"policy_publiclink_allowed\">" + value +
                      L"</x></company></settings>"));
    EXPECT_EQ(m_account.HasCapability(2), on) << _W2S(value);
    EXPECT_EQ(m_features.IsEnabled(L'K'), on) << _W2S(value);
  }
}

TEST_F(LoginReply, NumbersOfTheCapabilitiesGoToTheConfiguration) {
  ASSERT_TRUE(Parse(L"<account><capabilities>" +
                    Entries({{L"max_file_size", L"abc"}, {L"transfer_channels", L"4"}, {L"ack_queue_size", L"12x"},
                             {L"transfer_channels", L"6"}}) +
                    L"</capabilities></account>"));
  // Text without leading digits becomes 0, while "12x" keeps its 12. Two of the entries are stored
  // under other names than the reply uses: transfer_channels as sync_channels, ack_queue_size as
  // sync_outstanding.
  EXPECT_EQ(m_configuration.GetString(L"max_file_size"), L"0");
  EXPECT_EQ(m_configuration.GetString(L"sync_channels"), L"6");  // a later duplicate wins
  EXPECT_EQ(m_configuration.GetString(L"sync_outstanding"), L"12");
  // Entries that carry a number leave nothing in the capability list; it holds switches only.
  EXPECT_TRUE(m_account.GetCapabilities().empty());
}

TEST_F(LoginReply, SettingsRootAppliesDesktopCompanyAndAccount) {
  ASSERT_TRUE(Parse(L"<?xml version=\"1.0\"?><settings><account><properties>" +
                    Entries({{L"fullname", L"Ada L"}, {L"email", L"ada@example.org"}, {L"other", L"x"}}) +
                    L"</properties></account><desktop>" +
                    Entries({{L"sequence", L"S1"},
                             {L"remoteid", L"R9"},
                             {L"remotename", L"Desk"},
                             {L"timeout", L"90"},
                             {L"upload_speed", L"fast"},
                             {L"upload_speed_kbps", L"512"},
                             {L"download_speed_kbps", L"2048kbit"},
                             {L"teamname", L"Team &amp; Co"},
                             {L"sync_filter", L"*.tmp"},
                             {L"remotename", L"Desk 2"}}) +
                    L"</desktop><company>" + Entries({{L"policy_publiclink_allowed", L"y"}}) + L"</company></settings>"));
  EXPECT_EQ(m_account.GetFullName(), L"Ada L");
  EXPECT_EQ(m_account.GetEmail(), L"ada@example.org");
  // The name and the address are kept twice, in the record and in the configuration, where
  // fullname becomes full_name.
  EXPECT_EQ(m_configuration.GetString(L"full_name"), L"Ada L");
  EXPECT_EQ(m_configuration.GetString(L"email"), L"ada@example.org");
  EXPECT_EQ(m_account.GetSequence(), L"S1");
  EXPECT_EQ(m_account.GetRemoteId(), L"R9");
  EXPECT_EQ(m_account.GetRemoteName(), L"Desk 2");
  EXPECT_EQ(m_account.GetTimeout(), L"90");
  EXPECT_EQ(m_account.GetUploadSpeed(), L"fast");
  EXPECT_EQ(m_account.GetUploadSpeedKbps(), 512);
  // The speeds in kbps are read as leading digits, so "2048kbit" gives 2048, while timeout and
  // upload_speed stay text as sent.
  EXPECT_EQ(m_account.GetDownloadSpeedKbps(), 2048);
  // The entity is resolved before the value is stored, so the configuration holds a plain
  // ampersand.
  EXPECT_EQ(m_configuration.GetString(L"company_name"), L"Team & Co");
  EXPECT_EQ(m_configuration.GetString(L"projects_filter"), L"*.tmp");
  EXPECT_TRUE(m_features.IsEnabled(L'K'));
  EXPECT_TRUE(m_account.GetCapabilities().empty());
}

TEST_F(LoginReply, AccountRootIgnoresDesktopAndCompany) {
  // Switch and list are set beforehand so that an ignored section can be told from an applied one:
  // the "n" in the company section would turn K off if it were read.
  m_features.SetFeature(L'K', L'1');
  m_account.SetCapabilities({3});
  ASSERT_TRUE(Parse(L"<account><properties>" + Entries({{L"fullname", L"Bo"}}) + L"</properties><desktop>" +
                    Entries({{L"remotename", L"ignored"}}) + L"</desktop><company>" +
                    Entries({{L"policy_publiclink_allowed", L"n"}}) + L"</company></account>"));
  EXPECT_EQ(m_account.GetFullName(), L"Bo");
  EXPECT_EQ(m_account.GetRemoteName(), L"");
  EXPECT_TRUE(m_features.IsEnabled(L'K'));
  EXPECT_TRUE(m_account.GetCapabilities().empty());  // a missing capability list empties it
}

TEST_F(LoginReply, UnreadableOrUnknownRepliesChangeNothing) {
  m_account.SetFullName(L"Kept");
  m_account.SetCapabilities({7});
  EXPECT_FALSE(Parse(L"<account><properties>"));
  EXPECT_FALSE(Parse(L""));
  // A well-formed document with an unknown root still returns true, so the result says that the
  // text could be read, not that anything was applied. The 7 survives here, whereas an account
  // root without capabilities would empty the list.
  EXPECT_TRUE(Parse(L"<profile><properties>" + Entries({{L"fullname", L"New"}}) + L"</properties></profile>"));
  EXPECT_EQ(m_account.GetFullName(), L"Kept");
  EXPECT_EQ(m_account.GetCapabilities(), std::vector<int32_t>{7});
}

TEST_F(LoginReply, ClearEmptiesTheRecord) {
  m_account.SetRemoteName(L"x");
  // The number is listed twice, so a Clear that took out only one of them would still leave the
  // capability set.
  m_account.SetCapabilities({1, 1});
  EXPECT_TRUE(m_account.HasCapability(1));
  m_account.Clear();
  EXPECT_EQ(m_account.GetRemoteName(), L"");
  EXPECT_FALSE(m_account.HasCapability(1));
}

}  // namespace
}  // namespace tarvo::test
