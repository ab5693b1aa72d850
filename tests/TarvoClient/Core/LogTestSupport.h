// A sandboxed log sink for tests: the file lies in the sandbox, lines can be read back.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/LogFile.h"
#include "Sandbox.h"

namespace tarvo::test {

class LogTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::filesystem::create_directories(Posix("logs"));
    LogFile::ResetRotationCounter();
    m_sink = std::make_unique<LogFile>();
  }
  void TearDown() override {
    m_sink.reset();
    SandboxTest::TearDown();
  }
  // Opens the log file under C:\logs with the given limit.
  void OpenLog(LONG limit = 26214400) { m_sink->SetFile(Win(L"logs\\test.log"), limit); }
  LogFile& Sink() { return *m_sink; }
  // The raw bytes of the log (or of one of its backups).
  std::string LogBytes(const std::string& suffix = "") const { return ReadFileBytes("logs/test.log" + suffix); }
  // The lines of the log without their CR LF.
  std::vector<std::string> LogLines(const std::string& suffix = "") const {
    std::vector<std::string> lines;
    std::istringstream in(LogBytes(suffix));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // The text after the timestamp, level, thread id and channel, for each line.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const auto& line : LogLines()) {
      // "2014-01-23 01:34:56.789 Inf 000a1c RFT text": skip five blank-separated fields.
      size_t at = 0;
      for (int i = 0; i < 5 && at != std::string::npos; ++i) at = line.find(' ', at + 1);
      texts.push_back(at == std::string::npos ? std::string() : line.substr(at + 1));
    }
    return texts;
  }

 private:
  std::unique_ptr<LogFile> m_sink;
};

}  // namespace tarvo::test
