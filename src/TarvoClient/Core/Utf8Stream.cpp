#include "Utf8Stream.h"

#include "StringUtil.h"
#include "windows.h"

CUtf8Stream::CUtf8Stream(const std::wstring& path, const std::wstring& mode) : m_mode(mode) { Open(path, mode); }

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
  m_file = _wfopen(path.c_str(), useMode.c_str());
  return m_file != nullptr;
}

void CUtf8Stream::Close() {
  if (m_file) {
    fclose(m_file);
    m_file = nullptr;
  }
}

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
