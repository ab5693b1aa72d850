// The library's log route. Every component of the sync engine formats one line (no line end) and hands
// it to one of the four routes below; the lines reach the host through its callback, which the
// interface object installs as the log sink when the host initialises the library and removes when it
// releases it. Without a sink the lines are dropped silently.
//
// The routes: critical (notable outcomes and anomalies), error (failures), info (progress) and alert
// (with logOnly a trace line of a host call, without it an alert the host also shows the user).
//
// The host's answer to "what modification time do you have for this file" takes the same route: the
// interface object installs the host's file-information source with the sink; without one the question
// goes unanswered.
#pragma once

#include <cstdint>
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

// The host's own file information. Implementations accept calls from several threads at once.
class IHostFileInfo {
 public:
  // When the host knows the file (UTF-8 path), writes its modification time (seconds since 1970) to
  // *mtime and returns 0; otherwise returns -1 and leaves *mtime.
  virtual int GetFileInfo(const std::string& path, int64_t* mtime) = 0;

 protected:
  ~IHostFileInfo() = default;
};

// Installs the source (borrowed, as the sink); null removes it.
void SetHostFileInfo(IHostFileInfo* source);
// Asks the installed source; -1 without one.
int HostGetFileInfo(const std::string& path, int64_t* mtime);

void LogCritical(const std::string& text);
void LogError(const std::string& text);
void LogInfo(const std::string& text);
void NotifyAlert(bool logOnly, const std::string& text);

}  // namespace tarvo::sync
