/*
 * Reads compound files, in which named streams lie in sectors chained together by tables.
 * CCompoundFile::Open loads the header, master table, sector tables and directory in this order,
 * since each step needs sector numbers from the ones before, and then links the directory entries
 * into a tree. OpenStream follows a path through that tree and hands a CCompoundStream the list of
 * its sectors. The stream loads one unit at a time through its owner's ReadSector, which in turn
 * reads from CWindowsFile. Chains that return to a sector already visited are refused.
 */
#include "transfer/CompoundFile.h"

#include <algorithm>
#include <list>
#include <stdexcept>

#include "Core/LongPath.h"
#include "Core/StringUtil.h"

namespace tarvo::signatures {
namespace {

constexpr uint32_t kFirstMarker = 0xFFFFFFFC;  // end of chain, free, table sectors: all end a chain
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;

// The name of a directory entry: units of 32 and above as they are, others as "&" and their hex value.
std::wstring EntryName(const uint16_t units[32], uint16_t lengthInBytes) {
  // The length counts bytes and includes the closing zero unit: 10 gives 4 characters, 64 gives
  // 31. A length of 1 or above 65 cannot be right, and all 32 units are taken, as many as the
  // array holds.
  size_t count = 0;
  if (lengthInBytes == 0) count = 0;
  else if (lengthInBytes >= 2 && lengthInBytes <= 65) count = lengthInBytes / 2 - 1;
  else count = 32;
  static const wchar_t* kHex = L"0123456789ABCDEF";
  std::wstring name;
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = units[i];
    if (unit >= 32) {
      name += static_cast<wchar_t>(unit);
    } else {
      // Values below 16 get one hex digit, the others two: 5 becomes &5 and 31 becomes &1F.
      name += L'&';
      if (unit >= 16) name += kHex[unit >> 4];
      name += kHex[unit & 15];
    }
  }
  return name;
}

}  // namespace

CWindowsFile::~CWindowsFile() { Close(); }

void CWindowsFile::Close() {
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  // Marks the handle as closed, so a second Close, from Open or the destructor, does nothing.
  m_handle = INVALID_HANDLE_VALUE;
}

bool CWindowsFile::Open(const std::string& path) {
  Close();
  const std::wstring wide = _S2W(path);
  // The path is tried as given first, and in the form from MakeLongPath only if that fails.
  for (const std::wstring& candidate : {wide, MakeLongPath(wide)}) {
    // The share flags let the file be opened while other programs hold it for writing or deletion.
    m_handle = CreateFileW(candidate.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_handle != INVALID_HANDLE_VALUE) return true;
  }
  return false;
}

// Returns the new absolute position, or -1 on failure. Tell uses a move by 0 to learn the position
// without changing it.
int64_t CWindowsFile::Move(int64_t distance, DWORD method) {
  LARGE_INTEGER move, now;
  move.QuadPart = distance;
  now.QuadPart = -1;
  if (m_handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(m_handle, move, &now, method)) return -1;
  return now.QuadPart;
}

int64_t CWindowsFile::Seek(int64_t position) { return Move(position, FILE_BEGIN); }
int64_t CWindowsFile::Tell() { return Move(0, FILE_CURRENT); }
int64_t CWindowsFile::Skip(int64_t distance) { return Move(distance, FILE_CURRENT); }

// A failed read gives 0, just like the end of the file. ReadHeader and ReadSector compare the
// result with the count they asked for, so a partial read fails there too.
size_t CWindowsFile::Read(void* buffer, size_t count) {
  DWORD got = 0;
  if (m_handle == INVALID_HANDLE_VALUE || !ReadFile(m_handle, buffer, static_cast<DWORD>(count), &got, nullptr))
    return 0;
  return got;
}

// Follows the byte order found in the header: the bytes D0 CF 11 E0 give 0xE011CFD0 when
// little-endian. The casts come before the shifts, so the top byte is not shifted into the sign
// bit of an int.
uint32_t CCompoundFile::U32(const uint8_t* p) const {
  return m_bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t CCompoundFile::U16(const uint8_t* p) const {
  return static_cast<uint16_t>(m_bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

// A sector outside the table has no successor, and a successor above the table's size counts as
// the end. One equal to the size is let through: with 128 entries, sector 128 is still taken and
// ends the chain on the next call, which is why Chain keeps one flag more than the table has
// entries.
uint32_t CCompoundFile::NextInTable(uint32_t sector, const std::vector<uint32_t>& table) {
  const size_t count = table.size();
  if (sector >= count) return kEndOfChain;
  uint32_t next = table[sector];
  return next > count ? kEndOfChain : next;
}

// Collects the sectors from start up to the first marker. False means that a sector came up twice,
// which would keep the walk going forever. A start that is itself a marker gives an empty list and
// true.
bool CCompoundFile::Chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& sectors) {
  sectors.clear();
  std::vector<bool> seen(table.size() + 1, false);
  for (uint32_t sector = start; sector < kFirstMarker; sector = NextInTable(sector, table)) {
    if (sector >= seen.size()) {  // beyond the table: a chain of this one sector
      sectors.push_back(sector);
      break;
    }
    if (seen[sector]) return false;
    seen[sector] = true;
    sectors.push_back(sector);
  }
  return true;
}

// A length of 0 asks for a whole sector of the given kind, and the buffer must have room for it.
// Short sectors can be read only after Open has filled m_shortArea.
bool CCompoundFile::ReadSector(uint32_t sector, bool isShort, uint8_t* buffer, uint32_t length) {
  // Taken as 64 bits so that products with a sector number do not wrap in files above 4 GB.
  const uint64_t sectorSize = m_header.sectorSize;
  uint64_t offset;
  if (isShort) {
    if (length == 0) length = m_header.shortSectorSize;
    // Short sectors are packed into ordinary ones listed in m_shortArea. With sizes 64 and 512,
    // short sector 10 starts at byte 640 of the area, which is index 1 and byte 128 within it; if
    // m_shortArea[1] is 7, the file offset is (7 + 1) * 512 + 128 = 4224.
    uint64_t inArea = static_cast<uint64_t>(sector) * m_header.shortSectorSize;
    uint64_t index = inArea / sectorSize;
    // The read must stay inside one ordinary sector, because the next one of the area may lie
    // anywhere in the file.
    if (index >= m_shortArea.size() || inArea % sectorSize + length > sectorSize) return false;
    offset = (static_cast<uint64_t>(m_shortArea[index]) + 1) * sectorSize + inArea % sectorSize;
  } else {
    if (length == 0) length = m_header.sectorSize;
    // The header takes the first sector's place (512 bytes, or one whole 4096-byte sector).
    offset = (static_cast<uint64_t>(sector) + 1) * sectorSize;
  }
  return m_file.Seek(static_cast<int64_t>(offset)) == static_cast<int64_t>(offset) &&
         m_file.Read(buffer, length) == length;
}

bool CCompoundFile::ReadHeader() {
  uint8_t h[kHeaderSize];
  if (m_file.Seek(0) != 0 || m_file.Read(h, kHeaderSize) != kHeaderSize) return false;
  std::copy(h, h + 8, m_header.signature);
  // The signature is compared in little-endian form, before the byte order field further on has
  // been read.
  m_bigEndian = false;
  const uint32_t first = U32(h), second = U32(h + 4);
  if (!(first == 0xE011CFD0 && second == 0xE11AB1A1) && !(first == 0x0DFC110E && second == 0xE011CFD0)) return false;
  std::copy(h + 8, h + 24, m_header.classId);
  m_header.revision = U16(h + 24);
  m_header.version = U16(h + 26);
  m_header.byteOrder = U16(h + 28);
  // The field was read as little-endian, so 0xFFFE stands for the bytes FE FF and a little-endian
  // file. Any other value switches U16 and U32 for all later fields, tables and entries.
  m_bigEndian = m_header.byteOrder != 0xFFFE;
  // The sizes are stored as exponents: 9 gives 512, 12 gives 4096 and 6 gives 64. The mask keeps
  // the shift below 32, above which its result is undefined.
  m_header.sectorSize = 1u << (U16(h + 30) & 31);
  m_header.shortSectorSize = 1u << (U16(h + 32) & 31);
  // Only the sizes of the published versions: anything else would make every offset a guess.
  if ((m_header.sectorSize != 512 && m_header.sectorSize != 4096) || m_header.shortSectorSize != 64) return false;
  m_header.sectorCount = U32(h + 44);
  m_header.directorySector = U32(h + 48);
  m_header.minStreamSize = U32(h + 56);
  m_header.shortSectorStart = U32(h + 60);
  m_header.shortSectorCount = U32(h + 64);
  m_header.masterSector = U32(h + 68);
  m_header.masterSectorCount = U32(h + 72);
  m_master.clear();
  // The header holds the first 109 sector numbers of the sector table; unused places carry markers
  // and are left out. ReadMasterTable appends the others.
  for (int i = 0; i < 109; ++i) {
    uint32_t entry = U32(h + 76 + 4 * i);
    if (entry < kFirstMarker) m_master.push_back(entry);
  }
  return true;
}

bool CCompoundFile::ReadMasterTable() {
  const uint32_t perSector = m_header.sectorSize / 4;
  std::vector<uint8_t> buffer(m_header.sectorSize);
  std::set<uint32_t> seen;
  for (uint32_t sector = m_header.masterSector; sector < kFirstMarker;) {
    if (!seen.insert(sector).second) return false;  // a cycle
    if (!ReadSector(sector, false, buffer.data(), 0)) break;
    // The last number of a master sector is the link to the next one, so a sector of 512 bytes
    // holds 127 table sectors and one link.
    for (uint32_t i = 0; i + 1 < perSector; ++i) m_master.push_back(U32(&buffer[4 * i]));
    sector = U32(&buffer[4 * (perSector - 1)]);
  }
  return true;
}

bool CCompoundFile::ReadSectorTables() {
  const uint32_t perSector = m_header.sectorSize / 4;
  std::vector<uint8_t> buffer(m_header.sectorSize);
  m_longTable.clear();
  for (uint32_t sector : m_master) {
    // ReadMasterTable takes over whole sectors with their unused places, so the first marker ends
    // the list.
    if (sector >= kFirstMarker) break;
    // An unreadable sector shortens the table instead of failing the file; NextInTable then ends
    // chains that lead past its end.
    if (!ReadSector(sector, false, buffer.data(), 0)) break;
    for (uint32_t i = 0; i < perSector; ++i) m_longTable.push_back(U32(&buffer[4 * i]));
  }
  m_shortTable.clear();
  std::vector<uint32_t> chain;
  // The short table is itself stored along a chain of ordinary sectors, so m_longTable must be
  // complete by now.
  if (!Chain(m_header.shortSectorStart, m_longTable, chain)) return false;
  for (uint32_t sector : chain) {
    if (!ReadSector(sector, false, buffer.data(), 0)) break;
    for (uint32_t i = 0; i < perSector; ++i) m_shortTable.push_back(U32(&buffer[4 * i]));
  }
  return true;
}

bool CCompoundFile::ReadDirectory() {
  m_entries.clear();
  std::vector<uint32_t> chain;
  if (!Chain(m_header.directorySector, m_longTable, chain)) return false;
  std::vector<uint8_t> buffer(m_header.sectorSize);
  for (uint32_t sector : chain) {
    if (!ReadSector(sector, false, buffer.data(), 0)) break;
    // A sector of 512 bytes holds 4 entries, one of 4096 holds 32.
    for (size_t at = 0; at + kEntrySize <= buffer.size(); at += kEntrySize) {
      const uint8_t* e = &buffer[at];
      auto entry = std::make_unique<CDirectoryEntry>();
      uint16_t units[32];
      for (int i = 0; i < 32; ++i) units[i] = U16(e + 2 * i);
      entry->name = EntryName(units, U16(e + 64));
      entry->type = e[66];
      entry->color = e[67];
      entry->left = U32(e + 68);
      entry->right = U32(e + 72);
      entry->child = U32(e + 76);
      std::copy(e + 80, e + 96, entry->classId);
      entry->stateBits = U32(e + 96);
      entry->created[0] = U32(e + 100);
      entry->created[1] = U32(e + 104);
      entry->modified[0] = U32(e + 108);
      entry->modified[1] = U32(e + 112);
      entry->startSector = U32(e + 116);
      entry->size = U32(e + 120);
      entry->index = static_cast<uint32_t>(m_entries.size());
      // Unused entries are kept as well, because left, right and child are positions in this list
      // and leaving one out would shift all that follow.
      m_entries.push_back(std::move(entry));
    }
  }
  return true;
}

bool CCompoundFile::BuildTree() {
  m_root = nullptr;
  if (m_entries.empty() || m_entries[0]->name.empty()) return false;
  m_root = m_entries[0].get();
  // An entry is placed once at most, so links that form a loop or name the same entry twice cannot
  // keep the walk going.
  std::vector<bool> placed(m_entries.size(), false);
  placed[0] = true;
  // Placing an entry puts it under its parent, then its child under itself, then its left and right
  // siblings under the same parent: a depth-first walk, kept on a stack of its own.
  std::vector<std::pair<uint32_t, CDirectoryEntry*>> pending{{m_root->child, m_root}};
  while (!pending.empty()) {
    auto [index, parent] = pending.back();
    pending.pop_back();
    if (index == kNoEntry || index >= m_entries.size() || placed[index]) continue;
    placed[index] = true;
    CDirectoryEntry* entry = m_entries[index].get();
    // The links of an entry without a name are not followed, so whatever hangs only on it stays
    // out of the tree.
    if (entry->name.empty()) continue;
    entry->parent = parent;
    // If two siblings share a name, the one placed later takes the other's place in the map.
    parent->children[entry->name] = entry;
    pending.emplace_back(entry->right, parent);
    pending.emplace_back(entry->left, parent);
    pending.emplace_back(entry->child, entry);
  }
  return true;
}

bool CCompoundFile::Open() {
  try {
    if (!ReadHeader() || !ReadMasterTable() || !ReadSectorTables() || !ReadDirectory() || !BuildTree()) return false;
    // The root entry's own chain is the area that holds the short sectors. ReadSector needs it
    // before the first short stream is opened.
    if (!Chain(m_root->startSector, m_longTable, m_shortArea)) return false;
    return !m_root->children.empty();
  } catch (const std::bad_alloc&) {
    // Table sizes come from the file's contents, so running out of memory is treated as a file
    // that cannot be read.
    return false;
  }
}

void CCompoundFile::ListStreams(StreamPaths& paths) const {
  if (!m_root) return;
  // A depth-first walk on a stack of its own with one path that grows by a name on the way down and is cut
  // back on the way up, so a deep tree costs time in proportion to its depth (a copy of the path per level
  // made it the square of the depth).
  struct Level {
    const CDirectoryEntry* entry;
    std::map<std::wstring, CDirectoryEntry*>::const_iterator next;
    size_t length;  // of the path up to and including this entry's name
  };
  std::wstring path;
  std::vector<Level> stack{{m_root, m_root->children.begin(), 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entry->children.end()) {
      stack.pop_back();
      continue;
    }
    // The iterator moves on before push_back below, which may relocate the stack and leave level
    // dangling. Name and child refer to the map's element and stay valid.
    const auto& [name, child] = *level.next++;
    // Cuts off what the previous child added: after A/B, the length 1 of A brings the path back to
    // A, and the next child makes it A/C.
    path.resize(level.length);
    if (level.entry != m_root) path += L'/';
    path += name;
    // The entry's type is not examined, so any entry without children is listed.
    if (child->children.empty()) paths.insert(path);
    else stack.push_back({child, child->children.begin(), path.size()});
  }
}

bool CCompoundFile::OpenStream(const std::wstring& path, CCompoundStream& stream) {
  if (!m_root) return false;
  const CDirectoryEntry* entry = m_root;
  std::list<std::wstring> names;
  SplitString(path, L"/", names);
  for (const std::wstring& name : names) {
    auto found = entry->children.find(name);
    if (found == entry->children.end()) return false;
    entry = found->second;
  }
  // A path without names stays at the root, which is not opened as a stream.
  if (entry == m_root) return false;
  stream = CCompoundStream();
  // The stream reads through this pointer, so the file object must outlive it and stay in place.
  stream.m_owner = this;
  stream.m_bigEndian = m_bigEndian;
  // Small streams use short sectors and the short table: with a minimum of 4096, a stream of 100
  // bytes takes two units of 64.
  stream.m_short = entry->size < m_header.minStreamSize;
  stream.m_unitSize = stream.m_short ? m_header.shortSectorSize : m_header.sectorSize;
  stream.m_buffer.assign(std::max(m_header.sectorSize, m_header.shortSectorSize), 0);
  if (entry->size == 0) return true;  // an empty stream: no sector is read
  if (!Chain(entry->startSector, stream.m_short ? m_shortTable : m_longTable, stream.m_chain)) return false;
  stream.m_sizeLimit = entry->size;
  return stream.LoadUnit(0);
}

bool CCompoundStream::LoadUnit(size_t unit) {
  // The position fields change only after a successful read, so a failed load leaves the stream at
  // its former unit.
  if (unit >= m_chain.size() || !m_owner->ReadSector(m_chain[unit], m_short, m_buffer.data(), m_unitSize))
    return false;
  m_unit = unit;
  m_unitOffset = static_cast<uint64_t>(unit) * m_unitSize;
  m_position = 0;
  m_loaded = true;
  return true;
}

size_t CCompoundStream::ValidLength() const {
  if (!m_loaded) return 0;
  if (m_sizeLimit == 0) return m_unitSize;
  // In the last unit only part of the buffer belongs to the stream: of 100 bytes in units of 64,
  // unit 1 holds 36. ReadByte and NextSector refuse a unit that begins at or past the limit, so
  // the subtraction does not wrap.
  return static_cast<size_t>(std::min<uint64_t>(m_unitSize, m_sizeLimit - m_unitOffset));
}

uint8_t CCompoundStream::ReadByte() {
  // The limit is tested before a new unit is loaded, so the unused rest of the last unit is not
  // handed out. The second error below means that the chain ended, or a read failed, before the
  // stated size was reached.
  if (!m_loaded || (m_sizeLimit && m_unitOffset + m_position >= m_sizeLimit)) throw std::runtime_error("end of file");
  if (m_position >= m_unitSize && !LoadUnit(m_unit + 1)) throw std::runtime_error("end of stream");
  return m_buffer[m_position++];
}

void CCompoundStream::Read(uint8_t* buffer, size_t count) {
  // If the stream ends on the way, the exception from ReadByte passes through and the bytes read
  // so far remain in the buffer.
  for (size_t i = 0; i < count; ++i) buffer[i] = ReadByte();
}

void CCompoundStream::Skip(size_t count) {
  for (size_t i = 0; i < count; ++i) ReadByte();
}

uint16_t CCompoundStream::ReadU16() {
  // Declarators are evaluated from left to right, so a is the first byte of the stream and b the
  // second.
  uint8_t a = ReadByte(), b = ReadByte();
  return static_cast<uint16_t>(m_bigEndian ? a << 8 | b : b << 8 | a);
}

bool CCompoundStream::NextSector() {
  if (!m_loaded) return false;
  // Unread bytes of the current unit are skipped. With units of 512 and a limit of 1000, unit 0
  // leads to unit 1, but from there 1024 is past the limit and the stream stays where it is.
  if (m_sizeLimit && m_unitOffset + m_unitSize >= m_sizeLimit) return false;
  return LoadUnit(m_unit + 1);
}

bool CCompoundStream::AtEnd() const { return !m_loaded || (m_position >= m_unitSize && m_unit + 1 >= m_chain.size()); }

}  // namespace tarvo::signatures
