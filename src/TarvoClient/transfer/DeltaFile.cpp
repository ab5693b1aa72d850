/*
 * Encodes the new version as a sequence of copy and literal records. A copy is held back in one
 * pending slot so that an adjoining one can extend it; literals and the end record flush that slot
 * first, which keeps the records in the order of the new version's bytes. Finish has to come last,
 * since the destructor does not flush a pending copy.
 */
#include "transfer/DeltaFile.h"

#include <algorithm>

#include "transfer/LfsConfig.h"

namespace lfs::core {
namespace {

void PutBe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

}  // namespace

CSDeltaFile::CSDeltaFile(istream_type& input, ostream_type& output, uint8_t kind, uint8_t mode)
    : m_input(input), m_output(output), m_buffer(new uint8_t[kMaxLiteral]) {
  const uint8_t header[2] = {kind, mode};
  WriteRecord(0, header, 2);
}

CSDeltaFile::~CSDeltaFile() = default;

void CSDeltaFile::WriteRecord(uint8_t type, const uint8_t* payload, uint16_t length) {
  uint8_t head[3] = {type, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  m_output.write(head, 3);
  m_output.write(payload, length);
}

void CSDeltaFile::FlushCopy() {
  if (!m_copyPending) return;
  uint8_t payload[12];
  PutBe(payload, m_copyOffset, 8);
  PutBe(payload + 8, m_copyLength, 4);
  WriteRecord(1, payload, 12);
  m_copyPending = false;
}

void CSDeltaFile::AddCopy(uint64_t offset, uint32_t length) {
  // The length sum is taken in 64 bits so that it cannot wrap before the comparison. Offset 0 with
  // 4,096 bytes, then offset 4,096 with 4,096, becomes one copy of 8,192.
  if (m_copyPending && m_copyOffset + m_copyLength == offset &&
      static_cast<uint64_t>(m_copyLength) + length < 0xFFFFFFFFu) {
    m_copyLength += length;
    return;
  }
  FlushCopy();
  m_copyOffset = offset;
  m_copyLength = length;
  m_copyPending = true;
}

void CSDeltaFile::AddLiteral(const uint8_t* bytes, uint64_t length) {
  FlushCopy();
  // 70,000 bytes become records of 65,535 and 4,465; a length of 0 writes none.
  while (length > 0) {
    uint16_t piece = static_cast<uint16_t>(std::min<uint64_t>(length, kMaxLiteral));
    WriteRecord(2, bytes, piece);
    bytes += piece;
    length -= piece;
  }
}

void CSDeltaFile::AddLiteralFromInput(int64_t offset, uint64_t length) {
  FlushCopy();
  // One seek is enough, as the pieces are read back to back.
  m_input.seek(offset, SeekStart);
  while (length > 0) {
    uint16_t piece = static_cast<uint16_t>(std::min<uint64_t>(length, kMaxLiteral));
    m_input.read(m_buffer.get(), piece);
    // Bytes that cannot be read back are not invented: the run ends as a failed read.
    if (m_input.bad() || m_input.gcount() < piece) throw kShortRead;
    WriteRecord(2, m_buffer.get(), piece);
    length -= piece;
  }
}

void CSDeltaFile::Finish(uint32_t crc) {
  FlushCopy();
  uint8_t payload[4];
  PutBe(payload, crc, 4);
  WriteRecord(3, payload, 4);
}

}  // namespace lfs::core
