/*
 * Holds a file's block list in memory and converts entries to and from the bytes of a hash file.
 * Load parses records and adds them through Append, which derives each offset from the entry
 * before it, so an entry's length must be set before the next Append. Search, FindExact and Size
 * rely on that rising order of offsets. The writing functions are static and work on single
 * entries without a store.
 */
#include "transfer/HashStore.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "transfer/LfsConfig.h"

namespace lfs::core {
namespace {

constexpr size_t kGrowth = 10000;

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

CHashStore::~CHashStore() { Clear(); }

void CHashStore::Clear() {
  free(m_entries);
  m_entries = nullptr;
  m_size = m_capacity = 0;
}

// A full store of 10,000 asked for one more grows to 20,000. Growing may move the array, which
// ends references from Append or At; when realloc fails, the old entries stay owned and valid.
void CHashStore::Reserve(size_t n) {
  if (m_capacity - m_size >= n) return;
  size_t capacity = m_capacity + (n < kGrowth ? kGrowth : n);
  void* grown = realloc(m_entries, capacity * sizeof(HashEntry));
  if (!grown) throw kReallocFailed;
  m_entries = static_cast<HashEntry*>(grown);
  m_capacity = capacity;
}

HashEntry& CHashStore::Append() {
  if (m_size == m_capacity) Reserve(1);
  HashEntry& entry = m_entries[m_size];
  entry = HashEntry{};
  entry.offset = m_size ? m_entries[m_size - 1].offset + m_entries[m_size - 1].length : 0;
  ++m_size;
  return entry;
}

const HashEntry& CHashStore::At(size_t i) const {
  if (i >= m_size) throw std::runtime_error("Out of range!");
  return m_entries[i];
}

void CHashStore::Load(istream_type& in) {
  Clear();
  uint8_t version = 0;
  in.read(&version, 1);
  int64_t afterVersion = in.tell();
  int64_t end = in.seek(0, SeekEnd);
  // The version starts as 0, so a read that delivers nothing is rejected here too.
  if (version != 1) throw kWrongVersion;
  // The division drops the version byte: 49 bytes give room for 2 records.
  if (end > afterVersion) Reserve(static_cast<size_t>(end / kRecordSize));
  in.seek(afterVersion, SeekStart);
  uint8_t record[kRecordSize];
  // A read that fails without reaching the end ends the table too, so a damaged medium cannot spin.
  while (in.rdstate() == 0) {
    in.read(record, kRecordSize);
    if (in.gcount() < kRecordSize) break;
    HashEntry& entry = Append();
    memcpy(entry.digest, record, 16);
    entry.weak = GetLe32(record + 16);
    entry.length = GetLe32(record + 20);
  }
}

// With entries at 0, 2048 and 4096, offset 3000 ends at index 2 and offset 1000 at index 0, so a
// miss can land on either side and callers must compare the offset.
size_t CHashStore::Search(int64_t offset) const {
  if (m_size < 2) return 0;
  int64_t lo = 0, hi = static_cast<int64_t>(m_size) - 1;
  while (lo < hi) {
    int64_t mid = (lo + hi) / 2;
    if (m_entries[mid].offset == offset) return static_cast<size_t>(mid);
    if (offset < m_entries[mid].offset) hi = mid - 1;
    else lo = mid + 1;
  }
  return static_cast<size_t>(lo);
}

int64_t CHashStore::FindExact(int64_t offset) const {
  size_t i = Search(offset);
  // The bound check covers an empty store, for which Search answers 0.
  return (i < m_size && m_entries[i].offset == offset) ? static_cast<int64_t>(i) : -1;
}

int64_t CHashStore::Size() const {
  return m_size ? m_entries[m_size - 1].offset + m_entries[m_size - 1].length : 0;
}

void CHashStore::WriteVersion(ostream_type& out) { out.put(1); }

void CHashStore::EncodeEntry(const HashEntry& entry, uint8_t record[kRecordSize]) {
  memcpy(record, entry.digest, 16);
  PutLe32(record + 16, entry.weak);
  PutLe32(record + 20, entry.length);
}

void CHashStore::WriteEntry(ostream_type& out, const HashEntry& entry) {
  uint8_t record[kRecordSize];
  EncodeEntry(entry, record);
  out.write(record, kRecordSize);
}

}  // namespace lfs::core
