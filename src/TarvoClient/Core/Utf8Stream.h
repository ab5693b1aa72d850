// UTF-8 text output to a file opened in text mode: every line feed written reaches the file as CR LF.
// No byte-order mark is written. Write errors are ignored by the base class (OnWriteError does nothing).
#pragma once

#include <cstdio>
#include <string>

class CUtf8Stream {
 public:
  // Opens the path in the mode ("w+" truncates, "a+" appends); a failed open leaves no file and
  // later writes do nothing.
  CUtf8Stream(const std::wstring& path, const std::wstring& mode);
  // Mode "w+", no file.
  CUtf8Stream();
  virtual ~CUtf8Stream();
  CUtf8Stream(const CUtf8Stream&) = delete;
  CUtf8Stream& operator=(const CUtf8Stream&) = delete;

  // Opens the file in the mode given, else the stored one, else "w+"; true on success.
  virtual bool Open(const std::wstring& path, const std::wstring& mode);
  // Closes the file when one is open.
  virtual void Close();
  // Called after a write when the file's error indicator is set; the base does nothing.
  virtual void OnWriteError();
  // Writes the bytes up to the terminating NUL.
  virtual void WriteRaw(const char* utf8);

  bool IsOpen() const { return m_file != nullptr; }

  CUtf8Stream& operator<<(const char* utf8);
  CUtf8Stream& operator<<(const std::string& utf8);
  CUtf8Stream& operator<<(const std::wstring& text);
  CUtf8Stream& operator<<(const wchar_t* text);

 protected:
  FILE* m_file = nullptr;
  std::wstring m_mode;
};
