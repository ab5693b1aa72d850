// What the delta library's tests share: files in the sandbox, runs of getFileHash and getFileDiff on
// them, and a reader and applier of delta files written here from the format alone, so that a delta is
// checked by the file it rebuilds.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "transfer/Lfs.h"

namespace tarvo::test {

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

inline uint64_t ReadBe(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

inline uint32_t ZlibCrc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A delta file read record by record: "H<kind>.<mode>", "C<offset>+<length>", "L<length>", "E".
// Consecutive literal records are reported one by one. A record that runs past the end reads "?".
inline std::vector<std::string> DescribeDelta(const std::string& delta) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < delta.size()) {
    if (at + 3 > delta.size()) return out.push_back("?"), out;
    int type = static_cast<uint8_t>(delta[at]);
    size_t length = ReadBe(delta, at + 1, 2);
    if (at + 3 + length > delta.size()) return out.push_back("?"), out;
    size_t p = at + 3;
    if (type == 0) out.push_back("H" + std::to_string(static_cast<uint8_t>(delta[p])) + "." +
                                 std::to_string(static_cast<uint8_t>(delta[p + 1])));
    else if (type == 1) out.push_back("C" + std::to_string(ReadBe(delta, p, 8)) + "+" + std::to_string(ReadBe(delta, p + 8, 4)));
    else if (type == 2) out.push_back("L" + std::to_string(length));
    else if (type == 3) out.push_back("E");
    else out.push_back("T" + std::to_string(type));
    at = p + length;
  }
  return out;
}

// Rebuilds the new version from the old one; false when the delta is malformed, lacks its end
// record, copies beyond the old file or its CRC differs from the rebuilt bytes.
inline bool ApplyDelta(const std::string& old, const std::string& delta, std::string& rebuilt) {
  rebuilt.clear();
  size_t at = 0;
  bool header = false;
  while (at + 3 <= delta.size()) {
    int type = static_cast<uint8_t>(delta[at]);
    size_t length = ReadBe(delta, at + 1, 2);
    size_t p = at + 3;
    if (p + length > delta.size()) return false;
    if (!header && (type != 0 || length != 2)) return false;
    if (type == 0) header = true;
    if (type == 1) {
      if (length != 12) return false;
      uint64_t offset = ReadBe(delta, p, 8), count = ReadBe(delta, p + 8, 4);
      if (offset + count > old.size()) return false;
      rebuilt.append(old, offset, count);
    } else if (type == 2) {
      if (length == 0) return false;
      rebuilt.append(delta, p, length);
    } else if (type == 3) {
      return length == 4 && p + 4 == delta.size() && ReadBe(delta, p, 4) == ZlibCrc(rebuilt);
    }
    at = p + length;
  }
  return false;
}

// The block lengths a hash file lists; {-1} when its version byte is not 1 or a record is cut.
inline std::vector<int64_t> HashLengths(const std::string& hash) {
  if (hash.empty() || hash[0] != 1 || (hash.size() - 1) % 24 != 0) return {-1};
  std::vector<int64_t> lengths;
  for (size_t at = 1; at < hash.size(); at += 24) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(hash[at + 20 + i]);
    lengths.push_back(v);
  }
  return lengths;
}

class LfsTest : public SandboxTest {
 protected:
  static std::wstring PathOf(const std::string& name) { return Win(std::wstring(name.begin(), name.end())); }
  // The hash file of the named file's bytes, as getFileHash writes it.
  std::string HashOf(const std::string& bytes, const lfsConfig& config) {
    WriteFileBytes("hash.in", bytes);
    {
      lfs::istream_type in(PathOf("hash.in"));
      lfs::ostream_type out(PathOf("hash.out"));
      lfs::getFileHash(in, out, config);
    }
    return ReadFileBytes("hash.out");
  }
  std::string HashOf(const std::string& bytes) { return HashOf(bytes, Config()); }
  struct Diff {
    bool completed = false;
    std::string delta;
    std::string hash;
    std::string md5;  // 32 lower-case hex digits
  };
  // getFileDiff of the new bytes against the old hash file's bytes in the mode (0: never set).
  Diff DiffOf(const std::string& newBytes, const std::string& oldHash, int mode) {
    WriteFileBytes("diff.in", newBytes);
    WriteFileBytes("diff.old", oldHash);
    lfsConfig config = Config();
    if (mode) config.SetMode(mode);
    Diff result;
    uint8_t md5[16];
    {
      lfs::istream_type in(PathOf("diff.in"));
      lfs::istream_type old(PathOf("diff.old"));
      lfs::ostream_type hash(PathOf("diff.hash"));
      lfs::ostream_type delta(PathOf("diff.delta"));
      result.completed = lfs::getFileDiff(in, old, hash, delta, config, md5);
    }
    static const char* kHex = "0123456789abcdef";
    for (uint8_t b : md5) result.md5 += std::string{kHex[b >> 4], kHex[b & 15]};
    result.delta = ReadFileBytes("diff.delta");
    result.hash = ReadFileBytes("diff.hash");
    return result;
  }
  lfsConfig Config() {
    lfsConfig config;
    config.client = &m_client;
    return config;
  }
  lfs::ClfsDummyClient m_client;
};

}  // namespace tarvo::test
