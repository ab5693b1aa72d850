/*
 * Forwards log lines and file-time questions to two host objects, held in separate process-wide
 * atomic pointers that can be swapped while other threads call.
 */
#include "base/SyncLog.h"

#include <atomic>

namespace tarvo::sync {

namespace {
std::atomic<ILogSink*> g_LogSink{nullptr};
std::atomic<IHostFileInfo*> g_HostFileInfo{nullptr};
}  // namespace

void SetLogSink(ILogSink* sink) { g_LogSink.store(sink); }

void SetHostFileInfo(IHostFileInfo* source) { g_HostFileInfo.store(source); }

int HostGetFileInfo(const std::string& path, int64_t* mtime) {
  // One load serves both test and call, so a concurrent removal cannot make the pointer null in
  // between; the object must still outlive calls already under way.
  if (IHostFileInfo* source = g_HostFileInfo.load()) return source->GetFileInfo(path, mtime);
  // *mtime is left unwritten here.
  return -1;
}

void LogCritical(const std::string& text) {
  if (ILogSink* sink = g_LogSink.load()) sink->LogCritical(text);
}

void LogError(const std::string& text) {
  if (ILogSink* sink = g_LogSink.load()) sink->LogError(text);
}

void LogInfo(const std::string& text) {
  if (ILogSink* sink = g_LogSink.load()) sink->LogInfo(text);
}

void NotifyAlert(bool logOnly, const std::string& text) {
  if (ILogSink* sink = g_LogSink.load()) sink->NotifyAlert(logOnly, text);
}

}  // namespace tarvo::sync
