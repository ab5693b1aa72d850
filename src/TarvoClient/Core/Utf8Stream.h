// UTF-8 text output. CUtf8Stream writes to a file opened in text mode: every line feed written reaches
// the file as CR LF. No byte-order mark is written. Write errors are ignored by the base class
// (OnWriteError does nothing). CUtf8StreamMem collects the bytes in memory (line feeds stay bare);
// CSecureUtf8Stream replaces a file only once its whole new content is written (see below).
#pragma once

#include <cstdio>
#include <string>

#include "win_types.h"

class CUtf8Stream {
 public:
  // Opens the path in the mode ("w+" truncates, "a+" appends); a failed open leaves no file and
  // later writes do nothing. Other than kDefault the file is the agent's own (a log): it is opened
  // through OpenOwnerOnlyStream (Core/FileTools.h), so only its owner may read it; kOwnerOnlySettled
  // opens an existing file as it is (an earlier open of this process settled its rights).
  enum Rights { kDefault, kOwnerOnly, kOwnerOnlySettled };
  CUtf8Stream(const std::wstring& path, const std::wstring& mode, Rights rights = kDefault);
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
  // Hands what was written to the file; false when the file is not open or a write failed.
  bool Flush();

  CUtf8Stream& operator<<(const char* utf8);
  CUtf8Stream& operator<<(const std::string& utf8);
  CUtf8Stream& operator<<(const std::wstring& text);
  CUtf8Stream& operator<<(const wchar_t* text);

 protected:
  FILE* m_file = nullptr;
  std::wstring m_mode;
  Rights m_rights = kDefault;
};

// Collects the bytes written in memory; line feeds stay single bytes. Open, Close and OnWriteError do
// nothing; there is no file.
class CUtf8StreamMem : public CUtf8Stream {
 public:
  CUtf8StreamMem();

  bool Open(const std::wstring& path, const std::wstring& mode) override;
  void Close() override;
  void OnWriteError() override;
  void WriteRaw(const char* utf8) override;

  // A copy of the bytes written so far.
  std::string GetText() const { return m_buffer; }
  // The bytes written so far, leaving the stream empty.
  std::string TakeText() {
    std::string text;
    text.swap(m_buffer);
    return text;
  }

 private:
  std::string m_buffer;
};

// Writes a file that must never be left half-written (configuration, state and settings files). The
// content goes to the target's name + ".tmp", made afresh (a file or link left there is removed first)
// and, as the target and its ".backup", its owner's alone (Core/FileTools.h CreateOwnerOnlyFile, which
// reaches it from the drive's root without following a link); Close writes it through to the disk,
// copies the previous target to its ".backup" (replacing an older backup; the target stays in place) and
// renames the temporary file over the target in one step, in the folder it was made in as held open since
// (RenameOwnerOnlyFile: a folder swapped for a link meanwhile gets nothing), the folder synced after.
// The target's name holds a whole file at every moment: a process killed at any step leaves the old or
// the new content there. A stream destroyed without Close leaves the target untouched (and the
// temporary file on disk). Loaders of such files read the ".backup" when the file is missing or damaged
// (XMLServices::LoadSavedFile).
//
//   try {
//     CSecureUtf8Stream out(path);
//     CXmlWriter xml(out, false, true);
//     ...
//     out.Close();
//   } catch (const std::exception& e) { log e.what(): the old file is still in place }
//
// Errors are thrown as std::runtime_error: "open_failed" from the constructor, "disk_write_error" from a
// write (or the final flush, or writing it through to the disk) that failed, "move_failed" from Close when the new content could not be
// moved into place (the previous content is then still the target, and its backup).
class CSecureUtf8Stream : public CUtf8Stream {
 public:
  explicit CSecureUtf8Stream(const std::wstring& targetPath);
  ~CSecureUtf8Stream() override;

  // Puts the new content in place; once only: later calls do nothing.
  void Close() override;
  // Throws "disk_write_error".
  void OnWriteError() override;

 private:
  std::wstring m_targetPath;
  std::wstring m_tempPath;
  HANDLE m_staged = INVALID_HANDLE_VALUE;  // the temporary file's, owned by the stream
  bool m_closed = false;
};
