// A restore of a 1 GiB file, received through the agent's session (the session controller, its queue
// operator, the restore family and the file inbox writing the file), beside the reference: a plain
// receiver that reads the same packets over TLS, digests the file's bytes (MD5) and writes them. Both take
// the file from the protocol test server of tools/, which sends it as srv_post_file_chunk packets of 1 MiB
// (laid out from the protocol, not by the agent's code) as soon as it is asked.
//
// Counters: cpu_ms, the process's CPU time during the restore (the reference: its thread's);
// peak_rss_above_idle_mib, the process's peak resident memory during the restore less its resident memory
// when it started (the aim is at most 100 MiB for any file size); the restored file must have the source's
// digest. The agent's queue operator takes one message per 10 ms, so the restore takes at least 10 s.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchPlain.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "JsonText.h"
#include "app/ServiceEngineBase.h"
#include "backup/RestoreManager.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"
#include "protocol/MySocket.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "services/ServiceFamilies.h"

namespace {

using tarvo::test::JsonText;

// The file's size: 1 GiB, or TARVO_RESTORE_BENCH_MIB mebibytes.
const uint64_t kFileSize = [] {
  const char* mib = std::getenv("TARVO_RESTORE_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024ull) << 20;
}();
constexpr int kChunkBytes = 1 << 20;
constexpr int kFileId = 801;

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
uint64_t StatusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

// The peak resident memory starts again from the present one.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string Md5OfFile(const std::string& path) {
  std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char text[64] = {0};
  if (pipe) {
    if (!fgets(text, sizeof text, pipe)) text[0] = 0;
    pclose(pipe);
  }
  return std::string(text).substr(0, 32);
}

// The protocol test server with a script, on the port of a free address of 127.0.0.0/8 (the agent speaks
// TLS on its own ports only, 4833 among them) or, with port 0, on a free port of 127.0.0.1; stopped with the
// object.
class TestServer {
 public:
  TestServer(const std::string& folder, const std::string& name, const std::string& script, int port = 0) {
    const std::string scriptPath = folder + "/" + name + ".json";
    std::ofstream(scriptPath) << script;
    int out[2];
    if (pipe(out) != 0) std::abort();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const int errors = open((folder + "/" + name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (errors >= 0) dup2(errors, 2);
      const std::string cert = folder + "/c.pem", key = folder + "/k.pem", record = folder + "/" + name + ".jsonl";
      const std::string portText = std::to_string(port);
      execlp("python3", "python3", "-u", TARVO_PROTOCOL_TEST_SERVER, "--cert", cert.c_str(), "--key", key.c_str(),
             "--record", record.c_str(), "--script", scriptPath.c_str(), "--host", port == 0 ? "127.0.0.1" : "auto",
             "--port", portText.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128] = {0};
    if (!fgets(line, sizeof line, in)) std::abort();
    m_port = std::atoi(line);
    const char* blank = std::strchr(line, ' ');
    m_host = blank ? std::string(blank + 1, std::strcspn(blank + 1, "\r\n")) : "127.0.0.1";
    m_out = in;
  }
  ~TestServer() {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    std::fclose(m_out);
  }
  int Port() const { return m_port; }
  const std::string& Host() const { return m_host; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_host;
  FILE* m_out = nullptr;
};

std::string Parameters(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  CParameterList list;
  for (const auto& [name, value] : values) list.SetString(name, value);
  return JsonText(_W2S(list.ToXml()));
}

struct Fixture {
  std::string folder;  // in memory (/dev/shm), so that neither side waits for a disk
  std::string source;
  std::string sourceMd5;
  std::string thumbprint;
};

Fixture& Setup() {
  static Fixture fixture = [] {
    Fixture f;
    bench::MakeRunFolder("tarvo-restore-bench");
    static std::string shm = "/dev/shm/tarvo-restore-bench-" + std::to_string(getpid());
    // Drive C: and the agent's data folder (where a file being received is kept) are in it too. The drive
    // has a folder, as a system drive has: an empty one is taken for a volume that is not there.
    std::filesystem::create_directories(shm + "/C/Windows");
    std::filesystem::create_directories(shm + "/home");
    std::atexit([] { std::filesystem::remove_all(shm); });
    f.folder = shm;
    setenv("TARVO_DRIVE_C", (shm + "/C").c_str(), 1);
    setenv("HOME", (shm + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (shm + "/home/.local/share").c_str(), 1);
    platform::ReloadSettings();
    f.source = shm + "/source.bin";
    if (!bench::WriteNoiseFile(f.source, kFileSize)) std::abort();
    f.sourceMd5 = Md5OfFile(f.source);
    std::string make = "cd '" + shm + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem"
                       " -subj /CN=127.0.0.1 -days 1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) std::abort();
    std::string print = "openssl x509 -in '" + shm + "/c.pem' -noout -fingerprint -sha1";
    FILE* pipe = popen(print.c_str(), "r");
    char line[256] = {0};
    if (fgets(line, sizeof line, pipe) == nullptr) std::abort();
    pclose(pipe);
    for (const char* c = std::strchr(line, '=') + 1; *c; ++c)
      if (std::isxdigit(static_cast<unsigned char>(*c))) f.thumbprint += static_cast<char>(std::tolower(*c));
    return f;
  }();
  return fixture;
}

// What the service role has around its session: the registry layer, the settings, the service
// configuration (an account with a client id and a key), the scoreboard and the global request queue.
struct Agent {
  explicit Agent(const std::string& folder) {
    // The agent's own log, at the level it has by default (5, from the registry).
    std::wstring path = L"Z:" + _S2W(folder) + L"/agent.log";
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    log.SetFile(path, 26214400);
    log.SetLevel(5);
    static PlatformSupport* support = [] {
      auto* s = new PlatformSupport;
      s->SetImplementation(new CPlatformWindowsStd);
      return s;
    }();
    (void)support;
    settings.Init();
    SetServiceSettings(&configuration);
    configuration.SetValue(L"username", L"ann", false);
    settings.SetClientID(L"c-42");
    SaveClientID(settings, L"ann");
    settings.SetAuthorizationKey(L"ann", L"k-9");
    board.Start();
    SetServiceScoreboard(&board);
    CServiceEngineBase::InstallSubEngineReach();
    queue.Start();
  }
  ~Agent() {
    queue.OnShutdown();
    SetServiceScoreboard(nullptr);
    board.Stop();
    SetServiceSettings(nullptr);
  }
  LogFile log;
  TarvoClientSettings settings{false};
  CClientConfiguration configuration;
  CTarvoScoreboard board{"server"};
  CGlobalRequestQueue queue{2};
};

void BM_RestoreThroughTheSession(benchmark::State& state) {
  Fixture& f = Setup();
  Agent agent(f.folder);
  CRestoreManager manager(nullptr);
  manager.SetFreeSpaceSourceForTests([](const std::wstring&, uint64_t& bytes) {
    bytes = 1ull << 40;
    return true;
  });
  const std::string start = Parameters({{L"restore-id", L"7"},
                                        {L"path", L"C:\\restored"},
                                        {L"byte-count", std::to_wstring(kFileSize)},
                                        {L"file-count", L"1"}});
  const std::string file = Parameters({{L"restore-id", L"7"},
                                       {L"filename", L"C:\\restored\\big.bin"},
                                       {L"size", std::to_wstring(kFileSize)},
                                       {L"file-id", std::to_wstring(kFileId)},
                                       {L"timestamp", L"1600000000000"},
                                       {L"start-offset", L"0"},
                                       {L"resume", L"false"}});
  TestServer server(f.folder, "session",
                    R"({"login": {"token": "t-1", "key": "k-9"},
                        "replies": [{"on": 9, "type": 85, "same_id": false, "id": 300, "payload": ")" + start +
                        R"("}, {"on": 9, "type": 91, "same_id": false, "id": 301, "payload": ")" + file +
                        R"("}, {"on": 9, "file": ")" + f.source + R"(", "file_id": )" + std::to_string(kFileId) +
                        R"(, "chunk_size": )" + std::to_string(kChunkBytes) + "}]}",
                    4833);
  CMySocket::SetExpectedThumbprints({f.thumbprint});
  agent.configuration.SetCluster(L"test.domain", _S2W(server.Host()));
  CRegistryKey(agent.settings.GetAgentLocation()).SetValue(static_cast<DWORD>(server.Port()), L"AltPort");
  const std::string restored = f.folder + "/C/restored/big.bin";
  const std::string record = f.folder + "/session.jsonl";
  auto answered = [&] {
    // The file request's answer (cl_ok or cl_error under id 301) in the server's record.
    std::ifstream in(record);
    std::string line;
    const std::string ok = "{\"type\": " + std::to_string(cl_ok) + ", \"id\": 301,";
    const std::string error = "{\"type\": " + std::to_string(cl_error) + ", \"id\": 301,";
    while (std::getline(in, line))
      if (line.rfind(ok, 0) == 0 || line.rfind(error, 0) == 0) return true;
    return false;
  };
  ServerCtrl ctrl(ServiceFamilies());
  ctrl.Init();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ctrl.IsLoggedIn() && std::chrono::steady_clock::now() < until) ctrl.Step();
  if (!ctrl.IsLoggedIn()) {
    state.SkipWithError("no login");
    ctrl.Shutdown();
    return;
  }
  double cpu = 0;
  uint64_t peakAboveIdle = 0;
  for (auto _ : state) {
    const uint64_t idle = StatusKib("VmRSS");
    ResetPeakRss();
    const double cpuStart = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    // The server starts the restore on a packet of a type the agent sends of itself never (its pings go
    // on their own timer).
    CTarvoMessage ask(ping_response);
    ask.SetPriority(2);
    ask.SetPayloadText(L"restore");
    ask.Validate();
    ctrl.SendToQueueOperator(ask);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    int steps = 0;
    while (std::chrono::steady_clock::now() < until) {
      ctrl.Step();
      if (++steps % 20 == 0 && answered()) break;
    }
    cpu += ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const uint64_t peak = StatusKib("VmHWM");
    peakAboveIdle = std::max(peakAboveIdle, peak > idle ? peak - idle : 0);
  }
  ctrl.Shutdown();
  if (Md5OfFile(restored) != f.sourceMd5) state.SkipWithError("the restored file differs from the source");
  std::filesystem::remove(restored);
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.counters["peak_rss_above_idle_mib"] = static_cast<double>(peakAboveIdle) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The plain receiver: one TLS connection to the server, a ping to ask for the file, then every packet read
// whole; the data of each srv_post_file_chunk goes through MD5 and is written to the file.
void BM_PlainTlsReceiveMd5Write(benchmark::State& state) {
  Fixture& f = Setup();
  TestServer server(f.folder, "plain",
                    R"({"replies": [{"on": 8, "file": ")" + f.source + R"(", "file_id": )" + std::to_string(kFileId) +
                        R"(, "chunk_size": )" + std::to_string(kChunkBytes) + "}]}");
  const std::string target = f.folder + "/plain.bin";
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  double cpu = 0;
  std::string digest;
  for (auto _ : state) {
    const double cpuStart = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("connect");
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) state.SkipWithError("handshake");
    const unsigned char ping[14] = {0x4B, 0x56, 0, 0, 0, 14, 0, 0, 0, 8, 0, 0, 0, 1};
    SSL_write(ssl, ping, sizeof ping);
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    uint64_t written = 0;
    digest = bench::ReceiveFileChunks(ssl, out, 4u << 20, written);
    close(out);
    SSL_free(ssl);
    close(fd);
    cpu += ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
  }
  SSL_CTX_free(context);
  if (digest != f.sourceMd5) state.SkipWithError("the received file differs from the source");
  std::filesystem::remove(target);
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

}  // namespace

BENCHMARK(BM_PlainTlsReceiveMd5Write)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RestoreThroughTheSession)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
