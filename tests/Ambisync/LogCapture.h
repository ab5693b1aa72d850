// Collects the library's log lines during one test: installs itself as the log sink while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/SyncLog.h"

namespace tarvo::sync::test {

class LogCapture : public ILogSink {
 public:
  struct Line {
    std::string route;  // "critical", "error", "info", "alert"
    std::string text;
  };

  LogCapture() { SetLogSink(this); }
  ~LogCapture() { SetLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void LogCritical(const std::string& text) override { Add("critical", text); }
  void LogError(const std::string& text) override { Add("error", text); }
  void LogInfo(const std::string& text) override { Add("info", text); }
  void NotifyAlert(bool, const std::string& text) override { Add("alert", text); }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  // True when a line of that route holds the text.
  bool Has(const std::string& route, const std::string& text) const {
    for (const Line& line : Lines()) {
      if (line.route == route && line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  size_t Count() const { return Lines().size(); }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
  }

 private:
  void Add(const char* route, const std::string& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.push_back({route, text});
  }

  mutable std::mutex m_lock;
  std::vector<Line> m_lines;
};

}  // namespace tarvo::sync::test
