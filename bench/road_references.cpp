// The references of bench/agent_data_bench.py: what the agent program's work costs when done plainly, on
// the same data, in the same run. Each mode prints one JSON line with its CPU time in milliseconds.
//
//   send FILE CERT KEY [CHUNK] [COPY]
//                               a plain sender: the file read in blocks of CHUNK bytes (default 131072,
//                               the agent's chunk size), each block through MD5 and SSL_write to a TLS
//                               reader of this program over loopback; cpu_ms is the sender thread's.
//                               With COPY, the file is first copied there as a backup's copier does (read
//                               in blocks of 64 KiB, MD5, written, synced; copy_ms) and the copy is sent
//   receive FILE OUT CERT KEY [CHUNK]
//                               a plain receiver: a TLS sender thread of this program sends the file as
//                               srv_post_file_chunk packets of CHUNK bytes (default 1048576) and an empty
//                               one; this thread reads every packet whole, digests its data (MD5) and
//                               writes it to OUT; cpu_ms is the receiver thread's
//   walk FOLDER [paced]         a plain walk: each folder read with getdents64, one statx and one list of
//                               extended attributes per entry; paced: a 50 ms pause every 25 entries
//                               (the scan's pauses); cpu_ms is the thread's, with the wake-ups counted
//
// The TLS connections take OpenSSL's defaults, as the agent's and the protocol test server's do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlain.h"
#include "BenchWalk.h"

namespace {

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return 1000.0 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e6;
}

double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "road_references: %s\n", what);
  std::exit(1);
}

// A loopback listener on a free port.
int Listen(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  listen(listener, 1);
  return listener;
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
  return fd;
}

SSL_CTX* ServerContext(const char* cert, const char* key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(context, cert, SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1)
    Fail("certificate");
  return context;
}

bool WriteAll(SSL* ssl, const unsigned char* data, size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The file copied to the target in blocks of 64 KiB, each through MD5, then synced.
void Copy(const char* file, const char* target) {
  const int in = open(file, O_RDONLY | O_CLOEXEC);
  const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) Fail("copy open");
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  std::vector<unsigned char> block(65536);
  ssize_t n;
  while ((n = read(in, block.data(), block.size())) > 0) {
    EVP_DigestUpdate(md5, block.data(), static_cast<size_t>(n));
    if (write(out, block.data(), static_cast<size_t>(n)) != n) Fail("copy write");
  }
  bench::FinishHex(md5);
  if (fsync(out) != 0 || close(out) != 0) Fail("copy sync");
  close(in);
}

int Send(const char* file, const char* cert, const char* key, size_t chunk, const char* copyTo) {
  SSL_CTX* serverContext = ServerContext(cert, key);
  int port = 0;
  const int listener = Listen(port);
  uint64_t received = 0;
  std::thread reader([&] {
    const int fd = accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(serverContext);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::vector<char> buffer(1 << 18);
      int n;
      while ((n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0) received += static_cast<uint64_t>(n);
    }
    SSL_free(ssl);
    close(fd);
  });
  const double wall = WallSeconds();
  const double cpu = ThreadCpuMs();
  double copyMs = 0;
  if (copyTo != nullptr) {
    Copy(file, copyTo);
    copyMs = ThreadCpuMs() - cpu;
    file = copyTo;
  }
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  const int fd = Connect(port);
  SSL* ssl = SSL_new(clientContext);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) Fail("handshake");
  const int in = open(file, O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("open");
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  std::vector<unsigned char> block(chunk);
  ssize_t n;
  uint64_t sent = 0;
  while ((n = read(in, block.data(), block.size())) > 0) {
    EVP_DigestUpdate(md5, block.data(), static_cast<size_t>(n));
    if (!WriteAll(ssl, block.data(), static_cast<size_t>(n))) Fail("write");
    sent += static_cast<uint64_t>(n);
  }
  close(in);
  const std::string digest = bench::FinishHex(md5);
  bench::CloseAfterPeer(ssl, fd);
  const double cpuMs = ThreadCpuMs() - cpu;
  const double seconds = WallSeconds() - wall;
  reader.join();
  close(listener);
  if (received != sent) Fail("the reader did not get every byte");
  std::printf("{\"mode\": \"send\", \"cpu_ms\": %.1f, \"copy_ms\": %.1f, \"seconds\": %.2f, \"bytes\": %llu, "
              "\"md5\": \"%s\"}\n",
              cpuMs, copyMs, seconds, static_cast<unsigned long long>(sent), digest.c_str());
  SSL_CTX_free(clientContext);
  SSL_CTX_free(serverContext);
  return 0;
}

void PutBig32(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

int Receive(const char* file, const char* target, const char* cert, const char* key, size_t chunk) {
  constexpr uint16_t kSrvPostFileChunk = 71;
  constexpr uint32_t kFileId = 801;
  SSL_CTX* serverContext = ServerContext(cert, key);
  int port = 0;
  const int listener = Listen(port);
  std::thread sender([&] {
    const int fd = accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(serverContext);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) Fail("handshake");
    const int in = open(file, O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("open");
    std::vector<unsigned char> packet(26 + chunk);
    for (uint32_t index = 1;; ++index) {
      ssize_t got = 0;
      while (static_cast<size_t>(got) < chunk) {
        const ssize_t n = read(in, packet.data() + 26 + got, chunk - static_cast<size_t>(got));
        if (n <= 0) break;
        got += n;
      }
      // The packet head: marker, size, flags, type, id; then file id, chunk index, data size.
      packet[0] = 0x4B;
      packet[1] = 0x56;
      PutBig32(&packet[2], static_cast<uint32_t>(26 + got));
      packet[6] = 0;
      packet[7] = 0;
      packet[8] = kSrvPostFileChunk >> 8;
      packet[9] = kSrvPostFileChunk & 0xFF;
      PutBig32(&packet[10], 0);
      PutBig32(&packet[14], kFileId);
      PutBig32(&packet[18], index);
      PutBig32(&packet[22], static_cast<uint32_t>(got));
      if (!WriteAll(ssl, packet.data(), 26 + static_cast<size_t>(got))) Fail("write");
      if (got == 0) break;
    }
    close(in);
    bench::CloseAfterPeer(ssl, fd);
  });
  const double wall = WallSeconds();
  const double cpu = ThreadCpuMs();
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  const int fd = Connect(port);
  SSL* ssl = SSL_new(clientContext);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) Fail("handshake");
  const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) Fail("create");
  uint64_t written = 0;
  const std::string digest = bench::ReceiveFileChunks(ssl, out, 4 * chunk + 4096, written);
  if (digest.empty()) Fail("receive");
  if (close(out) != 0) Fail("close");
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  const double cpuMs = ThreadCpuMs() - cpu;
  const double seconds = WallSeconds() - wall;
  sender.join();
  close(listener);
  std::printf("{\"mode\": \"receive\", \"cpu_ms\": %.1f, \"seconds\": %.2f, \"bytes\": %llu, \"md5\": \"%s\"}\n", cpuMs,
              seconds, static_cast<unsigned long long>(written), digest.c_str());
  SSL_CTX_free(clientContext);
  SSL_CTX_free(serverContext);
  return 0;
}

int WalkMode(const char* folder, bool paced) {
  bench::WalkCounts counts;
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  const double wall = WallSeconds();
  const double cpu = ThreadCpuMs();
  bench::PlainWalk(AT_FDCWD, folder, true, paced, counts);
  const double cpuMs = ThreadCpuMs() - cpu;
  const double seconds = WallSeconds() - wall;
  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
  std::printf("{\"mode\": \"walk\", \"paced\": %s, \"cpu_ms\": %.2f, \"seconds\": %.2f, \"files\": %ld, \"pauses\": %ld, "
              "\"wakes\": %ld}\n",
              paced ? "true" : "false", cpuMs, seconds, counts.files, counts.pauses,
              (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "send" && argc >= 5)
    return Send(argv[2], argv[3], argv[4], argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 131072, argc > 6 ? argv[6] : nullptr);
  if (mode == "receive" && argc >= 6)
    return Receive(argv[2], argv[3], argv[4], argv[5], argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 1048576);
  if (mode == "walk" && argc >= 3) return WalkMode(argv[2], argc > 3 && std::string(argv[3]) == "paced");
  std::fprintf(stderr,
               "usage: road_references send FILE CERT KEY [CHUNK] [COPY] | receive FILE OUT CERT KEY [CHUNK] | walk FOLDER [paced]\n");
  return 2;
}
