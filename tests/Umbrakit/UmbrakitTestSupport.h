// What the tests of the shadow-copy library and of its host share: a callback that records what the
// library reports, in order, as narrow text, and the content of a file as the agent opens it
// (LayerFileContent.h).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "LayerFileContent.h"
#include "UmbrakitInterface.h"
#include "windows.h"

namespace tarvo::test {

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
