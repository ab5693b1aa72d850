// Sending a 1 GiB file in chunks over loopback TLS (the outgoing queue's chunk packets written by the
// server connection's socket) to an OpenSSL reader in this program, beside the reference: a plain
// blocking SSL_write loop of the same file's bytes in chunk-sized blocks to the same reader. Both
// counters give bytes per second. The chunked send runs twice: with the prefetch thread's pauses, which
// cap it, and with them set to 0, where the rest of the send path aims at 0.7 of the plain loop or more.
//
// The CPU of a backup's send: the chunked send with compression allowed (as a backup's file goes: the
// chunks are compressed only when a sample of the file shrinks, and this file is noise) beside a plain
// sender that reads, digests (MD5) and writes the same blocks with SSL_write. Counter sender_cpu_ms: the
// process's CPU time less the reader thread's, per run; the aim is at most 2 times the plain sender's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <openssl/evp.h>

#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "BenchPlain.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"
#include "protocol/ChunkingQueue.h"
#include "protocol/MySocket.h"
#include "protocol/OutgoingMessageQueue.h"
#include "protocol/TarvoMessage.h"
#include "win_thread.h"
#include "win_tlssocket.h"

namespace {

constexpr uint64_t kFileSize = 1ull << 30;

struct Fixture {
  std::string folder;
  std::string file;
  std::string thumbprint;
  SSL_CTX* server = nullptr;
};

Fixture& Setup() {
  static Fixture fixture = [] {
    Fixture f;
    // The digest keeps its resume points in the state folder inside the run folder.
    f.folder = bench::MakeRunFolder("tarvo-chunk-bench");
    static TarvoClientSettings settings(false);
    settings.Init();
    std::string make = "cd '" + f.folder + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem"
                       " -subj /CN=127.0.0.1 -days 1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) std::abort();
    // The file lies in memory (/dev/shm), so that neither side waits for the disk: the agent opens it
    // without buffering, which drops its cached pages, and would read it from the disk while the plain
    // loop reads it from the cache.
    static std::string file = "/dev/shm/tarvo-chunk-bench-" + std::to_string(getpid()) + ".bin";
    f.file = file;
    std::atexit([] { std::remove(file.c_str()); });
    if (!bench::WriteNoiseFile(f.file, kFileSize)) std::abort();
    f.server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(f.server, (f.folder + "/c.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(f.server, (f.folder + "/k.pem").c_str(), SSL_FILETYPE_PEM);
    std::string print = "openssl x509 -in '" + f.folder + "/c.pem' -noout -fingerprint -sha1";
    FILE* pipe = popen(print.c_str(), "r");
    char line[256] = {0};
    if (fgets(line, sizeof line, pipe) == nullptr) std::abort();
    pclose(pipe);
    for (const char* c = std::strchr(line, '=') + 1; *c; ++c) {
      if (std::isxdigit(static_cast<unsigned char>(*c))) f.thumbprint += static_cast<char>(std::tolower(*c));
    }
    return f;
  }();
  return fixture;
}

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Accepts one TLS connection on a loopback port and reads it to its end.
class Reader {
 public:
  explicit Reader(SSL_CTX* context) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_listener, 1);
    m_thread = std::thread([this, context] {
      int fd = accept(m_listener, nullptr, nullptr);
      SSL* ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::vector<char> buffer(1 << 18);
        int n;
        while ((n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0) m_bytes += n;
      }
      SSL_free(ssl);
      close(fd);
      m_cpuSeconds = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
  }
  ~Reader() {
    if (m_thread.joinable()) m_thread.join();
    close(m_listener);
  }
  int Port() const { return m_port; }
  uint64_t Finish() {
    m_thread.join();
    return m_bytes;
  }
  // The reader thread's CPU time, once it finished.
  double CpuSeconds() const { return m_cpuSeconds; }

 private:
  int m_listener;
  int m_port;
  uint64_t m_bytes = 0;
  double m_cpuSeconds = 0;
  std::thread m_thread;
};

// With pauses, the prefetch thread keeps its own (10 ms after each file, 100 ms after each pass), each
// refill looks for the disconnect event for 10 ms before it starts and before each chunk, and the
// sender waits 1 ms whenever nothing is read ahead yet; without, none of them waits, so that what is
// left is the cost of the send path itself.
void ChunkedSend(benchmark::State& state, bool pauses, bool compressionAllowed = false) {
  Fixture& f = Setup();
  if (!pauses) {
    CPrefetchThread::SetPausesForTests(0, 0);
    CChunkingItem::SetDisconnectWaitForTests(0);
  }
  CMySocket::SetExpectedThumbprints({f.thumbprint});
  uint64_t received = 0;
  double senderCpu = 0;
  for (auto _ : state) {
    const double cpuStart = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    Reader reader(f.server);
    auto socket = std::make_unique<CMySocket>();
    if (!socket->Connect(L"127.0.0.1", reader.Port(), true)) state.SkipWithError("connect failed");
    CTarvoMessage message(cl_file);
    message.SetMemo(L"big.bin");
    std::wstring path = L"Z:" + std::wstring(f.file.begin(), f.file.end());
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    message.AssociatePersistentFile(path, 0);
    if (!compressionAllowed) message.AddFlags(MFLAG_NO_COMPRESSION);
    message.Validate();
    COutgoingMessageQueue queue;
    queue.Add(message);
    for (;;) {
      std::unique_ptr<CMessageEnvelope> envelope(queue.Next());
      if (!envelope) {
        // Nothing read ahead yet: the sender waits for the prefetch thread, asleep as the send loop is
        // (which sleeps after a pass that moved nothing); a yield loop here would count its own spinning
        // as the send path's CPU.
        Sleep(1);
        continue;
      }
      if (!socket->SendAll(envelope->m_Packet.data, envelope->m_Packet.length)) {
        state.SkipWithError("send failed");
        break;
      }
      if (envelope->m_MessageType == cl_post_file_chunk_end) break;
      if (envelope->m_MessageType == cl_error) {
        state.SkipWithError("the file could not be opened");
        break;
      }
    }
    socket.reset();
    received = reader.Finish();
    senderCpu += ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - reader.CpuSeconds();
  }
  state.counters["sender_cpu_ms"] = 1000 * senderCpu / static_cast<double>(state.iterations());
  if (!pauses) {
    CPrefetchThread::SetPausesForTests(10, 100);
    CChunkingItem::SetDisconnectWaitForTests(10);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["wire_bytes"] = static_cast<double>(received);
}

void BM_ChunkedSendOverTls(benchmark::State& state) { ChunkedSend(state, true); }
void BM_ChunkedSendOverTlsNoPauses(benchmark::State& state) { ChunkedSend(state, false); }
void BM_ChunkedSendCompressionAllowedNoPauses(benchmark::State& state) { ChunkedSend(state, false, true); }

// The plain loop; with digest, each block also goes through MD5 (a sender that names the file's digest).
void PlainSend(benchmark::State& state, bool digest) {
  Fixture& f = Setup();
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  uint64_t received = 0;
  double senderCpu = 0;
  for (auto _ : state) {
    const double cpuStart = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    Reader reader(f.server);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(reader.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    SSL* ssl = SSL_new(client);
    SSL_set_fd(ssl, fd);
    SSL_connect(ssl);
    FILE* in = std::fopen(f.file.c_str(), "rb");
    std::vector<char> block(g_ChunkBufferSize);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
      if (digest) EVP_DigestUpdate(md5, block.data(), n);
      SSL_write(ssl, block.data(), static_cast<int>(n));
    }
    std::fclose(in);
    benchmark::DoNotOptimize(bench::FinishHex(md5));
    bench::CloseAfterPeer(ssl, fd);
    received = reader.Finish();
    senderCpu += ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - reader.CpuSeconds();
  }
  state.counters["sender_cpu_ms"] = 1000 * senderCpu / static_cast<double>(state.iterations());
  SSL_CTX_free(client);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["wire_bytes"] = static_cast<double>(received);
}

void BM_PlainSslWriteLoop(benchmark::State& state) { PlainSend(state, false); }
void BM_PlainReadMd5TlsSender(benchmark::State& state) { PlainSend(state, true); }

}  // namespace

BENCHMARK(BM_PlainReadMd5TlsSender)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ChunkedSendCompressionAllowedNoPauses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlainSslWriteLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ChunkedSendOverTls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ChunkedSendOverTlsNoPauses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
