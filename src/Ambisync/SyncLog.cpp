/*
 * Forwards log lines to the one installed sink, held in an atomic pointer.
 */
#include "SyncLog.h"

#include <atomic>

namespace tarvo::sync {

namespace {
std::atomic<ILogSink*> g_LogSink{nullptr};
}  // namespace

void SetLogSink(ILogSink* sink) { g_LogSink.store(sink); }

void LogCritical(const std::string& text) {
  // The pointer is loaded once, so the null test and the call see the same sink even if SetLogSink
  // runs between them.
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
