#include "Utf8Stream.h"

#include <algorithm>
#include <stdexcept>

#include "FileTools.h"
#include "LogFile.h"
#include "LongPath.h"
#include "StringUtil.h"
#include "windows.h"

CUtf8Stream::CUtf8Stream(const std::wstring& path, const std::wstring& mode, Rights rights)
    : m_mode(mode), m_rights(rights) {
  Open(path, mode);
}

CUtf8Stream::CUtf8Stream() : m_mode(L"w+") {}

CUtf8Stream::~CUtf8Stream() {
  // Closes directly: a derived class's Close is not called from here.
  if (m_file) {
    fclose(m_file);
    m_file = nullptr;
  }
}

bool CUtf8Stream::Open(const std::wstring& path, const std::wstring& mode) {
  std::wstring useMode = !mode.empty() ? mode : (!m_mode.empty() ? m_mode : std::wstring(L"w+"));
  m_mode = useMode;
  // No "b" in the mode: the file is in text mode, so a line feed is stored as CR LF.
  m_file = m_rights == kDefault ? _wfopen(path.c_str(), useMode.c_str())
                                : OpenOwnerOnlyStream(path, useMode, m_rights == kOwnerOnly);
  return m_file != nullptr;
}

void CUtf8Stream::Close() {
  if (m_file) {
    fclose(m_file);
    m_file = nullptr;
  }
}

bool CUtf8Stream::Flush() { return m_file && fflush(m_file) == 0 && !ferror(m_file); }

void CUtf8Stream::OnWriteError() {}

void CUtf8Stream::WriteRaw(const char* utf8) {
  if (!m_file) return;
  size_t len = std::char_traits<char>::length(utf8);
  if (len > 0) fwrite(utf8, 1, len, m_file);
  if (ferror(m_file)) OnWriteError();
}

CUtf8Stream& CUtf8Stream::operator<<(const char* utf8) {
  WriteRaw(utf8);
  return *this;
}

CUtf8Stream& CUtf8Stream::operator<<(const std::string& utf8) {
  WriteRaw(utf8.c_str());
  return *this;
}

CUtf8Stream& CUtf8Stream::operator<<(const std::wstring& text) {
  WriteRaw(_W2S(text).c_str());
  return *this;
}

CUtf8Stream& CUtf8Stream::operator<<(const wchar_t* text) { return *this << std::wstring(text); }

// ---------------------------------------------------------------------------------------------------
// CUtf8StreamMem

CUtf8StreamMem::CUtf8StreamMem() = default;

bool CUtf8StreamMem::Open(const std::wstring&, const std::wstring&) { return true; }

void CUtf8StreamMem::Close() {}

void CUtf8StreamMem::OnWriteError() {}

void CUtf8StreamMem::WriteRaw(const char* utf8) {
  const size_t length = std::char_traits<char>::length(utf8);
  // A large piece (a report's rows) leaves room for what usually follows it, so that the closing
  // lines do not make the whole text move once more.
  if (m_buffer.size() + length > m_buffer.capacity())
    m_buffer.reserve(std::max(2 * m_buffer.capacity(), m_buffer.size() + length + length / 4));
  m_buffer.append(utf8, length);
}

// ---------------------------------------------------------------------------------------------------
// CSecureUtf8Stream

CSecureUtf8Stream::CSecureUtf8Stream(const std::wstring& targetPath)
    : m_targetPath(targetPath), m_tempPath(targetPath + L".tmp") {
  // Made afresh: whatever an earlier run left under the name (a file with other rights, a link) is not
  // written through.
  m_rights = kOwnerOnly;
  m_mode = L"w+";
  DeleteOwnerOnlyFile(m_tempPath);
  // Its handle holds the folder it is made in, where Close renames it over the target.
  m_file = OpenOwnerOnlyStream(m_tempPath, L"w+x", true, &m_staged);
  if (!m_file) throw std::runtime_error("open_failed");
}

CSecureUtf8Stream::~CSecureUtf8Stream() = default;

void CSecureUtf8Stream::OnWriteError() { throw std::runtime_error("disk_write_error"); }

void CSecureUtf8Stream::Close() {
  if (m_closed) return;
  m_closed = true;
  if (!m_file) return;
  // The stream owns the handle: it is closed on every way out, once the rename is done or has failed.
  auto close = [this] {
    const bool closed = fclose(m_file) == 0;
    m_file = nullptr;
    return closed;
  };
  // Buffered bytes reach the disk only here; a failure now means the temporary file is incomplete and
  // must not replace the target. The new content must be on the disk before its name replaces the old
  // file's: a power cut after the rename would otherwise leave the name with no content.
  if (fflush(m_file) != 0 || ferror(m_file) != 0 || !FlushFileBuffers(m_staged)) {
    LogClient log("U8S");
    log.LastError(L"flushing " + m_tempPath);
    close();
    throw std::runtime_error("disk_write_error");
  }
  // The previous content is copied to ".backup" while it keeps its name; the rename then replaces the
  // target in one step, in the folder the temporary file was made in, so the target's name holds a
  // whole file at every moment.
  if (!MakeBackupFile(m_targetPath, true)) {
    LogClient log("U8S");
    log.LastError(L"keeping a backup of " + m_targetPath);
  }
  if (!RenameOwnerOnlyFile(m_staged, m_targetPath)) {
    LogClient log("U8S");
    log.LastError(L"moving " + m_tempPath + L" to " + m_targetPath);
    close();
    throw std::runtime_error("move_failed");
  }
  if (!close()) throw std::runtime_error("disk_write_error");
}
