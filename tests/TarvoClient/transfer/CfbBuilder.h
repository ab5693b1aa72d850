// Builds compound files (version 3, 512-byte sectors, 64-byte short sectors) from the published layout,
// for the reader's and the signatures' tests: a root, storages and streams, each storage's children
// chained as right siblings. A tamper hook may change the tables before they are written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::test {

// Entries are added first, then Build lays out the sectors in this order: the FAT from sector 0,
// the directory, the short-sector table, the root's stream of short sectors, the long streams. An
// entry's index is also its directory slot and is what a child passes as its parent.
class CfbBuilder {
 public:
  struct Entry {
    std::wstring name;  // one UTF-16 unit per character
    uint8_t type;       // 1 storage, 2 stream, 5 root
    std::string data;
    int parent;
    uint32_t start = 0xFFFFFFFE;  // set by Build
  };
  // A stream of at least this size gets sectors of its own, a smaller one goes into the root's
  // stream: 4095 bytes take 64 short sectors, 4096 take 8 long ones. Build also writes the limit
  // into the header for the reader.
  uint32_t minStreamSize = 4096;
  bool oldSignature = false;
  // Called with the long and the short sector tables before they are written.
  std::function<void(std::vector<uint32_t>& longTable, std::vector<uint32_t>& shortTable)> tamper;

  CfbBuilder() { m_entries.push_back(Entry{L"Root Entry", 5, "", -1}); }
  int AddStream(const std::wstring& name, const std::string& data, int parent = 0) {
    m_entries.push_back(Entry{name, 2, data, parent});
    return static_cast<int>(m_entries.size()) - 1;
  }
  int AddStorage(const std::wstring& name, int parent = 0) {
    m_entries.push_back(Entry{name, 1, "", parent});
    return static_cast<int>(m_entries.size()) - 1;
  }
  const Entry& At(int i) const { return m_entries[i]; }

  std::string Build() {
    const uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFat = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
    std::string mini;
    std::vector<uint32_t> shortTable;
    std::vector<int> longStreams;
    for (size_t i = 1; i < m_entries.size(); ++i) {
      Entry& e = m_entries[i];
      if (e.type != 2 || e.data.empty()) continue;
      if (e.data.size() >= minStreamSize) {
        longStreams.push_back(static_cast<int>(i));
        continue;
      }
      // With 3 short sectors in use, 100 bytes give first 3 and count 2: the table gets 4 and the
      // end mark, and mini is padded from 292 to 320 bytes. The padding keeps mini.size() / 64
      // equal to the next free short sector.
      uint32_t first = static_cast<uint32_t>(mini.size() / 64), count = static_cast<uint32_t>((e.data.size() + 63) / 64);
      e.start = first;
      for (uint32_t s = 0; s < count; ++s) shortTable.push_back(s + 1 < count ? first + s + 1 : kEnd);
      mini += e.data;
      mini.resize(mini.size() + (64 - mini.size() % 64) % 64, '\0');
    }
    auto sectors = [](size_t bytes) { return static_cast<uint32_t>((bytes + 511) / 512); };
    uint32_t dirSectors = sectors(m_entries.size() * 128), shortTableSectors = sectors(shortTable.size() * 4),
             miniSectors = sectors(mini.size()), longSectors = 0;
    for (int i : longStreams) longSectors += sectors(m_entries[i].data.size());
    // A FAT sector holds 128 entries and needs one for itself: 127 other sectors fit with one FAT
    // sector, 128 need two.
    uint32_t fatSectors = 1;
    while (fatSectors * 128 < fatSectors + dirSectors + shortTableSectors + miniSectors + longSectors) ++fatSectors;
    uint32_t total = fatSectors + dirSectors + shortTableSectors + miniSectors + longSectors;
    std::vector<uint32_t> longTable(fatSectors * 128, kFree);
    uint32_t next = 0;
    for (uint32_t s = 0; s < fatSectors; ++s) longTable[next++] = kFat;
    // Claims the next run of adjacent sectors. With next at 1 and a count of 2, entry 1 gets 2,
    // entry 2 the end mark, and 1 is returned; a count of 0 claims nothing and returns the end
    // mark.
    auto chain = [&](uint32_t count) {
      uint32_t first = count ? next : kEnd;
      for (uint32_t s = 0; s < count; ++s, ++next) longTable[next] = s + 1 < count ? next + 1 : kEnd;
      return first;
    };
    uint32_t dirStart = chain(dirSectors), shortTableStart = chain(shortTableSectors);
    m_entries[0].start = chain(miniSectors);
    for (int i : longStreams) m_entries[i].start = chain(sectors(m_entries[i].data.size()));
    // Data is placed by the start values, not by following the tables, so a changed entry misleads
    // a reader without moving the data. The hook must not grow the tables, as their sectors are
    // already counted.
    if (tamper) tamper(longTable, shortTable);

    std::string file(512 + total * 512, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
      for (int b = 0; b < 4; ++b) file[at + b] = static_cast<char>(v >> (8 * b));
    };
    auto put16 = [&](size_t at, uint16_t v) {
      file[at] = static_cast<char>(v);
      file[at + 1] = static_cast<char>(v >> 8);
    };
    auto sectorAt = [](uint32_t s) { return 512 + static_cast<size_t>(s) * 512; };
    const unsigned char standard[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const unsigned char older[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};
    for (int b = 0; b < 8; ++b) file[b] = static_cast<char>(oldSignature ? older[b] : standard[b]);
    put16(24, 0x3E);
    put16(26, 3);
    put16(28, 0xFFFE);
    put16(30, 9);
    put16(32, 6);
    put32(44, fatSectors);
    put32(48, dirStart);
    put32(56, minStreamSize);
    put32(60, shortTable.empty() ? kEnd : shortTableStart);
    put32(64, shortTableSectors);
    put32(68, kEnd);
    // The header has room for 109 FAT sectors and no further list is chained, so a build can span
    // up to 109 * 128 = 13952 sectors.
    for (int i = 0; i < 109; ++i) put32(76 + 4 * i, i < static_cast<int>(fatSectors) ? i : kFree);
    for (size_t i = 0; i < longTable.size(); ++i) put32(sectorAt(0) + 4 * i, longTable[i]);
    for (size_t i = 0; i < shortTable.size(); ++i) put32(sectorAt(shortTableStart) + 4 * i, shortTable[i]);
    if (!mini.empty()) file.replace(sectorAt(m_entries[0].start), mini.size(), mini);
    for (int i : longStreams) file.replace(sectorAt(m_entries[i].start), m_entries[i].data.size(), m_entries[i].data);
    // Directory: each parent's children as a chain of right siblings.
    std::vector<uint32_t> child(m_entries.size(), kNone), right(m_entries.size(), kNone), last(m_entries.size(), kNone);
    for (size_t i = 1; i < m_entries.size(); ++i) {
      int p = m_entries[i].parent;
      // Children 1, 2 and 3 of the root give child[0] = 1, right[1] = 2 and right[2] = 3, in the
      // order added, not by name.
      if (last[p] == kNone) child[p] = static_cast<uint32_t>(i);
      else right[last[p]] = static_cast<uint32_t>(i);
      last[p] = static_cast<uint32_t>(i);
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
      const Entry& e = m_entries[i];
      size_t at = sectorAt(dirStart) + i * 128;
      for (size_t u = 0; u < e.name.size() && u < 31; ++u) put16(at + 2 * u, static_cast<uint16_t>(e.name[u]));
      // The length is in bytes and includes the closing zero: Root Entry, 10 characters, gives 22.
      put16(at + 64, static_cast<uint16_t>((std::min<size_t>(e.name.size(), 31) + 1) * 2));
      file[at + 66] = static_cast<char>(e.type);
      file[at + 67] = 1;
      put32(at + 68, kNone);
      put32(at + 72, right[i]);
      put32(at + 76, child[i]);
      put32(at + 116, e.type == 1 ? 0 : e.start);
      put32(at + 120, e.type == 5 ? static_cast<uint32_t>(mini.size()) : static_cast<uint32_t>(e.data.size()));
    }
    // A directory sector holds four slots, so 5 entries leave slots 5 to 7 unused. Their links are
    // set to none because a 0 would point at the root.
    for (size_t i = m_entries.size(); i < dirSectors * 4; ++i) {
      size_t at = sectorAt(dirStart) + i * 128;
      put32(at + 68, kNone);
      put32(at + 72, kNone);
      put32(at + 76, kNone);
    }
    return file;
  }

 private:
  std::vector<Entry> m_entries;
};

}  // namespace tarvo::test
