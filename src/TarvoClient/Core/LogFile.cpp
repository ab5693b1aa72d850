#include "LogFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

#include "FileTools.h"
#include "LongPath.h"
#include "StringUtil.h"
#include "SystemInfo.h"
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
  if (LogFile* sink = g_LogFile()) sink->WriteText(channel, level, text);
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
  static const char kHex[] = "0123456789ABCDEF";
  const std::string labelUtf8 = _W2S(label);
  std::string line;
  std::string chars;
  for (int row = 0; row < rows; ++row) {
    const int offset = row * 16;
    line = labelUtf8;
    line += ' ';
    line += kHex[(offset >> 4) & 0xF];
    line += kHex[offset & 0xF];
    line += ": ";
    chars.clear();
    for (int col = 0; col < 16; ++col) {
      const int i = offset + col;
      if (i < shown && bytes) {
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0xF];
        line += ' ';
        chars += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
      } else {
        line += "   ";
      }
    }
    line += "   ";
    line += chars;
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
  CloseOpenFile();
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
      CloseOpenFile();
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
  CloseOpenFile();
  m_path.clear();
}

void LogFile::ReleaseFile() {
  CSLockGuard guard(m_lock);
  CloseOpenFile();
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

// The date and time to the second as "%04d-%02d-%02d %02d:%02d:%02d." at out (room for 7 * 33
// characters); returns the characters written (20 up to the year 9999).
size_t PutDateAndSecond(char* out, const SYSTEMTIME& t) {
  const struct {
    WORD value;
    size_t width;
    char after;
  } fields[] = {{t.wYear, 4, '-'},  {t.wMonth, 2, '-'},  {t.wDay, 2, ' '},
                {t.wHour, 2, ':'}, {t.wMinute, 2, ':'}, {t.wSecond, 2, '.'}};
  size_t at = 0;
  for (const auto& field : fields) {
    at += PutPadded<10>(out + at, field.value, field.width);
    out[at++] = field.after;
  }
  return at;
}

// The text of the thread id a thread wrote last: a thread writes its own in each of its lines.
struct ThreadIdText {
  DWORD id = 0;
  size_t length = 0;  // 0 until the first line
  char text[32];
};
thread_local ThreadIdText t_threadIdText;

// The line a thread puts together before it takes the sink's lock, kept for its next line so that a
// line needs no memory of its own. A thread's storage goes in the reverse order it was made in: a line
// logged while the thread ends, after the buffer went, makes a string of its own instead.
thread_local bool t_lineBufferGone = false;
struct LineBuffer {
  std::string text;
  ~LineBuffer() { t_lineBufferGone = true; }
};
thread_local LineBuffer t_lineBuffer;

// A buffer grown by a very long line is not kept for the thread's ordinary ones.
constexpr size_t kKeptLineCapacity = 16384;

}  // namespace

void LogFile::PutTimestamp(std::string& line) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const int64_t second = ticks - ticks % 10000000;
  const uint32_t milliseconds = static_cast<uint32_t>(ticks % 10000000 / 10000);
  if (second != m_stampSecond) {
    // The local time's offset from UTC is a whole number of seconds, so a local second begins with a
    // UTC one: the date and time of the second are made once, for every line in it.
    const FILETIME whole{static_cast<DWORD>(second), static_cast<DWORD>(second >> 32)};
    FILETIME local;
    SYSTEMTIME t;
    const bool converted = FileTimeToLocalFileTime(&whole, &local) && FileTimeToSystemTime(&local, &t);
    if (!converted) GetLocalTime(&t);
    char text[7 * 33];
    size_t length = PutDateAndSecond(text, t);
    m_stampSecond = -1;
    if (converted && length == sizeof m_stampSecondText) {
      std::memcpy(m_stampSecondText, text, length);
      m_stampSecond = second;
    } else {
      // Not kept (a year past 9999, a time the conversion refused): made again for the next line.
      length += PutPadded<10>(text + length, milliseconds, 3);
      line.replace(0, kStampLength, text, length);
      return;
    }
  }
  char* out = line.data();
  std::memcpy(out, m_stampSecondText, sizeof m_stampSecondText);
  out[20] = static_cast<char>('0' + milliseconds / 100);
  out[21] = static_cast<char>('0' + milliseconds / 10 % 10);
  out[22] = static_cast<char>('0' + milliseconds % 10);
}

void LogFile::FormatLine(std::string& line, DWORD threadId, const std::wstring& channel, int level,
                         const std::wstring& text) {
  // Built in UTF-8 at once, in one buffer sized for the whole line: the level name and the thread id
  // are ASCII, and the channel and the text are converted by the log-free forms, each up to its first
  // NUL.
  const unsigned levelIndex = static_cast<unsigned>(level);
  const wchar_t* name = levelIndex <= 6 ? kShortNames[levelIndex] : L"???";
  const size_t nameLength = 3;  // every short name's
  ThreadIdText& id = t_threadIdText;
  if (id.length == 0 || id.id != threadId) {
    id.length = PutPadded<16>(id.text, threadId, 6);
    id.id = threadId;
  }
  // The time stamp's place (filled in under the lock), the level name and the thread id, each followed
  // by a blank.
  const size_t header = kStampLength + 1 + nameLength + 1 + id.length + 1;
  line.clear();
  line.reserve(header + channel.size() + 1 + text.size());
  line.resize(header);
  char* out = line.data();
  std::memset(out, ' ', kStampLength + 1);
  out += kStampLength + 1;
  for (size_t i = 0; i < nameLength; ++i) *out++ = static_cast<char>(name[i]);
  *out++ = ' ';
  std::memcpy(out, id.text, id.length);
  out[id.length] = ' ';
  const size_t room = kMaxHeader - (nameLength + 2 + id.length);
  AppendW2S(line, channel.data(), std::min(channel.size(), room));
  line += ' ';
  AppendW2S(line, text.data(), text.size());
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
    CloseOpenFile();
    m_rightsSettled = false;
    return;
  }
  FindClose(find);
  int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size <= static_cast<int64_t>(m_sizeLimit)) return;
  CloseOpenFile();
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

bool LogFile::OpenFile() {
  if (m_file != INVALID_HANDLE_VALUE) return true;
  // Appending only: every write goes to the file's end, wherever other writers left it. The file's
  // rights are settled at its first open of this process and after each rotation; a later open only
  // makes it afresh owner-only when it is gone.
  m_file = CreateOwnerOnlyFile(m_path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, !m_rightsSettled);
  m_rightsSettled = m_file != INVALID_HANDLE_VALUE;
  return m_rightsSettled;
}

void LogFile::CloseOpenFile() {
  if (m_file == INVALID_HANDLE_VALUE) return;
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
}

void LogFile::Write(LogEntry* entry) {
  std::unique_ptr<LogEntry> owned(entry);
  std::string line;
  FormatLine(line, entry->threadId, entry->channel, entry->level, entry->text);
  WriteLine(line, entry->channel, entry->level);
}

void LogFile::WriteText(const std::wstring& channel, int level, const std::wstring& text) {
  // Below the threshold nothing is made. A line this thread makes while it writes one (the log file's
  // own open refused, say) is dropped: the sink's lock is this thread's already, and the file it would
  // go to is the one that failed.
  const int threshold = GetLevel();
  if (threshold == 7 || threshold < level || m_lock.Owner() == GetCurrentThreadId()) return;
  platform::ScopedLastError keep;
  std::string ownLine;
  std::string& line = t_lineBufferGone ? ownLine : t_lineBuffer.text;
  FormatLine(line, GetCurrentThreadId(), channel, level, text);
  {
    CSLockGuard guard(m_lock);
    WriteLine(line, channel, level);
  }
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

void LogFile::WriteLine(std::string& line, const std::wstring& channel, int level) {
  const int threshold = m_level.load(std::memory_order_relaxed);
  if (g_LogFile() == nullptr || threshold == 7 || threshold < level) return;
  if (IsFiltered(channel)) return;
  // Without a file (a role with no folder for it) the console still shows the lines.
  if (m_path.empty() && !m_console) return;

  PutTimestamp(line);
  const size_t length = line.size();
  if (!m_path.empty()) {
    Rotate(false);
    if (OpenFile()) {
      // The file is in text mode: each line feed reaches it as CR LF, the line's end too. The whole line
      // goes in one write, before the call returns, so a process killed right after keeps it; a line
      // the file could not take closes it, and the next line opens it again.
      DWORD written = 0;
      BOOL ok;
      if (line.find('\n') == std::string::npos) {
        line += "\r\n";
        ok = WriteFile(m_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        line.resize(length);
      } else {
        std::string text;
        text.reserve(length + length / 8 + 2);
        for (char c : line) {
          if (c == '\n') text += '\r';
          text += c;
        }
        text += "\r\n";
        ok = WriteFile(m_file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      }
      if (!ok) CloseOpenFile();
    }
  }
  if (threshold >= 5) OutputDebugStringA(line.c_str());
  if (m_console) {
    // The console is unbuffered: the line and its end go in one write, not one each.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    line.resize(length);
  }
}
