// The service role and the interactive agent as two real processes of the built program in one
// sandbox (drive roots, registry and runtime folder from the environment): the service started by the
// layer's service manager, the interactive agent from a command line. They meet over the real pipes;
// the tests end both processes in every outcome.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "AgentTestSupport.h"
#include "DesktopEntries.h"
#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "dbt.h"
#include "platform_settings.h"
#include "winsvc.h"
#include "WaitUntil.h"
#include "HttpTestServers.h"
#include "PrivateSystemBus.h"
#include "ProtocolTestServer.h"
#include "XDisplay.h"
#include "win_window.h"

extern char** environ;

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kServiceName[] = L"tarvoagent.test";

// How often the text occurs in the log.
size_t Occurrences(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// The service's process, held by a descriptor of its own: it is no child of the test (the service
// manager starts it detached), so its number alone could name another process once it has ended. Its
// signals and the wait for its end go through the descriptor, opened only on a process that runs the
// program given.
class ServiceProcess {
 public:
  ServiceProcess(pid_t pid, const std::string& program) {
    if (pid <= 0) return;
    m_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::error_code ec;
    if (m_fd >= 0 && !fs::equivalent(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), program, ec)) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~ServiceProcess() {
    if (m_fd >= 0) close(m_fd);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  bool Runs() const { return m_fd >= 0; }
  bool Signal(int number) const { return m_fd >= 0 && syscall(SYS_pidfd_send_signal, m_fd, number, nullptr, 0) == 0; }
  // Whether the process ended within the seconds (at once for none).
  bool EndedWithin(int seconds) const {
    if (m_fd < 0) return true;
    pollfd ended{m_fd, POLLIN, 0};
    return poll(&ended, 1, seconds * 1000) == 1;
  }

 private:
  int m_fd = -1;
};

class TwoProcessTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    fs::create_directories(Posix("Program Files/bin.1"));
    fs::copy_file(HARROWMERE_PATH, Posix("Program Files/bin.1/Harrowmere"));
    // The test installs the service and writes the machine's keys: it runs with full rights (as root).
    unsetenv("TARVO_ELEVATED");
    // The interactive agent's user interface runs without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::ReloadSettings();
    // Without a brand the agent's service name would be empty: the agent keys name it, and the service's
    // configuration key names its folder.
    RegistryLocation machine = Settings().GetAgentLocation();
    machine.root = 3;
    for (const RegistryLocation& agent : {Settings().GetAgentLocation(), machine})
      ASSERT_TRUE(CRegistryKey(agent).SetValue(std::wstring(kServiceName), L"ServiceName"));
    RegistryLocation configuration = Settings().GetRegistryLocation(L"configuration");
    configuration.root = 3;
    ASSERT_TRUE(CRegistryKey(configuration).SetValue(std::wstring(L"C:\\ServiceFiles"), L"$MyFiles"));
  }
  void TearDown() override {
    // Every outcome: the service told to stop, then whatever still runs ended.
    const ServiceProcess service = RunningService();
    StopNamedService(kServiceName);
    if (!service.EndedWithin(10)) service.Signal(SIGKILL), service.EndedWithin(10);
    if (m_agent > 0 && !Reaped(m_agent, 10)) kill(m_agent, SIGKILL), Reaped(m_agent, 10);
    AgentTest::TearDown();
  }

  // The service entry (image: the program with "-service", or none for one that never answers) started.
  void StartAgentService(bool withImage) {
    InstallTestService(kServiceName, SERVICE_DEMAND_START, L"\"C:\\Program Files\\bin.1\\Harrowmere\" -service", !withImage,
                       true);
  }
  pid_t ServicePid() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = scm ? OpenServiceW(scm, kServiceName, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const bool known = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                                       sizeof status, &needed);
    if (service) CloseServiceHandle(service);
    if (scm) CloseServiceHandle(scm);
    return known ? static_cast<pid_t>(status.dwProcessId) : 0;
  }
  ServiceProcess RunningService() { return ServiceProcess(ServicePid(), Posix("Program Files/bin.1/Harrowmere")); }
  // The interactive agent (the default command), its output in C:\<output>.
  void StartAgent(pid_t* pid = nullptr, const char* outputName = "agent.out", std::vector<std::string> args = {}) {
    const std::string program = Posix("Program Files/bin.1/Harrowmere");
    const std::string output = Posix(outputName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(pid ? pid : &m_agent, program.c_str(), &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Whether the child ended within the seconds (and was reaped).
  bool Reaped(pid_t pid, int seconds, int* status = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int local = 0;
    for (;;) {
      pid_t done = waitpid(pid, status ? status : &local, WNOHANG);
      if (done == pid || done < 0) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The processes write their logs as they go: waits (60 s at most) for the file under C: to hold the
  // text after the given position, and answers where it begins.
  size_t WaitForText(const std::string& file, const std::string& text, size_t after = 0) {
    return WaitForEitherText(file, text, text, after);
  }
  // Where the first of two texts appears after the offset; a failure when neither comes within 60 s.
  size_t WaitForEitherText(const std::string& file, const std::string& first, const std::string& second,
                           size_t after) {
    std::string bytes;
    size_t at = std::string::npos;
    if (!tarvo::test::WaitUntil([&] {
          bytes = ReadFileBytes(file);
          at = std::min(bytes.find(first, after), bytes.find(second, after));
          return at != std::string::npos;
        }, std::chrono::seconds(60), "\"" + first + "\" or \"" + second + "\" in " + file))
      ADD_FAILURE() << file << " holds:\n" << bytes;
    return at;
  }
  std::string ClientLog() { return PosixOf(Settings().GetConfigFolder() + L"\\TarvoUI.log").substr(Box().DriveC().size() + 1); }

  std::wstring ServiceModeOf() {
    std::wstring value = L"<absent>";
    CRegistryKey(Settings().GetRegistryLocation(L"configuration")).GetValue(value, L"$ServiceMode");
    return value;
  }

  // The protocol test server on a free loopback address, on each of the agent's TLS ports as the
  // service's servers listen (4833, and 443 and 80 where this user may have them). A server on loopback
  // has no routing adapter, so the service's first save of its adapter list asks for a soft disconnect;
  // when that comes during the login, the agent's next attempt takes the next port, which must answer.
  void StartServerOnTheAgentsPorts(const std::string& script) {
    const std::string folder = Posix("server");
    fs::create_directories(folder);
    m_server.SetExtraArguments({"--also-port", "443", "--also-port", "80"});
    m_server.StartOnPort(folder, script, 4833);
  }
  // The account written as the trial runs' setup writes it, its server the protocol test server: for the
  // Windows service, or for an interactive agent that runs the service role itself.
  void WriteTestServerAccount(bool ownServiceRole = false) {
    StartServerOnTheAgentsPorts(R"({"login": {"token": "t", "password": "secret-password", "key": "k"}})");
    ASSERT_GT(m_server.Port(), 0);
    const std::string command = std::string("printf 'secret-password\\n' | '") + RUN_SETUP_PATH + "' " +
                                (ownServiceRole ? "--own-service-role '" : "'") + m_server.Host() + "' 0 " +
                                m_server.Thumbprint() + " someone someone-agent-1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Ends the agent with SIGTERM, as the system does: it ends in order, with exit code 0.
  void EndAgentOnSigterm() {
    kill(m_agent, SIGTERM);
    int status = -1;
    ASSERT_TRUE(Reaped(m_agent, 60, &status));
    m_agent = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFileBytes("agent.out");
  }
  bool ServerSawLogin() {
    for (const std::string& record : m_server.Records())
      if (record.find("\"type\": 139") != std::string::npos) return true;
    return false;
  }

  pid_t m_agent = 0;
  ProtocolTestServer m_server;
};

TEST_F(TwoProcessTest, TheAgentConnectsToTheServiceNoticesItGoAndEndsOnSigterm) {
  StartAgentService(true);
  ASSERT_TRUE(WaitForPipe(CServiceEngineBase::ServicePipeNameOf(L"", true, 0), 60));
  StartAgent();

  // The service took the connect and answered; the client engine reached state 2.
  WaitForText("ServiceFiles/TarvoService.log", "RECEIVED CONNECT REQUEST FROM UI");
  const std::string client = ClientLog();
  WaitForText(client, "CONNECTED TO SERVICE PROCESS");
  WaitForText(client, "*** PEER CONNECTED ***");
  const std::string log = ReadFileBytes(client);
  // The role is decided while the process still logs to the file the program entry opened.
  EXPECT_NE(ReadFileBytes(client.substr(0, client.rfind('/')) + "/TarvoClient.log").find("Service detected, running as debug: false"),
            std::string::npos);
  // The service loaded the account's credentials at its start: with none stored there is no client id
  // and the agent needs its setup.
  EXPECT_NE(log.find("ClientId:      \r\n"), std::string::npos);
  EXPECT_NE(log.find("SetupRequired: 1"), std::string::npos);
  // The service process has the service engine only and logs to its own file.
  const std::string serviceStart = ReadFileBytes("ServiceFiles/TarvoClient.log");
  EXPECT_NE(serviceStart.find("Attaching Service Engine"), std::string::npos) << serviceStart;
  EXPECT_EQ(serviceStart.find("Attaching Client Engine"), std::string::npos);

  // The service gone: the client finds out by its probe and connects again.
  const ServiceProcess service = RunningService();
  ASSERT_TRUE(service.Runs());
  const size_t before = ReadFileBytes(client).size();
  ASSERT_TRUE(service.Signal(SIGKILL));
  // The client notices by its pipe probe ("Found Local Process"), or, when it was sending to the service
  // at that moment, by the failed send, which marks the service absent as well; either way it connects
  // again.
  const size_t found = WaitForEitherText(client, "Found Local Process", "Named Pipe Send Error!!!!", before);
  WaitForText(client, "ConnectToService: client pipe name: ", found);

  EndAgentOnSigterm();
  EXPECT_NE(ReadFileBytes(client).find("Shutdown Signalled!"), std::string::npos);
  // The interactive role starts the crash uploader, a process of its own that logs beside the agent.
  WaitForText(client.substr(0, client.rfind('/')) + "/TarvoClient.log", "CCU Crash uploader completed");
}

// The service's control handler: pause and continue reach the service engine's scoreboard; a stop runs
// the whole exit inside the control and reports stopped with exit code 0; the process then ends.
TEST_F(TwoProcessTest, TheServiceAnswersPauseContinueAndStop) {
  // The service's system bus is the test's own, where a stand-in of the login manager tells of sleep.
  PrivateSystemBus systemBus;
  ASSERT_TRUE(systemBus.Running()) << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address().c_str(), 1);
  StartAgentService(true);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(WaitForPipe(CServiceEngineBase::ServicePipeNameOf(L"", true, 0), 60));
  const ServiceProcess service = RunningService();
  ASSERT_TRUE(service.Runs());
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE handle = OpenServiceW(scm, kServiceName, SERVICE_ALL_ACCESS);
  ASSERT_NE(handle, nullptr);
  auto control = [&](DWORD code, DWORD state) {
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(handle, code, &status)) << code << " " << GetLastError();
    EXPECT_EQ(status.dwCurrentState, state) << code;
    EXPECT_EQ(status.dwWin32ExitCode, 0u) << code;
  };
  control(SERVICE_CONTROL_PAUSE, SERVICE_PAUSED);
  control(SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING);
  control(SERVICE_CONTROL_TIMECHANGE, SERVICE_RUNNING);
  // The system's events reach the handler with their type and data: a resume from suspend sent as the
  // system sends it, the automatic resume raised by SIGUSR1, and volumes E and F arriving.
  EXPECT_EQ(platform::test::RaiseServiceEvent(kServiceName, SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, nullptr, 0),
            static_cast<DWORD>(NO_ERROR));
  const std::string serviceLog = "ServiceFiles/TarvoService.log";
  WaitForText(serviceLog, "Received Power Notification: 7");
  ASSERT_TRUE(service.Signal(SIGUSR1));
  WaitForText(serviceLog, "Received Power Notification: 18");
  // The login manager's sleep and wake: a suspend (4), then a resume from suspend (7). The same signal
  // from a connection without the login manager's name changes nothing.
  sd_bus* impostor = systemBus.Connect(nullptr);
  sd_bus* logind = systemBus.Connect("org.freedesktop.login1");
  ASSERT_NE(impostor, nullptr);
  ASSERT_NE(logind, nullptr);
  // The impostor's signal, to everyone and addressed to each connection (the service's among them).
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(impostor, false));
  for (const std::string& name : PrivateSystemBus::OtherConnections(impostor))
    EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(impostor, false, name.c_str()));
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(logind, true));
  WaitForText(serviceLog, "Received Power Notification: 4");
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(logind, false));
  const size_t firstResume = ReadFileBytes(serviceLog).find("Received Power Notification: 7");
  WaitForText(serviceLog, "Received Power Notification: 7", firstResume + 1);
  EXPECT_EQ(Occurrences(ReadFileBytes(serviceLog), "Received Power Notification: 7"), 2u)
      << "the one sent through the manager and the login manager's, not the impostor's";
  sd_bus_flush_close_unref(impostor);
  sd_bus_flush_close_unref(logind);
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, (1u << 4) | (1u << 5), 0};
  EXPECT_EQ(platform::test::RaiseServiceEvent(kServiceName, SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, &volume,
                                              sizeof volume),
            static_cast<DWORD>(NO_ERROR));
  control(SERVICE_CONTROL_STOP, SERVICE_STOPPED);
  CloseServiceHandle(handle);
  CloseServiceHandle(scm);
  EXPECT_TRUE(service.EndedWithin(60)) << "the service's process ends after its stop";
  const std::string log = ReadFileBytes(serviceLog);
  const size_t paused = log.find("RequestAgentDisconnect: CMyApp::HandleServicePause");
  const size_t continued = log.find("RequestAgentConnect: CMyApp::HandleServiceContinue");
  ASSERT_NE(paused, std::string::npos) << log;
  ASSERT_NE(continued, std::string::npos) << log;
  EXPECT_LT(paused, continued);
  EXPECT_NE(log.find("*** Shutdown Completed ***", continued), std::string::npos);
}

// A drive whose folder is mounted arrives at the service, and is removed when it is unmounted again; a
// mount elsewhere tells nothing.
TEST_F(TwoProcessTest, MountingADrivesFolderIsItsArrivalAndUnmountingItsRemoval) {
  fs::create_directories(Posix("usb"));
  fs::create_directories(Posix("elsewhere"));
  if (mount("none", Posix("elsewhere").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the test mount a file system: " << std::strerror(errno);
  umount2(Posix("elsewhere").c_str(), MNT_DETACH);
  RegistryLocation configuration = Settings().GetRegistryLocation(L"configuration");
  configuration.root = 3;
  ASSERT_TRUE(CRegistryKey(configuration).SetValue(std::wstring(L"5"), L"loglevel"));  // the device lines are traces
  setenv("TARVO_DRIVE_E", (Posix("usb") + ";type=removable").c_str(), 1);
  StartAgentService(true);
  unsetenv("TARVO_DRIVE_E");
  ASSERT_TRUE(WaitForPipe(CServiceEngineBase::ServicePipeNameOf(L"", true, 0), 60));
  const std::string serviceLog = "ServiceFiles/TarvoService.log";
  const size_t start = ReadFileBytes(serviceLog).size();
  ASSERT_EQ(mount("none", Posix("elsewhere").c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(mount("none", Posix("usb").c_str(), "tmpfs", 0, "size=1m"), 0);
  const size_t arrived = WaitForText(serviceLog, "DeviceChange: DBT_DEVICEARRIVAL", start);
  umount2(Posix("usb").c_str(), MNT_DETACH);
  umount2(Posix("elsewhere").c_str(), MNT_DETACH);
  WaitForText(serviceLog, "DeviceChange: DBT_DEVICEREMOVECOMPLETE", arrived);
  StopNamedService(kServiceName);
  const std::string log = ReadFileBytes(serviceLog).substr(start);
  EXPECT_EQ(Occurrences(log, "Mfr DeviceChange: DBT_DEVICEARRIVAL"), 1u) << "drive E only, not the other mount\n" << log;
}

// Without a Windows service the agent runs the service role itself, and the system's broadcasts reach
// its main frame through its window: the login manager's suspend and resume (the resume wakes the
// server connection, which is dropped at once to be made again), and a drive whose folder is mounted
// arrives and is removed when it is unmounted again. The sleep signal from a connection without the
// login manager's name changes nothing.
TEST_F(TwoProcessTest, AnAgentOfItsOwnServiceRoleHearsOfSuspendResumeAndDrivesThroughItsWindow) {
  fs::create_directories(Posix("usb"));
  if (mount("none", Posix("usb").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this machine does not let the test mount a file system: " << std::strerror(errno);
  umount2(Posix("usb").c_str(), MNT_DETACH);
  PrivateSystemBus systemBus;
  ASSERT_TRUE(systemBus.Running()) << "dbus-daemon did not start";
  WriteTestServerAccount(true);  // at log level 5: the device lines are traces
  setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address().c_str(), 1);
  setenv("TARVO_DRIVE_E", (Posix("usb") + ";type=removable").c_str(), 1);
  StartAgent();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  unsetenv("TARVO_DRIVE_E");
  const std::string client = PosixOf(Settings().GetConfigFolder() + L"\\TarvoClient.log").substr(Box().DriveC().size() + 1);
  WaitForText(client, "*** PEER CONNECTED ***");
  EXPECT_TRUE(WaitUntil([&] { return ServerSawLogin(); }, std::chrono::seconds(30), "the agent's login"))
      << ReadFileBytes(client);
  const size_t start = ReadFileBytes(client).size();
  const std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> impostor(systemBus.Connect(nullptr), sd_bus_flush_close_unref);
  const std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> logind(systemBus.Connect("org.freedesktop.login1"),
                                                              sd_bus_flush_close_unref);
  ASSERT_NE(impostor, nullptr);
  ASSERT_NE(logind, nullptr);
  // The watch begins with the agent's window, a moment after its peer connected: the suspend is sent
  // again until it is heard, and the rest comes after.
  size_t suspended = std::string::npos;
  for (int attempt = 0; attempt < 60 && suspended == std::string::npos; ++attempt) {
    EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(logind.get(), true));
    for (int look = 0; look < 10 && suspended == std::string::npos; ++look) {
      Sleep(100);
      suspended = ReadFileBytes(client).find("Mfr Received Power Notification: 4", start);
    }
  }
  ASSERT_NE(suspended, std::string::npos) << ReadFileBytes(client);
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(impostor.get(), false));
  EXPECT_TRUE(PrivateSystemBus::SendPrepareForSleep(logind.get(), false));
  const size_t resumed = WaitForText(client, "Mfr Received Power Notification: 7", suspended);
  // The connection is dropped at once, to be made again after the resume's pause.
  WaitForText(client, "Socket Disconnected (ResetConnection), reason: resume-handle", resumed);
  ASSERT_EQ(mount("none", Posix("usb").c_str(), "tmpfs", 0, "size=1m"), 0);
  const size_t arrived = WaitForText(client, "Mfr DeviceChange: DBT_DEVICEARRIVAL", start);
  umount2(Posix("usb").c_str(), MNT_DETACH);
  WaitForText(client, "Mfr DeviceChange: DBT_DEVICEREMOVECOMPLETE", arrived);
  EndAgentOnSigterm();
  const std::string log = ReadFileBytes(client).substr(start);
  EXPECT_EQ(Occurrences(log, "Mfr Received Power Notification: 7"), 1u) << "the login manager's, not the impostor's\n" << log;
  EXPECT_EQ(Occurrences(log, "Mfr DeviceChange: DBT_DEVICEARRIVAL"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "Mfr DeviceChange: DBT_DEVICEREMOVECOMPLETE"), 1u) << log;
  // Each also in the journal.
  EXPECT_EQ(Occurrences(log, ">>> DeviceChange: DBT_DEVICEARRIVAL"), 1u) << log;
  EXPECT_EQ(Occurrences(log, ">>> DeviceChange: DBT_DEVICEREMOVECOMPLETE"), 1u) << log;
}

TEST_F(TwoProcessTest, AnAgentWaitingForAServiceThatNeverAnswersStillEndsOnSigterm) {
  // The service manager reports the service running, but no process listens on its pipe.
  StartAgentService(false);
  StartAgent();
  const std::string client = ClientLog();
  WaitForText(client, "*** Connecting to Service Process...");
  EndAgentOnSigterm();
  EXPECT_EQ(ReadFileBytes(client).find("*** PEER CONNECTED ***"), std::string::npos);
}

// Without a Windows service the first agent runs the service role itself; a second one finds the client
// mutex held, hands its command line over to the first agent's window ("open", or its uri) and ends. The
// first agent's main frame acts on each: the log level verb raises its log level (so the frame's trace
// lines of the next ones appear), "open" shows the main window, a verb of no part of this build is
// logged as such.
TEST_F(TwoProcessTest, ASecondInteractiveAgentHandsItsCommandOverToTheFirstAndEnds) {
  StartAgent();
  const std::string client = PosixOf(Settings().GetConfigFolder() + L"\\TarvoClient.log").substr(Box().DriveC().size() + 1);
  WaitForText(client, "*** PEER CONNECTED ***");
  const struct {
    std::vector<std::string> args;
    const char* received;  // null: nothing of its own to see in the log
  } seconds[] = {{{"-uri", "Loglevel?5"}, nullptr},
                 {{}, "Mfr URI Command:  open"},
                 {{"-uri", "tarvo://files/a b?c=1"}, "APP URI command without a handler: tarvo://files/a b?c=1"}};
  for (const auto& c : seconds) {
    // The first agent's start-up may still hold the start-up mutex after its peer connected (its last
    // steps run on, slowly on a loaded machine): a second start-up meanwhile ends at once without handing
    // anything over, as start-ups are serialised (the uri says so and ends with 1), and is made again a
    // moment later.
    bool handedOver = false;
    for (int attempt = 0; attempt < 20 && !handedOver; ++attempt) {
      if (attempt > 0) Sleep(500);
      pid_t second = 0;
      StartAgent(&second, "second.out", c.args);
      int status = -1;
      const bool ended = Reaped(second, 60, &status);
      if (!ended) kill(second, SIGKILL), Reaped(second, 10);
      ASSERT_TRUE(ended);
      handedOver = ReadFileBytes("second.out").find("Another agent runs already") != std::string::npos;
      if (handedOver) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFileBytes("second.out");
      }
    }
    EXPECT_TRUE(handedOver) << ReadFileBytes("second.out");
    if (c.received) WaitForText(client, c.received);
  }
  // The hand-over files were read and removed.
  const std::string log = ReadFileBytes(client);
  EXPECT_NE(log.find("URI Command File:  "), std::string::npos);
  EXPECT_EQ(ServiceModeOf(), L"0");
  // The end of the session, as "test" sends it to the agent's window (titled with the product name,
  // empty without a brand), ends the agent in order.
  HWND window = FindWindowW(nullptr, L"");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageW(window, WM_ENDSESSION, TRUE, 0));
  int status = -1;
  ASSERT_TRUE(Reaped(m_agent, 60, &status));
  m_agent = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFileBytes("agent.out");
  const std::string ended = ReadFileBytes(client);
  EXPECT_LT(ended.find("Mfr OnEndSession - true"), ended.find("*** Shutdown Completed ***"));
  // The frame stood behind the window until the end, when it was torn down before the engines.
  EXPECT_LT(ended.find("!!! StopThreads: CMainFrame::OnClose"), ended.find("*** Shutdown Completed ***"));
}

// The user logs off: the login manager's SessionRemoved of the agent's session reaches the frame as the
// end of the session (the query, then the end), and the frame ends the agent in order. The signal of
// another session, or from a connection without the login manager's name, changes nothing.
TEST_F(TwoProcessTest, TheEndOfTheLoginSessionReachesTheFrameWhichEndsTheAgent) {
  PrivateSystemBus systemBus;
  ASSERT_TRUE(systemBus.Running()) << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address().c_str(), 1);
  setenv("XDG_SESSION_ID", "c7", 1);
  StartAgent();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  unsetenv("XDG_SESSION_ID");
  const std::string client = PosixOf(Settings().GetConfigFolder() + L"\\TarvoClient.log").substr(Box().DriveC().size() + 1);
  WaitForText(client, "*** PEER CONNECTED ***");
  sd_bus* impostor = systemBus.Connect(nullptr);
  sd_bus* logind = systemBus.Connect("org.freedesktop.login1");
  ASSERT_NE(impostor, nullptr);
  ASSERT_NE(logind, nullptr);
  EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(impostor, "c7"));
  for (const std::string& name : PrivateSystemBus::OtherConnections(impostor)) {
    EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(impostor, "c7", name.c_str()));
    EXPECT_TRUE(PrivateSystemBus::SendPrepareForShutdown(impostor, true, name.c_str()));
  }
  EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(logind, "c9"));
  Sleep(1500);
  EXPECT_EQ(waitpid(m_agent, nullptr, WNOHANG), 0) << "the agent ended on a signal not of its session's end";
  EXPECT_EQ(ReadFileBytes(client).find("OnEndSession"), std::string::npos);
  EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(logind, "c7"));
  int status = -1;
  ASSERT_TRUE(Reaped(m_agent, 60, &status)) << ReadFileBytes(client);
  m_agent = 0;
  sd_bus_flush_close_unref(impostor);
  sd_bus_flush_close_unref(logind);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFileBytes("agent.out");
  const std::string log = ReadFileBytes(client);
  const size_t ending = log.find("Mfr OnEndSession - true");
  ASSERT_NE(ending, std::string::npos) << log;
  EXPECT_EQ(log.find("Mfr OnEndSession - true", ending + 1), std::string::npos) << "the end came once";
  EXPECT_LT(log.find("RequestAgentExit: WM_ENDSESSION"), log.find("*** Shutdown Completed ***"));
  EXPECT_LT(ending, log.find("*** Shutdown Completed ***"));
  // At the next login the agent starts again, once, through its restart registration ("autostart" was
  // never applied here); that start takes the registration back.
  const std::string program = Posix("Program Files/bin.1/Harrowmere");
  std::vector<std::vector<std::string>> starts;
  for (const auto& item : fs::directory_iterator(Posix("home/.config/autostart"))) {
    const std::vector<std::string> argv =
        DesktopEntryExecArguments(ReadFileBytes("home/.config/autostart/" + item.path().filename().string()));
    if (!argv.empty() && argv[0] == program) starts.push_back(argv);
  }
  EXPECT_EQ(starts, (std::vector<std::vector<std::string>>{{program, "-restart"}}));
  const std::string entry = "home/.config/autostart/Harrowmere-restart.desktop";
  ASSERT_NE(ReadFileBytes(entry), "<missing>");
  StartAgent(nullptr, "restarted.out", {"-restart"});
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(entry) == "<missing>"; }, std::chrono::seconds(60),
                        "the restarted agent to take its registration back"));
  kill(m_agent, SIGTERM);
  EXPECT_TRUE(Reaped(m_agent, 60)) << ReadFileBytes("restarted.out");
  m_agent = 0;
}

// What a person does on the display with the keyboard, through the X server (xdotool), in the window
// whose title holds the text; false when the window did not show within 20 s or the tool failed.
bool TypeInto(const std::string& title, const std::vector<std::string>& steps) {
  std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '" + title +
                        "' windowactivate --sync %1 sleep 0.3";
  // "type" takes every word after it as text: one run of the tool per step.
  for (const std::string& step : steps) command += " && xdotool " + step;
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A click of the person's mouse at the point of the window whose title holds the text (in the window's
// own coordinates, as its pictures show it).
bool ClickIn(const std::string& title, int x, int y) {
  const std::string command = "timeout 20 xdotool search --sync --onlyvisible --name '" + title +
                              "' windowactivate --sync %1 mousemove --window %1 " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The interactive agent as a person meets it on a desktop with a tray: the tray menu's "Shutdown" ends
// the whole process within seconds, and the next start of the agent starts again instead of finding the
// first one still there.
class AgentProcessOnScreen : public TwoProcessTest {
 protected:
  void SetUp() override {
    TwoProcessTest::SetUp();
    m_display = std::make_unique<XDisplay>();
    if (!m_display->Available()) GTEST_SKIP() << m_display->Reason();
  }
  void TearDown() override {
    TwoProcessTest::TearDown();
    m_display.reset();
  }
  // Starts the agent, waits until its engines meet, chooses "Shutdown" (32776) as the tray menu sends it
  // to the agent's window, and answers how long the process took to end (a failure after 20 s). With
  // aboutOpen the tray menu's About (57664) comes first, so that the Shutdown reaches the agent while its
  // modal about box is open and nobody closes it.
  std::chrono::milliseconds StartAndShutDown(const char* output, const std::string& picture, bool aboutOpen = false) {
    const size_t before = ReadFileBytes(AgentLog()).size();
    StartAgent(nullptr, output);
    WaitForText(AgentLog(), "*** PEER CONNECTED ***", before);
    if (m_server.Port() > 0) {
      EXPECT_TRUE(WaitUntil([&] { return ServerSawLogin(); }, std::chrono::seconds(20), "the agent's login"))
          << ReadFileBytes(AgentLog()).substr(0, 60000);
      // The session's work after its login (adapters, shares, the sync engine) under way.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    HWND window = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (window = FindWindowW(nullptr, L"")) != nullptr; }, std::chrono::seconds(20),
                          "the agent's window"));
    if (aboutOpen) {
      const size_t shown = ReadFileBytes(AgentLog()).size();
      EXPECT_TRUE(PostMessageW(window, WM_COMMAND, 57664, 0));
      // Opened without an account, the box reports the agent id it lacks.
      WaitForText(AgentLog(), "@AboutDialog:", shown);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its modal loop under way
    }
    if (!picture.empty()) platform::ui::test::SaveScreenPicture(ToWide(ScreenshotPath(picture)).c_str());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(PostMessageW(window, WM_COMMAND, 32776, 0));
    int status = -1;
    const bool ended = Reaped(m_agent, 20, &status);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_TRUE(ended) << "the agent still runs 20 s after Shutdown\n" << ReadFileBytes(AgentLog());
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFileBytes(output);
      m_agent = 0;
    }
    return took;
  }
  // The interactive agent's log: its own beside a Windows service, the start log when it runs the service
  // role itself.
  std::string AgentLog() {
    if (ServicePid() > 0) return ClientLog();
    return PosixOf(Settings().GetConfigFolder() + L"\\TarvoClient.log").substr(Box().DriveC().size() + 1);
  }
  static std::wstring ToWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
  static void SavePicture(const std::string& name) {
    platform::ui::test::SaveScreenPicture(ToWide(ScreenshotPath(name)).c_str());
  }
  // The protocol test server on the agent's first TLS port, the script's "web_api" object its account
  // side, and the deployment of an installation that has no account yet (the pinned certificate and the
  // web API's address, for the service and for an interactive agent that runs the service role itself),
  // with the agent's own brand beside the program.
  void StartServerWithWebApi(const std::string& script) {
    fs::copy_file(AGENT_BRAND_PATH, Posix("Program Files/bin.1/tarvo.brand"));
    StartServerOnTheAgentsPorts(script);
    ASSERT_GT(m_server.Port(), 0);
    ASSERT_FALSE(m_server.WebApiBase().empty());
    const std::string deployment = std::string("'") + RUN_SETUP_PATH + "' --deployment " + m_server.Thumbprint() +
                                   " '" + m_server.WebApiBase() + "'";
    ASSERT_EQ(std::system(deployment.c_str()), 0) << deployment;
    for (int root : {3, 2}) EXPECT_EQ(Stored(root, L"server_thumbprints"), ToWide(m_server.Thumbprint())) << root;
  }
  // Waits for the state change in the log after the offset and for the page it opens (a window whose
  // title holds the text) to show, and saves the screen's picture under the name (none for an empty
  // one); where the change begins.
  size_t PageOpened(const std::string& log, const std::string& change, size_t after, const std::string& picture,
                    const std::string& title = "Agent Setup") {
    const size_t at = WaitForText(log, "Setup State Change: " + change, after);
    EXPECT_TRUE(TypeInto(title, {})) << title << "\n" << WhyNoWindow(title);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (!picture.empty()) SavePicture(picture);
    return at;
  }
  // The person types the account's e-mail address and password on the set-up's first page of the agent
  // that has started (its log the one given), then Return; where the first page's state change begins.
  size_t SignIn(const std::string& log, const std::string& email, const std::string& password,
                const std::string& picture = "") {
    const size_t at = WaitForText(log, "Setup State Change: 0 -> 0");
    EXPECT_TRUE(TypeInto("Agent Setup", {})) << WhyNoWindow("Agent Setup");
    if (!picture.empty()) SavePicture(picture);
    EXPECT_TRUE(TypeInto("Agent Setup", {"type --delay 10 '" + email + "'", "key Tab",
                                         "type --delay 10 '" + password + "'", "key Return"}));
    return at;
  }
  // What the display and the agent show when a window of theirs did not come: the names of the display's
  // windows, a picture of the screen, and where each of the agent's threads stands (when gdb is there).
  std::string WhyNoWindow(const std::string& title) {
    SavePicture("missing-" + title.substr(0, title.find(' ')));
    std::string report = "the display's windows:\n" + CommandOutput("xdotool search --name . getwindowname %@");
    if (m_agent > 0 && std::system("command -v gdb >/dev/null 2>&1") == 0)
      report += "the agent's threads:\n" + CommandOutput("timeout 30 gdb -p " + std::to_string(m_agent) +
                                                       " -batch -ex 'thread apply all bt 12'");
    return report;
  }
  static std::string CommandOutput(const std::string& command) {
    std::string text;
    FILE* out = popen((command + " 2>&1").c_str(), "r");
    if (out == nullptr) return "(cannot run: " + command + ")\n";
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    pclose(out);
    return text;
  }
  // The web API's requests in the server's record, one a line.
  std::string WebApiRequests() {
    std::string asked;
    for (const std::string& record : m_server.Records())
      if (record.find("\"web_api\"") != std::string::npos) asked += record + "\n";
    return asked;
  }
  // A value of the agent's configuration: root 3 the service's, 2 the signed-in user's.
  std::wstring Stored(int root, const wchar_t* name) {
    RegistryLocation location = Settings().GetRegistryLocation(L"configuration");
    location.root = root;
    std::wstring value = L"<absent>";
    CRegistryKey(location).GetValue(value, name);
    return value;
  }

  // The account of the protocol test server, with which the Windows service logs in; the agent connects
  // to the service.
  void LogInToTestServer() {
    WriteTestServerAccount();
    StartAgentService(true);
    ASSERT_TRUE(WaitForPipe(CServiceEngineBase::ServicePipeNameOf(L"", true, 0), 60));
  }

  std::unique_ptr<XDisplay> m_display;
};

TEST_F(AgentProcessOnScreen, TrayShutdownEndsTheProcessInSecondsAndTheNextStartRuns) {
  // Without an account the agent on the display would meet the account setup first (the next test): here
  // it runs on the offscreen screen, where nobody could answer the setup and it is left for later.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const auto first = StartAndShutDown("agent.out", "");
  EXPECT_LT(first, std::chrono::seconds(10));
  const std::string log = ReadFileBytes(AgentLog());
  EXPECT_NE(log.find("Shutdown Signalled!"), std::string::npos);
  EXPECT_NE(log.find("*** Shutdown Completed ***"), std::string::npos);
  // The second start is a whole agent again, not a hand-over to a first one that never ended. This time
  // the about box is open when Shutdown comes: it closes with the agent instead of holding it.
  const auto second = StartAndShutDown("again.out", "", true);
  EXPECT_EQ(ReadFileBytes("again.out").find("Another agent runs already"), std::string::npos) << ReadFileBytes("again.out");
  EXPECT_LT(second, std::chrono::seconds(10));
}

// A fresh start on the display, with no account yet, opens the account setup wizard before the main window.
TEST_F(AgentProcessOnScreen, AFreshStartOpensTheAccountSetup) {
  StartAgent(nullptr, "agent.out");
  WaitForText(AgentLog(), "Setup State Change: ");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  SavePicture("AccountSetupAtFirstStart");
  // The wizard is modal and comes before the main window: no frame yet.
  EXPECT_EQ(FindWindowW(nullptr, L""), nullptr);
  kill(m_agent, SIGKILL);
  Reaped(m_agent, 10);
  m_agent = 0;
}

// The session ends while the set-up wizard waits for the person (a log-off or a shutdown): SIGTERM, as the
// system ends a session's processes, and the login manager's end of the agent's session each end the
// agent in order within seconds, the wizard's page with it.
TEST_F(AgentProcessOnScreen, TheEndOfTheSessionWhileTheSetupWizardIsOpenEndsTheAgent) {
  PrivateSystemBus systemBus;
  ASSERT_TRUE(systemBus.Running()) << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address().c_str(), 1);
  setenv("XDG_SESSION_ID", "c7", 1);
  sd_bus* logind = systemBus.Connect("org.freedesktop.login1");
  ASSERT_NE(logind, nullptr);
  for (const bool byTheLoginManager : {false, true}) {
    SCOPED_TRACE(byTheLoginManager ? "the login manager's end of the session" : "SIGTERM");
    const size_t before = ReadFileBytes(AgentLog()).size();
    StartAgent(nullptr, "agent.out");
    WaitForText(AgentLog(), "Setup State Change: 0 -> 0", before);
    ASSERT_TRUE(TypeInto("Agent Setup", {})) << WhyNoWindow("Agent Setup");
    const auto asked = std::chrono::steady_clock::now();
    if (byTheLoginManager)
      EXPECT_TRUE(PrivateSystemBus::SendSessionRemoved(logind, "c7"));
    else
      kill(m_agent, SIGTERM);
    int status = -1;
    const bool ended = Reaped(m_agent, 20, &status);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(ended) << "the agent still runs 20 s after the end of the session\n" << WhyNoWindow("Agent Setup");
    m_agent = 0;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFileBytes("agent.out");
    const std::string log = ReadFileBytes(AgentLog()).substr(before);
    EXPECT_NE(log.find("Account setup ended with the session: the agent ends"), std::string::npos) << log;
    EXPECT_NE(log.find("*** Shutdown Completed ***"), std::string::npos) << log;
  }
  sd_bus_flush_close_unref(logind);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  unsetenv("XDG_SESSION_ID");
}

// The first start on the display with no account: the person types the account's e-mail address and
// password on the set-up's first page, the code of the two-factor page, and takes the options page as
// it is. The wizard asks the test server's web API (the teams, the identity, the capabilities); the
// identity it was given reaches the Windows service, which logs in to that server with it at the address
// the grant named. Afterwards both roles' stores hold the account as the trial runs' setup writes it.
TEST_F(AgentProcessOnScreen, TheSetupWizardLinksTheAccountAndTheServiceLogsInWithIt) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  StartServerWithWebApi(R"({"login": {"token": "t", "key": "allocated-key-7"},
      "web_api": {"accounts": [{"email": "ann@example.com", "password": "Secret-7",
                                "teams": [{"userid": "someone", "companyname": "Example Co",
                                           "email": "ann@example.com", "roles": [3]}]}],
                  "two_factor": {"type": "TOTP", "code": "246810"},
                  "grant": {"rcId": "someone-agent-1", "backup": "Y"},
                  "capabilities": {"sync_enabled": "N"}}})");
  StartAgentService(true);
  ASSERT_TRUE(WaitForPipe(CServiceEngineBase::ServicePipeNameOf(L"", true, 0), 60));
  StartAgent(nullptr, "agent.out");
  const std::string log = ClientLog();

  size_t at = SignIn(log, "ann@example.com", "Secret-7", "SetupAccountPage");
  // The teams (one: no chooser), no licence, then the identity asks for a code.
  at = PageOpened(log, "9 -> a", at, "SetupTwoFactorPage");
  ASSERT_TRUE(TypeInto("Agent Setup", {"type --delay 10 '246810'", "key Return"}));
  at = PageOpened(log, "c -> d", at, "SetupOptionsPage");
  // No folder is chosen now: "Skip for now" (its radio button below the logo band), then Next.
  ASSERT_TRUE(ClickIn("Agent Setup", 100, 237));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SavePicture("SetupOptionsPageSkipped");
  ASSERT_TRUE(TypeInto("Agent Setup", {"key Return"}));
  WaitForText(log, "Setup State Change: f -> fffffff6", at);

  // The web API heard the account, the team's roles, the identity with the code, and the capabilities.
  const std::string asked = WebApiRequests();
  for (const char* command : {"getMultiTeamAccounts", "getAccountSecurityRoles", "getEULA", "allocateRemoteClientId",
                              "getComputerCapabilities"})
    EXPECT_NE(asked.find(std::string("\"web_api\": \"") + command + "\""), std::string::npos) << command << "\n" << asked;
  EXPECT_NE(asked.find("\"twoFAcode\": \"***\""), std::string::npos) << asked;
  // The service took the identity and logs in with its key at the server the grant named.
  WaitForText("ServiceFiles/TarvoService.log", "AgentSetup: user = someone, rcid = someone-agent-1");
  EXPECT_TRUE(WaitUntil([&] { return ServerSawLogin(); }, std::chrono::seconds(30), "the agent's login"))
      << ReadFileBytes("ServiceFiles/TarvoService.log").substr(0, 60000);
  std::string loggedIn;
  for (const std::string& record : m_server.Records())
    if (record.find("\"type\": 139") != std::string::npos) loggedIn = record;
  EXPECT_NE(loggedIn.find("someone-agent-1"), std::string::npos) << loggedIn;

  // The add-in run after the set-up: backup is on, so the shadow-copy service is installed, by the
  // elevated install helper that the agent starts on the script (the agent itself installs nothing).
  const std::string ui = ReadFileBytes(log);
  EXPECT_NE(ui.find("INS InstallHelp: C:\\Program Files\\bin.1\\vss.x64\\Umbrahost.x64.exe installService"),
            std::string::npos) << ui.substr(0, 60000);
  EXPECT_NE(ui.find("INS Executing: C:\\Program Files\\bin.1\\Harrowmere installHelper \""), std::string::npos);

  // The store, as the trial runs' setup writes it: the service's one configuration (the interactive
  // agent's settings mirror it and keep none of their own under the user's key) names the team's user,
  // the server the grant gave, the address and the team.
  EXPECT_EQ(Stored(3, L"username"), L"someone");
  EXPECT_NE(Stored(3, L"cluster_clientpool").find(ToWide(m_server.Host())), std::wstring::npos)
      << Stored(3, L"cluster_clientpool");
  EXPECT_EQ(Stored(3, L"email"), L"ann@example.com");
  EXPECT_EQ(Stored(3, L"company_name"), L"Example Co");
  EXPECT_EQ(Stored(2, L"username"), L"<absent>");
  // The shutdown has tests of its own.
  kill(m_agent, SIGKILL);
  Reaped(m_agent, 10);
  m_agent = 0;
}

// An account in two teams, one of them as a guest, with a licence to accept, on a computer with Office,
// and an interactive agent that finds no Windows service and runs the service role itself. The person
// picks the team that is not the guest's, accepts the licence, skips the folder, and takes the Office
// support that the add-in run offers once the account has project sync with file locking.
TEST_F(AgentProcessOnScreen, AnAccountInTwoTeamsChoosesItsTeamAcceptsTheLicenceAndIsOfferedOfficeSupport) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  StartServerWithWebApi(R"({"login": {"token": "t", "key": "allocated-key-8"},
      "web_api": {"accounts": [{"email": "ann@example.com", "password": "Secret-8",
                                "teams": [{"userid": "4201", "companyname": "Partner Co",
                                           "email": "ann@partner.example", "roles": [14]},
                                          {"userid": "4202", "companyname": "Example Co",
                                           "email": "ann@example.com", "roles": [3]}]}],
                  "eula": "<h2>Licence of the Example service</h2><p>Use it kindly.</p>",
                  "grant": {"rcId": "ann-agent-2", "backup": "N"},
                  "capabilities": {"sync_enabled": "Y", "sync_file_locking": "Y"}}})");
  // Office is there as its programs register themselves: Word 2010.
  ASSERT_TRUE(CRegistryKey(0, L"Word.Application\\CurVer", false).SetValue(std::wstring(L"Word.Application.14"), L""));
  StartAgent(nullptr, "agent.out");
  const std::string log = AgentLog();

  size_t at = SignIn(log, "ann@example.com", "Secret-8");
  at = PageOpened(log, "2 -> 3", at, "SetupTeamChooser");
  // The list is sorted: the guest's line ("Connection: Partner Co ...") first; the person picks the second.
  ASSERT_TRUE(ClickIn("Agent Setup", 100, 135));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SavePicture("SetupTeamChooserPicked");
  ASSERT_TRUE(TypeInto("Agent Setup", {"key Return"}));
  at = PageOpened(log, "6 -> 7", at, "SetupLicencePage");
  ASSERT_TRUE(ClickIn("Agent Setup", 80, 430));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SavePicture("SetupLicenceAccepted");
  ASSERT_TRUE(TypeInto("Agent Setup", {"key Return"}));
  at = PageOpened(log, "c -> d", at, "");
  ASSERT_TRUE(ClickIn("Agent Setup", 100, 237));
  ASSERT_TRUE(TypeInto("Agent Setup", {"key Return"}));
  at = PageOpened(log, "31 -> 32", at, "SetupWhatsNewPage");
  ASSERT_TRUE(TypeInto("Agent Setup", {"key Return"}));
  WaitForText(log, "Setup State Change: 33 -> fffffff6", at);

  const std::string asked = WebApiRequests();
  EXPECT_NE(asked.find("\"web_api\": \"acceptEULA\""), std::string::npos) << asked;
  EXPECT_NE(asked.find("\"selectedUserId\": \"4202\""), std::string::npos) << asked;
  // Without the .NET 4 runtime (it never is on this system) the support cannot be taken: the box stays
  // off, nothing is installed, and the answer is kept so that the offer does not come again.
  const std::string ui = ReadFileBytes(log);
  EXPECT_NE(ui.find("INS enablePlugin: false"), std::string::npos) << ui.substr(0, 60000);
  // What the wizard wrote, in the user's configuration that this agent's own service role reads.
  EXPECT_EQ(Stored(2, L"username"), L"4202");
  EXPECT_EQ(Stored(2, L"email"), L"ann@example.com");
  EXPECT_EQ(Stored(2, L"company_name"), L"Example Co");
  // The add-in run's answer is saved at the configuration's next maintenance tick.
  EXPECT_TRUE(WaitUntil([&] { return Stored(2, L"office_plugin_enabled") == L"false"; }, std::chrono::seconds(10),
                        "the add-in run's answer saved"));
  kill(m_agent, SIGKILL);
  Reaped(m_agent, 10);
  m_agent = 0;
}

// The announcement that the account settings of a login name (the address of a page of the service's
// web site) shows once the agent is online after its set-up, as the update announcement, with the page
// loaded; "Close" ends it, and it is shown once.
TEST_F(AgentProcessOnScreen, TheLoginsAnnouncementShowsOnceTheAgentIsOnline) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  // The web site's page, over TLS (its certificate trusted as the system's roots would trust it).
  const std::string site = Posix("site");
  fs::create_directories(site);
  WriteFileBytes("site/announcement.html",
                 "<html><body><h2>Shared folders are here</h2><p>Share a folder with your team from its menu."
                 "</p></body></html>");
  TlsTestServer pages;
  pages.Start(site, false);
  const std::string address = pages.Base() + "/announcement.html";
  StartServerWithWebApi(R"({"login": {"token": "t", "key": "allocated-key-9",
                 "answers": [{"ok": "<?xml version='1.0'?><settings><desktop><property name='timeout'>300</property><property name='announcement'>)" +
                        address + R"(</property></desktop></settings>"}]},
      "web_api": {"accounts": [{"email": "bo@example.com", "password": "Secret-9",
                                "teams": [{"userid": "77", "companyname": "Example Co",
                                           "email": "bo@example.com", "roles": [3]}]}],
                  "grant": {"rcId": "bo-agent-1", "backup": "N"}}})");
  // The protocol server trusted its own certificate for this process; the agent needs the site's (its
  // login checks the server by the pinned thumbprint).
  setenv("TARVO_CA_FILE", (site + "/e.pem").c_str(), 1);
  StartAgent(nullptr, "agent.out");
  const std::string log = AgentLog();
  size_t at = SignIn(log, "bo@example.com", "Secret-9");
  at = PageOpened(log, "c -> d", at, "");
  ASSERT_TRUE(ClickIn("Agent Setup", 100, 237));
  ASSERT_TRUE(TypeInto("Agent Setup", {"key Return"}));
  // The login brings the announcement; going online runs the upgrade steps, which show it.
  at = WaitForText(log, "Run Upgrade State: 34", at);
  ASSERT_TRUE(TypeInto("Announcement", {"sleep 1"}));
  SavePicture("UpdateAnnouncementPage");
  ASSERT_TRUE(TypeInto("Announcement", {"key Return"}));
  WaitForText(log, "Setup State Change: 22 -> 23", at);
  EXPECT_EQ(ReadFileBytes(log).find("Run Upgrade State: 34", at + 1), std::string::npos) << "shown once";
  kill(m_agent, SIGKILL);
  Reaped(m_agent, 10);
  m_agent = 0;
}

TEST_F(AgentProcessOnScreen, TrayShutdownOfAnAgentLoggedInEndsTheProcessInSeconds) {
  LogInToTestServer();
  const auto took = StartAndShutDown("agent.out", "AgentLoggedIn");
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tarvo::test
