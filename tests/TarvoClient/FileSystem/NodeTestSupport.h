// Small builders for the node and share tree tests: entries made by hand (as a scan or a fake
// file-information source gives them) and a log that can be read back.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "../Core/LogTestSupport.h"
#include "FileSystem/Node.h"

namespace tarvo::test {

inline FolderBrowser::FileInfo FileEntry(const std::string& name, int64_t writeTime = 1000, uint64_t size = 10,
                                         const std::string& shortName = "") {
  FolderBrowser::FileInfo info;
  info.attributes = 0x20;
  info.writeTime = writeTime;
  info.size = size;
  info.name = name;
  info.shortName = shortName.empty() ? name : shortName;
  return info;
}

inline FolderBrowser::FileInfo FolderEntry(const std::string& name) {
  FolderBrowser::FileInfo info = FileEntry(name, 500, 0);
  info.attributes = 0x10;
  return info;
}

// A log at Net level in the sandbox, read back by its texts.
class NodeLogTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    Sink().SetLevel(6);
  }
  bool Logged(const std::string& text) {
    auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // Texts that begin with the prefix, in log order.
  std::vector<std::string> LoggedStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& text : LogTexts())
      if (text.rfind(prefix, 0) == 0) found.push_back(text);
    return found;
  }
};

}  // namespace tarvo::test
