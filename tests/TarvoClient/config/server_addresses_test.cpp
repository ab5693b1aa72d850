// Server, connect, web, web-service and update addresses, with and without the agent key's overrides.
#include <gtest/gtest.h>

#include "Core/PlatformSupport.h"
#include "SettingsTestSupport.h"
#include "config/ClientConfiguration.h"
#include "config/CredentialStore.h"
#include "config/ServerAddresses.h"

namespace tarvo::test {
namespace {

class ServerAddresses : public SettingsTest {
 protected:
  // Writes straight to the agent key instead of through m_clientSettings. The tests call the
  // address functions before and after such a write, so these must pick up a value that changed
  // between two calls.
  void SetAgentValue(const wchar_t* name, const wchar_t* value) {
    PlatformSupport::m_pSingleton->WriteString(m_clientSettings->GetAgentLocation(), name, value);
  }
};

TEST_F(ServerAddresses, OverridesOfTheAgentKeyAreReturnedUnchanged) {
  std::wstring version = GetVersionUrl(*m_clientSettings, false);
  // "ver-43.txt" is 10 characters long, hence size() - 10. An address shorter than that would wrap
  // the unsigned offset and make substr throw.
  EXPECT_EQ(version.substr(version.size() - 10), L"ver-43.txt");
  EXPECT_EQ(GetVersionUrl(*m_clientSettings, true).substr(0, 8), L"https://");
  SetAgentValue(L"Version URL", L"https://updates.example/v");
  EXPECT_EQ(GetVersionUrl(*m_clientSettings, false), L"https://updates.example/v");
  // The override wins for both values of the flag, with nothing appended.
  EXPECT_EQ(GetVersionUrl(*m_clientSettings, true), L"https://updates.example/v");
  // A value that is present but empty still counts as an override, so the result is empty and not
  // a derived address.
  SetAgentValue(L"WebServices", L"");
  EXPECT_EQ(GetWebServicesUrl(*m_clientSettings), L"");
}

TEST_F(ServerAddresses, ClusterOverridesAndTheLocalDeployment) {
  CClientConfiguration configuration;
  // The neutral brand names no server and the build no service domain: the server host (the key of the
  // credential store) is derived, but there is no host to connect to.
  std::wstring server = GetServerHost(*m_clientSettings);
  EXPECT_EQ(server.substr(0, 7), L"client.");
  EXPECT_EQ(GetConnectHost(*m_clientSettings, configuration), L"");
  EXPECT_EQ(configuration.GetIpHostAddress(), L"");

  EXPECT_EQ(GetWebUrl(*m_clientSettings, configuration, false).substr(0, 7), L"http://");
  EXPECT_TRUE(Logged("Check Failed: \"secure\""));
  // The first name ends up in the web address, the second becomes the connect host.
  configuration.SetCluster(L"eu.example", L"pool.eu.example");
  EXPECT_EQ(GetConnectHost(*m_clientSettings, configuration), L"pool.eu.example");
  EXPECT_EQ(GetWebUrl(*m_clientSettings, configuration, true), L"https://eu.example/");

  SetAgentValue(L"InstallType", L"local");
  // The cluster is still set here, yet the local install type takes precedence over
  // pool.eu.example.
  EXPECT_EQ(GetConnectHost(*m_clientSettings, configuration), GetServerHost(*m_clientSettings));
  EXPECT_EQ(GetVersionUrl(*m_clientSettings, true), L"https://localhost:8080/update/betaver.txt");
}

TEST_F(ServerAddresses, SaveClientIdWritesTheCredentialStore) {
  m_clientSettings->SetClientID(L"c-123");
  EXPECT_TRUE(SaveClientID(*m_clientSettings, L"ann"));
  // Reads back through a separate store object, opened with the server host and user name of the
  // save.
  CCredentialStore store(m_clientSettings->GetAgentLocation(), GetServerHost(*m_clientSettings), L"ann");
  EXPECT_EQ(store.GetClientId(), L"c-123");
  CClientConfiguration configuration;
  ApplySetupDefaults(*m_clientSettings, configuration);
  EXPECT_EQ(configuration.GetDesktopName(), m_clientSettings->GetLocalComputerName());
  EXPECT_TRUE(configuration.GetBool(L"print_enable"));
}

}  // namespace
}  // namespace tarvo::test
