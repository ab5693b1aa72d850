// The blocks of one version of a file, as a hash file keeps them, and the hash file format:
//   byte 0: the version, 1; then per block 24 bytes: MD4 digest (16), weak sum (u32 LE), length (u32 LE).
// Offsets are not stored: block 0 starts at 0 and each further block where the one before it ends.
// A hash file of an empty file is the version byte alone. CHashStore owns its flat array of entries,
// grown 10,000 entries at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/LfsStreams.h"

namespace lfs::core {

struct HashEntry {
  int64_t offset;
  uint8_t digest[16];
  uint32_t weak;
  uint32_t length;
};

class CHashStore {
 public:
  CHashStore() = default;
  ~CHashStore();
  CHashStore(const CHashStore&) = delete;
  CHashStore& operator=(const CHashStore&) = delete;

  // Frees the entries.
  void Clear();
  // Clears the store and reads a hash file to its end; a trailing record shorter than 24 bytes is
  // ignored. Throws the text "wrong version" when the first byte is not 1 (an empty or unopened
  // stream included); the allocation failure text when the entries do not fit in memory.
  void Load(istream_type& in);
  // Makes room for n more entries (at least 10,000 more when it grows).
  void Reserve(size_t n);
  // A new last entry, starting where the previous one ends (0 for the first); its other fields are
  // the caller's to fill.
  HashEntry& Append();
  void RemoveLast() {
    if (m_size) --m_size;
  }
  // Entry i; std::runtime_error "Out of range!" beyond the last.
  const HashEntry& At(size_t i) const;
  size_t Count() const { return m_size; }
  const HashEntry* Entries() const { return m_entries; }
  // The index of the entry that starts at the offset, or, for another offset, one next to it (binary
  // halving; 0 for fewer than 2 entries).
  size_t Search(int64_t offset) const;
  // The index of the entry that starts exactly at the offset, or -1.
  int64_t FindExact(int64_t offset) const;
  // The size of the file the store describes: the end of the last entry, 0 when empty.
  int64_t Size() const;

  static constexpr size_t kRecordSize = 24;
  static void WriteVersion(ostream_type& out);
  static void WriteEntry(ostream_type& out, const HashEntry& entry);
  // The entry's record (digest, weak sum, length) into 24 bytes.
  static void EncodeEntry(const HashEntry& entry, uint8_t record[kRecordSize]);

 private:
  HashEntry* m_entries = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

}  // namespace lfs::core
