// System information from injected OS records and seeded registry keys, and service control against the
// Windows layer's service table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "Core/SystemInfo.h"
#include "LogTestSupport.h"
#include "platform_settings.h"

namespace {

// Gives each test a fresh log and lets it choose the Windows version and elevation through
// environment variables. The platform layer takes these up on ReloadSettings, so each change to a
// variable is followed by that call. Seeded registry keys and the log lines then serve as input
// and evidence.
class SystemInfoTest : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
  }
  // The variables are removed and the settings reloaded before the base class cleans up, so that
  // no chosen system leaks into the next test.
  void TearDown() override {
    unsetenv("TARVO_OS");
    unsetenv("TARVO_ELEVATED");
    platform::ReloadSettings();
    LogTest::TearDown();
  }
  static void Os(const char* record) {
    setenv("TARVO_OS", record, 1);
    platform::ReloadSettings();
  }
  // Counts lines that contain the text anywhere, so a search text has to be specific enough not to
  // hit other lines.
  int CountLines(const std::string& text) {
    int n = 0;
    for (const auto& line : LogTexts())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(SystemInfoTest, DescriptionsOfInjectedRecords) {
  // A record is the version, then optional fields for service pack, edition and bits. An empty
  // service pack drops out with its comma. A 32-bit XP ends in a bare comma where Vista says
  // "32bit", and 6.2 has neither name nor edition, leaving "9200,64bit". Version 6.1 is named Win7
  // or Server2008R2 according to the edition.
  struct Case {
    const char* record;
    const wchar_t* expected;
  } cases[] = {
      {"6.1.7601;sp=Service Pack 1;edition=Ultimate;bits=64", L"Win7,Ultimate,Service Pack 1,7601,64bit"},
      {"5.1.2600;sp=Service Pack 3;edition=Professional;bits=32", L"WinXP,Professional,Service Pack 3,2600,"},
      {"5.1.2600;sp=;edition=Home;bits=32", L"WinXP,Home,2600,"},
      {"6.2.9200;sp=;edition=Professional;bits=64", L"9200,64bit"},
      {"6.0.6002;sp=Service Pack 2;edition=Business;bits=32", L"Vista,Business,Service Pack 2,6002,32bit"},
      {"6.1.7601;sp=;edition=EnterpriseServer;bits=64", L"Server2008R2,EnterpriseServer,7601,64bit"},
  };
  for (const auto& c : cases) {
    Os(c.record);
    EXPECT_EQ(GetOSDescription(), c.expected) << c.record;
  }
  Os("5.1.2600;bits=32");
  EXPECT_FALSE(Is64BitWindows());
  Os("6.1.7601;bits=64");
  EXPECT_TRUE(Is64BitWindows());
}

TEST_F(SystemInfoTest, VersionChecks) {
  // Without exact the version is a minimum, so 10.0 satisfies 6.0 while 5.2 does not. With exact a
  // newer version fails too: 6.2 is not 6.1.
  struct Case {
    const char* record;
    DWORD major, minor;
    bool exact, expected;
  } cases[] = {{"6.1.7601", 6, 0, false, true}, {"10.0.19041", 6, 0, false, true}, {"5.2.3790", 6, 0, false, false},
               {"6.2.9200", 6, 1, true, false}, {"6.1.7601", 6, 1, true, true}};
  for (const auto& c : cases) {
    Os(c.record);
    EXPECT_EQ(CheckOSVersion(c.major, c.minor, c.exact), c.expected) << c.record;
  }
}

TEST_F(SystemInfoTest, ElevationFollowsTokenThenUserAccountControl) {
  Os("5.1.2600");
  // The token now reports no elevation, so the true on XP can come only from the version.
  setenv("TARVO_ELEVATED", "0", 1);
  platform::ReloadSettings();
  EXPECT_TRUE(IsElevated()) << "no user account control on XP";
  Os("6.1.7601");
  EXPECT_FALSE(IsElevated());
  unsetenv("TARVO_ELEVATED");
  platform::ReloadSettings();
  EXPECT_TRUE(IsElevated()) << "a full token";
  {
    // The inner block destroys the key object before the policy is read again.
    CRegistryKey policy(3, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", false);
    policy.SetValue(0u, L"EnableLUA");
  }
  // The token goes back to not elevated, so that only the policy value can make the answer true.
  setenv("TARVO_ELEVATED", "0", 1);
  platform::ReloadSettings();
  EXPECT_TRUE(IsElevated()) << "user account control switched off";
}

TEST_F(SystemInfoTest, DotNetNeedsTheRegistryAndTheRuntime) {
  std::wstring version = L"untouched";
  EXPECT_FALSE(IsDotNetInstalled(7, version));
  // A failed lookup may leave the version alone, as here, or fill it in, as the next one does with
  // "v2.0.50727". Callers have to go by the return value and not by the text.
  EXPECT_EQ(version, L"untouched");
  { CRegistryKey v35(3, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v3.5", false); v35.SetValue(1u, L"Install"); }
  EXPECT_FALSE(IsDotNetInstalled(4, version)) << "the 3.0 setup key is missing";
  EXPECT_EQ(version, L"v2.0.50727");
  {
    CRegistryKey full(3, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", false);
    full.SetValue(1u, L"Install");
    full.SetValue(std::wstring(L"4.5.50709"), L"Version");
  }
  // The registry now describes a full 4.5 setup, yet the answer stays false: the setup keys alone
  // are not enough.
  EXPECT_FALSE(IsDotNetInstalled(6, version)) << "there is no .NET runtime loader here";
  std::wstring folder = L"x";
  EXPECT_EQ(GetDotNetFolder(folder, 5, false), L"");
}

TEST_F(SystemInfoTest, OfficeGenerationsAndServerPaths) {
  struct Case {
    // Major 14 gives generation 7, and generation 7 gives code 5. Major 13 shares the generation
    // of 14, and 17 shares that of 16. Generations 0 and 5 both have code 0.
    int major, generation, code;
  } cases[] = {{0, 0, 0}, {9, 3, 1}, {11, 5, 0}, {12, 6, 4}, {13, 7, 5}, {14, 7, 5}, {15, 8, 6}, {16, 9, 7}, {17, 9, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(OfficeGenerationFromMajor(c.major), c.generation) << c.major;
    EXPECT_EQ(OfficeVersionCodeFromGeneration(c.generation), c.code) << c.major;
  }
  // With no Excel registration the generation is 0. The key seeded next ends in ".14", which leads
  // to generation 7 and code 5.
  EXPECT_EQ(GetOfficeVersion(), 0);
  { CRegistryKey curVer(0, L"Excel.Application\\CurVer", false); curVer.SetValue(std::wstring(L"Excel.Application.14"), L""); }
  EXPECT_EQ(GetOfficeVersion(), 7);
  EXPECT_EQ(GetOfficeVersionCode(), 5);
  EXPECT_FALSE(IsOffice64Bit()) << "no LocalServer32";
  // In a quoted command the path is the text between the quotes, so its blanks survive; the
  // unquoted form below loses only its argument.
  EXPECT_EQ(ServerPathFromCommand(L"\"C:\\Program Files\\Office\\EXCEL.EXE\" /Automation"),
            L"C:\\Program Files\\Office\\EXCEL.EXE");
  EXPECT_EQ(ServerPathFromCommand(L"C:\\Office\\EXCEL.EXE /Automation"), L"C:\\Office\\EXCEL.EXE");
}

TEST_F(SystemInfoTest, MemoryMessagesAndTheStartUpReport) {
  uint64_t workingSet = 0, physical = 0;
  // An assertion, because the figures compared next mean nothing when the call fails.
  ASSERT_TRUE(GetProcessMemoryUse(GetCurrentProcessId(), workingSet, physical));
  EXPECT_GT(workingSet, 0u);
  EXPECT_GT(physical, workingSet);
  // The system text keeps its closing line break, while an unknown code gives an empty text.
  EXPECT_EQ(FormatSystemMessage(5), L"Access is denied.\r\n");
  EXPECT_EQ(FormatSystemMessage(0xDEADBEEF), L"");
  LogSystemInfo();
  // No elevation variable is set in this test, so the report shows the full token that the
  // platform layer assumes by default.
  EXPECT_EQ(CountLines("IsElevated: true"), 1);
  EXPECT_EQ(CountLines("SM_CMONITORS: 1"), 1);
  EXPECT_EQ(CountLines("SM_SLOWMACHINE: 0"), 1);
}

class ServiceControlTest : public SystemInfoTest {
 protected:
  // Enters a service in the Windows layer's table. The entry outlasts both handles, so they can be
  // closed at once. A failed assertion leaves only this helper, and the calling test goes on.
  void CreateService(const wchar_t* name, DWORD start, const wchar_t* image = L"C:\\svc.exe -service") {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                                 SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
  }
};

TEST_F(ServiceControlTest, MissingServiceGivesAllFalseAndOneLine) {
  // All three start as true, so the query has to write false to each of them.
  bool installed = true, enabled = true, running = true;
  QueryServiceState(L"TarvoAgent", installed, enabled, running);
  EXPECT_FALSE(installed || enabled || running);
  EXPECT_EQ(CountLines("OpenService TarvoAgent"), 1);
  // The open fails, but the function hands back a last error of zero.
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(ServiceControlTest, DisabledServiceFailsToStart) {
  CreateService(L"TarvoAgent", SERVICE_DISABLED);
  EXPECT_TRUE(IsServiceInstalled(L"TarvoAgent"));
  EXPECT_FALSE(IsServiceEnabled(L"TarvoAgent"));
  EXPECT_FALSE(StartNamedService(L"TarvoAgent"));
  // 0x422 is 1058, the Windows error for a disabled service.
  EXPECT_EQ(CountLines("TarvoAgent startup error: 0x422"), 1);
  EXPECT_EQ(CountLines("TarvoAgent SERVICE DISABLED!"), 1);
  EXPECT_EQ(CountLines("TarvoAgent failed to start"), 1);
}

TEST_F(ServiceControlTest, RunningServiceIsNotStartedAgainAndStops) {
  CreateService(L"Builtin", SERVICE_DEMAND_START, L"C:\\x.exe");
  // The built-in shadow-copy entry changes state without a process.
  EXPECT_TRUE(StartNamedService(L"VSS"));
  EXPECT_TRUE(IsServiceRunning(L"VSS"));
  // Starting a running service counts as success and only adds a log line.
  EXPECT_TRUE(StartNamedService(L"VSS"));
  EXPECT_EQ(CountLines("VSS already running"), 1);
  EXPECT_TRUE(StopNamedService(L"VSS"));
  EXPECT_FALSE(IsServiceRunning(L"VSS"));
  EXPECT_FALSE(StopNamedService(L"absent"));
}

TEST_F(ServiceControlTest, RelatedServicesSkipTheOwnOne) {
  CreateService(L"svcbase.a", SERVICE_DEMAND_START);
  // The base name matches without regard to case, but the only match is the caller's own service,
  // so the result is false.
  EXPECT_FALSE(FindRelatedServices(L"SvcBase", L"svcbase.a"));
  EXPECT_EQ(CountLines("MyService Found -- skipping"), 1);
  CreateService(L"svcbase.b", SERVICE_DEMAND_START);
  // The own name is compared without regard to case as well; otherwise svcbase.a would count as a
  // related service.
  EXPECT_TRUE(FindRelatedServices(L"svcbase", L"SVCBASE.A"));
  EXPECT_EQ(CountLines("Found other service svcbase.b :("), 1);
  EXPECT_EQ(CountLines("FindRelatedServices returning: true"), 1);
  // Without a brand the search text is empty: no service is related (not every one).
  EXPECT_FALSE(FindRelatedServices(L"", L""));
  EXPECT_FALSE(FindRelatedServices(L"", L"svcbase.a"));
  // The three are the first call, which found only its own service, and the two with an empty base
  // name.
  EXPECT_EQ(CountLines("FindRelatedServices returning: false"), 3);
}

TEST_F(ServiceControlTest, ConfigurationBeforeVistaChangesNothing) {
  CreateService(L"cfg", SERVICE_DEMAND_START);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(scm, L"cfg", SERVICE_ALL_ACCESS);
  // The delays are in milliseconds: 10, 100 and 1000 seconds.
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 100000}, {SC_ACTION_RESTART, 1000000}};
  Os("5.1.2600");
  // On XP the call reports success without storing anything, so the test reads the configuration
  // back to see the difference.
  EXPECT_TRUE(SetServiceFailureActions(s, 900, 3, actions));
  // The query writes the action array and strings behind the structure, so the buffer has to be
  // larger than the structure itself.
  BYTE buffer[512];
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof buffer, &needed));
  EXPECT_EQ(reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer)->cActions, 0u);
  Os("6.1.7601");
  // The same handle and arguments now store all three actions; only the reported version has
  // changed.
  EXPECT_TRUE(SetServiceFailureActions(s, 900, 3, actions));
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof buffer, &needed));
  EXPECT_EQ(reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer)->cActions, 3u);
  EXPECT_TRUE(SetServiceDescription(s, L"The agent"));
  // The privilege list is a sequence of strings closed by an empty one, so the written null and
  // the literal's own null are both needed.
  wchar_t privileges[] = L"SeRestorePrivilege\0";
  EXPECT_TRUE(SetServiceRequiredPrivileges(s, privileges));
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
}

}  // namespace
