#include "windows/ValidFileName.h"

#include <algorithm>

#include "base/PathParts.h"
#include "base/StringUtil.h"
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

}  // namespace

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
