// Autostart entries of the desktop (ShellInternal.h): the mirror of the user's Run values and kernel32's
// restart registration.
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ErrorsInternal.h"
#include "ModulesInternal.h"
#include "PathsInternal.h"
#include "ProcessesInternal.h"
#include "SettingsInternal.h"
#include "ShellInternal.h"
#include "StringsInternal.h"
#include "windows.h"
#include "win_process.h"
#include "win_shelllink.h"

namespace platform {
namespace {

constexpr size_t kMaxRestartCommandLine = 1024;
constexpr DWORD kRestartNoReboot = 8;
constexpr DWORD kRestartFlags = 1 | 2 | 4 | kRestartNoReboot;
const char kRestartMark[] = "X-Windows-Restart=true";
const char kRunMark[] = "X-Windows-Run=true";
// Autostart entries are small; a larger file is not one.
constexpr size_t kMaxEntryBytes = 64 * 1024;

// This program's path as the desktop starts it: the executable's, also after an update replaced the file
// under the running process (the kernel then names it "<path> (deleted)").
std::string ThisProgramPath() {
  std::string path = ExecutablePath();
  const std::string replaced = " (deleted)";
  if (path.size() > replaced.size() && path.compare(path.size() - replaced.size(), replaced.size(), replaced) == 0)
    path.resize(path.size() - replaced.size());
  return path;
}

std::string UserAutostartFolder() {
  const std::string home = XdgConfigHome();
  return home.empty() ? std::string() : home + "/autostart";
}

// The autostart folders in the order the desktop reads them: the user's, then each of $XDG_CONFIG_DIRS
// (default /etc/xdg). An entry's name in an earlier folder hides the same name in later ones.
std::vector<std::string> AutostartFolders() {
  std::vector<std::string> folders;
  const std::string user = UserAutostartFolder();
  if (!user.empty()) folders.push_back(user);
  const std::string dirs = Setting("XDG_CONFIG_DIRS", "/etc/xdg");
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && dirs[start] == '/') folders.push_back(dirs.substr(start, end - start) + "/autostart");
    start = end + 1;
  }
  return folders;
}

// A name as an entry's file name: what a file name of the desktop may not hold replaced by "_".
std::string EntryFileName(const std::string& name) {
  std::string file = name;
  for (char& c : file)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ' ')) c = '_';
  return file;
}

// The registration's file name: the executable's own name and "-restart.desktop".
std::string RestartEntryName(const std::string& program) {
  const std::string name = EntryFileName(program.substr(program.rfind('/') + 1));
  return (name.empty() ? std::string("program") : name) + "-restart.desktop";
}

// A Run value's file name: the value's name (the unnamed value "Default") and ".desktop".
std::string RunEntryName(const std::wstring& valueName) {
  const std::string name = EntryFileName(Narrow(valueName));
  return (name.empty() || name[0] == '.' ? "Default" + name : name) + ".desktop";
}

// A regular file's bytes (up to the bound); false for anything else. A link is followed only when
// followLinks is set.
bool ReadEntryFile(const std::string& path, bool followLinks, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxEntryBytes;
  bytes.clear();
  char buffer[4096];
  ssize_t got;
  while (ok && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(got));
    ok = bytes.size() <= kMaxEntryBytes;
  }
  ::close(fd);
  return ok;
}

struct AutostartEntry {
  std::string type, exec;
  bool hidden = false;     // Hidden=true: the desktop treats the entry as deleted
  bool disabled = false;   // X-GNOME-Autostart-enabled=false
  bool restartMark = false;  // written by the restart registration
  bool runMark = false;      // the mirror of a Run value
};

// The keys of the "[Desktop Entry]" group that decide whether the entry starts a program.
AutostartEntry ParseEntry(const std::string& bytes) {
  AutostartEntry entry;
  bool inGroup = false;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    if (line == kRestartMark) entry.restartMark = true;
    if (line == kRunMark) entry.runMark = true;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t valueStart = equals + 1;
    while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    const std::string value = UnescapeEntryValue(line.substr(valueStart));
    if (key == "Type") entry.type = value;
    else if (key == "Exec") entry.exec = value;
    else if (key == "Hidden") entry.hidden = value == "true";
    else if (key == "X-GNOME-Autostart-enabled") entry.disabled = value == "false";
  }
  return entry;
}

// The program of an Exec value: its first argument, quotes and their escapes undone.
std::string ExecProgram(const std::string& exec) {
  size_t i = exec.find_first_not_of(" \t");
  if (i == std::string::npos) return std::string();
  std::string program;
  if (exec[i] != '"') {
    const size_t end = exec.find_first_of(" \t", i);
    return exec.substr(i, end == std::string::npos ? std::string::npos : end - i);
  }
  for (++i; i < exec.size() && exec[i] != '"'; ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    program += exec[i];
  }
  return program;
}

bool SameFile(const std::string& path, const struct stat& self) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
}

// Whether the program (a path, or a name looked up in PATH as the desktop starts it) is this executable:
// the same file, or this program's path.
bool IsThisExecutable(const std::string& program, const struct stat& self) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return program[0] == '/' && (SameFile(program, self) || program == ThisProgramPath());
  const std::string path = Setting("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path[start] == '/' && SameFile(path.substr(start, end - start) + "/" + program, self)) return true;
    start = end + 1;
  }
  return false;
}

// Whether an autostart entry other than a restart registration starts this executable at login (a
// Run value's mirror counts: it is what the desktop starts).
bool AnotherEntryStartsThisExecutable() {
  struct stat self;
  if (stat("/proc/self/exe", &self) != 0) return false;
  std::set<std::string> seen;
  for (const std::string& folder : AutostartFolders()) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) continue;
    std::vector<std::string> names;
    while (const dirent* item = readdir(listing)) {
      const std::string name = item->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) names.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : names) {
      if (!seen.insert(name).second) continue;
      std::string bytes;
      if (!ReadEntryFile(folder + "/" + name, true, bytes)) continue;
      const AutostartEntry entry = ParseEntry(bytes);
      if (entry.restartMark || entry.hidden || entry.disabled || entry.type != "Application") continue;
      if (IsThisExecutable(ExecProgram(entry.exec), self)) return true;
    }
  }
  return false;
}

enum class EntryKind { kRestart, kRun };

bool IsEntryOfKind(const std::string& path, EntryKind kind) {
  std::string bytes;
  if (!ReadEntryFile(path, false, bytes)) return false;
  const AutostartEntry entry = ParseEntry(bytes);
  return kind == EntryKind::kRestart ? entry.restartMark : entry.runMark;
}

// Removes the entry when it is one of that kind (never a link, never a file the layer did not write).
void RemoveEntryOfKind(const std::string& path, EntryKind kind) {
  if (IsEntryOfKind(path, kind)) unlink(path.c_str());
}

// Writes an entry of the kind that starts argv at login, readable by its owner only, unless a file of
// that name that is not of the kind (the user's) is there: HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) then,
// and it stays.
HRESULT WriteAutostartEntry(const std::string& fileName, EntryKind kind, const std::string& name,
                            const std::vector<std::string>& argv) {
  const std::string folder = UserAutostartFolder();
  if (folder.empty() || argv.empty()) return E_FAIL;
  // The configuration folder and its autostart folder are made as the desktop makes them: the user's only.
  mkdir(XdgConfigHome().c_str(), 0700);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const DWORD code = SetLastErrorFromErrno(errno);
    return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
  }
  const std::string path = folder + "/" + fileName;
  struct stat existing;
  if (lstat(path.c_str(), &existing) == 0 && !IsEntryOfKind(path, kind)) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  std::string exec;
  for (const std::string& argument : argv) exec += (exec.empty() ? "" : " ") + ExecArgument(argument);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeEntryValue(name) + "\nExec=" +
                            EscapeEntryValue(exec) + "\nNoDisplay=true\n" +
                            (kind == EntryKind::kRestart ? kRestartMark : kRunMark) + "\n";
  if (!WriteEntryWhole(path, entry, 0600)) {
    const DWORD error = GetLastError();
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

}  // namespace

HRESULT WINAPI RegisterApplicationRestart(LPCWSTR commandLine, DWORD flags) {
  if ((commandLine && std::wcslen(commandLine) > kMaxRestartCommandLine) || (flags & ~kRestartFlags)) return E_INVALIDARG;
  const std::string program = ThisProgramPath();
  const std::string folder = UserAutostartFolder();
  if (program.empty() || folder.empty()) return E_FAIL;
  const std::string fileName = RestartEntryName(program);
  if ((flags & kRestartNoReboot) || AnotherEntryStartsThisExecutable()) {
    RemoveEntryOfKind(folder + "/" + fileName, EntryKind::kRestart);
    return S_OK;
  }
  std::vector<std::string> argv{program};
  if (commandLine)
    for (const CommandLineToken& token : TokenizeCommandLine(commandLine, false)) argv.push_back(Narrow(token.text));
  return WriteAutostartEntry(fileName, EntryKind::kRestart, program.substr(program.rfind('/') + 1), argv);
}

HRESULT WINAPI UnregisterApplicationRestart() {
  const std::string program = ThisProgramPath();
  const std::string folder = UserAutostartFolder();
  if (!program.empty() && !folder.empty()) RemoveEntryOfKind(folder + "/" + RestartEntryName(program), EntryKind::kRestart);
  return S_OK;
}

void MirrorRunValue(const std::wstring& valueName, const std::wstring& commandLine) {
  RemoveRunValueMirror(valueName);
  const std::vector<CommandLineToken> tokens = TokenizeCommandLine(commandLine, true);
  if (tokens.empty()) return;
  // The program as CreateProcessW finds it: an unquoted path with blanks is tried one word longer at a
  // time; its POSIX path is what the desktop starts (a program not found stays as it was written).
  std::vector<std::string> argv;
  size_t used = 1;
  std::string program;
  std::wstring candidate;
  const size_t first = commandLine.find_first_not_of(L" \t");
  const bool quoted = first != std::wstring::npos && commandLine[first] == L'"';
  for (size_t count = 1; count <= tokens.size(); ++count) {
    candidate += (count > 1 ? L" " : L"") + tokens[count - 1].text;
    if (FindProgram(candidate, program)) {
      used = count;
      break;
    }
    program.clear();
    if (quoted) break;  // a quoted program is the first argument alone
  }
  argv.push_back(program.empty() ? Narrow(tokens[0].text) : program);
  for (size_t i = used; i < tokens.size(); ++i) argv.push_back(Narrow(tokens[i].text));
  WriteAutostartEntry(RunEntryName(valueName), EntryKind::kRun, Narrow(valueName), argv);
}

void RemoveRunValueMirror(const std::wstring& valueName) {
  // Value names ignore case, file names do not: any case of the name is the value's entry.
  const std::string folder = UserAutostartFolder();
  if (folder.empty()) return;
  const std::wstring wanted = Widen(RunEntryName(valueName));
  std::vector<std::string> names;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* item = readdir(listing))
      if (NamesEqualIgnoringCase(Widen(item->d_name), wanted)) names.push_back(item->d_name);
    closedir(listing);
  }
  for (const std::string& name : names) RemoveEntryOfKind(folder + "/" + name, EntryKind::kRun);
}

}  // namespace platform
