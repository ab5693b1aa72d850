// A file server on loopback for the network-browse tests: Debian's smbd and its RPC server in a folder of
// their own, with their own configuration, on a free port of 127.0.0.1, sharing "Public" (a guest share
// with a comment), a hidden "Hidden$" and nothing else. PointTheLayerAtIt() sets the layer's
// TARVO_SMB_PORT and TARVO_SMB_CONF (a client configuration whose caches lie in the folder). SkipReason()
// says why there is no server (no smbd, or it does not start here); the servers and their workers stop
// with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestServers.h"
#include "platform_settings.h"

namespace tarvo::test {

class SmbTestServer {
 public:
  // folder: made here; the server's configuration, state and share live in it.
  explicit SmbTestServer(const std::string& folder) : m_folder(folder) {
#if defined(__SANITIZE_THREAD__)
    // The client library installs signal handlers of its own that the thread checker reports (it is not
    // built for the checker): the tests against the server run in the address build only.
    m_skip = "the SMB client library's signal handlers under ThreadSanitizer";
    return;
#endif
    const char* smbd = "/usr/sbin/smbd";
    const char* rpc = "/usr/libexec/samba/samba-dcerpcd";
    if (access(smbd, X_OK) != 0 || access(rpc, X_OK) != 0) {
      m_skip = "smbd is not installed (Debian package samba)";
      return;
    }
    mkdir(folder.c_str(), 0755);
    for (const char* sub : {"/public", "/state", "/client"}) mkdir((folder + sub).c_str(), 0755);
    std::ofstream(folder + "/public/readme.txt") << "shared\n";
    m_port = TestServerProcess::FreeLoopbackPort();
    std::string state = folder + "/state";
    std::ofstream(folder + "/smb.conf")
        << "[global]\n  server role = standalone server\n  workgroup = TESTGROUP\n  netbios name = LOOPSRV\n"
        << "  smb ports = " << m_port << "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
        << "  lock directory = " << state << "\n  state directory = " << state << "\n  cache directory = "
        << state << "\n  pid directory = " << state << "\n  private dir = " << state << "\n  ncalrpc dir = "
        << state << "/ncalrpc\n  log file = " << state << "/log.smbd\n  map to guest = Bad User\n"
        << "  load printers = no\n  printcap name = /dev/null\n  disable spoolss = yes\n"
        << "  rpc start on demand helpers = no\n"
        << "[Public]\n  path = " << folder << "/public\n  comment = Shared files\n  guest ok = yes\n"
        << "  read only = yes\n[Hidden$]\n  path = " << folder << "/public\n  guest ok = yes\n";
    std::ofstream(ClientConfiguration()) << "[global]\n  cache directory = "
                                         << folder << "/client\n  lock directory = " << folder << "/client\n"
                                         << "  state directory = " << folder << "/client\n";
    std::string conf = folder + "/smb.conf";
    // The share list comes from the RPC server beside smbd; both run in one process group of their
    // own, so that they and their workers stop together.
    const char* rpcArgv[] = {rpc, "-F", "--no-process-group", "--libexec-rpcds", "-s", conf.c_str(), nullptr};
    const char* smbdArgv[] = {smbd, "-F", "--no-process-group", "-s", conf.c_str(), nullptr};
    if (!Spawn(rpcArgv, 0, m_group) || !Spawn(smbdArgv, m_group, m_smbd)) {
      m_skip = "smbd does not start here";
      return;
    }
    std::string srvsvc = state + "/ncalrpc/np/srvsvc";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!Listens() || access(srvsvc.c_str(), F_OK) != 0) {
      // Looked at without reaping: a child keeps its number (and its group's) until it is reaped, so the
      // end below signals only these servers.
      auto ended = [](pid_t pid) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
      };
      if (ended(m_smbd) || ended(m_group)) {
        m_skip = "smbd does not run here (see " + state + "/log.smbd)";
        return;
      }
      if (std::chrono::steady_clock::now() > until) {
        m_skip = "smbd does not answer on loopback here";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~SmbTestServer() {
    if (m_group > 0) {
      kill(-m_group, SIGTERM);
      for (pid_t pid : {m_smbd, m_group})
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
  }
  SmbTestServer(const SmbTestServer&) = delete;
  SmbTestServer& operator=(const SmbTestServer&) = delete;

  // Empty when the server listens.
  const std::string& SkipReason() const { return m_skip; }
  std::string ClientConfiguration() const { return m_folder + "/client.conf"; }
  void PointTheLayerAtIt() const {
    setenv("TARVO_SMB_PORT", std::to_string(m_port).c_str(), 1);
    setenv("TARVO_SMB_CONF", ClientConfiguration().c_str(), 1);
    platform::ReloadSettings();
  }
  int Port() const { return m_port; }

 private:
  // Starts the program into the process group (0: a new one of its own), its output on /dev/null.
  static bool Spawn(const char* const* argv, pid_t group, pid_t& pid) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever this process blocks or ignores is not the servers' business: they rely on their signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, group);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nor are this process's descriptors: the RPC server hands descriptors to its workers.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The servers reach their temporary files as the guest's user too: not in a test's private temporary
    // folder, in the system's.
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
      if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.push_back(*variable);
    environment.push_back(nullptr);
    bool started =
        posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char**>(argv), environment.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!started) pid = 0;
    return started;
  }
  bool Listens() const {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(m_port));
    bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return connected;
  }

  std::string m_folder;
  std::string m_skip;
  int m_port = 0;
  pid_t m_group = 0;  // the RPC server, whose process group smbd joins
  pid_t m_smbd = 0;
};

}  // namespace tarvo::test
