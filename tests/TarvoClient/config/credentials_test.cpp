// The account's credentials held by the client settings: loading, writing and wiping the client id and
// the authorization key through the credential store, and the agent-disabled switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "Core/PlatformSupport.h"
#include "SettingsTestSupport.h"
#include "StepTrials.h"
#include "config/ClientConfiguration.h"
#include "config/CredentialStore.h"
#include "config/ServerAddresses.h"
#include "win_registry.h"

namespace tarvo::test {
namespace {

constexpr const wchar_t* kKey = L"k3y-Secret-4711";

class Credentials : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    SetClientSettings(&m_current);
  }
  void TearDown() override {
    SetClientSettings(nullptr);
    SetServiceSettings(nullptr);
    SettingsTest::TearDown();
  }
  CCredentialStore Store(const std::wstring& host, const std::wstring& user = L"ann") {
    return CCredentialStore(m_clientSettings->GetAgentLocation(), host, user);
  }
  std::wstring ServerHost() { return GetServerHost(*m_clientSettings); }

  CClientConfiguration m_current;  // g_Settings
};

TEST_F(Credentials, AnEmptyStoreGivesAnEmptyClientIdAndKeepsThePassword) {
  CClientConfiguration configuration;
  configuration.SetPassword(L"pw");
  EXPECT_EQ(m_clientSettings->ClientID(), L"0");
  EXPECT_TRUE(m_clientSettings->LoadCredentials(configuration, L"fallback.example", L"ann", true));
  EXPECT_EQ(m_clientSettings->ClientID(), L"");
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), L"");
  EXPECT_EQ(configuration.GetPassword(), L"pw");
  EXPECT_TRUE(Logged("Client ID = "));
}

TEST_F(Credentials, AWrittenKeyIsLoadedProtectedAndRemovesThePassword) {
  m_current.SetPassword(L"pw");
  m_clientSettings->SetAuthorizationKey(L"ann", kKey);
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), kKey);
  EXPECT_EQ(m_current.GetPassword(), L"");
  EXPECT_EQ(Store(ServerHost()).GetAuthorization(), kKey);
  m_clientSettings->SetClientID(L"c-42");
  EXPECT_TRUE(SaveClientID(*m_clientSettings, L"ann"));

  // A fresh start loads both, even when asked for plain storage, and drops the configuration's password.
  m_clientSettings = std::make_unique<TarvoClientSettings>(false);
  m_clientSettings->Init();
  CClientConfiguration configuration;
  configuration.SetPassword(L"pw");
  EXPECT_TRUE(m_clientSettings->LoadCredentials(configuration, L"", L"ann", true));
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), kKey);
  EXPECT_EQ(m_clientSettings->ClientID(), L"c-42");
  EXPECT_EQ(configuration.GetPassword(), L"");
  std::wstring plain;
  CRegistryKey storeKey(Store(ServerHost()).StoreLocation());
  EXPECT_FALSE(storeKey.GetValue(plain, L"Authorization"));

  // Another user of the same host has nothing stored.
  CClientConfiguration other;
  m_clientSettings->LoadCredentials(other, L"", L"bob", false);
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), L"");
  EXPECT_EQ(m_clientSettings->ClientID(), L"");

  EXPECT_TRUE(Logged("Writing auth key"));
  EXPECT_TRUE(Logged("Client ID = c-42"));
  EXPECT_FALSE(Logged("k3y-Secret-4711"));
}

TEST_F(Credentials, AnEmptyKeyIsRefusedAndChangesNothing) {
  m_clientSettings->SetAuthorizationKey(L"ann", kKey);
  m_current.SetPassword(L"pw");
  m_clientSettings->SetAuthorizationKey(L"ann", L"");
  EXPECT_TRUE(Logged("Check Failed: \"key.length() > 0\""));
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), kKey);
  EXPECT_EQ(Store(ServerHost()).GetAuthorization(), kKey);
  EXPECT_EQ(m_current.GetPassword(), L"pw");
}

TEST_F(Credentials, WipeRemovesTheKeyUnderTheConnectHostAndWhereItWasWritten) {
  m_clientSettings->SetAuthorizationKey(L"ann", kKey);
  CClientConfiguration configuration;
  configuration.SetString(L"username", L"ann");
  configuration.SetCluster(L"eu.example", L"pool.eu.example");
  Store(L"pool.eu.example").SetAuthorization(L"pool-key");
  Store(ServerHost(), L"bob").SetAuthorization(L"bob-key");

  m_clientSettings->WipeAuthorizationKey(configuration);
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), L"");
  EXPECT_EQ(Store(L"pool.eu.example").GetAuthorization(), L"");
  EXPECT_EQ(Store(ServerHost()).GetAuthorization(), L"");
  EXPECT_EQ(Store(ServerHost(), L"bob").GetAuthorization(), L"bob-key");
  EXPECT_TRUE(Logged("Wiping Authorization Key!"));

  // Nothing comes back at the next load.
  CClientConfiguration loaded;
  m_clientSettings->LoadCredentials(loaded, L"", L"ann", false);
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), L"");
}

// A key the store cannot keep (the disk is full) is said to have failed, and the configuration's password
// stays: the next start logs in with it and is given a key again. The stored key stays as it was.
TEST_F(Credentials, AKeyTheStoreCannotKeepIsReportedAndThePasswordStays) {
  ASSERT_TRUE(Store(ServerHost()).SetAuthorization(L"old-key"));
  m_current.SetPassword(L"pw");
  platform::test::InjectFault("*/registry.db*", "RegSetValueExW", ERROR_DISK_FULL);
  EXPECT_FALSE(Store(ServerHost()).SetAuthorization(L"other-key")) << "a write that was not kept is no success";
  EXPECT_FALSE(m_clientSettings->SetAuthorizationKey(L"ann", kKey));
  platform::test::ClearFaults();
  EXPECT_EQ(m_current.GetPassword(), L"pw");
  EXPECT_EQ(m_clientSettings->GetAuthorizationKey(), kKey) << "this session goes on with the key it was given";
  EXPECT_EQ(Store(ServerHost()).GetAuthorization(), L"old-key");
  EXPECT_TRUE(Logged("The authorization key could not be stored; the password is kept"));
  EXPECT_FALSE(Logged("Writing auth key"));
  EXPECT_FALSE(Logged("k3y-Secret-4711"));
  // Once the store keeps it, the password goes.
  EXPECT_TRUE(m_clientSettings->SetAuthorizationKey(L"ann", kKey));
  EXPECT_EQ(m_current.GetPassword(), L"");
  EXPECT_EQ(Store(ServerHost()).GetAuthorization(), kKey);
}

// A new account (client id and key) stored by a writer killed before any write-type step of the
// registry, or failing at them (a full disk from one step on, an I/O error at one step): the next start
// loads the old account or the new one, never a new id beside an old key, and a writer that said it
// stored the account left the new one.
TEST_F(Credentials, ANewAccountIsStoredWholeOrNotAtAllAtAnyStep) {
  const std::string said = Box().Posix("said.txt");
  const tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
      "*/registry.db*",
      [&] {
        std::remove(said.c_str());
        ASSERT_TRUE(Store(ServerHost()).SetClientIdAndAuthorization(L"c-1", L"old-key"));
        platform::test::CloseRegistryDatabases();
      },
      [&] {
        const bool stored = m_clientSettings->SetClientIdAndAuthorizationKey(L"ann", L"c-2", L"new-key");
        std::ofstream(said) << (stored ? "stored" : "failed");
      },
      [&](const tarvo::test::StepTrial&) {
        platform::test::CloseRegistryDatabases();
        CClientConfiguration configuration;
        TarvoClientSettings next(false);
        next.Init();
        next.LoadCredentials(configuration, L"", L"ann", false);
        std::ifstream in(said);
        const std::string reported((std::istreambuf_iterator<char>(in)), {});
        const bool oldOne = next.ClientID() == L"c-1" && next.GetAuthorizationKey() == L"old-key";
        const bool newOne = next.ClientID() == L"c-2" && next.GetAuthorizationKey() == L"new-key";
        EXPECT_TRUE(oldOne || newOne) << _W2S(next.ClientID()) << " " << _W2S(next.GetAuthorizationKey());
        EXPECT_TRUE(reported != "stored" || newOne) << "said stored, but the next start reads the old key";
        return (oldOne && reported != "stored") || newOne;
      });
  EXPECT_EQ(summary.losses, 0) << summary.Text();
  EXPECT_GT(summary.trials, 10) << summary.Text();
  std::printf("credential store: %s\n", summary.Text().c_str());
}

TEST_F(Credentials, DisablingTheAgentSetsTheServiceEnginesDefaultCheck) {
  CClientConfiguration service;
  SetServiceSettings(&service);
  service.SetDefaultCheck(false);
  m_clientSettings->SetAgentDisabled(true);
  EXPECT_TRUE(m_clientSettings->IsAgentDisabled());
  EXPECT_TRUE(service.GetDefaultCheck());
  m_clientSettings->SetAgentDisabled(false);
  EXPECT_FALSE(m_clientSettings->IsAgentDisabled());
  std::wstring value;
  EXPECT_FALSE(PlatformSupport::m_pSingleton->ReadString(m_clientSettings->GetAgentLocation(), L"Agent Disabled", value));
}

}  // namespace
}  // namespace tarvo::test
