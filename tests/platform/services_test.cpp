// The service table: entries, a real child process started as a service, disabled and missing services,
// deletes of running services, built-in entries and the dispatcher outside the manager.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <string>

#include "Sandbox.h"
#include "platform_settings.h"
#include "windows.h"
#include "WaitUntil.h"

namespace {

// Gives each test a service manager handle with full access and a drive B: that holds the helper
// program. Environment changes take effect through ReloadSettings, so both SetUp and TearDown call
// it after editing the variables.
class Services : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // The helper's folder becomes drive B:, so its image path is a Windows path as the agent writes one.
    std::string helper = TARVO_SERVICE_HELPER;
    // Cutting at the last slash leaves the folder: "/out/bin/helper" would give "/out/bin". The
    // drive has to be mapped before a test starts the helper through its B: path.
    setenv("TARVO_DRIVE_B", helper.substr(0, helper.rfind('/')).c_str(), 1);
    platform::ReloadSettings();
    m_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m_scm, nullptr);
  }
  // Services are stopped first, while the manager handle is still open. The variables are then
  // removed and the settings reloaded, so that a lowered elevation or the B: mapping doesn't reach
  // the next test.
  void TearDown() override {
    // Stop whatever a failed test left running.
    for (const wchar_t* name : {L"helper.svc", L"dying.svc"}) {
      SC_HANDLE s = OpenServiceW(m_scm, name, SERVICE_ALL_ACCESS);
      if (s) {
        SERVICE_STATUS st;
        // The result is ignored on purpose: the service may have stopped already, and then the
        // control call fails.
        ControlService(s, SERVICE_CONTROL_STOP, &st);
        CloseServiceHandle(s);
      }
    }
    CloseServiceHandle(m_scm);
    unsetenv("TARVO_ELEVATED");
    unsetenv("TARVO_DRIVE_B");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  // Returns null on failure with the last error left for the caller to check. On success the
  // caller owns the handle and must close it; closing it does not remove the service entry.
  SC_HANDLE Create(const wchar_t* name, DWORD start, const std::wstring& image) {
    return CreateServiceW(m_scm, name, L"Display", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // The extra text is appended as it stands, so it must begin with its own space: " -die" yields
  // "B:\tarvo_service_helper" -service -die, with the path in quotes. Characters are widened one
  // by one, which suits plain ASCII arguments only.
  static std::wstring HelperImage(const char* extra = "") {
    return L"\"B:\\tarvo_service_helper\" -service" +
           std::wstring(extra, extra + std::strlen(extra));
  }
  // The service's state once it is the expected one, or the last state seen after a generous bound.
  static DWORD WaitForState(SC_HANDLE service, DWORD state, SERVICE_STATUS* last = nullptr) {
    SERVICE_STATUS st{};
    // Another process changes the state; there is no event of ours to wait on.
    bool queried = true;
    // The wait ends on the wanted state or on a failed query, so a bad handle is reported at once
    // instead of using up the 20 seconds. The flag set inside the condition tells the two cases
    // apart afterwards.
    tarvo::test::WaitUntil([&] { return !(queried = QueryServiceStatus(service, &st)) || st.dwCurrentState == state; },
                           std::chrono::seconds(20), "the service state " + std::to_string(state));
    if (!queried) ADD_FAILURE() << GetLastError();
    if (last) *last = st;
    return st.dwCurrentState;
  }
  // Opened in SetUp before a test changes the elevation, so it keeps its full access even when the
  // test lowers it later.
  SC_HANDLE m_scm = nullptr;
};

TEST_F(Services, CreatedEntriesReadBack) {
  SC_HANDLE s = Create(L"tarvo.test", SERVICE_AUTO_START, L"\"C:\\Program Files\\x.exe\" -service");
  ASSERT_NE(s, nullptr);
  // Differs from the first name only in case, so this also shows that service names are compared
  // without regard to case.
  EXPECT_EQ(Create(L"TARVO.test", SERVICE_AUTO_START, L"x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  BYTE buffer[2048];
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
  ASSERT_TRUE(QueryServiceConfigW(s, config, sizeof buffer, &needed));
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"C:\\Program Files\\x.exe\" -service");
  EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
  // Forty bytes can't hold the structure and its strings; the call fails but still reports the
  // size it needs.
  EXPECT_FALSE(QueryServiceConfigW(s, config, 40, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(needed, 40u);

  wchar_t text[] = L"The agent";
  SERVICE_DESCRIPTIONW description{text};
  ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &description));
  // Delays are in milliseconds, while the reset period of 900 below is in seconds. The three
  // delays differ, so reading back the third one also checks that the order was kept.
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 100000}, {SC_ACTION_RESTART, 1000000}};
  SERVICE_FAILURE_ACTIONSW failure{900, nullptr, nullptr, 3, actions};
  ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
  // The list ends with an empty string: the written null closes the only name and the literal's
  // own null closes the list.
  wchar_t privileges[] = L"SeRestorePrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOW required{privileges};
  ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required));

  // The three queries share one buffer and each overwrites the one before, so a result must be
  // checked before the next query.
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, buffer, sizeof buffer, &needed));
  EXPECT_EQ(std::wstring(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer)->lpDescription), L"The agent");
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof buffer, &needed));
  auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
  EXPECT_EQ(fa->dwResetPeriod, 900u);
  ASSERT_EQ(fa->cActions, 3u);
  EXPECT_EQ(fa->lpsaActions[2].Delay, 1000000u);
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, buffer, sizeof buffer, &needed));
  EXPECT_EQ(std::wstring(reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(buffer)->pmszRequiredPrivileges),
            L"SeRestorePrivilege");

  ASSERT_TRUE(DeleteService(s));
  CloseServiceHandle(s);
  EXPECT_EQ(OpenServiceW(m_scm, L"tarvo.test", GENERIC_READ), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Services, ARealChildRunsAndStopsWithItsExitCode) {
  SC_HANDLE s = Create(L"helper.svc", SERVICE_DEMAND_START, HelperImage());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(StartServiceW(s, 0, nullptr));
  SERVICE_STATUS st;
  // Starting does not wait for the child to report itself running, so the state is polled. The
  // last status seen is handed back in st for the check of accepted controls.
  ASSERT_EQ(WaitForState(s, SERVICE_RUNNING, &st), SERVICE_RUNNING);
  EXPECT_EQ(st.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_FALSE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  // The helper accepts only the stop control, so a pause is refused and the service keeps running.
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_PAUSE, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

  // Deleting a running service only marks it; it goes once it has stopped.
  ASSERT_TRUE(DeleteService(s));
  EXPECT_FALSE(DeleteService(s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  // The handle opened before the deletion still works: it can stop the service and read its final
  // state and exit code.
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  ASSERT_EQ(WaitForState(s, SERVICE_STOPPED, &st), SERVICE_STOPPED);
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  // The name is gone as soon as the service has stopped, even though s is still open.
  EXPECT_EQ(OpenServiceW(m_scm, L"helper.svc", GENERIC_READ), nullptr);
  CloseServiceHandle(s);
}

TEST_F(Services, AServiceThatDiesSilentlyReadsStoppedWith1067) {
  SC_HANDLE s = Create(L"dying.svc", SERVICE_DEMAND_START, HelperImage(" -die"));
  ASSERT_TRUE(StartServiceW(s, 0, nullptr));
  SERVICE_STATUS st;
  // The child ends without reporting a stop, so the exit code checked next comes from the service
  // table and not from the child.
  ASSERT_EQ(WaitForState(s, SERVICE_STOPPED, &st), SERVICE_STOPPED);
  EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  DeleteService(s);
  CloseServiceHandle(s);
}

TEST_F(Services, DisabledMissingAndUnelevated) {
  SC_HANDLE s = Create(L"off.svc", SERVICE_DISABLED, HelperImage());
  EXPECT_FALSE(StartServiceW(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  // Only the handle is closed; the entry stays, and the unelevated part below opens it again by
  // name.
  CloseServiceHandle(s);
  EXPECT_EQ(OpenServiceW(m_scm, L"nothing", GENERIC_READ), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  // From here on new handles are judged as unelevated: full access to the manager is refused,
  // while a plain connection is granted. Through that connection the service can be opened for
  // reading but not with the wide access mask.
  setenv("TARVO_ELEVATED", "0", 1);
  platform::ReloadSettings();
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE connect = OpenSCManagerW(nullptr, nullptr, 0);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(OpenServiceW(connect, L"off.svc", 0xF003F), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE query = OpenServiceW(connect, L"off.svc", GENERIC_READ);
  ASSERT_NE(query, nullptr);
  SERVICE_STATUS st;
  EXPECT_TRUE(QueryServiceStatus(query, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(query);
  CloseServiceHandle(connect);
}

// The service is opened without being created first. No child has to come up, so the running state
// is expected from a single query, and the stop call itself already returns the stopped state.
TEST_F(Services, BuiltInShadowCopyServiceStartsAndStops) {
  SC_HANDLE vss = OpenServiceW(m_scm, L"VSS", SERVICE_ALL_ACCESS);
  ASSERT_NE(vss, nullptr);
  SERVICE_STATUS st;
  ASSERT_TRUE(StartServiceW(vss, 0, nullptr));
  ASSERT_TRUE(QueryServiceStatus(vss, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(vss, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(vss);
}

TEST_F(Services, EnumerationIsInNameOrder) {
  // Created in reverse order, b before a, so the sorted result can't come from the order of
  // creation.
  for (const wchar_t* name : {L"svcbase.b", L"svcbase.a"}) CloseServiceHandle(Create(name, 3, L"x"));
  DWORD needed = 0, count = 0;
  // With no buffer the call fails but fills in the size needed, which the second call then uses.
  EXPECT_FALSE(EnumServicesStatusW(m_scm, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  std::vector<BYTE> buffer(needed);
  auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
  ASSERT_TRUE(EnumServicesStatusW(m_scm, SERVICE_WIN32, SERVICE_STATE_ALL, list, needed, &needed, &count, nullptr));
  std::vector<std::wstring> names;
  for (DWORD i = 0; i < count; ++i) names.push_back(list[i].lpServiceName);
  // The order ignores case: by character code "VSS" would come first, since V is 86 and s is 115.
  // The list must match exactly, so entries left over from other tests would fail it.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"svcbase.a", L"svcbase.b", L"VSS"}));
}

// Runs the helper directly by its host path, without the fixture or a service entry. The helper
// prints the error code it got, and fgets keeps the line end, hence the newline in the expected
// text.
TEST(ServiceDispatcher, OutsideTheManagerGives1063) {
  std::string line = std::string(TARVO_SERVICE_HELPER) + " -service";
  FILE* out = popen(line.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char text[32] = {0};
  ASSERT_NE(fgets(text, sizeof text, out), nullptr);
  pclose(out);
  EXPECT_EQ(std::string(text), "1063\n");
}

}  // namespace
