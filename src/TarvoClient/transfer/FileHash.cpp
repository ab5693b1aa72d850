/*
 * Cuts an input stream into blocks, each with a weak sum and an MD4 digest, and keeps the whole
 * input's CRC-32 and optional MD5 on the side. Block and sum requests go through BytesAt, which
 * answers from one window and refills it on a miss; a refill hands Feed the bytes that extend the
 * summed prefix. Crc and Md5 first read what that prefix still lacks. The stream's position is
 * shared by all of these, so each reading path seeks before it reads.
 */
#include "transfer/FileHash.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "transfer/Md4.h"

namespace lfs::core {

// For the bytes 1 and 2, s1 goes 32, 65 and s2 goes 32, 97, so the result is 97 * 65,536 + 65 =
// 6,357,057.
uint32_t WeakSum(const uint8_t* data, size_t length) {
  // s1 gains b + 31 per byte and s2 each running s1; in 32 bits and reduced once at the end that is
  // the same modulo 65,536.
  uint32_t s1 = 0, s2 = 0;
  for (size_t i = 0; i < length; ++i) {
    s1 += data[i] + 31u;
    s2 += s1;
  }
  return ((s2 & 0xFFFF) << 16) | (s1 & 0xFFFF);
}

CFileHash::CFileHash(istream_type& in, const lfsConfig& config, bool wholeFileMd5)
    : m_in(in), m_config(config), m_window(new uint8_t[kWindowSize]), m_keepMd5(wholeFileMd5) {
  int64_t size = m_in.seek(0, SeekEnd);
  m_fileSize = size > 0 ? size : 0;
  m_rangeEnd = m_fileSize;
  m_readableEnd = m_fileSize;
  m_in.seek(0, SeekStart);
  MD5Init(&m_md5);
  // With no bytes to come, Feed would never reach its completion test, so the MD5 of empty input
  // is finished here.
  if (m_fileSize == 0) {
    if (m_keepMd5) MD5Final(m_md5Digest, &m_md5);
    m_sum_ready = true;
  }
}

void CFileHash::Seek(int64_t offset) {
  m_position = offset;
  m_in.seek(offset, SeekStart);
}

void CFileHash::Feed(const uint8_t* data, size_t length) {
  m_crc = static_cast<uint32_t>(crc32(m_crc, data, static_cast<uInt>(length)));
  if (m_keepMd5) MD5Update(&m_md5, data, static_cast<unsigned int>(length));
  m_summed += static_cast<int64_t>(length);
  // The test is for equality, so callers must clip what they pass to the bytes left before the
  // file size. MD5Final then runs once, on the piece that completes the file.
  if (m_summed == m_fileSize) {
    if (m_keepMd5) MD5Final(m_md5Digest, &m_md5);
    m_sum_ready = true;
  }
}

// Replaces the window, so pointers handed out earlier by BytesAt or NextBlock now see other bytes.
void CFileHash::Refill(int64_t offset) {
  m_windowStart = offset;
  m_windowLength = 0;
  uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kWindowSize, m_fileSize - offset));
  m_in.seek(offset, SeekStart);
  while (m_windowLength < want) {
    m_in.read(m_window.get() + m_windowLength, std::min(kReadPiece, want - m_windowLength));
    size_t got = m_in.bad() ? 0 : m_in.gcount();
    if (got == 0) break;
    m_windowLength += static_cast<uint32_t>(got);
  }
  // Only a real end of file lowers the readable end; after a read error the same offset may be
  // tried again.
  if (m_windowLength < want && m_in.eof()) m_readableEnd = std::min(m_readableEnd, offset + m_windowLength);
  // The sums only grow contiguously from 0: a window that starts beyond them adds nothing.
  int64_t end = m_windowStart + m_windowLength;
  // Bytes already summed are skipped: with 1,048,576 summed and a full window from 1,046,528,
  // feeding starts at index 2,048 and adds 1,046,528 bytes.
  if (!m_sum_ready && m_windowStart <= m_summed && end > m_summed)
    Feed(m_window.get() + (m_summed - m_windowStart), static_cast<size_t>(end - m_summed));
}

const uint8_t* CFileHash::BytesAt(int64_t offset, uint32_t n) {
  if (offset < 0 || offset + n > m_readableEnd) return nullptr;
  // A negative window start means nothing has been loaded yet. The refilled window begins at the
  // offset itself, so a second miss means a short read or a request longer than the window.
  if (m_windowStart < 0 || offset < m_windowStart || offset + n > m_windowStart + m_windowLength) {
    Refill(offset);
    if (offset + n > m_windowStart + m_windowLength) return nullptr;
  }
  return m_window.get() + (offset - m_windowStart);
}

uint32_t CFileHash::WeakAt(int64_t offset) { return WeakAt(offset, m_config.weakLength); }

uint32_t CFileHash::WeakAt(int64_t offset, uint32_t length) {
  int64_t left = m_fileSize - offset;
  if (left <= 0) return 0;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(std::min(m_config.weakLength, length), left));
  const uint8_t* bytes = BytesAt(offset, n);
  return bytes ? WeakSum(bytes, n) : 0;
}

bool CFileHash::StrongAt(int64_t offset, uint32_t length, uint8_t digest[16]) {
  const uint8_t* bytes = BytesAt(offset, length);
  if (!bytes) {
    memset(digest, 0, 16);
    return false;
  }
  Md4(bytes, length, digest);
  return true;
}

Block CFileHash::NextBlock() {
  Block block;
  block.offset = m_position;
  uint32_t length = NextBlockLength(m_rangeEnd - m_position, m_config.blockSize);
  const uint8_t* bytes = BytesAt(m_position, length);
  // On failure the position stays put and HasMore can remain true, so a loop over blocks must also
  // stop at length 0.
  if (!bytes) return block;
  block.length = length;
  block.bytes = bytes;
  block.weak = WeakSum(bytes, std::min(length, m_config.weakLength));
  Md4(bytes, length, block.digest);
  m_position += length;
  return block;
}

void CFileHash::CompleteSums() {
  if (m_sum_ready) return;
  // A pass of its own over what the window skipped; the window stays as it is.
  uint8_t piece[kReadPiece];
  // read does nothing while the bad bit is set, so old state is dropped first. The moved position
  // does no harm to later blocks, because Refill seeks for itself.
  m_in.clear();
  m_in.seek(m_summed, SeekStart);
  while (!m_sum_ready) {
    m_in.read(piece, static_cast<size_t>(std::min<int64_t>(kReadPiece, m_fileSize - m_summed)));
    size_t got = m_in.bad() ? 0 : m_in.gcount();
    if (got == 0) throw kShortRead;
    Feed(piece, got);
  }
}

uint32_t CFileHash::Crc() {
  CompleteSums();
  return m_crc;
}

void CFileHash::Md5(uint8_t digest[16]) {
  CompleteSums();
  memcpy(digest, m_md5Digest, 16);
}

// Uses a context of its own, so the running sums and the window are untouched.
void CFileHash::Md5ByReading(uint8_t digest[16]) {
  MD5_CTX context;
  MD5Init(&context);
  uint8_t piece[kReadPiece];
  int64_t total = 0;
  m_in.clear();
  m_in.seek(0, SeekStart);
  while (total < m_fileSize) {
    m_in.read(piece, static_cast<size_t>(std::min<int64_t>(kReadPiece, m_fileSize - total)));
    size_t got = m_in.bad() ? 0 : m_in.gcount();
    if (got == 0) break;
    MD5Update(&context, piece, static_cast<unsigned int>(got));
    total += static_cast<int64_t>(got);
  }
  if (total < m_fileSize) throw kShortRead;
  MD5Final(digest, &context);
  m_in.clear();
  m_in.seek(0, SeekStart);
}

}  // namespace lfs::core
