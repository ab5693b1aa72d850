#include "transfer/Md4.h"

#include <cstring>

// The vector helpers below are always inlined: no vector crosses a call, so the note that a vector
// argument's passing depends on the instruction set does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lfs::core {
namespace {

// The rounds over one 64-byte piece, for one digest (W = uint32_t) or for a digest in each lane of a
// vector (W = Lanes): the same steps either way.
template <typename W>
inline __attribute__((always_inline)) W Rotl(W x, int s) { return (x << s) | (x >> (32 - s)); }
template <typename W>
inline __attribute__((always_inline)) W F(W x, W y, W z) { return (x & y) | (~x & z); }
template <typename W>
inline __attribute__((always_inline)) W G(W x, W y, W z) { return (x & y) | (x & z) | (y & z); }
template <typename W>
inline __attribute__((always_inline)) W H(W x, W y, W z) { return x ^ y ^ z; }

template <typename W>
inline __attribute__((always_inline)) void Rounds(W state[4], const W x[16]) {
  W a = state[0], b = state[1], c = state[2], d = state[3];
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

constexpr uint32_t kStart[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

inline uint32_t LoadLe(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  Rounds(state, x);
}

// The last piece or two of a message of the length: its tail, a 0x80 byte, zeros and the bit length
// (little-endian); returns their length (64 or 128).
size_t Tail(const uint8_t* data, size_t length, uint8_t tail[128]) {
  const size_t rest = length % 64;
  memset(tail, 0, 128);
  if (rest) memcpy(tail, data + length - rest, rest);
  tail[rest] = 0x80;
  const size_t tailLength = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return tailLength;
}

void Digest(const uint32_t state[4], uint8_t digest[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TARVO_MD4_LANES 1
// Sixteen digests side by side, one in each lane: the blocks' 64-byte pieces are loaded as rows and
// turned into columns (lane l's word i in vector i), so that every step works on all sixteen at once.
constexpr int kLanes = 16;
typedef uint32_t Lanes __attribute__((vector_size(4 * kLanes)));

// One step of the sixteen-by-sixteen transpose: the rows i and i + B swap the halves of their B-blocks.
#define TARVO_MD4_LO(j) (((j) & B) ? kLanes + (j) - B : (j))
#define TARVO_MD4_HI(j) (((j) & B) ? kLanes + (j) : (j) + B)
template <int B>
inline __attribute__((always_inline)) void TransposeStep(Lanes v[kLanes]) {
  for (int i = 0; i < kLanes; ++i) {
    if (i & B) continue;
    const Lanes a = v[i], c = v[i + B];
    v[i] = __builtin_shufflevector(a, c, TARVO_MD4_LO(0), TARVO_MD4_LO(1), TARVO_MD4_LO(2), TARVO_MD4_LO(3),
                                   TARVO_MD4_LO(4), TARVO_MD4_LO(5), TARVO_MD4_LO(6), TARVO_MD4_LO(7),
                                   TARVO_MD4_LO(8), TARVO_MD4_LO(9), TARVO_MD4_LO(10), TARVO_MD4_LO(11),
                                   TARVO_MD4_LO(12), TARVO_MD4_LO(13), TARVO_MD4_LO(14), TARVO_MD4_LO(15));
    v[i + B] = __builtin_shufflevector(a, c, TARVO_MD4_HI(0), TARVO_MD4_HI(1), TARVO_MD4_HI(2), TARVO_MD4_HI(3),
                                       TARVO_MD4_HI(4), TARVO_MD4_HI(5), TARVO_MD4_HI(6), TARVO_MD4_HI(7),
                                       TARVO_MD4_HI(8), TARVO_MD4_HI(9), TARVO_MD4_HI(10), TARVO_MD4_HI(11),
                                       TARVO_MD4_HI(12), TARVO_MD4_HI(13), TARVO_MD4_HI(14), TARVO_MD4_HI(15));
  }
}
#undef TARVO_MD4_LO
#undef TARVO_MD4_HI

// The digests of sixteen blocks of the length, one after another from data.
inline __attribute__((always_inline)) void SixteenBlocks(const uint8_t* data, size_t length, uint8_t (*digests)[16]) {
  Lanes state[4];
  for (int i = 0; i < 4; ++i)
    for (int l = 0; l < kLanes; ++l) state[i][l] = kStart[i];
  uint8_t tails[kLanes][128];
  size_t tailLength = 0;
  for (int l = 0; l < kLanes; ++l) tailLength = Tail(data + l * length, length, tails[l]);
  const size_t whole = length - length % 64;
  for (size_t at = 0; at < whole + tailLength; at += 64) {
    Lanes x[kLanes];
    for (int l = 0; l < kLanes; ++l)
      memcpy(&x[l], at < whole ? data + l * length + at : tails[l] + (at - whole), 64);
    TransposeStep<8>(x);
    TransposeStep<4>(x);
    TransposeStep<2>(x);
    TransposeStep<1>(x);
    Rounds(state, x);
  }
  for (int l = 0; l < kLanes; ++l) {
    const uint32_t one[4] = {state[0][l], state[1][l], state[2][l], state[3][l]};
    Digest(one, digests[l]);
  }
}

// The same code for the processor at hand, chosen once.
__attribute__((target("avx512f"))) void SixteenBlocksAvx512(const uint8_t* data, size_t length,
                                                             uint8_t (*digests)[16]) {
  SixteenBlocks(data, length, digests);
}
__attribute__((target("avx2"))) void SixteenBlocksAvx2(const uint8_t* data, size_t length, uint8_t (*digests)[16]) {
  SixteenBlocks(data, length, digests);
}
void SixteenBlocksPlain(const uint8_t* data, size_t length, uint8_t (*digests)[16]) {
  SixteenBlocks(data, length, digests);
}

using SixteenBlocksFunction = void (*)(const uint8_t*, size_t, uint8_t (*)[16]);
SixteenBlocksFunction ChooseSixteenBlocks() {
  if (__builtin_cpu_supports("avx512f")) return SixteenBlocksAvx512;
  if (__builtin_cpu_supports("avx2")) return SixteenBlocksAvx2;
  return SixteenBlocksPlain;
}
#endif

}  // namespace

void Md4(const uint8_t* data, size_t length, uint8_t digest[16]) {
  uint32_t state[4] = {kStart[0], kStart[1], kStart[2], kStart[3]};
  size_t whole = length - length % 64;
  for (size_t i = 0; i < whole; i += 64) Transform(state, data + i);
  uint8_t tail[128];
  const size_t tailLength = Tail(data, length, tail);
  Transform(state, tail);
  if (tailLength == 128) Transform(state, tail + 64);
  Digest(state, digest);
}

void Md4Blocks(const uint8_t* data, size_t count, size_t length, uint8_t (*digests)[16]) {
  size_t done = 0;
#ifdef TARVO_MD4_LANES
  static const SixteenBlocksFunction sixteen = ChooseSixteenBlocks();
  for (; count - done >= kLanes; done += kLanes) sixteen(data + done * length, length, digests + done);
#endif
  for (; done < count; ++done) Md4(data + done * length, length, digests[done]);
}

}  // namespace lfs::core
