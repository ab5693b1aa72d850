// Processes and command lines: the Windows split and quoting rules, program lookup, children started with
// posix_spawn and reaped by a thread of their own, and handles on other processes through /proc.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "PathsInternal.h"
#include "ProcessesInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "SyncInternal.h"
#include "dbghelp.h"
#include "shlwapi.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_module.h"
#include "win_path.h"
#include "win_process.h"
#include "win_string.h"
#include "win_sync.h"
#include "win_sysinfo.h"

extern char** environ;

namespace platform {
namespace {

// What the watcher of a process that is not a child shares with its object: the process's pidfd (signals
// go through it, so a reused pid is never hit) and the eventfd that wakes the watcher when the last handle
// goes.
struct OtherProcessWatch {
  ~OtherProcessWatch() {
    if (pidfd >= 0) close(pidfd);
    if (stopFd >= 0) close(stopFd);
  }
  int pidfd = -1;
  int stopFd = -1;
};

class ProcessObject : public Waitable {
 public:
  ~ProcessObject() override {
    if (watch) {
      uint64_t one = 1;
      ssize_t ignored = write(watch->stopFd, &one, sizeof one);
      (void)ignored;
    }
  }
  HandleKind Kind() const override { return HandleKind::Process; }
  bool IsSignaled(DWORD) const override { return ended; }
  bool Acquire(DWORD) override { return false; }

  pid_t pid = 0;
  bool child = false;          // started here and reaped by its own thread
  bool ended = false;          // under the lock, as are exitCode and the termination below
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;     // TerminateProcess asked for this code
  DWORD terminateCode = 0;
  std::shared_ptr<OtherProcessWatch> watch;  // set for processes that are not children
};

// The children started here, by pid, so OpenProcess on one of them shares its state.
// Never destroyed: a reaper thread of a child that outlives the process's exit still takes them.
std::mutex& g_childrenLock = *new std::mutex;
std::map<pid_t, std::weak_ptr<ProcessObject>>& g_children = *new std::map<pid_t, std::weak_ptr<ProcessObject>>;

// The Windows exit code of a wait status: the code as given, the exception code of a fault signal, else
// the code of a process ended from outside.
DWORD ExitCodeOfStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return STATUS_CONTROL_C_EXIT;
  switch (WTERMSIG(status)) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGABRT: return STATUS_STACK_BUFFER_OVERRUN;
    default: return STATUS_CONTROL_C_EXIT;
  }
}

void MarkEnded(const std::shared_ptr<ProcessObject>& process, DWORD code) {
  WaitableGuard guard(*process);
  if (process->ended) return;
  process->exitCode = process->terminated ? process->terminateCode : code;
  process->ended = true;
  process->NotifyWaiters();
}

// Waits for the child to end and signals its handle; the thread keeps the object alive meanwhile. The
// child stays a zombie until its handle is marked, so TerminateProcess never signals a reused pid.
void ReapChild(std::shared_ptr<ProcessObject> process) {
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    int status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : W_EXITCODE(0, info.si_status);
    MarkEnded(process, ExitCodeOfStatus(status));
  } else {
    MarkEnded(process, STATUS_CONTROL_C_EXIT);
  }
  pid_t got;
  do {
    got = waitpid(process->pid, nullptr, 0);
  } while (got < 0 && errno == EINTR);
  std::lock_guard<std::mutex> guard(g_childrenLock);
  auto it = g_children.find(process->pid);
  if (it != g_children.end() && it->second.lock() == process) g_children.erase(it);
}

// The state letter and the exit status of another process from /proc/<pid>/stat; false when it is gone.
bool ReadProcessState(pid_t pid, char& state, int& exitStatus) {
  // Read with plain calls: the process may end while it is read, and a stream would throw then
  // ("No such process").
  std::string text;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  auto paren = text.rfind(')');  // the command name may hold blanks and parentheses
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  state = text[paren + 2];
  // After the name the fields run from the state (3) to the exit code (52).
  std::vector<std::string> fields;
  size_t pos = paren + 2;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  exitStatus = fields.size() >= 50 ? std::atoi(fields[49].c_str()) : 0;
  return true;
}

// Marks another process ended once it is a zombie or gone.
bool CheckOtherProcess(const std::shared_ptr<ProcessObject>& process) {
  char state = 0;
  int status = 0;
  if (ReadProcessState(process->pid, state, status) && state != 'Z' && state != 'X') return false;
  MarkEnded(process, ExitCodeOfStatus(status));
  return true;
}

// Waits (pidfd) for a process that is not a child to end, or for its last handle to go.
void WatchOtherProcess(std::weak_ptr<ProcessObject> weak, std::shared_ptr<OtherProcessWatch> watch) {
  pollfd fds[2] = {{watch->pidfd, POLLIN, 0}, {watch->stopFd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (fds[1].revents) break;
  }
  if (auto process = weak.lock()) {
    if (!CheckOtherProcess(process)) MarkEnded(process, 0);
  }
}

bool IsBareArgumentChar(wchar_t ch) {
  return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L'-' ||
         ch == L'/' || ch == L'_';
}

bool IsBareArgument(const std::wstring& argument) {
  bool bare = !argument.empty();
  for (wchar_t ch : argument) bare = bare && IsBareArgumentChar(ch);
  return bare;
}

// The program as the split's program rule reads it back: bare, else between quotes with its backslashes
// as they are, so the split (and PathGetArgsW) find where it ends. A quote character cannot be written
// so, and no Windows path holds one: it is left out.
std::wstring ProgramOnCommandLine(const std::wstring& program) {
  if (IsBareArgument(program)) return program;
  std::wstring out = L"\"";
  for (wchar_t ch : program)
    if (ch != L'"') out += ch;
  return out + L'"';
}

bool EndsWithExe(const std::wstring& name) {
  return name.size() > 4 && NamesEqualIgnoringCase(name.substr(name.size() - 4), L".exe");
}

bool IsRegularFile(const std::string& posix) {
  struct stat st;
  return stat(posix.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string PosixFolderOfWindows(const std::wstring& win) {
  std::string posix;
  return ToPosixPath(win, posix) ? posix : std::string();
}

// The name in the folder: exactly, else a directory entry equal to it ignoring case.
bool FindInFolder(const std::string& folder, const std::wstring& name, std::string& found) {
  if (folder.empty()) return false;
  std::string utf8 = WideToUtf8(name.data(), name.size());
  std::string exact = folder + (folder.back() == '/' ? "" : "/") + utf8;
  if (IsRegularFile(exact)) {
    found = exact;
    return true;
  }
  std::wstring win = ToWindowsPath(folder);
  std::string mapped;
  if (!win.empty() && ToPosixPath(win + L"\\" + name, mapped) && IsRegularFile(mapped)) {
    found = mapped;
    return true;
  }
  return false;
}

// The folders a bare program name is looked up in, in order.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  wchar_t module[4096];
  DWORD n = GetModuleFileNameW(nullptr, module, 4096);
  if (n > 0 && n < 4096) {
    std::wstring path(module, n);
    auto slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos) folders.push_back(PosixFolderOfWindows(path.substr(0, slash)));
  }
  wchar_t windows[MAX_PATH + 1];
  UINT w = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  if (w > 0 && w <= MAX_PATH) {
    std::wstring folder(windows, w);
    folders.push_back(PosixFolderOfWindows(folder + L"\\System32"));
    folders.push_back(PosixFolderOfWindows(folder));
  }
  std::string path = Setting("PATH", "/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    if (colon > start) folders.push_back(path.substr(start, colon - start));
    start = colon + 1;
  }
  return folders;
}

}  // namespace

std::vector<CommandLineToken> TokenizeCommandLine(const std::wstring& line, bool startsWithProgram) {
  std::vector<CommandLineToken> tokens;
  const size_t n = line.size();
  auto blank = [&](size_t k) { return line[k] == L' ' || line[k] == L'\t'; };
  size_t i = 0;
  // Appends [from, to) of the line to the token's last run when that run is of the same kind and ends
  // at from, else as a new run.
  auto extend = [&](CommandLineToken& token, size_t from, size_t to, bool quoted) {
    if (!token.runs.empty() && token.runs.back().quoted == quoted && token.runs.back().end == from) {
      token.runs.back().end = to;
    } else {
      token.runs.push_back({from, to, quoted});
    }
  };
  while (i < n && blank(i)) ++i;
  if (startsWithProgram && i < n) {
    // The program: up to the next quote when it starts with one, else up to a blank; backslashes and
    // any other quote are its own characters.
    CommandLineToken program;
    program.begin = i;
    if (line[i] == L'"') {
      size_t close = line.find(L'"', i + 1);
      if (close == std::wstring::npos) close = n;
      program.runs.push_back({i + 1, close, true});
      program.text = line.substr(i + 1, close - i - 1);
      i = close < n ? close + 1 : n;
    } else {
      size_t from = i;
      while (i < n && !blank(i)) ++i;
      program.runs.push_back({from, i, false});
      program.text = line.substr(from, i - from);
    }
    program.end = i;
    tokens.push_back(std::move(program));
  }
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    CommandLineToken token;
    token.begin = i;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      if (line[i] == L'\\') {
        size_t from = i;
        while (i < n && line[i] == L'\\') ++i;
        size_t slashes = i - from;
        if (i < n && line[i] == L'"') {
          token.text.append(slashes / 2, L'\\');
          if (slashes % 2) {
            token.text += L'"';
            ++i;
          }
        } else {
          token.text.append(slashes, L'\\');
        }
        extend(token, from, i, quoted);
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          token.text += L'"';
          extend(token, i, i + 2, true);
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
          // An empty pair of quotes still makes an (empty) quoted run, so "" is an argument of its own.
          if (quoted) token.runs.push_back({i, i, true});
        }
      } else {
        token.text += line[i];
        extend(token, i, i + 1, quoted);
        ++i;
      }
    }
    token.end = i;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  for (CommandLineToken& token : TokenizeCommandLine(line, true)) args.push_back(std::move(token.text));
  return args;
}

std::wstring QuoteArgument(const std::wstring& argument) {
  if (IsBareArgument(argument)) return argument;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t ch : argument) {
    if (ch == L'\\') {
      ++slashes;
      continue;
    }
    if (ch == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out += ch;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring BuildCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) line += L' ';
    line += QuoteArgument(arguments[i]);
  }
  return line;
}

bool FindProgram(const std::wstring& name, std::string& posix) {
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::vector<std::wstring> candidates{name};
  if (EndsWithExe(name)) candidates.push_back(name.substr(0, name.size() - 4));
  bool isPath = name.find_first_of(L"\\/:") != std::wstring::npos;
  if (isPath) {
    DWORD firstError = ERROR_FILE_NOT_FOUND;
    for (size_t i = 0; i < candidates.size(); ++i) {
      std::string mapped;
      if (!ToPosixPath(candidates[i], mapped)) return false;
      if (IsRegularFile(mapped)) {
        posix = mapped;
        return true;
      }
      if (i == 0) {
        auto slash = mapped.find_last_of('/');
        struct stat st;
        if (slash != std::string::npos && slash > 0 && stat(mapped.substr(0, slash).c_str(), &st) != 0)
          firstError = ERROR_PATH_NOT_FOUND;
      }
    }
    SetLastError(firstError);
    return false;
  }
  for (const auto& folder : SearchFolders()) {
    for (const auto& candidate : candidates) {
      if (FindInFolder(folder, candidate, posix)) return true;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

HANDLE SpawnProcess(const SpawnRequest& request, DWORD* processId) {
  if (request.argv.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (access(request.argv[0].c_str(), X_OK) != 0) {
    SetLastErrorFromErrno(errno, &request.argv[0]);
    return nullptr;
  }
  if (!request.directory.empty()) {
    struct stat st;
    if (stat(request.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return nullptr;
    }
  }
  std::vector<char*> argv;
  for (const auto& word : request.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.nullStdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  }
  if (!request.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
  // The child starts with every signal at its default and none blocked, whatever this process's threads
  // have set for themselves.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  auto process = std::make_shared<ProcessObject>();
  process->child = true;
  pid_t pid = 0;
  int rc;
  {
    // Registered under the same lock, so a reaper that ends at once finds the entry to remove.
    std::lock_guard<std::mutex> guard(g_childrenLock);
    rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    if (rc == 0) {
      process->pid = pid;
      g_children[pid] = process;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastErrorFromErrno(rc, &request.argv[0]);
    return nullptr;
  }
  std::thread(ReapChild, process).detach();
  if (processId) *processId = static_cast<DWORD>(pid);
  return InsertHandle(process);
}

bool IsProcessRunning(pid_t pid) {
  char state = 0;
  int status = 0;
  return ReadProcessState(pid, state, status) && state != 'Z' && state != 'X';
}

HANDLE OpenProcessHandle(DWORD processId) {
  pid_t pid = static_cast<pid_t>(processId);
  struct stat st;
  if (processId == 0 || pid <= 0 || stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(g_childrenLock);
    auto it = g_children.find(pid);
    if (it != g_children.end()) {
      if (auto child = it->second.lock()) return InsertHandle(child);
    }
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  if (pid == getpid()) return InsertHandle(process);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : SetLastErrorFromErrno(errno));
    return nullptr;
  }
  process->watch = std::make_shared<OtherProcessWatch>();
  process->watch->pidfd = pidfd;
  process->watch->stopFd = eventfd(0, EFD_CLOEXEC);
  if (process->watch->stopFd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  CheckOtherProcess(process);
  std::thread(WatchOtherProcess, std::weak_ptr<ProcessObject>(process), process->watch).detach();
  return InsertHandle(process);
}

pid_t ProcessIdOfHandle(HANDLE process) {
  if (process == GetCurrentProcess()) return getpid();
  auto object = std::dynamic_pointer_cast<ProcessObject>(LookupHandle(process));
  return object ? object->pid : 0;
}

}  // namespace platform

using namespace platform;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
  if ((!applicationName || !*applicationName) && (!commandLine || !*commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::wstring> words = SplitCommandLine(commandLine ? commandLine : L"");
  bool named = applicationName && *applicationName;
  if (!named && (words.empty() || words.front().empty())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring program = named ? applicationName : words.front();
  if (words.empty()) words.push_back(program);
  SpawnRequest request;
  std::string posix;
  if (!FindProgram(program, posix)) return FALSE;
  request.argv.push_back(posix);
  for (size_t i = 1; i < words.size(); ++i) request.argv.push_back(WideToUtf8(words[i].data(), words[i].size()));
  if (currentDirectory && *currentDirectory && !ToPosixPath(currentDirectory, request.directory)) return FALSE;
  request.nullStdio = (creationFlags & (CREATE_NO_WINDOW | DETACHED_PROCESS)) != 0;
  request.newSession = (creationFlags & DETACHED_PROCESS) != 0;
  DWORD pid = 0;
  HANDLE process = SpawnProcess(request, &pid);
  if (!process) return FALSE;
  if (processInformation) {
    processInformation->hProcess = process;
    // There are no separate thread objects: the thread handle is a second handle to the process.
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &processInformation->hThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    processInformation->dwProcessId = pid;
    processInformation->dwThreadId = pid;
  } else {
    CloseHandle(process);
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = LookupHandleAs<ProcessObject>(process, HandleKind::Process);
  if (!object) return FALSE;
  // Another process may have ended just now, before its watcher woke.
  if (object->watch) CheckOtherProcess(object);
  WaitableGuard guard(*object);
  *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) _exit(static_cast<int>(exitCode & 0xFF));
  auto object = LookupHandleAs<ProcessObject>(process, HandleKind::Process);
  if (!object) return FALSE;
  // Under the object's lock: a child is reaped only after its end is marked, so it cannot vanish meanwhile.
  WaitableGuard guard(*object);
  if (object->ended) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int rc = object->watch ? static_cast<int>(syscall(SYS_pidfd_send_signal, object->watch->pidfd, SIGKILL, nullptr, 0))
                         : kill(object->pid, SIGKILL);
  if (rc != 0) {
    SetLastErrorFromErrno(errno == EPERM ? EACCES : errno);
    return FALSE;
  }
  object->terminated = true;
  object->terminateCode = exitCode;
  return TRUE;
}

BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimumSize, SIZE_T maximumSize) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (minimumSize == static_cast<SIZE_T>(-1) && maximumSize == static_cast<SIZE_T>(-1)) malloc_trim(0);
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) { return OpenProcessHandle(processId); }

LPWSTR GetCommandLineW() {
  static std::once_flag once;
  static std::wstring* line = nullptr;
  std::call_once(once, [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      args.push_back(Utf8ToWide(raw.data() + start, end - start));
      start = end + 1;
    }
    std::wstring written = args.empty() ? std::wstring() : ProgramOnCommandLine(args.front());
    if (args.size() > 1) written += L" " + BuildCommandLine(std::vector<std::wstring>(args.begin() + 1, args.end()));
    line = new std::wstring(written);
  });
  return line->data();
}

LPWSTR PathGetArgsW(LPCWSTR path) {
  if (!path) return nullptr;
  bool quoted = false;
  for (; *path; ++path) {
    if (*path == L' ' && !quoted) return const_cast<LPWSTR>(path + 1);
    if (*path == L'"') quoted = !quoted;
  }
  return const_cast<LPWSTR>(path);
}

LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* numArgs) {
  if (!cmdLine || !numArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args = SplitCommandLine(cmdLine);
  if (args.empty()) {
    wchar_t module[4096];
    DWORD n = GetModuleFileNameW(nullptr, module, 4096);
    args.emplace_back(module, n < 4096 ? n : 0);
  }
  size_t chars = 0;
  for (const auto& a : args) chars += a.size() + 1;
  size_t pointers = (args.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<char*>(std::malloc(pointers + chars * sizeof(wchar_t)));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + pointers);
  for (size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *numArgs = static_cast<int>(args.size());
  return argv;
}
