/*
 * Looks for old blocks at each byte of a new file that no match has skipped, and turns the
 * findings into a delta and a hash file. Run first only collects records in m_list; Align then
 * widens short literals, and StoreList writes both outputs, so an aborted scan has written
 * nothing. m_p is the scan position, and m_literalStart the start of the open run of unmatched
 * bytes, or -1 when none is open. The records follow each other without gaps in the order of the
 * new file, which Align relies on when it merges neighbours.
 */
#include "transfer/CalcPrecise.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace lfs::core {
namespace {

// The MD4 at one position for each length asked, computed at most once per length.
class DigestsAt {
 public:
  // The cached digests hold for this one position, so FindMatch makes a new object on each call.
  DigestsAt(CFileHash& reader, int64_t p) : m_reader(reader), m_p(p) {}
  bool Matches(const HashEntry& entry) {
    for (auto& [length, digest] : m_known)
      if (length == entry.length) return memcmp(digest.data(), entry.digest, 16) == 0;
    std::array<uint8_t, 16> digest;
    m_reader.StrongAt(m_p, entry.length, digest.data());
    m_known.emplace_back(entry.length, digest);
    return memcmp(digest.data(), entry.digest, 16) == 0;
  }

 private:
  CFileHash& m_reader;
  int64_t m_p;
  std::vector<std::pair<uint32_t, std::array<uint8_t, 16>>> m_known;
};

}  // namespace

void CCalcPrecise::AppendLiteral(int64_t start, int64_t length) {
  m_list.push_back(Match{false, length, start, 0});
  ++m_literals;
}

void CCalcPrecise::AppendCopy(const CHashStore& store, size_t index) {
  m_list.push_back(Match{true, store.Entries()[index].length, 0, static_cast<uint32_t>(index)});
  ++m_copies;
}

void CCalcPrecise::PreciseProgress(bool final) {
  // An empty input counts as complete, which also avoids dividing by zero.
  int percent = final || m_n == 0 ? 100 : static_cast<int>(m_p * 100 / m_n);
  if (m_config.client) m_config.client->OnProgress(percent);
  ReportSpeed(final ? m_n : m_p);
  if (!m_config.verbose) return;
  if (final) {
    logPrintf("\rProgress: %d %% [%d:%d] Speed: %2.1f kB/s     \n", percent, static_cast<int>(m_copies),
              static_cast<int>(m_literals), m_speed / 1024);
    return;
  }
  const char* mark = m_state == StateMatched ? " (*)" : m_state == StateNoMatch ? " (?)" : " (u)";
  logPrintf("\rProgress: %d %% [%d:%d] Speed: %2.1f kB/s%s", percent, static_cast<int>(m_copies),
            static_cast<int>(m_literals), m_speed / 1024, mark);
}

// The full weak sums are compared before a digest is asked for, so MD4 is computed only for
// entries that agree in more than the tag.
int64_t CCalcPrecise::FindMatch(CFileHash& reader, const CHashStore& store, uint16_t tag, uint32_t weak) {
  const HashEntry* entries = store.Entries();
  DigestsAt digests(reader, m_p);
  // An entry of no bytes (only a damaged hash file has one) would match without moving on.
  auto fits = [&](const HashEntry& entry) { return entry.length > 0 && entry.weak == weak && digests.Matches(entry); };
  // The old block at the same offset is tried first, so data that did not move is copied from its
  // own place even if an equal block lies earlier.
  int64_t exact = store.FindExact(m_p);
  if (exact >= 0 && fits(entries[exact])) return exact;
  for (size_t c = static_cast<size_t>(Slot(tag)); c < m_candidates.size() && m_candidates[c].tag == tag; ++c)
    if (fits(entries[m_candidates[c].index])) return m_candidates[c].index;
  return -1;
}

// Tests whether the old block after the one around m_p still stands at its old offset. With blocks
// of 1000 and one byte changed at 2500, the scan stops matching at 2000; the block at 3000 still
// fits, so bytes 2000 to 3000 become a literal, the block a copy, and m_p goes to 4000 without a
// search at each byte between.
bool CCalcPrecise::TryNextBlock(CFileHash& reader, const CHashStore& store) {
  if (m_p >= store.Size()) return false;
  size_t i = store.Search(m_p) + 1;
  if (i >= store.Count()) return false;
  const HashEntry& entry = store.Entries()[i];
  if (entry.offset >= m_n || m_n - entry.offset < m_config.weakLength) return false;
  if (reader.WeakAt(entry.offset, entry.length) != entry.weak) return false;
  uint8_t digest[16];
  if (!reader.StrongAt(entry.offset, entry.length, digest) || memcmp(digest, entry.digest, 16) != 0) return false;
  // The literal begins at m_p, so Run calls this only while no literal run is open; the bytes of
  // an open run would be missing from the list.
  AppendLiteral(m_p, entry.offset - m_p);
  AppendCopy(store, i);
  m_p = entry.offset + entry.length;
  return true;
}

bool CCalcPrecise::Run(const CHashStore& store) {
  m_list.clear();
  CFileHash reader(m_input, m_config);
  m_n = reader.FileSize();
  m_p = 0;
  if (m_config.client) m_config.client->OnSpeed(0);
  m_state = StateMatched;
  BuildTagTable(store);
  m_copies = m_literals = 0;
  m_literalStart = -1;
  // Needs a store with at least one entry, which Compute ensures before it calls Run.
  const HashEntry& last = store.At(store.Count() - 1);
  const int64_t twoBlocks = 2 * static_cast<int64_t>(m_config.blockSize);
  bool aborted = false;
  while (reader.HasMore() && m_p < m_n) {
    if (Aborted()) {
      aborted = true;
      break;
    }
    // A match moves m_p by a whole block and can step over a multiple, so these reports come at
    // uneven distances.
    if (m_p % 65432 == 0) PreciseProgress(false);
    const uint32_t weak = reader.WeakAt(m_p);
    const uint16_t tag = BlockTag(weak);
    const bool literalOpen = m_literalStart >= 0;
    // No old block has this tag, so no digest is needed. TryNextBlock is asked only at the first
    // unmatched byte; once a run is open, the scan goes on byte by byte until a block matches.
    if (Slot(tag) < 0) {
      if (!literalOpen && TryNextBlock(reader, store)) continue;
      if (!literalOpen) {
        m_literalStart = m_p;
        m_state = StateNoMatch;
      }
      ++m_p;
      continue;
    }
    // The old last block may differ in length from the others, so it is tried apart, where it
    // would end exactly at the end of the new file. With a literal open, FindMatch can still find
    // it, as it accepts entries of any length above zero.
    if (!literalOpen && m_n - m_p < twoBlocks && last.length == m_n - m_p && last.weak == weak) {
      uint8_t digest[16];
      if (reader.StrongAt(m_p, last.length, digest) && memcmp(digest, last.digest, 16) == 0) {
        AppendCopy(store, store.Count() - 1);
        m_p = m_n;
        break;
      }
    }
    int64_t match = FindMatch(reader, store, tag, weak);
    if (match < 0) {
      if (!literalOpen) {
        if (TryNextBlock(reader, store)) continue;
        m_literalStart = m_p;
        m_state = StateNoMatch;
      }
      ++m_p;
      continue;
    }
    if (literalOpen) {
      // The run is closed before the copy is added, which keeps the list in file order: a start of
      // 500 and m_p at 740 give a literal of 240 bytes.
      AppendLiteral(m_literalStart, m_p - m_literalStart);
      m_literalStart = -1;
    }
    AppendCopy(store, static_cast<size_t>(match));
    m_p += store.Entries()[match].length;
    m_state = StateMatched;
  }
  // Unmatched bytes at the end have no copy after them to close their run. After an abort this
  // record is dropped with the rest of the list.
  if (m_literalStart >= 0) {
    AppendLiteral(m_literalStart, m_n - m_literalStart);
    m_literalStart = -1;
  }
  PreciseProgress(true);
  m_state = StateAligning;
  if (aborted) {
    m_list.clear();
    return false;
  }
  auto started = std::chrono::steady_clock::now();
  if (m_config.verbose) logPrintf("Align...");
  Align();
  if (m_config.verbose)
    logPrintf("... time: %2.1f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  StoreList(store, reader);
  m_list.clear();
  m_state = StateDone;
  reader.Md5(m_md5);
  m_md5Known = true;
  return true;
}

// Joins each literal shorter than a block with the next record that has a length, even a copy,
// whose bytes then travel as literal data. With blocks of 1000, a literal of 200 before a copy of
// 1000 grows to 1200 and the copy drops to 0. Length 0 marks an absorbed record, which StoreList
// passes over.
void CCalcPrecise::Align() {
  if (m_list.size() < 2) return;
  const int64_t blockSize = m_config.blockSize;
  for (size_t i = 0; i < m_list.size(); ++i) {
    Match& record = m_list[i];
    if (record.copy || record.length == 0 || record.length >= blockSize) continue;
    size_t next = i + 1;
    while (next < m_list.size() && m_list[next].length == 0) ++next;
    if (next < m_list.size()) {
      record.length += m_list[next].length;
      m_list[next].length = 0;
      // Goes on behind the absorbed record; the widened literal is not looked at again.
      i = next;
      continue;
    }
    // The short literal is the last record: it takes in the one before it instead.
    size_t before = i;
    while (before > 0 && m_list[before - 1].length == 0) --before;
    if (before > 0) {
      Match& previous = m_list[before - 1];
      // The start moves back by as much as the length grows: 300 bytes at 5000 after a record of
      // 1000 become 1300 bytes at 4000.
      record.start -= previous.length;
      record.length += previous.length;
      previous.length = 0;
    }
    break;
  }
}

void CCalcPrecise::StoreList(const CHashStore& store, CFileHash& reader) {
  auto started = std::chrono::steady_clock::now();
  if (m_config.verbose) logPrintf("Store list...");
  CHashStore::WriteVersion(m_outHash);
  CSDeltaFile delta(m_input, m_outDelta, 1, m_config.mode);
  // A second reader walks the literal ranges, so the sums of the search's reader stay those of the
  // whole file.
  CFileHash literals(m_input, m_config);
  // Counts the bytes of both kinds of record; a literal cut short by the input leaves it below
  // m_n, and FinishDelta throws.
  int64_t covered = 0;
  for (const Match& record : m_list) {
    if (record.length <= 0) continue;
    if (record.copy) {
      const HashEntry& entry = store.Entries()[record.index];
      CHashStore::WriteEntry(m_outHash, entry);
      delta.AddCopy(entry.offset, entry.length);
      covered += entry.length;
      continue;
    }
    // The range end keeps the last block of this literal from running into the bytes of the next
    // record.
    literals.SetRangeEnd(record.start + record.length);
    literals.Seek(record.start);
    while (literals.HasMore()) {
      Block block = literals.NextBlock();
      if (block.length == 0) break;
      WriteEntry(block.offset, block.digest, block.weak, block.length);
      delta.AddLiteral(block.bytes, block.length);
      covered += block.length;
    }
  }
  // The look-ahead may have refilled the window past the summed bytes; FinishDelta completes the sums.
  FinishDelta(reader, delta, covered);
  if (m_config.verbose)
    logPrintf("... time: %2.1f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace lfs::core
