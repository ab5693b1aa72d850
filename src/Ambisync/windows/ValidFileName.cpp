#include "windows/ValidFileName.h"

#include <algorithm>

#include "base/PathParts.h"
#include "base/StringUtil.h"
#include "windows/FileNames.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

bool IsReplacedCharacter(wchar_t c) {
  switch (c) {
    case L'"': case L'*': case L'/': case L':': case L'<': case L'>': case L'?': case L'\\': case L'|':
      return true;
    default:
      return c < 0x20;
  }
}

// The text cut to at most `bytes` bytes on a character boundary (a UTF-8 sequence is never split).
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The number of bytes of the text's first character (1 for an empty text).
size_t FirstCharacterBytes(const std::string& text) {
  size_t end = 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end;
}

}  // namespace

bool IsNameOthersCanMake(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.back() == '.') return false;
  for (const char c : name) {
    // Bytes of other characters' UTF-8 forms are 0x80 and above: none is one of the refused ones.
    if (IsReplacedCharacter(static_cast<wchar_t>(static_cast<unsigned char>(c)))) return false;
  }
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return !os::IsReservedName(stem);
}

std::string MakeConflictCopyName(const std::string& name, bool folder, int number, const std::string& suffix,
                                 size_t limit) {
  const size_t dot = folder ? 0 : FindExtensionDot(name.data(), name.size());
  std::string stem = dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == 0 ? std::string() : name.substr(dot);
  const auto build = [&](const std::string& part) {
    return MakeValidFileName(MakeFolderName(part, number, suffix) + extension);
  };
  std::string candidate = build(stem);
  // Characters are replaced one for one, so one or two cuts bring the name within the limit.
  while (candidate.size() > limit && stem.size() > FirstCharacterBytes(stem)) {
    const size_t excess = candidate.size() - limit;
    stem = CutUtf8(stem, std::max(stem.size() > excess ? stem.size() - excess : 0, FirstCharacterBytes(stem)));
    candidate = build(stem);
  }
  return candidate.size() > limit ? MakeValidFileName(CutUtf8(candidate, limit)) : candidate;
}

std::string MakeValidFileName(const std::string& name) {
  // A zero byte is a control character like the others below 0x20. It is replaced before anything else
  // looks at the name: the conversions stop at the first one, so it would otherwise cut the name short
  // (to nothing, or to a reserved name).
  std::string text = name;
  std::replace(text.begin(), text.end(), '\0', '_');
  if (os::IsReservedName(text)) return "_" + text;

  std::wstring wide = Utf8ToWideNfc(text);
  const size_t length = wide.size();
  // Each step sees what the one before left; characters are replaced one for one.
  for (size_t i = 0; i < length && wide[i] == L' '; ++i) wide[i] = L'_';
  for (size_t i = length; i > 0 && wide[i - 1] == L' '; --i) wide[i - 1] = L'_';
  for (size_t i = length; i > 0 && wide[i - 1] == L'.'; --i) wide[i - 1] = L'_';
  for (size_t i = 0; i < length && wide[i] == L'.'; ++i) wide[i] = L'_';
  for (wchar_t& c : wide) {
    if (IsReplacedCharacter(c)) c = L'_';
  }
  return WideToUtf8(wide.c_str());
}

SPathSplit::SPathSplit(const std::string& p) : path(p) { tarvo::SplitPath(path, folder, name); }

}  // namespace tarvo::sync
