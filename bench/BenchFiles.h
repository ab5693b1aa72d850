// Test data of the benchmarks: large files of bytes that do not compress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Writes size bytes of xorshift noise (the same bytes in every run) in blocks of 1 MiB, the last
// one whole; false when the file cannot be written.
inline bool WriteNoiseFile(const std::string& path, uint64_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<unsigned char> block(1 << 20);
  uint32_t state = 2463534242u;
  bool ok = true;
  for (uint64_t written = 0; ok && written < size; written += block.size()) {
    for (unsigned char& c : block) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<unsigned char>(state);
    }
    ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
  }
  return std::fclose(out) == 0 && ok;
}

}  // namespace bench
