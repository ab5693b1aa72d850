// Small text services: CTextFile holds a whole text file in one narrow string (read in text mode, written
// back whole); CStringTokenizer cuts a wide text at delimiter characters, keeping empty tokens; the logged-on
// user's name; seconds since 1970 as Windows file and system times; the program's version and build texts.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

class CTextFile {
 public:
  CTextFile() = default;
  virtual ~CTextFile() = default;

  // Appends the file's text (CR LF read as LF; bytes after a zero byte in a 39-byte chunk are dropped).
  // False when the file cannot be opened, with content unchanged.
  bool Load(const std::wstring& path);
  // Writes content in text mode (LF as CR LF), replacing the file, as a file of the agent's own
  // (OpenOwnerOnlyStream, Core/FileTools.h).
  bool Save(const std::wstring& path);
  // Replaces content with a resource of the program; false when the resource cannot be found or is empty.
  bool LoadFromResource(UINT id, const std::wstring& type);

  std::string content;
};

class CStringTokenizer {
 public:
  // Splits at every delimiter character: n delimiters give n + 1 tokens, empty ones kept.
  CStringTokenizer(const std::wstring& text, const std::wstring& delimiters);
  ~CStringTokenizer() = default;

  // The token at the index, or empty text outside 0 .. count - 1.
  std::wstring GetToken(int index) const;
  int GetCount() const { return static_cast<int>(tokens.size()); }

  std::wstring text;
  std::wstring delimiters;
  std::vector<std::wstring> tokens;
};

// The calling thread's user name, or empty text.
std::wstring GetWindowsUserName();
// FILETIME = (seconds + 11,644,473,600) x 10,000,000, on the full 64-bit seconds (dates after 2038 hold);
// seconds before 1601 or past the last FILETIME below 2^63 ticks give those ends.
void UnixTimeToFileTime(int64_t seconds, FILETIME* fileTime);
// UTC system time of the seconds; the result of the FILETIME conversion.
bool UnixTimeToSystemTime(int64_t seconds, SYSTEMTIME* systemTime);

// "55", "2014-01-23 02:22:46", "Date: ...", "4.3.0.55", "Version 4.3.0.55", "Version 4.3.0.55 Date ...".
std::string GetBuildNumber();
std::string GetBuildDate();
std::string GetDateText();
std::string GetVersionString();
std::string GetVersionText();
std::string GetVersionDateText();
