/*
 * Builds hash files and runs delta computations. In CHashBuilder, Add hashes whole blocks where
 * they lie and gathers split ones in m_partial; HashBlocks turns both into records, and
 * WritePending sends these out in runs. Finish must follow the last Add, since it flushes the
 * remaining records and checks the totals. getFileHash and getFileDiff read from streams instead
 * and leave the block work to the core functions.
 */
#include "transfer/Lfs.h"

#include <algorithm>
#include <cstring>

#include "transfer/CalcBase.h"
#include "transfer/FileHash.h"
#include "transfer/Md4.h"

namespace lfs {

namespace {

// Entries gathered before they are written: 64 KiB of records.
constexpr size_t kRecordsPerWrite = 2730;

}  // namespace

CHashBuilder::CHashBuilder(ostream_type& out, const lfsConfig& config, int64_t size)
    : m_out(out), m_config(config), m_size(size) {
  core::CHashStore::WriteVersion(m_out);
  // The last block can reach one byte less than two block sizes, 4095 for 2048.
  m_partial.reserve(2 * config.blockSize);
  m_records.reserve(kRecordsPerWrite * core::CHashStore::kRecordSize);
}

uint32_t CHashBuilder::BlockLength() const {
  // Counts from the hashed bytes, not the received ones, so the length stays the same while a
  // partial block fills.
  return core::NextBlockLength(m_size - m_hashed, m_config.blockSize);
}

void CHashBuilder::HashBlocks(const uint8_t* data, size_t count, uint32_t length) {
  constexpr size_t kAtOnce = 64;
  uint8_t digests[kAtOnce][16];
  while (count > 0) {
    const size_t now = std::min(count, kAtOnce);
    core::Md4Blocks(data, now, length, digests);
    for (size_t i = 0; i < now; ++i) {
      core::HashEntry entry{m_hashed, {}, core::WeakSum(data, std::min(length, m_config.weakLength)), length};
      memcpy(entry.digest, digests[i], 16);
      const size_t at = m_records.size();
      m_records.resize(at + core::CHashStore::kRecordSize);
      core::CHashStore::EncodeEntry(entry, m_records.data() + at);
      m_hashed += length;
      data += length;
    }
    count -= now;
    // Tested after each batch of up to 64, so the buffer can pass 2730 records by as many as 63
    // before it is written.
    if (m_records.size() >= kRecordsPerWrite * core::CHashStore::kRecordSize) WritePending();
  }
}

void CHashBuilder::WritePending() {
  if (!m_records.empty()) m_out.write(m_records.data(), m_records.size());
  m_records.clear();
}

void CHashBuilder::Add(const uint8_t* data, size_t length) {
  m_received += static_cast<int64_t>(length);
  while (length > 0) {
    const uint32_t block = BlockLength();
    if (block == 0) return;  // more bytes than the size: Finish reports it
    if (m_partial.empty() && length >= block) {
      // Whole blocks that lie in the piece are hashed where they are, all the ones of the block size
      // before the last block at once.
      size_t count = 1;
      // The last block may be longer, so it is kept out of the batch: for 10,000 bytes in one
      // piece, min(4, 4 - 1) = 3 blocks go now and 3856 bytes remain as the last. When exactly one
      // block size is left the formula gives 0, which max raises to 1.
      if (block == m_config.blockSize)
        count = std::max<size_t>(1, std::min<size_t>(length / block, static_cast<size_t>((m_size - m_hashed) / block - 1)));
      HashBlocks(data, count, block);
      data += count * block;
      length -= count * block;
      continue;
    }
    const size_t take = std::min<size_t>(length, block - m_partial.size());
    m_partial.insert(m_partial.end(), data, data + take);
    data += take;
    length -= take;
    if (m_partial.size() == block) {
      HashBlocks(m_partial.data(), 1, block);
      m_partial.clear();
    }
  }
}

bool CHashBuilder::Finish() {
  // Flushing comes first so that a failed last write shows in the state tested below.
  WritePending();
  return m_received == m_size && m_hashed == m_size && m_partial.empty() && m_out.rdstate() == 0;
}

void getFileHash(istream_type& input, ostream_type& outHash, const lfsConfig& config) {
  core::CFileHash reader(input, config, false);
  core::CHashStore::WriteVersion(outHash);
  core::HashBlocks(reader, outHash, config, nullptr);
}

bool getFileDiff(istream_type& input, istream_type& oldHash, ostream_type& outHash, ostream_type& outDelta,
                 const lfsConfig& config, uint8_t md5[16]) {
  std::unique_ptr<core::CCalcBase> calculator = core::CreateCalculator(input, outHash, outDelta, config);
  bool completed = calculator->ComputeFromHashStream(oldHash);
  // The digest is copied even when the run did not complete, so the return value decides whether
  // it counts.
  memcpy(md5, calculator->Md5(), 16);
  return completed;
}

}  // namespace lfs
