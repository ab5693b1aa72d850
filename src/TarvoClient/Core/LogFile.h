// The process-wide log. LogFile is the one sink (made on the entry point's stack); LogClient is the small
// handle a call site makes for its channel. A line is written when the sink's threshold is not 7 and is
// at least the line's level, its channel is not filtered and a file is set:
//   2014-01-23 01:34:56.789 Inf 000a1c RFT Thread Started: Comm
// The file stays open between lines, and each line reaches it in one write of its own before the call
// returns, so a line is in the file even when the process is killed right after; every 1000th line
// checks its size and moves an oversized file along the chain ".backup", ".backup2" ... ".backup8"
// (closing it first), and a file that is gone by then is made afresh by the next line. A line the file
// cannot take closes it, so the next line opens it again. Logging never changes the last error.
// A line below the threshold costs one comparison; a written line is put together before the sink's
// lock is taken (the time stamp, put in under the lock, keeps the file's lines in the order of their
// times). Nothing the sink calls while it writes a line logs (conversions, file calls, rotation), so a
// line can never come back into the sink on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "CSLockable.h"
#include "win_types.h"

// One line handed to LogFile::Write, owned by the sink once handed over (LogClient::Log hands its text
// straight to LogFile::WriteText).
struct LogEntry {
  DWORD threadId;  // the calling thread's id, taken when the entry is made
  std::wstring channel;
  int level;
  std::wstring text;
};

class LogClient {
 public:
  explicit LogClient(const std::string& channel);
  explicit LogClient(const std::wstring& channel);
  explicit LogClient(const char* channel) : LogClient(std::string(channel)) {}
  explicit LogClient(const wchar_t* channel) : LogClient(std::wstring(channel)) {}

  // Hands one line of the given channel and level to the sink.
  virtual void Log(const std::wstring& channel, int level, const std::wstring& text);
  // Hex dump of up to 256 bytes at level 4, written only at threshold 6 or when forced.
  virtual void LogBytes(const std::wstring& label, const void* data, int size, bool force);

  // The client's channel at levels 0 to 6; an empty text writes nothing.
  void Exception(const std::wstring& text) { LogIfText(0, text); }
  void Error(const std::wstring& text) { LogIfText(1, text); }
  void Warning(const std::wstring& text) { LogIfText(2, text); }
  void Info(const std::wstring& text) { LogIfText(3, text); }
  void Debug(const std::wstring& text) { LogIfText(4, text); }
  void Trace(const std::wstring& text) { LogIfText(5, text); }
  void Net(const std::wstring& text) { LogIfText(6, text); }
  void Exception(const std::string& text);
  void Error(const std::string& text);
  void Info(const std::string& text);
  void Debug(const std::string& text);

  // Logs the thread's last error with its system text under "-->", when it is not 0.
  void LastError(const std::wstring& prefix);

  const std::wstring& Channel() const { return m_channel; }

 protected:
  void LogIfText(int level, const std::wstring& text) {
    if (!text.empty()) Log(m_channel, level, text);
  }

  std::wstring m_channel;
};

// A client that writes nothing; one instance lives for the whole process.
class DummyLogClient : public LogClient {
 public:
  DummyLogClient() : LogClient(L"Dum") {}
  void Log(const std::wstring&, int, const std::wstring&) override {}
  void LogBytes(const std::wstring&, const void*, int, bool) override {}
};
extern DummyLogClient g_DummyLogClient;

class LogFile {
 public:
  // Registers the new sink as the process's sink.
  LogFile();
  // Unregisters the sink: later logging calls do nothing.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // "Exp" ... "Net" (or the long names) for levels 0 to 6, "???" otherwise.
  static std::wstring LevelName(int level, bool longForm);

  // The threshold, read without the lock (the call-site pre-check); a change is seen by the next line.
  int GetLevel() const { return m_level.load(std::memory_order_relaxed); }
  void SetLevel(int level);
  // Stores the limit; a new path moves an oversized file away at once and logs the start banner.
  void SetFile(const std::wstring& path, LONG sizeLimit);
  std::wstring GetPath();
  // No more lines reach any file.
  void CloseFile();
  // Lets go of the open file (one that was deleted, say): the next line opens the path again.
  void ReleaseFile();
  // Comma-separated channel names whose lines are dropped, exactly as written.
  void SetFilters(const std::wstring& filters);
  // Also prints every written line on standard output (never switched off again), also without a file.
  void EnableConsole();

  // Internal: writes or drops one entry (caller holds the lock); the sink owns the entry.
  void Write(LogEntry* entry);
  // Internal: writes or drops one line of the calling thread, made before the lock is taken (the
  // caller holds neither the lock nor a check of the level).
  void WriteText(const std::wstring& channel, int level, const std::wstring& text);
  CSLockable& Lock() { return m_lock; }

  static std::wstring BackupName(const std::wstring& path, int n);
  // Starts the process's count of written lines again (for tests of the rotation).
  static void ResetRotationCounter();

 private:
  void Rotate(bool forced);
  // Opens the file for appending when it is not open; false when it cannot be opened now.
  bool OpenFile();
  void CloseOpenFile();
  bool IsFiltered(const std::wstring& channel) const;
  // Writes or drops the line made by FormatLine, its time stamp still to come (caller holds the lock).
  void WriteLine(std::string& line, const std::wstring& channel, int level);
  // The line in UTF-8 without its line end, with room for the time stamp at its start.
  static void FormatLine(std::string& line, DWORD threadId, const std::wstring& channel, int level,
                         const std::wstring& text);
  // Puts the local time as "2014-01-23 01:34:56.789" in the line's first kStampLength characters
  // (caller holds the lock).
  void PutTimestamp(std::string& line);

  static constexpr size_t kStampLength = 23;

  CSLockable m_lock;  // guards every field below but m_level, and the file
  std::wstring m_path;
  LONG m_sizeLimit = 10485760;
  bool m_rightsSettled = false;  // the file's rights were settled by an open of this process
  HANDLE m_file = INVALID_HANDLE_VALUE;  // the open file, appending only
  // The local date and time to the second of the last time stamp ("2014-01-23 01:34:56."), and that
  // second (in 100 ns units since 1601, -1 for none): lines of one second format their date once, so a
  // change of the time zone shows from the next second on.
  char m_stampSecondText[20] = {};
  int64_t m_stampSecond = -1;
  std::atomic<int> m_level{5};  // written under the lock, read anywhere
  std::map<std::wstring, bool> m_filters;
  bool m_console = false;
};

// The registered sink, or null.
LogFile* g_LogFile();

// Whether a line of the level would be written now (the call-site pre-check).
inline bool LogLevelEnabled(int level) {
  LogFile* sink = g_LogFile();
  return sink && sink->GetLevel() != 7 && sink->GetLevel() >= level;
}
