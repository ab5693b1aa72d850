/*
 * Wraps C files for reading and writing and records failures as state bits. Both stream classes
 * share one virtual base, so a combined stream has a single file and a single set of bits. Bits
 * accumulate until clear, which lets a caller run many operations and test rdstate once.
 */
#include "transfer/LfsStreams.h"

#include "Core/FileTools.h"
#include "win_crt.h"

namespace lfs {

ios_type::~ios_type() { CloseFile(); }

void ios_type::OpenFile(const std::wstring& path, const wchar_t* mode) {
  // What is written (block hashes, deltas of a backed-up file) tells of the file: the agent's own.
  m_file = mode[0] == L'r' ? _wfopen(path.c_str(), mode) : OpenOwnerOnlyStream(path, mode);
  m_state = m_file ? 0 : kStateBad;
}

void ios_type::CloseFile() {
  if (m_file) fclose(m_file);
  // Resetting the pointer makes the destructor's close harmless after an explicit one.
  m_file = nullptr;
}

int64_t ios_type::SeekFile(int64_t offset, SeekOrigin origin) {
  if (bad()) return -1;
  if (fseek(m_file, static_cast<long>(offset), origin) != 0) {
    m_state |= kStateFail;
    return -1;
  }
  return TellFile();
}

int64_t ios_type::TellFile() const { return bad() ? -1 : static_cast<int64_t>(ftell(m_file)); }

istream_type::istream_type(const std::wstring& path) { OpenFile(path, L"rb"); }

int64_t istream_type::seek(int64_t offset, SeekOrigin origin) { return SeekFile(offset, origin); }

int64_t istream_type::tell() { return TellFile(); }

void istream_type::read(void* buffer, size_t count) {
  // The count of the previous read stays in place here, so callers test bad before they use
  // gcount.
  if (bad()) return;
  m_gcount = fread(buffer, 1, count, m_file);
  // A read that ends exactly at the end of the file is not short and sets no bit; the next one
  // does.
  if (m_gcount < count) m_state |= feof(m_file) ? kStateEof : kStateFail;
}

ostream_type::ostream_type(const std::wstring& path) { OpenFile(path, L"wb"); }

int64_t ostream_type::seek(int64_t offset, SeekOrigin origin) { return SeekFile(offset, origin); }

int64_t ostream_type::tell() { return TellFile(); }

void ostream_type::write(const void* buffer, size_t count) {
  if (bad() || count == 0) return;
  size_t written = fwrite(buffer, 1, count, m_file);
  // Writing nothing blocks later writes through the bad bit, while a partial write lets them go
  // on.
  if (written == 0) m_state |= kStateBad;
  else if (written < count) m_state |= kStateFail;
}

void ostream_type::put(uint8_t byte) {
  if (bad()) return;
  if (fputc(byte, m_file) == EOF) m_state |= kStateBad;
}

void nullstream_type::read(void*, size_t) {
  m_gcount = 0;
  m_state |= kStateEof | kStateFail;
}

}  // namespace lfs
