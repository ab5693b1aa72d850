// MD4 (RFC 1320), the strong digest of the delta library's blocks. Not for security: it only tells
// whether two blocks whose weak sums agree are the same bytes.
//
//   uint8_t digest[16];
//   Md4(bytes, length, digest);
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfs::core {

// The MD4 digest of length bytes (any length, 0 included).
void Md4(const uint8_t* data, size_t length, uint8_t digest[16]);
// The digests of count blocks of length bytes each, one after another from data: Md4 of each, sixteen
// at a time side by side where the processor has vectors for it.
void Md4Blocks(const uint8_t* data, size_t count, size_t length, uint8_t (*digests)[16]);

}  // namespace lfs::core
