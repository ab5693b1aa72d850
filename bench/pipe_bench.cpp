// Named pipes against a plain AF_UNIX SOCK_SEQPACKET echo in the same run: CallNamedPipe transactions
// of a 1 KB request and reply (one connection each, as the agent's senders make them), and a 10 MB
// message through CallNamedPipe. The reference does the same work per transaction: connect, send,
// receive, close; the 10 MB message goes in 64 KB packets, as the kernel caps one packet.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform_settings.h"
#include "windows.h"

namespace {

constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 10 * 1024 * 1024;
constexpr size_t kPacket = 65536;

// A fresh runtime folder for the pipes; removed at the end.
struct BenchRuntime {
  std::string root;
  BenchRuntime() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tarvo-bench-pipe-XXXXXX";
    root = mkdtemp(base.data());
    setenv("TARVO_RUNTIME_DIR", (root + "/run").c_str(), 1);
    platform::ReloadSettings();
  }
  ~BenchRuntime() { std::filesystem::remove_all(root); }
};

BenchRuntime& Runtime() {
  static BenchRuntime runtime;
  return runtime;
}

// A pipe server of ten instances, each on a thread, answering each message with the reply size's bytes.
class PipeServer {
 public:
  PipeServer(const wchar_t* name, size_t replySize) : m_name(name), m_reply(replySize, 'r') {
    Runtime();
    for (int i = 0; i < 10; ++i) {
      HANDLE instance = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 255, 65536,
                                         65536, 0, nullptr);
      m_instances.push_back(instance);
      m_threads.emplace_back([this, instance] { Serve(instance); });
    }
  }
  ~PipeServer() {
    m_stop = true;
    for (size_t i = 0; i < m_threads.size(); ++i) {
      char reply[8];
      DWORD got = 0;
      CallNamedPipeW(m_name, const_cast<char*>("x"), 1, reply, sizeof reply, &got, 1000);
    }
    for (auto& thread : m_threads) thread.join();
    for (HANDLE instance : m_instances) CloseHandle(instance);
  }

 private:
  void Serve(HANDLE instance) {
    std::vector<char> buffer(kLarge + 1);
    while (!m_stop) {
      if (!ConnectNamedPipe(instance, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      DWORD got = 0;
      if (ReadFile(instance, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        DWORD written = 0;
        WriteFile(instance, m_reply.data(), static_cast<DWORD>(m_reply.size()), &written, nullptr);
      }
      DisconnectNamedPipe(instance);
    }
  }

  const wchar_t* m_name;
  std::string m_reply;
  std::atomic<bool> m_stop{false};
  std::vector<HANDLE> m_instances;
  std::vector<std::thread> m_threads;
};

// The reference: a SOCK_SEQPACKET server that takes one connection at a time, reads a message of
// packets (the last shorter than a full packet) and answers with the reply size's bytes.
class SocketServer {
 public:
  explicit SocketServer(size_t replySize) : m_reply(replySize, 'r') {
    m_path = Runtime().root + "/ref.sock";
    unlink(m_path.c_str());
    m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = Address();
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, 16);
    m_thread = std::thread([this] { Serve(); });
  }
  ~SocketServer() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
    unlink(m_path.c_str());
  }
  sockaddr_un Address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    m_path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }

 private:
  void Serve() {
    std::vector<char> buffer(kPacket + 1);
    while (!m_stop) {
      int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ssize_t got;
      while ((got = recv(client, buffer.data(), buffer.size(), 0)) == static_cast<ssize_t>(kPacket)) {
      }
      if (got >= 0) SendMessage(client, m_reply);
      close(client);
    }
  }

 public:
  // A message as packets of kPacket bytes, ended by a shorter one (empty when the size is a multiple).
  static void SendMessage(int fd, const std::string& message) {
    size_t sent = 0;
    do {
      size_t take = std::min(kPacket, message.size() - sent);
      send(fd, message.data() + sent, take, MSG_NOSIGNAL);
      sent += take;
      if (take < kPacket) return;
    } while (true);
  }

 private:
  std::string m_path;
  std::string m_reply;
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void PipeTransactions(benchmark::State& state, size_t requestSize, size_t replySize, const wchar_t* name) {
  PipeServer server(name, replySize);
  std::string request(requestSize, 'q');
  std::vector<char> reply(65536);
  for (auto _ : state) {
    DWORD got = 0;
    if (!CallNamedPipeW(name, request.data(), static_cast<DWORD>(request.size()), reply.data(),
                        static_cast<DWORD>(reply.size()), &got, 5000)) {
      state.SkipWithError("CallNamedPipeW failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (requestSize + replySize)));
}

void SocketTransactions(benchmark::State& state, size_t requestSize, size_t replySize) {
  SocketServer server(replySize);
  sockaddr_un address = server.Address();
  std::string request(requestSize, 'q');
  std::vector<char> reply(65536 + 1);
  for (auto _ : state) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      state.SkipWithError("connect failed");
      break;
    }
    SocketServer::SendMessage(fd, request);
    benchmark::DoNotOptimize(recv(fd, reply.data(), reply.size(), 0));
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (requestSize + replySize)));
}

void BM_CallNamedPipe_1KB(benchmark::State& state) {
  PipeTransactions(state, kSmall, kSmall, L"\\\\.\\pipe\\bench-small");
}
void BM_PlainSeqpacket_1KB(benchmark::State& state) { SocketTransactions(state, kSmall, kSmall); }
void BM_CallNamedPipe_10MB(benchmark::State& state) {
  PipeTransactions(state, kLarge, 3, L"\\\\.\\pipe\\bench-large");
}
void BM_PlainSeqpacket_10MB(benchmark::State& state) { SocketTransactions(state, kLarge, 3); }

BENCHMARK(BM_CallNamedPipe_1KB)->UseRealTime();
BENCHMARK(BM_PlainSeqpacket_1KB)->UseRealTime();
BENCHMARK(BM_CallNamedPipe_10MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSeqpacket_10MB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
