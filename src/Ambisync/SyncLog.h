// The library's log route. Every component of the sync engine formats one line (no line end) and hands
// it to one of the four routes below; the lines reach the host through its callback, which the
// interface object installs as the log sink when the host initialises the library and removes when it
// releases it. Without a sink the lines are dropped silently.
//
// The routes: critical (notable outcomes and anomalies), error (failures), info (progress) and alert
// (with logOnly a trace line of a host call, without it an alert the host also shows the user).
#pragma once

#include <string>

namespace tarvo::sync {

// What the library needs of the host to log; the host's callback object is reached through it.
// Implementations accept calls from several threads at once.
class ILogSink {
 public:
  virtual void LogCritical(const std::string& text) = 0;
  virtual void LogError(const std::string& text) = 0;
  virtual void LogInfo(const std::string& text) = 0;
  virtual void NotifyAlert(bool logOnly, const std::string& text) = 0;

 protected:
  ~ILogSink() = default;
};

// Installs the sink (borrowed: it must outlive its installation); null removes it.
void SetLogSink(ILogSink* sink);

void LogCritical(const std::string& text);
void LogError(const std::string& text);
void LogInfo(const std::string& text);
void NotifyAlert(bool logOnly, const std::string& text);

}  // namespace tarvo::sync
