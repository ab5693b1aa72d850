/*
 * Compares a new file with the block entries of an old one and writes two results: a delta of copy
 * and literal records, and a hash file for the next comparison. CreateCalculator picks the
 * matcher, and Compute sends an empty store to InitialMode and any other store to the matcher's
 * Run. The block-wise runs share one course: StartRun, a loop that writes one hash entry and one
 * delta record per block, WriteTail for what is left, then FinishDelta. In these runs m_p is both
 * the next position and the number of bytes already described, which FinishDelta checks against
 * m_n.
 */
#include "transfer/CalcBase.h"

#include <algorithm>
#include <cstring>

#include "transfer/CalcPrecise.h"

namespace lfs::core {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not follow changes of the system time, so a duration cannot turn negative
// during a run.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SameDigest(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 16) == 0; }

}  // namespace

bool HashBlocks(CFileHash& reader, ostream_type& hashOut, const lfsConfig& config, CSDeltaFile* delta) {
  const Clock::time_point start = Clock::now();
  ClfsClient* client = config.client;
  double speed = 0;
  const int64_t size = reader.FileSize();
  for (uint64_t counter = 0; reader.HasMore(); ++counter) {
    if (client && client->IsAborted()) return false;
    // Counter 0 passes too, so progress is reported once before the first block is read.
    if (counter % 4500 == 0) {
      if (client) client->OnProgress(static_cast<int>(reader.Position() * 100 / size));
      double elapsed = SecondsSince(start);
      // Below one second elapsed may be close to zero and the quotient meaningless; speed then
      // keeps its last value, 0 at first.
      if (elapsed >= 1) {
        speed = reader.Position() / elapsed;
        if (client) client->OnSpeed(speed);
      }
      if (config.verbose)
        logPrintf("\rProgress: %.3d%% speed: %2.1f kB/s", static_cast<int>(reader.Position() * 100 / size),
                  speed / 1024);
    }
    Block block = reader.NextBlock();
    // An empty block ends the loop even if HasMore still holds; otherwise an input that yields
    // nothing would be asked again without end.
    if (block.length == 0) break;
    HashEntry entry{block.offset, {}, block.weak, block.length};
    memcpy(entry.digest, block.digest, 16);
    CHashStore::WriteEntry(hashOut, entry);
    if (delta) delta->AddLiteral(block.bytes, block.length);
  }
  if (client) client->OnProgress(100);
  double elapsed = SecondsSince(start);
  if (elapsed >= 1) {
    speed = size / elapsed;
    if (client) client->OnSpeed(speed);
  }
  // The sums are needed by every caller; completing them here also catches an input that ended early.
  uint32_t crc = reader.Crc();
  if (config.verbose) {
    logPrintf("\rProgress: 100%% speed: %2.1f kB/s\n", speed / 1024);
    logPrintf("Sum: %u\n", crc);
  }
  return true;
}

CCalcBase::CCalcBase(istream_type& input, ostream_type& outHash, ostream_type& outDelta, const lfsConfig& config)
    : m_config(config), m_input(input), m_outHash(outHash), m_outDelta(outDelta), m_start(Clock::now()) {}

CCalcBase::~CCalcBase() = default;

double CCalcBase::Elapsed() const { return SecondsSince(m_start); }

bool CCalcBase::ComputeFromHashStream(istream_type& oldHash) {
  nullstream_type none;
  // This reader exists only for the store inside it. It has to live until Compute returns, because
  // Compute works on a reference to that store.
  CFileHash holder(none, m_config);
  holder.Store().Load(oldHash);
  return Compute(holder.Store());
}

bool CCalcBase::Compute(const CHashStore& store) {
  // CCalcPrecise::Run reads entry Count() - 1 before its loop, so an empty store must not reach
  // Run.
  if (store.Count() == 0) {
    if (m_config.verbose) logPrintf("Hash table is empty => switch to INIT mode\n");
    if (!InitialMode()) return false;
    // InitialMode leaves nothing in m_md5, so a fresh reader goes over the input for the digest.
    CFileHash(m_input, m_config).Md5ByReading(m_md5);
    m_md5Known = true;
    return true;
  }
  // Restarts the clock, so that time spent since construction, such as loading the old store, does
  // not lower the reported speed.
  m_start = Clock::now();
  if (!Run(store)) return false;
  if (m_config.client) m_config.client->OnProgress(100);
  double elapsed = Elapsed();
  if (elapsed >= 1) {
    m_speed = m_n / elapsed;
    if (m_config.client) m_config.client->OnSpeed(m_speed);
  }
  if (m_config.verbose) {
    logPrintf("Progress: %d %% Speed: %2.1f kB/s\n", 100, m_speed / 1024);
    logPrintf("Detect.... time: %2.1f\n", elapsed);
  }
  // CCalcFast and CCalcPrecise take the digest from their own reader and set the flag. CCalcSbS
  // does not, so its digest is computed here.
  if (!m_md5Known) {
    CFileHash(m_input, m_config).Md5ByReading(m_md5);
    m_md5Known = true;
  }
  if (m_config.verbose) logPrintf("Sum: %u\n", m_crc);
  return true;
}

bool CCalcBase::InitialMode() {
  CFileHash reader(m_input, m_config);
  m_n = reader.FileSize();
  CHashStore::WriteVersion(m_outHash);
  CSDeltaFile delta(m_input, m_outDelta, 2, m_config.mode);
  if (!HashBlocks(reader, m_outHash, m_config, &delta)) return false;
  // m_p does not move in this mode, so the reader's position stands for the bytes described.
  FinishDelta(reader, delta, reader.Position());
  return true;
}

// Sorts the candidates so that old blocks with the same tag lie side by side, and notes where each
// such group begins. Searches start at Slot(tag) and go on while the tag stays the same. The index
// as second key puts the earliest old block of a group first.
void CCalcBase::BuildTagTable(const CHashStore& store) {
  const size_t m = store.Count();
  const HashEntry* entries = store.Entries();
  m_candidates.resize(m);
  for (size_t i = 0; i < m; ++i)
    m_candidates[i] = Candidate{static_cast<uint32_t>(i), entries[i].length, BlockTag(entries[i].weak)};
  std::sort(m_candidates.begin(), m_candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.index < b.index;
  });
  // One slot for each value of a 16-bit tag, so Slot needs no range check; -1 marks a tag that no
  // old block has.
  m_tagTable.assign(65536, -1);
  // Going backwards, the last write for a tag comes from its first candidate: with sorted tags 5,
  // 5, 9, slot 9 gets 2, and slot 5 gets 1 and then 0.
  for (size_t i = m; i-- > 0;) m_tagTable[m_candidates[i].tag] = static_cast<int32_t>(i);
}

void CCalcBase::ReportSpeed(int64_t bytes) {
  double elapsed = Elapsed();
  if (elapsed < 1) return;
  m_speed = bytes / elapsed;
  if (m_config.client) m_config.client->OnSpeed(m_speed);
}

void CCalcBase::ReportProgress(uint64_t k) {
  // The test of m_n keeps an empty input from causing a division by zero.
  if (k % 256 != 0 || m_n == 0) return;
  m_lastPercent = static_cast<int>(m_p * 100 / m_n);
  if (m_config.client) m_config.client->OnProgress(m_lastPercent);
  ReportSpeed(m_p);
  if (m_config.verbose) logPrintf("Progress: %d %% Speed: %2.1f kB/s\n", m_lastPercent, m_speed / 1024);
}

void CCalcBase::StartRun(CFileHash& reader) {
  m_n = reader.FileSize();
  m_p = 0;
  m_state = StateMatched;
  CHashStore::WriteVersion(m_outHash);
}

void CCalcBase::WriteEntry(int64_t offset, const uint8_t digest[16], uint32_t weak, uint32_t length) {
  HashEntry entry{offset, {}, weak, length};
  memcpy(entry.digest, digest, 16);
  CHashStore::WriteEntry(m_outHash, entry);
}

bool CCalcBase::WriteTail(CFileHash& reader, CSDeltaFile& delta, uint64_t& k) {
  if (m_p >= m_n) return true;
  // The matching loops address bytes by position and do not call NextBlock, so the reader is
  // placed at m_p before blocks are taken in sequence.
  reader.Seek(m_p);
  while (reader.HasMore()) {
    if (Aborted()) return false;
    ReportProgress(k);
    Block block = reader.NextBlock();
    // Leaves m_p below m_n when the input gives out early, which FinishDelta answers with
    // kShortRead.
    if (block.length == 0) break;
    WriteEntry(block.offset, block.digest, block.weak, block.length);
    delta.AddLiteral(block.bytes, block.length);
    m_p += block.length;
    ++k;
  }
  return true;
}

void CCalcBase::FinishDelta(CFileHash& reader, CSDeltaFile& delta, int64_t covered) {
  // A delta that does not describe every byte would rebuild another file: it gets no end record.
  if (covered < m_n) throw kShortRead;
  m_crc = reader.Crc();
  delta.Finish(m_crc);
}

// Steps through the new file by blockSize. With blocks of 2048 and a file of 5000 bytes, the
// blocks at 0 and 2048 are settled in the loop; the 904 bytes at 4096 become a copy if they equal
// the old last block, else WriteTail stores them.
bool CCalcFast::Run(const CHashStore& store) {
  CFileHash reader(m_input, m_config);
  StartRun(reader);
  m_k = 0;
  BuildTagTable(store);
  CSDeltaFile delta(m_input, m_outDelta, 1, m_config.mode);
  const size_t m = store.Count();
  const HashEntry* entries = store.Entries();
  const uint32_t blockSize = m_config.blockSize;
  while (reader.HasMore() && m_p < m_n) {
    if (Aborted()) return false;
    if (m == 0) break;
    ReportProgress(m_k);
    const int64_t left = m_n - m_p;
    uint8_t digest[16];
    reader.StrongAt(m_p, blockSize, digest);
    const uint32_t weak = reader.WeakAt(m_p, blockSize);
    const uint16_t tag = BlockTag(weak);
    int64_t match = -1;
    if (Slot(tag) >= 0) {
      // The old file's last block matches only as the new file's last block, of exactly its length.
      const HashEntry& last = entries[m - 1];
      if (left < 2 * static_cast<int64_t>(blockSize) && last.length == left && last.weak == weak) {
        uint8_t lastDigest[16];
        // The digest above was asked for blockSize bytes; this one covers exactly the length of
        // the old last block and can be compared with its entry.
        if (reader.StrongAt(m_p, last.length, lastDigest) && SameDigest(lastDigest, last.digest)) {
          WriteEntry(m_p, last.digest, last.weak, last.length);
          delta.AddCopy(last.offset, last.length);
          // The length equals left, so m_p arrives at m_n and WriteTail has nothing to add.
          m_p += last.length;
          ++m_k;
          break;
        }
      }
      match = FindMatch(store, tag, weak, digest);
    }
    if (match < 0) {
      m_state = StateNoMatch;
      // Less than a block is left, so a literal of blockSize would run past the end; WriteTail
      // takes the rest.
      if (left < blockSize) break;
      WriteEntry(m_p, digest, weak, blockSize);
      delta.AddLiteralFromInput(m_p, blockSize);
    } else {
      // The copy names the place in the old file, the hash entry the place in the new one: an old
      // block at 8192 found again at 4096 is copied from 8192 and recorded at 4096.
      delta.AddCopy(entries[match].offset, blockSize);
      WriteEntry(m_p, digest, weak, blockSize);
      m_state = StateMatched;
    }
    m_p += blockSize;
    ++m_k;
  }
  if (!WriteTail(reader, delta, m_k)) return false;
  FinishDelta(reader, delta, m_p);
  m_state = StateDone;
  reader.Md5(m_md5);
  m_md5Known = true;
  return true;
}

int64_t CCalcFast::FindMatch(const CHashStore& store, uint16_t tag, uint32_t weak, const uint8_t digest[16]) const {
  const HashEntry* entries = store.Entries();
  const uint32_t blockSize = m_config.blockSize;
  // Only entries of full length qualify, because Run copies and advances by blockSize whichever
  // entry is returned.
  auto fits = [&](size_t i) {
    return entries[i].length == blockSize && entries[i].weak == weak && SameDigest(entries[i].digest, digest);
  };
  // Among equal blocks the one with the same number wins, and unchanged data needs no walk through
  // the candidates. The new file may have more blocks than the old one, hence the range check.
  if (m_k < store.Count() && fits(m_k)) return static_cast<int64_t>(m_k);
  for (size_t c = static_cast<size_t>(Slot(tag)); c < m_candidates.size() && m_candidates[c].tag == tag; ++c) {
    size_t index = m_candidates[c].index;
    if (index != m_k && fits(index)) return static_cast<int64_t>(index);
  }
  return -1;
}

bool CCalcSbS::Run(const CHashStore& store) {
  CFileHash reader(m_input, m_config);
  StartRun(reader);
  m_k = 0;
  CSDeltaFile delta(m_input, m_outDelta, 1, m_config.mode);
  const size_t m = store.Count();
  const HashEntry* entries = store.Entries();
  for (size_t a = 0; reader.HasMore() && m_p < m_n && a < m; ++a) {
    if (Aborted()) return false;
    ReportProgress(m_k);
    const HashEntry& old = entries[a];
    // An entry of no length would not move m_p, and one that reaches past the end has nothing to
    // be compared with; WriteTail takes over in both cases.
    if (old.length == 0 || m_p + old.length > m_n) break;
    // The old last block is compared only where it still ends at the end of the file.
    if (a == m - 1 && m_p + old.length < m_n) break;
    const uint32_t weak = reader.WeakAt(m_p, old.length);
    uint8_t digest[16];
    reader.StrongAt(m_p, old.length, digest);
    if (weak == old.weak && SameDigest(digest, old.digest)) {
      WriteEntry(m_p, old.digest, old.weak, old.length);
      delta.AddCopy(old.offset, old.length);
      m_state = StateMatched;
    } else {
      // A changed block keeps the old block's length, so the next old entry is still compared at
      // its own place.
      WriteEntry(m_p, digest, weak, old.length);
      delta.AddLiteralFromInput(m_p, old.length);
      m_state = StateNoMatch;
    }
    m_p += old.length;
    ++m_k;
  }
  if (!WriteTail(reader, delta, m_k)) return false;
  FinishDelta(reader, delta, m_p);
  m_state = StateDone;
  return true;
}

std::unique_ptr<CCalcBase> CreateCalculator(istream_type& input, ostream_type& outHash, ostream_type& outDelta,
                                            const lfsConfig& config) {
  switch (config.mode) {
    case 1:
      logPrintf("Precise mode\n");
      return std::make_unique<CCalcPrecise>(input, outHash, outDelta, config);
    case 2:
      logPrintf("Fast mode\n");
      break;
    case 3:
      logPrintf("Side-by-Side mode\n");
      return std::make_unique<CCalcSbS>(input, outHash, outDelta, config);
    default:
      break;
  }
  return std::make_unique<CCalcFast>(input, outHash, outDelta, config);
}

}  // namespace lfs::core
