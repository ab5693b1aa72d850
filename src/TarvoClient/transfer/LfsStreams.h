// The delta library's file streams: binary C files opened on wide paths, with the state bits the library
// and its caller test instead of exceptions. Failures never throw; they set bits:
//   1 end of file reached by a read, 2 bad (not opened, a write wrote nothing, a put failed),
//   4 failed (a seek failed, a read came back short before the end, a write was only partly done).
// Every operation on a bad stream does nothing and tell answers -1. A stream closes its file when it is
// destroyed. nullstream_type is a reader that never reads and a writer that never writes: it stands in
// where the library needs a stream but no file. A file written is the agent's own (its owner's only,
// OpenOwnerOnlyStream in Core/FileTools.h): it tells of a backed-up file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lfs {

enum : int { kStateEof = 1, kStateBad = 2, kStateFail = 4 };
enum SeekOrigin { SeekStart = SEEK_SET, SeekCurrent = SEEK_CUR, SeekEnd = SEEK_END };

class ios_type {
 public:
  virtual ~ios_type();
  ios_type(const ios_type&) = delete;
  ios_type& operator=(const ios_type&) = delete;

  int rdstate() const { return m_state; }
  bool bad() const { return (m_state & kStateBad) != 0; }
  bool eof() const { return (m_state & kStateEof) != 0; }
  bool is_open() const { return m_file != nullptr; }
  // Clears the bits; a stream whose file never opened stays bad.
  void clear() { m_state = (bad() && !m_file) ? kStateBad : 0; }

 protected:
  ios_type() = default;
  // Opens the path in the binary mode ("rb" or "wb"); bit 2 when it cannot be opened.
  void OpenFile(const std::wstring& path, const wchar_t* mode);
  void CloseFile();
  int64_t SeekFile(int64_t offset, SeekOrigin origin);
  int64_t TellFile() const;

  FILE* m_file = nullptr;
  int m_state = 0;
};

class istream_type : public virtual ios_type {
 public:
  // Opens the file for reading ("rb").
  explicit istream_type(const std::wstring& path);
  // Positions the stream; returns the new position, or -1 (bit 4) when the seek fails.
  virtual int64_t seek(int64_t offset, SeekOrigin origin);
  virtual int64_t tell();
  // Reads up to count bytes; gcount gives how many came. A short read sets bit 1 at the end of the
  // file, else bit 4.
  virtual void read(void* buffer, size_t count);
  virtual size_t gcount() const { return m_gcount; }

 protected:
  istream_type() = default;
  size_t m_gcount = 0;
};

class ostream_type : public virtual ios_type {
 public:
  // Creates or truncates the file ("wb").
  explicit ostream_type(const std::wstring& path);
  virtual int64_t seek(int64_t offset, SeekOrigin origin);
  virtual int64_t tell();
  virtual void write(const void* buffer, size_t count);
  virtual void put(uint8_t byte);
  void close() { CloseFile(); }

 protected:
  ostream_type() = default;
};

class nullstream_type : public istream_type, public ostream_type {
 public:
  nullstream_type() = default;
  int64_t seek(int64_t, SeekOrigin) override { return 0; }
  int64_t tell() override { return 0; }
  // Delivers nothing and sets bits 1 and 4.
  void read(void* buffer, size_t count) override;
  void write(const void*, size_t) override {}
  void put(uint8_t) override {}
};

}  // namespace lfs
