// CRecordFile reads and writes a minimal file of typed, length-prefixed records: each record is a 12-byte
// little-endian header (magic 0x00001234, type, 12 + payload length) followed by its payload, with no gaps.
// A file is opened either for writing (created anew) or for reading (sequentially, from the start). A new
// file is written beside the old one (path + ".tmp", its owner's alone, made as Core/FileTools.h
// CreateOwnerOnlyFile makes it: never through a link) and takes its name at Close, in the folder it was
// made in, once every record was written and the bytes are on the disk; until then, and after a failed
// write, the old file stays whole. A file is read as reached from its drive's root: one behind a link, or
// a link itself, does not open (ERROR_ACCESS_DENIED).
//
//   CRecordFile out(true);  out.Open(path);  out.WriteRecord(1, bytes, n);  out.Close();
//   CRecordFile in(false);  in.Open(path);   DWORD type;  CRawBuffer data;  while (in.ReadRecord(type, data)) ...
//
// ReadRecord throws std::exception on a damaged file (bad magic, short or oversized record); callers
// catch it where they load the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

// The payload of one record as read.
class CRawBuffer {
 public:
  void Free() { m_bytes.clear(); m_bytes.shrink_to_fit(); }
  void Allocate(size_t size) { m_bytes.assign(size, 0); }
  BYTE* GetData() { return m_bytes.data(); }
  const BYTE* GetData() const { return m_bytes.data(); }
  size_t GetSize() const { return m_bytes.size(); }
  void Append(const void* bytes, size_t count) {
    const BYTE* begin = static_cast<const BYTE*>(bytes);
    m_bytes.insert(m_bytes.end(), begin, begin + count);
  }

 private:
  std::vector<BYTE> m_bytes;
};

class CRecordFile {
 public:
  static constexpr DWORD kMagic = 0x00001234;
  static constexpr DWORD kHeaderSize = 12;
  // The largest total length a record may declare. The files written this way hold small records (the
  // largest is 108 bytes); a damaged length must not make the reader allocate gigabytes.
  static constexpr DWORD kMaxRecordSize = 1 << 20;

  explicit CRecordFile(bool forWriting);
  virtual ~CRecordFile();
  CRecordFile(const CRecordFile&) = delete;
  CRecordFile& operator=(const CRecordFile&) = delete;

  // Writing: path + ".tmp" created anew, no sharing; reading: open-existing, no sharing, sequential. True
  // when open.
  bool Open(const std::wstring& path);
  // Closes the file; a file written puts its new content in place of the path. False when no file was
  // open, or when the new content did not replace the old one (a write failed, or flushing or renaming
  // it did): the ".tmp" file is then deleted and the old file left as it was.
  bool Close();
  // The header, then the bytes; true when both writes were complete.
  bool WriteRecord(DWORD type, const void* bytes, DWORD count);
  // The next record; false at the end of the file. Throws std::exception on a damaged record.
  bool ReadRecord(DWORD& type, CRawBuffer& data);

 private:
  // Reads exactly count bytes: false when none are there, throws when only some are.
  bool ReadExact(void* bytes, DWORD count);

  HANDLE m_file = INVALID_HANDLE_VALUE;
  bool m_forWriting;
  std::wstring m_path;      // writing: the file the new content replaces at Close
  bool m_failed = false;    // writing: a record could not be written whole
};
