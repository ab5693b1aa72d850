// What the desktop-integration tests share: the declaration line every reply begins with, and the
// bytes the shell extension writes for a message.
#pragma once

#include <string>

#include "Core/StringUtil.h"

namespace tarvo::test {

inline const std::string kDiDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// The text as UTF-16LE with its NUL.
inline std::string Utf16Bytes(const std::wstring& text) {
  std::string bytes;
  for (char16_t unit : ToUtf16(text)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

}  // namespace tarvo::test
