// The content of a file as the agent reads it: opened and read through the Windows layer.
#pragma once

#include <string>

#include "windows.h"

namespace tarvo::test {

// The whole content of a file opened through the layer (a snapshot's path too), or "<missing>" (the
// last error then says why).
inline std::string ReadThroughLayer(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

}  // namespace tarvo::test
