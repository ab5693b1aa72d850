#include "Core/RecordFile.h"

#include <cstring>
#include <stdexcept>

#include "Core/FileTools.h"
#include "Core/LongPath.h"

namespace {

// The text of what() is the message; std::runtime_error carries it portably.
[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

void PutUInt32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetUInt32(const BYTE* at) {
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::wstring TempPathOf(const std::wstring& path) { return path + L".tmp"; }

}  // namespace

CRecordFile::CRecordFile(bool forWriting) : m_forWriting(forWriting) {}

CRecordFile::~CRecordFile() { Close(); }

bool CRecordFile::Open(const std::wstring& path) {
  Close();
  if (m_forWriting) {
    m_path = path;
    m_failed = false;
    // A state file of the agent's: made afresh, its owner's alone, reached without following a link,
    // and its handle holds the folder it is made in, where Close renames it over the old file.
    DeleteOwnerOnlyFile(TempPathOf(path));
    m_file = CreateOwnerOnlyFile(TempPathOf(path), GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  } else {
    // Read back as it was written: reached from the drive's root, a link on the way or at its name refused.
    m_file = OpenFileBelowForRead(std::wstring(), path, 0);
  }
  return m_file != INVALID_HANDLE_VALUE;
}

bool CRecordFile::Close() {
  if (m_file == INVALID_HANDLE_VALUE) return false;
  if (!m_forWriting) {
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    return true;
  }
  // The new content takes the file's name only when it is whole and on the disk, so that a full disk or
  // a power cut leaves the old file rather than a part of the new one.
  const bool placed = !m_failed && FlushFileBuffers(m_file) && RenameOwnerOnlyFile(m_file, m_path);
  const DWORD error = GetLastError();
  if (!placed) {
    FILE_DISPOSITION_INFO discard{TRUE};
    SetFileInformationByHandle(m_file, FileDispositionInfo, &discard, sizeof discard);
  }
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  SetLastError(error);
  return placed;
}

bool CRecordFile::WriteRecord(DWORD type, const void* bytes, DWORD count) {
  if (m_file == INVALID_HANDLE_VALUE) return false;
  BYTE header[kHeaderSize];
  PutUInt32(header, kMagic);
  PutUInt32(header + 4, type);
  PutUInt32(header + 8, count + kHeaderSize);
  DWORD written = 0;
  bool whole = WriteFile(m_file, header, kHeaderSize, &written, nullptr) && written == kHeaderSize;
  if (whole && count > 0) {
    written = 0;
    whole = WriteFile(m_file, bytes, count, &written, nullptr) && written == count;
  }
  if (!whole) m_failed = true;
  return whole;
}

bool CRecordFile::ReadExact(void* bytes, DWORD count) {
  if (count == 0) return true;
  DWORD read = 0;
  if (!ReadFile(m_file, bytes, count, &read, nullptr)) read = 0;
  if (read == 0) return false;
  if (read != count) Fail("rf - requested bytes not there :(");
  return true;
}

bool CRecordFile::ReadRecord(DWORD& type, CRawBuffer& data) {
  if (m_file == INVALID_HANDLE_VALUE) return false;
  BYTE header[kHeaderSize];
  if (!ReadExact(header, kHeaderSize)) return false;
  if (GetUInt32(header) != kMagic) Fail("rf - header corruption");
  DWORD total = GetUInt32(header + 8);
  // A length below the header or beyond any record this file format holds is damage, not a record.
  if (total < kHeaderSize || total > kMaxRecordSize) Fail("rf - header corruption");
  type = GetUInt32(header + 4);
  data.Free();
  data.Allocate(total - kHeaderSize);
  if (!ReadExact(data.GetData(), total - kHeaderSize)) Fail("rf - record data missing");
  return true;
}
