// The delta library's matchers. A calculator compares a new version (the input stream) against the
// blocks of the old one (a CHashStore) and writes, in one pass, the delta file (DeltaFile.h) and the
// hash file of the new version (HashStore.h), which covers it from 0 to its end.
//   CCalcFast     moves block by block, trying the old block of the same number first, then any old
//                 block with the same tag (the default, mode 2 or mode 0);
//   CCalcSbS      compares old and new blocks at the same offsets only (mode 3);
//   CCalcPrecise  looks for old blocks at every byte (mode 1, CalcPrecise.h).
// An old store without entries runs the initial mode: the whole file as literal blocks (delta kind 2).
// A run stops at the client's IsAborted and then writes no end record and does not complete.
// Streams and configuration are borrowed; a calculator serves one run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "transfer/DeltaFile.h"
#include "transfer/FileHash.h"
#include "transfer/HashStore.h"
#include "transfer/LfsConfig.h"
#include "transfer/LfsStreams.h"

namespace lfs::core {

// Writes to hashOut the entry of every block the reader has left, and, with a delta writer, a literal
// record of its bytes; progress every 4500 blocks and at the end as a whole-file hash reports it.
// False when the client aborted (nothing more is written then).
bool HashBlocks(CFileHash& reader, ostream_type& hashOut, const lfsConfig& config, CSDeltaFile* delta);

class CCalcBase {
 public:
  CCalcBase(istream_type& input, ostream_type& outHash, ostream_type& outDelta, const lfsConfig& config);
  virtual ~CCalcBase();
  CCalcBase(const CCalcBase&) = delete;
  CCalcBase& operator=(const CCalcBase&) = delete;

  // Loads the old store from the hash stream (throws "wrong version" and the store's errors) and runs
  // Compute on it.
  bool ComputeFromHashStream(istream_type& oldHash);
  // The initial mode for an empty store, else the matcher; true when the run completed.
  bool Compute(const CHashStore& store);
  // The matcher proper; true when it completed.
  virtual bool Run(const CHashStore& store) = 0;
  // The MD5 of the new version, known once a run completed.
  const uint8_t* Md5() const { return m_md5; }
  int State() const { return m_state; }

 protected:
  enum { StateMatched = 1, StateNoMatch = 2, StateAligning = 3, StateDone = 4 };
  struct Candidate {
    uint32_t index;
    uint32_t length;
    uint16_t tag;
  };

  bool InitialMode();
  void BuildTagTable(const CHashStore& store);
  // Every 256 blocks: progress and speed to the client, and the verbose line.
  void ReportProgress(uint64_t k);
  // The speed over the run so far, when a whole second has passed, to the client.
  void ReportSpeed(int64_t bytes);
  double Elapsed() const;
  // A block-wise run begins: N from the reader, p = 0, state 1, and the new hash file's version byte.
  void StartRun(CFileHash& reader);
  void WriteEntry(int64_t offset, const uint8_t digest[16], uint32_t weak, uint32_t length);
  // After the matched part: the rest of the input from p as literal blocks; false when aborted.
  bool WriteTail(CFileHash& reader, CSDeltaFile& delta, uint64_t& k);
  // The end record with the whole-file CRC (the sums completed first); throws kShortRead when the
  // records written cover fewer than the input's bytes.
  void FinishDelta(CFileHash& reader, CSDeltaFile& delta, int64_t covered);
  bool Aborted() const { return m_config.client && m_config.client->IsAborted(); }
  // The first candidate of the tag, or -1.
  int32_t Slot(uint16_t tag) const { return m_tagTable[tag]; }

  const lfsConfig& m_config;
  istream_type& m_input;
  ostream_type& m_outHash;
  ostream_type& m_outDelta;
  uint8_t m_md5[16] = {0};
  bool m_md5Known = false;
  std::vector<int32_t> m_tagTable;
  std::vector<Candidate> m_candidates;
  int64_t m_p = 0;
  int64_t m_n = 0;
  int m_state = StateMatched;
  int m_lastPercent = -1;
  double m_speed = 0;
  std::chrono::steady_clock::time_point m_start;
  uint32_t m_crc = 0;
};

class CCalcFast : public CCalcBase {
 public:
  using CCalcBase::CCalcBase;
  bool Run(const CHashStore& store) override;

 private:
  // The old entry that matches the block at p: entry k first, then the tag's candidates; -1 for none.
  int64_t FindMatch(const CHashStore& store, uint16_t tag, uint32_t weak, const uint8_t digest[16]) const;
  uint64_t m_k = 0;
};

class CCalcSbS : public CCalcBase {
 public:
  using CCalcBase::CCalcBase;
  bool Run(const CHashStore& store) override;

 private:
  uint64_t m_k = 0;
};

// The calculator of the configuration's mode: 1 precise, 2 fast, 3 side by side (each announced through
// logPrintf), anything else fast without a word.
std::unique_ptr<CCalcBase> CreateCalculator(istream_type& input, ostream_type& outHash, ostream_type& outDelta,
                                            const lfsConfig& config);

}  // namespace lfs::core
