// A small read-only reader of compound files (the structured-storage format of the old binary office
// documents), for the document signatures. It reads the header, the master sector table, the long and
// short sector tables and the directory, lists the stream paths and reads one stream sector by sector
// or byte by byte. It writes no log lines: failures show as false results and as the runtime errors
// "end of file" (past the stream's size), "end of stream" (past its chain or at a sector that cannot be
// read) and "readByte failed" (the header ended early).
//
// Crafted files are refused rather than followed: sector sizes other than 512 or 4096 (short sectors
// other than 64), a repeated sector in any chain (master, tables, directory, streams, the short-sector
// area) and directory trees of any depth are handled without loops or deep recursion. Offsets are 64-bit.
//
//   CWindowsFile file;
//   CCompoundFile compound(file);
//   if (file.Open(path) && compound.Open()) { std::set<std::wstring, ...> paths; compound.ListStreams(paths); }
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/StringUtil.h"
#include "windows.h"

namespace tarvo::signatures {

// The reader's file; positions are absolute 64-bit byte offsets.
class IFile {
 public:
  virtual ~IFile() = default;
  virtual void Close() = 0;
  virtual int64_t Seek(int64_t position) = 0;
  virtual int64_t Tell() = 0;
  virtual int64_t Skip(int64_t distance) = 0;
  // The number of bytes read, 0 on error.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // A narrow UTF-8 path.
  virtual bool Open(const std::string& path) = 0;
};

// IFile on a Windows file handle, opened for shared sequential reading (retried once in the long form).
class CWindowsFile : public IFile {
 public:
  CWindowsFile() = default;
  ~CWindowsFile() override;
  CWindowsFile(const CWindowsFile&) = delete;
  CWindowsFile& operator=(const CWindowsFile&) = delete;
  void Close() override;
  int64_t Seek(int64_t position) override;
  int64_t Tell() override;
  int64_t Skip(int64_t distance) override;
  size_t Read(void* buffer, size_t count) override;
  bool Open(const std::string& path) override;

 private:
  int64_t Move(int64_t distance, DWORD method);
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Paths in the order of their UTF-16 code units.
using StreamPaths = std::set<std::wstring, Utf16Less>;

struct CHeader {
  uint8_t signature[8] = {0};
  uint8_t classId[16] = {0};
  uint16_t revision = 0, version = 0, byteOrder = 0;
  uint32_t sectorSize = 0, shortSectorSize = 0;
  uint32_t sectorCount = 0;         // "# sectors"
  uint32_t directorySector = 0;     // "Directory Sector"
  uint32_t minStreamSize = 0;       // "Min Stream Size"
  uint32_t shortSectorStart = 0;    // "ShortSector Start"
  uint32_t shortSectorCount = 0;    // "# short sectors"
  uint32_t masterSector = 0;        // "Master Sector"
  uint32_t masterSectorCount = 0;   // "# Master Sectors"
};

struct CDirectoryEntry {
  std::wstring name;
  uint8_t type = 0, color = 0;
  uint32_t left = 0, right = 0, child = 0;
  uint8_t classId[16] = {0};
  uint32_t stateBits = 0;
  uint32_t created[2] = {0}, modified[2] = {0};
  uint32_t startSector = 0;
  uint32_t size = 0;
  uint32_t index = 0;
  CDirectoryEntry* parent = nullptr;
  // Placed children by name (a later sibling of the same name replaces the earlier); owned by the table.
  std::map<std::wstring, CDirectoryEntry*> children;
};

class CCompoundFile;

// A reader over one sector chain of a stream.
class CCompoundStream {
 public:
  CCompoundStream() = default;
  // The next byte; throws "end of file" at the size, "end of stream" past the chain.
  uint8_t ReadByte();
  void Read(uint8_t* buffer, size_t count);
  void Skip(size_t count);
  // Little- or big-endian as the file's byte order says.
  uint16_t ReadU16();
  // Moves to the unit after the current one; false at the end of the chain or the size. Never throws.
  bool NextSector();
  // Whether the current unit is used up and no unit follows it.
  bool AtEnd() const;
  // The current unit and how many of its bytes belong to the stream.
  const uint8_t* Content() const { return m_buffer.data(); }
  size_t ValidLength() const;

 private:
  friend class CCompoundFile;
  bool LoadUnit(size_t unit);

  CCompoundFile* m_owner = nullptr;
  bool m_bigEndian = false;
  bool m_short = false;
  std::vector<uint32_t> m_chain;  // the stream's sectors, checked for cycles when opened
  size_t m_unit = 0;              // index in m_chain of the current unit
  uint64_t m_unitOffset = 0;      // stream offset of the current unit's first byte
  uint64_t m_sizeLimit = 0;       // 0: no limit
  uint32_t m_unitSize = 0;
  size_t m_position = 0;          // within the current unit
  bool m_loaded = false;
  std::vector<uint8_t> m_buffer;
};

class CCompoundFile {
 public:
  // file: borrowed, opened by the caller.
  explicit CCompoundFile(IFile& file) : m_file(file) {}
  CCompoundFile(const CCompoundFile&) = delete;
  CCompoundFile& operator=(const CCompoundFile&) = delete;

  // Reads header, tables and directory; true when they are sound and the root has a child.
  bool Open();
  // The path of every placed entry without children, names below the root joined by "/".
  void ListStreams(StreamPaths& paths) const;
  // Opens the stream at the path and reads its first unit; false for a missing path, a cyclic chain or a
  // first unit that cannot be read. A stream of size 0 opens with no content.
  bool OpenStream(const std::wstring& path, CCompoundStream& stream);
  // Reads a long or short sector (length 0: one unit) into the buffer.
  bool ReadSector(uint32_t sector, bool isShort, uint8_t* buffer, uint32_t length);

  const CHeader& Header() const { return m_header; }

 private:
  bool ReadHeader();
  bool ReadMasterTable();
  bool ReadSectorTables();
  bool ReadDirectory();
  bool BuildTree();
  // The sectors of the chain from start in the table; false on a repeated sector.
  static bool Chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& sectors);
  static uint32_t NextInTable(uint32_t sector, const std::vector<uint32_t>& table);
  uint32_t U32(const uint8_t* p) const;
  uint16_t U16(const uint8_t* p) const;

  IFile& m_file;
  CHeader m_header;
  bool m_bigEndian = false;
  std::vector<uint32_t> m_master;
  std::vector<uint32_t> m_longTable;
  std::vector<uint32_t> m_shortTable;
  std::vector<uint32_t> m_shortArea;  // the long sectors of the short-sector area, in order
  std::vector<std::unique_ptr<CDirectoryEntry>> m_entries;
  CDirectoryEntry* m_root = nullptr;
};

}  // namespace tarvo::signatures
