// What the tests of the shadow-copy library and of its host share: a callback that records what the
// library reports, in order, as narrow text, and the content of a file as the agent opens it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "UmbrakitInterface.h"
#include "windows.h"

namespace tarvo::test {

// The whole content of a file opened through the layer (a snapshot's path too), or "<missing>".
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

// ASCII (and other BMP) text of UTF-16 units, as UTF-8 for the tests' comparisons.
inline std::string Narrow(const unsigned short* units) {
  std::string text;
  for (; units && *units; ++units) {
    unsigned code = *units;
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

inline UmbrakitString Units(const std::string& ascii) { return UmbrakitString(ascii.begin(), ascii.end()); }

class RecordingCallback final : public IUmbrakitCallback {
 public:
  void Log(const unsigned short* text) override {
    std::string line = Narrow(text);
    lines.push_back(line);
    if (!throwAt.empty() && line == throwAt) {
      throwAt.clear();
      throw std::runtime_error("thrown by the test");
    }
  }
  void LogA(const char* text) override { narrowLines.push_back(text); }
  void OnFatalError(const unsigned short* step, HRESULT hr) override {
    fatalSteps.push_back(Narrow(step));
    fatalResults.push_back(hr);
  }
  void OnSnapshotReady(const VssSnapshotInfo& info) override { snapshots.push_back(info); }

  std::vector<std::string> lines;
  std::vector<std::string> narrowLines;
  std::vector<std::string> fatalSteps;
  std::vector<HRESULT> fatalResults;
  std::vector<VssSnapshotInfo> snapshots;
  std::string throwAt;  // Log throws once when it receives this line
};

}  // namespace tarvo::test
