// The delta file: records of a type byte, a payload length (u16 big-endian) and the payload, all
// numbers big-endian:
//   0 header  {kind (1 against old blocks, 2 the whole file as literal data), mode}
//   1 copy    {offset in the old version u64, length u32}: these old bytes come next
//   2 literal 1 to 65,535 bytes of the new version as they are
//   3 end     {CRC-32 of the new version}
// The header comes first and the end record last; a delta without an end record is incomplete.
// CSDeltaFile writes one: copies of consecutive old bytes merge into one record; literal records are
// never merged. Both streams are borrowed; failures only set the output's state bits.
#pragma once

#include <cstdint>
#include <memory>

#include "transfer/LfsStreams.h"

namespace lfs::core {

class CSDeltaFile {
 public:
  // Writes the header.
  CSDeltaFile(istream_type& input, ostream_type& output, uint8_t kind, uint8_t mode);
  virtual ~CSDeltaFile();
  CSDeltaFile(const CSDeltaFile&) = delete;
  CSDeltaFile& operator=(const CSDeltaFile&) = delete;

  // Extends the pending copy when it ends at the offset and stays below 4,294,967,295 bytes, else
  // flushes it and starts a new one.
  void AddCopy(uint64_t offset, uint32_t length);
  // Literal records of at most 65,535 bytes, after flushing the pending copy.
  void AddLiteral(const uint8_t* bytes, uint64_t length);
  // The same with the bytes read back from the input at the offset.
  void AddLiteralFromInput(int64_t offset, uint64_t length);
  // Flushes the pending copy and writes the end record.
  void Finish(uint32_t crc);
  void FlushCopy();

 private:
  static constexpr uint32_t kMaxLiteral = 65535;
  void WriteRecord(uint8_t type, const uint8_t* payload, uint16_t length);

  istream_type& m_input;
  ostream_type& m_output;
  uint64_t m_copyOffset = 0;
  uint32_t m_copyLength = 0;
  bool m_copyPending = false;
  std::unique_ptr<uint8_t[]> m_buffer;
};

}  // namespace lfs::core
