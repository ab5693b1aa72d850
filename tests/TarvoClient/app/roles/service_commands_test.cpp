// The service management commands against the layer's service table and registry: the service as the
// service manager then reports it, the service-mode flag, and the two configuration keys.
#include <gtest/gtest.h>

#include <vector>

#include "AgentTestSupport.h"
#include "Core/RegistryKey.h"
#include "app/Commands.h"
#include "platform_settings.h"
#include "winsvc.h"

namespace tarvo::test {
namespace {

// Written as ServiceName into the agent key by SetUp, so the commands under test and the direct
// service-table calls here mean the same service.
constexpr wchar_t kCommandsServiceName[] = L"tarvoagent.commands";

class ServiceCommandsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    CRegistryKey(Settings().GetAgentLocation()).SetValue(std::wstring(kCommandsServiceName), L"ServiceName");
    // The commands run elevated.
    setenv("TARVO_ELEVATED", "1", 1);
    // The environment variable counts only once the layer has read its settings again.
    platform::ReloadSettings();
  }
  // The agent's own key path under another root: the tests use 2 for the user's key and 3 for the
  // machine's.
  RegistryLocation Key(int32_t root) {
    RegistryLocation location = Settings().GetAgentLocation();
    location.root = root;
    return location;
  }
  // The marker text survives when the value does not exist, so a missing value can be told from an
  // empty one.
  std::wstring ValueOf(int32_t root, const std::wstring& name) {
    std::wstring value = L"<absent>";
    CRegistryKey(Key(root)).GetValue(value, name);
    return value;
  }
};

TEST_F(ServiceCommandsTest, ServiceAddRegistersTheAgentOnceUnderItsInstanceName) {
  ASSERT_TRUE(CStartup_ServiceAdd().Execute());
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(scm, kCommandsServiceName, SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  // QueryServiceConfigW puts the strings behind the structure in this same buffer, so it must be
  // larger than the structure and outlive every use of config.
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + OwnExecutable(1024) + L"\" -service");
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(std::wstring(config->lpDisplayName), Settings().GetInstanceName(true));
  // Closed before the remove below, since a deleted service stays in the service manager until its
  // last open handle is closed.
  CloseServiceHandle(service);
  CloseServiceHandle(scm);

  // A second add finds it and changes nothing.
  ASSERT_TRUE(CStartup_ServiceAdd().Execute());
  EXPECT_TRUE(Logged(std::string("service already exists (OK): ") + "tarvoagent.commands"));
  ASSERT_TRUE(CStartup_ServiceRemove().Execute());
  EXPECT_TRUE(Logged("tarvoagent.commands removed OK"));
}

TEST_F(ServiceCommandsTest, FixServiceOnADisabledServiceRecordsNoServiceMode) {
  InstallTestService(kCommandsServiceName, SERVICE_DISABLED, L"C:\\none.exe -service", true, false);
  // Set to true first, so that the "0" read at the end shows the failed command cleared the flag.
  Settings().SetServiceMode(true);
  EXPECT_FALSE(CStartup_FixServiceCommand().Execute());
  EXPECT_FALSE(IsServiceRunning(kCommandsServiceName));
  std::wstring mode = L"<absent>";
  CRegistryKey(Settings().GetRegistryLocation(L"configuration")).GetValue(mode, L"$ServiceMode");
  EXPECT_EQ(mode, L"0");
}

TEST_F(ServiceCommandsTest, ConfigurationMovesToTheMachineAndBackDeveloperModeKeepsIt) {
  CRegistryKey(Key(2)).SetValue(std::wstring(L"from-user"), L"probe");
  ASSERT_TRUE(CStartup_CreateServiceConfiguration().Execute());
  EXPECT_EQ(ValueOf(3, L"probe"), L"from-user");

  // Each pass seeds the machine key anew. With the developer code in the user key's "debug" value,
  // "from-machine" ends up in both keys; once that value is erased, the second pass leaves it in
  // the user key only and the machine key reads as absent.
  for (bool developer : {true, false}) {
    CRegistryKey(Key(3)).SetValue(std::wstring(L"from-machine"), L"probe");
    if (developer)
      CRegistryKey(Key(2)).SetValue(static_cast<DWORD>(DeveloperModeCode()), L"debug");
    else
      CRegistryKey(Key(2)).EraseValue(L"debug");
    ASSERT_TRUE(CStartup_RemoveServiceConfiguration().Execute()) << developer;
    EXPECT_EQ(ValueOf(2, L"probe"), L"from-machine") << developer;
    EXPECT_EQ(ValueOf(3, L"probe"), developer ? L"from-machine" : L"<absent>") << developer;
  }
}

}  // namespace
}  // namespace tarvo::test
