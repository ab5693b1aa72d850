// Pieces of the plain references the benchmarks measure the agent beside: TLS ends over loopback that
// do only what the work needs (read, MD5, write, send).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The digest's end, in lowercase hex; the context is freed.
inline std::string FinishHex(EVP_MD_CTX* digest) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest, sum, &length);
  EVP_MD_CTX_free(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[sum[i] >> 4];
    text += kHex[sum[i] & 15];
  }
  return text;
}

// Closes the sending side once the peer has read everything and closed: a close with the peer's records
// unread here would reset the connection, and the peer would lose the end of what it had not read yet.
inline void CloseAfterPeer(SSL* ssl, int fd) {
  SSL_shutdown(ssl);
  shutdown(fd, SHUT_WR);
  char sink[4096];
  while (read(fd, sink, sizeof sink) > 0) {
  }
  SSL_free(ssl);
  close(fd);
}

// Reads the server's srv_post_file_chunk packets, each one whole into a buffer of bufferSize bytes, up
// to the empty one that ends the file: each one's data through MD5 and written to out (written counts
// it). Gives the data's MD5 in hex, or "" when a write failed or the connection ended first.
inline std::string ReceiveFileChunks(SSL* ssl, int out, size_t bufferSize, uint64_t& written) {
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  const auto big32 = [](const unsigned char* at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
  };
  std::vector<unsigned char> buffer(bufferSize);
  size_t have = 0;
  bool ended = false, failed = false;
  while (!ended && !failed) {
    const int n = SSL_read(ssl, buffer.data() + have, static_cast<int>(buffer.size() - have));
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    // The packet head: marker, size, flags, type, id; then file id, chunk index, data size.
    while (!failed && have - at >= 26) {
      const unsigned char* p = buffer.data() + at;
      const uint32_t size = big32(p + 2);
      const uint32_t count = big32(p + 22);
      if (size < 26 || count > size - 26) {  // not a chunk packet: nothing sensible follows
        failed = true;
        break;
      }
      if (have - at < size) break;
      if (count == 0) ended = true;
      EVP_DigestUpdate(md5, p + 26, count);
      failed = write(out, p + 26, count) != static_cast<ssize_t>(count);
      written += count;
      at += size;
    }
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
  }
  const std::string digest = FinishHex(md5);
  return ended && !failed ? digest : std::string();
}

}  // namespace bench
