/*
 * Rewrites a name for use as a Windows file name, putting an underscore before a reserved device
 * name or over unwanted characters, and splits paths into folder and name.
 */
#include "ValidFileName.h"

#include "PathParts.h"
#include "StringUtil.h"

namespace tarvo::sync {

namespace {

const char* const kReservedNames[] = {"CON",  "PRN",  "AUX",  "CLOCK$", "NUL",  "COM1", "COM2", "COM3",
                                      "COM4", "COM5", "COM6", "COM7",   "COM8", "COM9", "LPT1", "LPT2",
                                      "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7", "LPT8", "LPT9"};

bool IsReservedName(const std::string& name) {
  for (const char* reserved : kReservedNames) {
    size_t i = 0;
    for (; reserved[i] != '\0' && i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != reserved[i]) break;
    }
    // Both texts must end together, so "com1" matches "COM1" but "COM" and "COM10" do not.
    if (reserved[i] == '\0' && i == name.size()) return true;
  }
  return false;
}

bool IsReplacedCharacter(wchar_t c) {
  switch (c) {
    case L'"': case L'*': case L'/': case L':': case L'<': case L'>': case L'?': case L'\\': case L'|':
      return true;
    default:
      return c < 0x20;
  }
}

}  // namespace

std::string MakeValidFileName(const std::string& name) {
  if (IsReservedName(name)) return "_" + name;

  std::wstring wide = Utf8ToWideNfc(name);
  const size_t length = wide.size();
  // Each step sees what the one before left; characters are replaced one for one.
  for (size_t i = 0; i < length && wide[i] == L' '; ++i) wide[i] = L'_';
  for (size_t i = length; i > 0 && wide[i - 1] == L' '; --i) wide[i - 1] = L'_';
  // Runs after the blanks are replaced, so "a. " becomes "a._" and keeps its dot, while "a ."
  // becomes "a _" and keeps its blank.
  for (size_t i = length; i > 0 && wide[i - 1] == L'.'; --i) wide[i - 1] = L'_';
  for (size_t i = 0; i < length && wide[i] == L'.'; ++i) wide[i] = L'_';
  for (wchar_t& c : wide) {
    if (IsReplacedCharacter(c)) c = L'_';
  }
  // Any embedded null is below 0x20 and already an underscore, so the terminated string covers the
  // whole name.
  return WideToUtf8(wide.c_str());
}

SPathSplit::SPathSplit(const std::string& p) : path(p) { tarvo::SplitPath(path, folder, name); }

}  // namespace tarvo::sync
