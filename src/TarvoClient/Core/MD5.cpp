/*
 * Turns bytes into an MD5 digest, taking the input in pieces of varying size. MD5Init sets up the
 * context, MD5Update counts the bits and passes each full 64-byte block to Transform, and MD5Final
 * sends the padding and the length through the same MD5Update before it writes out the state. What
 * is carried from call to call lives in the caller's MD5_CTX, so separate contexts do not affect
 * each other. After MD5Final a context must go through MD5Init again. MD5OfString runs the whole
 * sequence on one text.
 */
#include "MD5.h"

#include <cstring>

#include "LogFile.h"
#include "StringUtil.h"

namespace {

// The remaining 63 bytes are zero by initialisation: a single set bit, then zeros. MD5Final takes
// between 1 and 64 bytes of it.
constexpr unsigned char kPadding[64] = {0x80};

// n must lie between 1 and 31, because a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions in forms with fewer operations than the textbook ones, giving the same values.
// G (x & z) | (y & ~z) has no bit set in both halves, so it is added half by half (see MD5_STEP_G).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + word + constant) <<< s). The word and the constant do not
// depend on the previous step, so they are added first.
#define MD5_STEP(f, a, b, c, d, word, constant, s) \
  a += (word) + (constant);                        \
  a += f(b, c, d);                                 \
  a = Rotl(a, s) + (b)

// The second round's step: the half without b is added while b is still being computed.
#define MD5_STEP_G(a, b, c, d, word, constant, s) \
  a += (word) + (constant);                       \
  a += (c) & ~(d);                                \
  a += (b) & (d);                                 \
  a = Rotl(a, s) + (b)

// The 64 steps written out: every message index, shift and constant is a constant of the code, which
// lets the compiler keep the state in registers and schedule across steps.
void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Copied rather than read through a cast pointer: MD5Update passes addresses inside the caller's
  // input, which need not be aligned for uint32_t.
  std::memcpy(x, block, sizeof x);
#else
  // Low byte first, whatever the order of the machine: the bytes 01 02 03 04 give 0x04030201.
  // Compilers that do not define __BYTE_ORDER__ take this branch too.
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  }
#endif
  // The steps work on copies, since the old state is still needed for the addition at the end.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // First round: the words in order. The register names move round by one place from step to step,
  // so the register being replaced comes first and no values have to be shifted between variables.
  MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
  MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
  MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
  MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
  MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
  MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
  MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
  MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
  MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
  MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
  MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
  MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
  MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
  MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
  MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
  MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

  // Second round: the word index starts at 1 and advances by 5 modulo 16 (1, 6, 11, 0, ...).
  MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
  MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
  MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
  MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
  MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
  MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
  MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
  MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
  MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
  MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
  MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
  MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
  MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
  MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Third round: the index starts at 5 and advances by 3 modulo 16 (5, 8, 11, 14, 1, ...).
  MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
  MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
  MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
  MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
  MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
  MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
  MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
  MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
  MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
  MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
  MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
  MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
  MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
  MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
  MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
  MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

  // Fourth round: the index starts at 0 and advances by 7 modulo 16 (0, 7, 14, 5, ...).
  MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
  MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
  MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
  MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
  MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
  MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
  MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
  MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
  MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
  MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
  MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
  MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
  MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
  MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
  MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
  MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

  // Adding the previous state, modulo 2^32, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_STEP_G

// Writes 4 * words bytes, so out must have room for them. The word 0x67452301 becomes 01 23 45 67.
void EncodeLE(unsigned char* out, const uint32_t* in, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    out[4 * i] = static_cast<unsigned char>(in[i]);
    out[4 * i + 1] = static_cast<unsigned char>(in[i] >> 8);
    out[4 * i + 2] = static_cast<unsigned char>(in[i] >> 16);
    out[4 * i + 3] = static_cast<unsigned char>(in[i] >> 24);
  }
}

}  // namespace

// The buffer is left as it is: with a count of 0, its bytes are not used before MD5Update has
// written them.
void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen) {
  // The fill level of the buffer is not stored but derived from the bit count: bytes so far,
  // modulo 64.
  unsigned int index = (context->count[0] >> 3) & 0x3F;
  // The shift drops the top three bits of the length; the shift by 29 below adds them to the high
  // word. A length of 0x20000000 gives 0 here and 1 there.
  uint32_t bits = static_cast<uint32_t>(inputLen) << 3;
  context->count[0] += bits;
  // An unsigned sum smaller than what was added has wrapped, so one is carried.
  if (context->count[0] < bits) context->count[1]++;
  context->count[1] += static_cast<uint32_t>(inputLen) >> 29;
  unsigned int partLen = 64 - index;
  unsigned int i = 0;
  // With 60 bytes waiting and 100 arriving, 4 complete the buffered block, the next 64 are
  // transformed straight from the input, and the last 32 go to the start of the buffer.
  if (inputLen >= partLen) {
    std::memcpy(&context->buffer[index], input, partLen);
    Transform(context->state, context->buffer);
    for (i = partLen; i + 63 < inputLen; i += 64) Transform(context->state, &input[i]);
    index = 0;
  }
  // A length of 0 gets here with i at 0 and copies nothing, so input is not read.
  if (inputLen > i) std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  unsigned char bits[8];
  // The length is encoded before the padding goes in, because MD5Update counts the padding as
  // well.
  EncodeLE(bits, context->count, 2);
  unsigned int index = (context->count[0] >> 3) & 0x3F;
  // Pads to 56 modulo 64, leaving 8 bytes for the length. An index of 3 takes 53 bytes; an index
  // of 60 has no room left for the length and takes 60, running into a further block.
  unsigned int padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLen);
  // These 8 bytes complete the block, so the last Transform has run before the state is read.
  MD5Update(context, bits, 8);
  EncodeLE(digest, context->state, 4);
  std::memset(context, 0, sizeof *context);
}

std::string MD5DigestToHex(const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first: the byte 0x0A becomes "0a".
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

std::wstring MD5OfString(const std::wstring& text) {
  const std::string utf8 = _W2S(text);
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<unsigned int>(utf8.size()));
  unsigned char digest[16];
  MD5Final(digest, &context);
  const std::string hex = MD5DigestToHex(digest);
  // Widening char by char is enough here, as the digits are plain ASCII.
  std::wstring result(hex.begin(), hex.end());
  if (LogLevelEnabled(5)) LogClient("MD5").Trace(text + L"=to=" + result);
  return result;
}
