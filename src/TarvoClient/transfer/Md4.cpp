#include "transfer/Md4.h"

#include <cstring>

namespace lfs::core {
namespace {

inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

inline uint32_t LoadLe(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Round 1: F, words in order, shifts 3 7 11 19.
  for (int i = 0; i < 16; i += 4) {
    a = Rotl(a + F(b, c, d) + x[i], 3);
    d = Rotl(d + F(a, b, c) + x[i + 1], 7);
    c = Rotl(c + F(d, a, b) + x[i + 2], 11);
    b = Rotl(b + F(c, d, a) + x[i + 3], 19);
  }
  // Round 2: G, words by column, shifts 3 5 9 13.
  for (int i = 0; i < 4; ++i) {
    a = Rotl(a + G(b, c, d) + x[i] + 0x5A827999u, 3);
    d = Rotl(d + G(a, b, c) + x[i + 4] + 0x5A827999u, 5);
    c = Rotl(c + G(d, a, b) + x[i + 8] + 0x5A827999u, 9);
    b = Rotl(b + G(c, d, a) + x[i + 12] + 0x5A827999u, 13);
  }
  // Round 3: H, words in bit-reversed order, shifts 3 9 11 15.
  static const int kOrder[4] = {0, 2, 1, 3};
  for (int k : kOrder) {
    a = Rotl(a + H(b, c, d) + x[k] + 0x6ED9EBA1u, 3);
    d = Rotl(d + H(a, b, c) + x[k + 8] + 0x6ED9EBA1u, 9);
    c = Rotl(c + H(d, a, b) + x[k + 4] + 0x6ED9EBA1u, 11);
    b = Rotl(b + H(c, d, a) + x[k + 12] + 0x6ED9EBA1u, 15);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md4(const uint8_t* data, size_t length, uint8_t digest[16]) {
  uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  size_t whole = length - length % 64;
  for (size_t i = 0; i < whole; i += 64) Transform(state, data + i);
  // The tail, a 0x80 byte, zeros, and the bit length (little-endian) in one or two last blocks.
  uint8_t tail[128] = {0};
  size_t rest = length - whole;
  if (rest) memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  size_t tailLength = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Transform(state, tail);
  if (tailLength == 128) Transform(state, tail + 64);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
}

}  // namespace lfs::core
