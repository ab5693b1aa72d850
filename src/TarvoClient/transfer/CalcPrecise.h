// The precise matcher: looks for an old block at every byte of the new version, so that data moved by
// insertions or deletions of any length is found. It collects a list of copies and literal runs,
// widens literal runs shorter than a block over their neighbour (Align), and then writes the delta and
// the new hash file from the list (StoreList). After a change that kept the length, TryNextBlock finds
// the next old block still in place and resynchronises there. The slowest matcher by design.
#pragma once

#include <cstdint>
#include <deque>

#include "transfer/CalcBase.h"

namespace lfs::core {

// The match list of a precise run; a deque grows in chunks without moving the records it holds.
class CHashList {
 public:
  struct Match {
    bool copy;
    int64_t length;
    int64_t start;   // for a literal: its start in the new version
    uint32_t index;  // for a copy: the old entry
  };

 protected:
  std::deque<Match> m_list;
};

class CCalcPrecise : public CCalcBase, public CHashList {
 public:
  using CCalcBase::CCalcBase;
  bool Run(const CHashStore& store) override;

 private:
  // The old entry that matches at p: the one that starts at p, else the tag's candidates; -1 for none.
  int64_t FindMatch(CFileHash& reader, const CHashStore& store, uint16_t tag, uint32_t weak);
  bool TryNextBlock(CFileHash& reader, const CHashStore& store);
  void Align();
  // Writes the delta and the new hash file; the search's reader gives the whole-file sums.
  void StoreList(const CHashStore& store, CFileHash& reader);
  void AppendLiteral(int64_t start, int64_t length);
  void AppendCopy(const CHashStore& store, size_t index);
  void PreciseProgress(bool final);

  int64_t m_copies = 0;
  int64_t m_literals = 0;
  int64_t m_literalStart = -1;
};

}  // namespace lfs::core
