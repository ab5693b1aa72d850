#include "LogFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <list>

#include "FileTools.h"
#include "LongPath.h"
#include "StringUtil.h"
#include "SystemInfo.h"
#include "Utf8Stream.h"
#include "windows.h"

DummyLogClient g_DummyLogClient;

namespace {

std::atomic<LogFile*> s_sink{nullptr};

// Lines written to a file by this process; every 1000th line checks the file's size. Unsigned, so a
// long-running process wraps around instead of overflowing.
uint32_t s_rotationCounter = 0;

constexpr size_t kMaxChannel = 280;

const wchar_t* const kShortNames[] = {L"Exp", L"Err", L"Wrn", L"Inf", L"Dbg", L"Trc", L"Net"};
const wchar_t* const kLongNames[] = {L"Exception - least log", L"Error", L"Warning", L"Information - default",
                                     L"Debug", L"Trace - most log", L"Net Bytes"};

// The level name, thread id and channel of a line take at most this many characters (the rest of a
// longer channel is cut off).
constexpr size_t kMaxHeader = 299;

}  // namespace

LogFile* g_LogFile() { return s_sink.load(); }

// ---- LogClient ----

LogClient::LogClient(const std::string& channel) : LogClient(_S2W(channel)) {}

LogClient::LogClient(const std::wstring& channel) : m_channel(channel.substr(0, kMaxChannel)) {}

void LogClient::Log(const std::wstring& channel, int level, const std::wstring& text) {
  LogFile* sink = g_LogFile();
  if (!sink) return;
  // A line this thread makes while it writes one (the log file's own open refused, say) is dropped: the
  // sink's lock is this thread's already, and the file it would go to is the one that failed.
  if (sink->Lock().Owner() == GetCurrentThreadId()) return;
  auto* entry = new LogEntry{GetCurrentThreadId(), channel, level, text};
  platform::ScopedLastError keep;
  CSLockGuard guard(sink->Lock());
  sink->Write(entry);
}

void LogClient::Exception(const std::string& text) { Exception(_S2W(text)); }
void LogClient::Error(const std::string& text) { Error(_S2W(text)); }
void LogClient::Info(const std::string& text) { Info(_S2W(text)); }
void LogClient::Debug(const std::string& text) { Debug(_S2W(text)); }

void LogClient::LogBytes(const std::wstring& label, const void* data, int size, bool force) {
  LogFile* sink = g_LogFile();
  bool atNetLevel = sink && sink->GetLevel() != 7 && sink->GetLevel() >= 6;
  if (!atNetLevel && !force) return;
  Log(m_channel, 4, label + L" " + std::to_wstring(size) + L" bytes");
  const auto* bytes = static_cast<const unsigned char*>(data);
  int shown = size < 256 ? size : 256;
  int rows = (shown - 1) / 16 + 1;  // truncating division: 0 bytes give one row, a negative size none
  if (shown < 0) rows = 0;
  std::string labelUtf8 = _W2S(label);
  for (int row = 0; row < rows; ++row) {
    int offset = row * 16;
    char head[64];
    std::snprintf(head, sizeof head, " %02X: ", offset & 0xFF);
    std::string line = labelUtf8 + head;
    std::string chars;
    for (int col = 0; col < 16; ++col) {
      int i = offset + col;
      if (i < shown && bytes) {
        char cell[8];
        std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
        line += cell;
        chars += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
      } else {
        line += "   ";
      }
    }
    line += "   " + chars;
    Log(m_channel, 4, _S2W(line));
  }
  if (size > shown) Log(m_channel, 4, label + L" -- display truncated");
}

void LogClient::LastError(const std::wstring& prefix) {
  platform::ScopedLastError keep;
  const DWORD error = keep.Saved();
  if (!LogLevelEnabled(3) || error == 0) return;
  const std::wstring text = FormatSystemMessage(error, true);
  std::wstring line = prefix + L": GetLastError() returned " + std::to_wstring(error);
  line += text.empty() ? L": unknown?" : L":" + text;
  Log(L"-->", 3, line);
}

// ---- LogFile ----

LogFile::LogFile() { s_sink.store(this); }

LogFile::~LogFile() {
  LogFile* self = this;
  s_sink.compare_exchange_strong(self, nullptr);
  CSLockGuard guard(m_lock);
  m_stream.reset();
}

std::wstring LogFile::LevelName(int level, bool longForm) {
  unsigned u = static_cast<unsigned>(level);
  if (u > 6) return L"???";
  return longForm ? kLongNames[u] : kShortNames[u];
}

void LogFile::SetLevel(int level) {
  CSLockGuard guard(m_lock);
  m_level.store(level, std::memory_order_relaxed);
}

void LogFile::SetFile(const std::wstring& path, LONG sizeLimit) {
  bool changed = false;
  {
    CSLockGuard guard(m_lock);
    m_sizeLimit = sizeLimit;
    if (path != m_path) {
      m_stream.reset();
      m_path = path;
      m_rightsSettled = false;
      Rotate(true);
      changed = true;
    }
  }
  if (changed && LogLevelEnabled(3)) LogClient(L"===").Log(L"===", 3, L"====== START LOG FILE =====");
}

std::wstring LogFile::GetPath() {
  CSLockGuard guard(m_lock);
  return m_path;
}

void LogFile::CloseFile() {
  CSLockGuard guard(m_lock);
  m_stream.reset();
  m_path.clear();
}

void LogFile::ReleaseFile() {
  CSLockGuard guard(m_lock);
  m_stream.reset();
  m_rightsSettled = false;
}

void LogFile::SetFilters(const std::wstring& filters) {
  CSLockGuard guard(m_lock);
  m_filters.clear();
  std::list<std::wstring> names;
  SplitString(filters, L",", names);
  for (const auto& name : names) m_filters[name] = true;
}

void LogFile::EnableConsole() {
  CSLockGuard guard(m_lock);
  m_console = true;
}

bool LogFile::IsFiltered(const std::wstring& channel) const {
  auto it = m_filters.find(channel);
  return it != m_filters.end() && it->second;
}

namespace {

// value in the base with at least width digits, zero-padded (printf's "%0<width>u" or "%0<width>x"),
// written at out (room for width or 32 characters, whichever is more); returns the characters written.
// Every line has a timestamp and a thread id, and printf's parsing of its format costs more than this.
// The base is a constant of each call site, so the division compiles to a multiplication.
template <uint32_t base>
size_t PutPadded(char* out, uint32_t value, size_t width) {
  char digits[32];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  const size_t pad = width > n ? width - n : 0;
  for (size_t i = 0; i < pad; ++i) out[i] = '0';
  for (size_t i = 0; i < n; ++i) out[pad + i] = digits[n - 1 - i];
  return pad + n;
}

template <uint32_t base>
void AppendPadded(std::string& out, uint32_t value, size_t width) {
  char text[64];
  out.append(text, PutPadded<base>(text, value, std::min<size_t>(width, 32)));
}

}  // namespace

void LogFile::AppendTimestamp(std::string& stamp) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // "%04d-%02d-%02d %02d:%02d:%02d.%03d"
  const struct {
    WORD value;
    size_t width;
    char after;
  } fields[] = {{t.wYear, 4, '-'},  {t.wMonth, 2, '-'},  {t.wDay, 2, ' '},       {t.wHour, 2, ':'},
                {t.wMinute, 2, ':'}, {t.wSecond, 2, '.'}, {t.wMilliseconds, 3, 0}};
  char text[7 * 33];
  size_t at = 0;
  for (const auto& field : fields) {
    at += PutPadded<10>(text + at, field.value, field.width);
    if (field.after != 0) text[at++] = field.after;
  }
  stamp.append(text, at);
}

std::string LogFile::FormatLine(const LogEntry& entry) {
  // Built in UTF-8 at once, in one buffer sized for the whole line: the level name and the thread id
  // are ASCII, and the channel and the text are converted by the log-free forms, each up to its first
  // NUL.
  const unsigned levelIndex = static_cast<unsigned>(entry.level);
  const wchar_t* level = levelIndex <= 6 ? kShortNames[levelIndex] : L"???";
  const size_t levelLength = std::wcslen(level);
  std::string line;
  line.reserve(24 + levelLength + 10 + entry.channel.size() + 1 + entry.text.size());
  AppendTimestamp(line);
  line += ' ';
  for (size_t i = 0; i < levelLength; ++i) line += static_cast<char>(level[i]);
  line += ' ';
  const size_t idStart = line.size();
  AppendPadded<16>(line, entry.threadId, 6);
  const size_t idLength = line.size() - idStart;
  line += ' ';
  const size_t room = kMaxHeader - (levelLength + 2 + idLength);
  const wchar_t* channel = entry.channel.c_str();
  AppendW2S(line, channel, std::min(std::wcslen(channel), room));
  line += ' ';
  AppendW2S(line, entry.text.data(), entry.text.size());
  return line;
}

std::wstring LogFile::BackupName(const std::wstring& path, int n) {
  if (n == 0) return path;
  if (n == 1) return path + L".backup";
  return path + L".backup" + std::to_wstring(n);
}

void LogFile::ResetRotationCounter() { s_rotationCounter = 0; }

void LogFile::Rotate(bool forced) {
  if (!forced) {
    ++s_rotationCounter;
    if (s_rotationCounter % 1000 != 0) return;
  }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileLong(m_path, &data);
  if (find == INVALID_HANDLE_VALUE) {
    // Gone (removed by someone): the next line makes it afresh, its owner's alone.
    m_stream.reset();
    m_rightsSettled = false;
    return;
  }
  FindClose(find);
  int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size <= static_cast<int64_t>(m_sizeLimit)) return;
  m_stream.reset();
  m_rightsSettled = false;
  for (int n = 8; n >= 1; --n) {
    std::wstring older = BackupName(m_path, n - 1);
    // A level that cannot move stays as it is; the sink cannot log its own rotation.
    if (PathFileExistsW(older.c_str()) &&
        !MoveOwnerOnlyFile(older, BackupName(m_path, n), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      continue;
    // A level an earlier version left readable by others is its owner's alone from now on.
    if (PathFileExistsW(BackupName(m_path, n).c_str())) RestrictFileToOwner(BackupName(m_path, n));
  }
}

bool LogFile::OpenStream() {
  if (m_stream) return true;
  // The file's rights are settled at its first open of this process and after each rotation; a later
  // open only makes it afresh owner-only when it is gone.
  auto stream = std::make_unique<CUtf8Stream>(
      m_path, L"a+", m_rightsSettled ? CUtf8Stream::kOwnerOnlySettled : CUtf8Stream::kOwnerOnly);
  m_rightsSettled = stream->IsOpen();
  if (!stream->IsOpen()) return false;
  m_stream = std::move(stream);
  return true;
}

void LogFile::Write(LogEntry* entry) {
  std::unique_ptr<LogEntry> owned(entry);
  const int threshold = m_level.load(std::memory_order_relaxed);
  if (g_LogFile() == nullptr || threshold == 7 || threshold < entry->level) return;
  if (IsFiltered(entry->channel)) return;
  // Without a file (a role with no folder for it) the console still shows the lines.
  if (m_path.empty() && !m_console) return;

  std::string line = FormatLine(*entry);
  if (!m_path.empty()) {
    Rotate(false);
    if (OpenStream()) {
      *m_stream << line << "\n";
      // Flushed at once, so a line is in the file as soon as it is written (a crash loses none); a line
      // the file could not take closes it, and the next line opens it again.
      if (!m_stream->Flush()) m_stream.reset();
    }
  }
  if (threshold >= 5) OutputDebugStringA(line.c_str());
  if (m_console) {
    // The console is unbuffered: the line and its end go in one write, not one each.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}
