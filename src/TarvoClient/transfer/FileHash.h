// The block sums of the delta library and the reader that cuts a file into blocks.
//
// Weak sum: the rsync rolling sum with a character offset of 31 over the first min(64, bytes left)
// bytes of a block: s1 += b + 31, s2 += s1 (both mod 65,536); value s2 * 65,536 + s1. Its tag
// (low half + high half, mod 65,536) indexes the matchers' table. Strong digest: MD4 of the whole block.
// Block rule: blocks of the block size (2048) from the start; when fewer than two block sizes remain,
// the rest is one last block (so 4095 bytes are one block, 4096 two of 2048, 5000 are 2048 + 2952).
//
// CFileHash reads a stream through a 1 MiB window (refilled in reads of at most 32 KiB) and keeps the
// whole-file CRC-32 and MD5 while the window passes over the file in order. Where a caller jumps ahead
// of the summed bytes, Crc and Md5 complete the sums with a pass of their own; an input that ends before
// its size throws lfs::kShortRead there, since the sums (and so the run) would be wrong.
// The stream is borrowed; a reader serves one run on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Core/MD5.h"
#include "transfer/HashStore.h"
#include "transfer/LfsConfig.h"
#include "transfer/LfsStreams.h"

namespace lfs::core {

uint32_t WeakSum(const uint8_t* data, size_t length);
inline uint16_t BlockTag(uint32_t weak) { return static_cast<uint16_t>((weak & 0xFFFF) + (weak >> 16)); }

// The length of the next block from a position with `left` bytes to go.
inline uint32_t NextBlockLength(int64_t left, uint32_t blockSize) {
  return left < 2 * static_cast<int64_t>(blockSize) ? static_cast<uint32_t>(left) : blockSize;
}

struct Block {
  int64_t offset = 0;
  uint32_t length = 0;  // 0 when the bytes could not be had
  uint32_t weak = 0;
  uint8_t digest[16] = {0};
  const uint8_t* bytes = nullptr;  // the block in the reader's window, valid until its next read
};

class CFileHash {
 public:
  // Finds the stream's size (0 when it cannot be found) and positions it at 0. Without wholeFileMd5 the
  // reader keeps only the CRC (a whole-file hash needs no MD5) and Md5 gives 16 zero bytes.
  CFileHash(istream_type& in, const lfsConfig& config, bool wholeFileMd5 = true);
  CFileHash(const CFileHash&) = delete;
  CFileHash& operator=(const CFileHash&) = delete;

  istream_type& Stream() { return m_in; }
  int64_t FileSize() const { return m_fileSize; }
  int64_t Position() const { return m_position; }
  // Blocks are cut only up to this end (initially the file size).
  void SetRangeEnd(int64_t end) { m_rangeEnd = end; }
  void Seek(int64_t offset);
  bool HasMore() const { return m_position < m_rangeEnd && m_position < m_fileSize; }
  // The next block under the block rule, up to the range end; the position moves past it.
  Block NextBlock();

  // The n bytes at the offset, or null when they are not in the file or cannot be read. Valid until the
  // reader's next read.
  const uint8_t* BytesAt(int64_t offset, uint32_t n);
  // The weak sum over the first min(weak length, bytes left) bytes at the offset; 0 where none.
  uint32_t WeakAt(int64_t offset);
  // The weak sum of a block of the length at the offset: over min(weak length, length, bytes left).
  uint32_t WeakAt(int64_t offset, uint32_t length);
  // The MD4 of length bytes at the offset; false with 16 zero bytes where they are not in the file.
  bool StrongAt(int64_t offset, uint32_t length, uint8_t digest[16]);

  // The whole-file CRC-32 and MD5, completing the sums first when the reads left a gap (see above).
  uint32_t Crc();
  void Md5(uint8_t digest[16]);
  // The MD5 of the stream read again from 0; the stream is then cleared and positioned at 0.
  // Throws lfs::kShortRead when fewer bytes than the size come.
  void Md5ByReading(uint8_t digest[16]);

  // A store for the caller (the matchers keep the old version's blocks in it).
  CHashStore& Store() { return m_store; }

 private:
  static constexpr uint32_t kWindowSize = 1 << 20;
  static constexpr uint32_t kReadPiece = 32768;

  // Reads the window from the offset and feeds the sums with what it adds.
  void Refill(int64_t offset);
  void Feed(const uint8_t* data, size_t length);
  void CompleteSums();

  istream_type& m_in;
  const lfsConfig& m_config;
  CHashStore m_store;
  int64_t m_fileSize = 0;
  int64_t m_rangeEnd = 0;
  int64_t m_position = 0;
  // The file size, or where the stream ended before it: bytes from there on are not asked for again
  // (the matchers ask at every later offset, and each ask would seek and read in vain).
  int64_t m_readableEnd = 0;
  std::unique_ptr<uint8_t[]> m_window;
  int64_t m_windowStart = -1;
  uint32_t m_windowLength = 0;
  // Whole-file sums over bytes [0, m_summed).
  uint32_t m_crc = 0;
  MD5_CTX m_md5;
  uint8_t m_md5Digest[16] = {0};
  int64_t m_summed = 0;
  bool m_sum_ready = false;
  bool m_keepMd5 = true;
};

}  // namespace lfs::core
