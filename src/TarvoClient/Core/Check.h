// Reports of violated conditions and overrunning blocks. Check and Assert log the condition text, the
// source file and the line under "CRS" and let the program go on; one report of each kind is written at
// a time and a report meeting another in progress is dropped. TimeLimit logs a block that took at least
// its budget under "->>".
#pragma once

#include <string>

#include "win_types.h"

// Logs 'Check Failed: "<text>" @<file>:<line>' when the condition is false.
void Check(bool condition, const char* text, int line, const char* file);
// Logs 'Assertion: "<text>" @<file>:<line>' when the condition is false, then pauses 100 ms.
void Assert(bool condition, const char* text, int line, const char* file);

// Creates the report gates; runs during static initialisation, so no two first callers race.
void InitReportGates();

// Watches the block from construction to destruction; a block of limitMs or more leaves
// 'time limit(<limit>), <name>: <seconds> Secs' at level 4. It never cuts the block short.
class TimeLimit {
 public:
  TimeLimit(const std::wstring& name, DWORD limitMs);
  // The name is prefix + the UTF-8 name, put together only when the block overran, so that a watch on
  // a hot path costs no text. Both are borrowed: they must outlive the watch.
  TimeLimit(const wchar_t* prefix, const std::string& utf8Name, DWORD limitMs);
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  DWORD m_start;
  std::wstring m_name;
  const wchar_t* m_prefix = nullptr;       // with m_utf8Name: the name's two parts, not yet joined
  const std::string* m_utf8Name = nullptr;
  DWORD m_limit;
};
