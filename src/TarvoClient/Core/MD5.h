// MD5 (RFC 1321) for file digests, the resumable file digest and text digests. MD5_CTX has the layout of
// the RFC's reference context (88 bytes, little-endian words), which the resumable digest stores on disk
// byte for byte. The text form of a digest is its 16 bytes as 32 lower-case hexadecimal digits.
//
//   MD5_CTX ctx;  MD5Init(&ctx);  MD5Update(&ctx, bytes, n);  ...  MD5Final(digest, &ctx);
#pragma once

#include <cstdint>
#include <string>

struct MD5_CTX {
  uint32_t state[4];     // chaining values A, B, C, D
  uint32_t count[2];     // bits processed, low word first
  unsigned char buffer[64];  // input not yet processed (count / 8 mod 64 bytes)
};
static_assert(sizeof(MD5_CTX) == 88, "the stored state is 88 bytes");

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen);
// Pads, writes the digest (low byte of A first) and sets every byte of the state to 0.
void MD5Final(unsigned char digest[16], MD5_CTX* context);

// The 32 lower-case hexadecimal digits of a digest.
std::string MD5DigestToHex(const unsigned char digest[16]);

// The text form of the MD5 of the text's UTF-8 form (up to its first NUL); logs text "=to=" digest at
// Trace under "MD5".
std::wstring MD5OfString(const std::wstring& text);
