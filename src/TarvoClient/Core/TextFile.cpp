/*
 * Moves text between files, program resources and a string held in memory, splits text into
 * tokens, converts Unix times to Windows times and composes the version texts. Loading a file adds
 * to the held content, while loading a resource replaces it. The version texts share one helper
 * for the three leading numbers and add the build number themselves, and the time conversion to
 * SYSTEMTIME runs through the one to FILETIME.
 */
#include "TextFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "FileTools.h"
#include "LogFile.h"
#include "ProgramVersion.h"
#include "StringUtil.h"

namespace {
constexpr const char* kBuildDate = "2014-01-23 02:22:46";

std::string Version() {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d", kProgramVersionMajor, kProgramVersionMinor,
                kProgramVersionRevision);
  return buffer;
}
}  // namespace

// Appends to content without clearing it, so loading two files into one object joins them. Text
// mode turns CR LF into LF on Windows.
bool CTextFile::Load(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"r");
  if (!file) {
    if (LogLevelEnabled(5)) LogClient("CTF").Trace(L"Failed to load: " + path);
    return false;
  }
  size_t total = 0;
  char chunk[40];
  while (true) {
    std::memset(chunk, 0, sizeof chunk);
    size_t got = std::fread(chunk, 1, 39, file);
    if (got == 0) break;
    // A NUL drops the rest of its chunk, but reading goes on with the next one. The chunk "ab",
    // NUL, "cd" adds two characters to content and five to total, so the logged count can exceed
    // what was kept.
    content.append(chunk, strnlen(chunk, got));
    total += got;
  }
  if (LogLevelEnabled(5)) LogClient("CTF").Trace(L"Loaded " + std::to_wstring(total) + L" bytes: " + path);
  std::fclose(file);
  return true;
}

bool CTextFile::Save(const std::wstring& path) {
  // A text the agent saves is its own (a pipe message kept for a look, a hand-over).
  FILE* file = OpenOwnerOnlyStream(path, L"w+");
  if (!file) {
    LogClient("CTF").LastError(L"fopen/textfile");
    if (LogLevelEnabled(3)) LogClient("TXT").Info(L"failed to create temp file: " + path);
    return false;
  }
  if (LogLevelEnabled(5))
    LogClient("CTF").Trace(L"writing " + std::to_wstring(content.size()) + L" bytes to " + path);
  std::fwrite(content.data(), 1, content.size(), file);
  std::fflush(file);
  std::fclose(file);
  return true;
}

bool CTextFile::LoadFromResource(UINT id, const std::wstring& type) {
  // The program's own module holds the resources the interface loads.
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type.c_str());
  if (!resource) return false;
  DWORD size = SizeofResource(nullptr, resource);
  // An empty resource is treated as a failure; on each failure content stays as it was.
  HGLOBAL loaded = size ? LoadResource(nullptr, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return false;
  // Copies the bytes, since the locked memory belongs to the module and is not to be freed here.
  content.assign(static_cast<const char*>(bytes), size);
  return true;
}

// Empty pieces are kept, so there is at least one token: "a;;b" split at ";" gives "a", "" and
// "b", and a text ending in a delimiter gives a last empty token. Without delimiters the whole
// text is one token.
CStringTokenizer::CStringTokenizer(const std::wstring& t, const std::wstring& d) : text(t), delimiters(d) {
  size_t start = 0;
  size_t found = delimiters.empty() ? std::wstring::npos : text.find_first_of(delimiters);
  while (found != std::wstring::npos) {
    tokens.push_back(text.substr(start, found - start));
    start = found + 1;
    found = text.find_first_of(delimiters, start);
  }
  tokens.push_back(text.substr(start));
}

// An index out of range gives the same empty string as an empty token; the two cannot be told
// apart here.
std::wstring CStringTokenizer::GetToken(int index) const {
  if (index < 0 || index >= static_cast<int>(tokens.size())) return std::wstring();
  return tokens[static_cast<size_t>(index)];
}

std::wstring GetWindowsUserName() {
  WCHAR name[256];
  DWORD size = 256;
  if (!GetUserNameW(name, &size)) return std::wstring();
  return name;
}

void UnixTimeToFileTime(int64_t seconds, FILETIME* fileTime) {
  // Dates from outside (a server's file date) may lie beyond what a FILETIME holds: they get the
  // nearest one it does (1601, or the last second below 2^63 ticks) rather than a wrapped product.
  constexpr int64_t kEpochSeconds = 11644473600LL;
  // A FILETIME counts steps of 100 nanoseconds since 1601, so Unix second 0 becomes
  // 116444736000000000.
  constexpr int64_t kTicksPerSecond = 10000000LL;
  // The upper bound is found by division before anything is multiplied, so neither the sum nor the
  // product below can overflow.
  const int64_t clamped = std::clamp<int64_t>(seconds, -kEpochSeconds,
                                              std::numeric_limits<int64_t>::max() / kTicksPerSecond - kEpochSeconds);
  const int64_t value = (clamped + kEpochSeconds) * kTicksPerSecond;
  fileTime->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  fileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// The result is in UTC; no time zone is applied.
bool UnixTimeToSystemTime(int64_t seconds, SYSTEMTIME* systemTime) {
  FILETIME ft;
  UnixTimeToFileTime(seconds, &ft);
  return FileTimeToSystemTime(&ft, systemTime) != FALSE;
}

std::string GetBuildNumber() { return std::to_string(kProgramBuildNumber); }
std::string GetBuildDate() { return kBuildDate; }
std::string GetDateText() { return "Date: " + GetBuildDate(); }

// Four numbers in the order major, minor, revision, build.
std::string GetVersionString() {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, "%s.%d", Version().c_str(), kProgramBuildNumber);
  return buffer;
}

std::string GetVersionText() {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, "Version %s.%d", Version().c_str(), kProgramBuildNumber);
  return buffer;
}

std::string GetVersionDateText() {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, "Version %s.%d Date %s", Version().c_str(), kProgramBuildNumber, kBuildDate);
  return buffer;
}
