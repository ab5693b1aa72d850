// Shell execution: verbs on documents, folders and addresses go to the launcher, executables start
// directly, "runas" goes through the elevator unless this process is elevated. Nothing passes through a
// shell: every program gets its words as argv.
#include <cctype>
#include <cerrno>
#include <cwchar>
#include <deque>
#include <mutex>
#include <unistd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ErrorsInternal.h"
#include "PathsInternal.h"
#include "ProcessesInternal.h"
#include "SecurityInternal.h"
#include "SettingsInternal.h"
#include "ShellInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_path.h"
#include "win_process.h"
#include "win_security.h"
#include "win_debug.h"
#include "win_shell.h"
#include "win_string.h"
#include "win_sync.h"

namespace platform {

std::string PercentEncodedPath(const std::string& posix) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : posix) {
    if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

namespace {

constexpr DWORD kErrorNoAssociation = 1155;
constexpr int kSuccessInstance = 42;

struct ShellOutcome {
  int instance = kSuccessInstance;  // above 32 on success
  DWORD error = ERROR_SUCCESS;
  HANDLE process = nullptr;
};

ShellOutcome Failure(DWORD error) {
  ShellOutcome out;
  out.error = error;
  switch (error) {
    case ERROR_FILE_NOT_FOUND: out.instance = SE_ERR_FNF; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: out.instance = SE_ERR_PNF; break;
    case kErrorNoAssociation: out.instance = SE_ERR_NOASSOC; break;
    default: out.instance = SE_ERR_ACCESSDENIED; break;
  }
  return out;
}

std::wstring LowerAscii(const wchar_t* text) {
  std::wstring out = text ? text : L"";
  for (auto& ch : out)
    if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
  return out;
}

// An address such as "https://host/x" or "mailto:a@b": a scheme of two or more letters before ":".
bool IsAddress(const std::wstring& file) {
  auto colon = file.find(L':');
  if (colon == std::wstring::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    wchar_t ch = file[i];
    bool ok = (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (i > 0 && ((ch >= L'0' && ch <= L'9') ||
                                                                                   ch == L'+' || ch == L'-' || ch == L'.'));
    if (!ok) return false;
  }
  return true;
}

// A helper program named by a setting: a POSIX path when it holds "/", else looked up by name.
bool FindHelper(const std::string& setting, std::string& posix) {
  if (setting.empty()) return false;
  if (setting.find('/') != std::string::npos) {
    posix = setting;
    return access(posix.c_str(), X_OK) == 0;
  }
  ScopedLastError keep;
  return FindProgram(Utf8ToWide(setting.data(), setting.size()), posix) && access(posix.c_str(), X_OK) == 0;
}

ShellOutcome Start(SpawnRequest& request, bool wantProcess) {
  ShellOutcome out;
  HANDLE process = SpawnProcess(request, nullptr);
  if (!process) return Failure(GetLastError());
  if (wantProcess) {
    out.process = process;
  } else {
    CloseHandle(process);
  }
  return out;
}

std::vector<std::string> ParameterWords(const wchar_t* parameters) {
  std::vector<std::string> words;
  if (!parameters || !*parameters) return words;
  // The parameters are the rest of a command line: a dummy program name keeps the first one from being
  // read by the program-name rule.
  auto split = SplitCommandLine(std::wstring(L"x ") + parameters);
  for (size_t i = 1; i < split.size(); ++i) words.push_back(Narrow(split[i]));
  return words;
}

// The launcher opens a document, folder or address with the desktop's choice of program.
ShellOutcome Launch(const std::string& target, const std::string& directory, bool wantProcess) {
  std::string launcher;
  if (!FindHelper(Setting("TARVO_LAUNCHER", "xdg-open"), launcher)) return Failure(kErrorNoAssociation);
  SpawnRequest request;
  request.argv = {launcher, target};
  request.directory = directory;
  request.nullStdio = true;
  return Start(request, wantProcess);
}

// The elevator of a "runas" from a process that is not elevated; false when there is none that can run
// without asking.
bool FindElevator(std::vector<std::string>& prefix) {
  std::string setting = Setting("TARVO_ELEVATOR");
  std::string path;
  if (!setting.empty()) {
    if (!FindHelper(setting, path)) return false;
    prefix = {path};
    return true;
  }
  if (FindHelper("pkexec", path)) {
    prefix = {path};
    return true;
  }
  if (FindHelper("sudo", path)) {
    // Only when sudo can elevate without a password: never a prompt.
    SpawnRequest probe;
    probe.argv = {path, "-n", "true"};
    probe.nullStdio = true;
    HANDLE process = SpawnProcess(probe, nullptr);
    if (!process) return false;
    DWORD code = 1;
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (code != 0) return false;
    prefix = {path, "-n", "--"};
    return true;
  }
  return false;
}

bool IsExplorer(const std::wstring& file) {
  auto slash = file.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
  return NamesEqualIgnoringCase(name, L"explorer.exe") || NamesEqualIgnoringCase(name, L"explorer");
}

// The item of explorer's parameters "/select,<path>" (the path may be quoted); empty for other parameters.
std::wstring SelectedItem(const wchar_t* parameters) {
  std::wstring text = parameters ? parameters : L"";
  const std::wstring prefix = L"/select,";
  if (text.size() <= prefix.size() || !NamesEqualIgnoringCase(text.substr(0, prefix.size()), prefix)) return L"";
  std::wstring item = text.substr(prefix.size());
  while (!item.empty() && (item.front() == L' ' || item.front() == L'"')) item.erase(0, 1);
  while (!item.empty() && (item.back() == L' ' || item.back() == L'"')) item.pop_back();
  return item;
}

// A file URI of a POSIX path (commas encoded too, which would split dbus-send's array).
std::string FileUri(const std::string& posix) { return "file://" + PercentEncodedPath(posix); }

// Shows the item selected in its folder: a configured launcher gets "--select" and the path; otherwise the
// desktop's file manager is asked over D-Bus (ShowItems), and without dbus-send the folder is opened.
ShellOutcome ShowItem(const std::string& posix, const std::string& directory, bool wantProcess) {
  SpawnRequest request;
  std::string program;
  std::string launcher = Setting("TARVO_LAUNCHER");
  if (!launcher.empty()) {
    if (!FindHelper(launcher, program)) return Failure(kErrorNoAssociation);
    request.argv = {program, "--select", posix};
  } else if (FindHelper("dbus-send", program)) {
    request.argv = {program,
                    "--session",
                    "--type=method_call",
                    "--dest=org.freedesktop.FileManager1",
                    "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + FileUri(posix),
                    "string:"};
  } else {
    return Launch(posix.substr(0, posix.find_last_of('/')), directory, wantProcess);
  }
  request.directory = directory;
  request.nullStdio = true;
  return Start(request, wantProcess);
}

// Explorer itself: "/select,<path>" shows the item; a stand-in program of that name runs; otherwise a
// folder in the parameters is explored, and a bare restart of Explorer has no counterpart here.
ShellOutcome RunExplorer(const std::wstring& file, const wchar_t* parameters, const std::string& directory,
                         bool wantProcess, bool& handled) {
  handled = true;
  std::wstring item = SelectedItem(parameters);
  if (!item.empty()) {
    std::string posix;
    if (!ToPosixPath(item, posix)) return Failure(GetLastError());
    if (access(posix.c_str(), F_OK) != 0) return Failure(SetLastErrorFromErrno(errno, &posix));
    return ShowItem(posix, directory, wantProcess);
  }
  std::string program;
  bool isProgram = false;
  {
    ScopedLastError keep;  // a document that is no program is no failure
    isProgram = FindProgram(file, program);
  }
  if (isProgram) {
    handled = false;
    return ShellOutcome();
  }
  auto words = ParameterWords(parameters);
  if (words.empty()) return ShellOutcome();
  std::string folder;
  std::wstring wide = Utf8ToWide(words.front().data(), words.front().size());
  if (!ToPosixPath(wide, folder)) return Failure(GetLastError());
  if (access(folder.c_str(), F_OK) != 0) return Failure(SetLastErrorFromErrno(errno, &folder));
  return Launch(folder, directory, wantProcess);
}

// How long a print command may take to hand its job to the spooler before it is stopped.
constexpr DWORD kPrintCommandMilliseconds = 60000;

// The "print" verb: the document goes to the print spooler's command (TARVO_LP, default CUPS `lp`) as
// its one argument, to the default destination; the call returns once the command has queued the job
// (the spooler keeps its own copy), so the caller may remove the file afterwards. No command: 1155.
ShellOutcome Print(const std::wstring& file, const std::string& directory) {
  std::string posix;
  if (!ToPosixPath(file, posix)) return Failure(GetLastError());
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) return Failure(SetLastErrorFromErrno(errno, &posix));
  if (!S_ISREG(st.st_mode)) return Failure(ERROR_ACCESS_DENIED);
  std::string command;
  if (!FindHelper(Setting("TARVO_LP", "lp"), command)) return Failure(kErrorNoAssociation);
  SpawnRequest request;
  // An absolute path never reads as an option of the command.
  request.argv = {command, posix};
  request.directory = directory;
  request.nullStdio = true;
  HANDLE process = SpawnProcess(request, nullptr);
  if (!process) return Failure(GetLastError());
  DWORD code = 1;
  const bool ended = WaitForSingleObject(process, kPrintCommandMilliseconds) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (!ended) return Failure(ERROR_TIMEOUT);
  if (code != 0) return Failure(ERROR_GEN_FAILURE);
  return ShellOutcome();
}

ShellOutcome Execute(const wchar_t* verbText, const wchar_t* fileText, const wchar_t* parameters,
                     const wchar_t* directoryText, bool wantProcess) {
  if (!fileText || !*fileText) return Failure(ERROR_FILE_NOT_FOUND);
  std::wstring verb = LowerAscii(verbText);
  std::wstring file = fileText;
  std::string directory;
  // "." is the folder the process is in, mapped to a drive or not.
  bool here = !directoryText || !*directoryText || std::wstring(directoryText) == L".";
  if (!here && !ToPosixPath(directoryText, directory)) return Failure(GetLastError());

  if ((verb.empty() || verb == L"open") && IsExplorer(file)) {
    bool handled = false;
    ShellOutcome out = RunExplorer(file, parameters, directory, wantProcess, handled);
    if (handled) return out;
  }
  if (verb.empty() || verb == L"open" || verb == L"runas") {
    if (verb != L"runas" && IsAddress(file)) {
      return Launch(Narrow(file), directory, wantProcess);
    }
    std::string program;
    if (verb != L"runas" && file.find_first_of(L"\\/:") != std::wstring::npos) {
      // A folder opens in the file manager.
      struct stat st;
      if (ToPosixPath(file, program) && stat(program.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Launch(program, directory, wantProcess);
    }
    if (!FindProgram(file, program)) return Failure(GetLastError());
    bool executable = access(program.c_str(), X_OK) == 0;
    if (verb != L"runas" && !executable) return Launch(program, directory, wantProcess);
    if (!executable) return Failure(ERROR_ACCESS_DENIED);
    SpawnRequest request;
    request.directory = directory;
    if (verb == L"runas" && !IsProcessElevated()) {
      std::vector<std::string> prefix;
      if (!FindElevator(prefix)) return Failure(ERROR_CANCELLED);
      request.argv = prefix;
    }
    request.argv.push_back(program);
    for (auto& word : ParameterWords(parameters)) request.argv.push_back(word);
    ShellOutcome out = Start(request, wantProcess);
    // An elevator that cannot start counts as a refused elevation.
    if (out.instance <= 32 && verb == L"runas" && request.argv.front() != program) return Failure(ERROR_CANCELLED);
    return out;
  }
  if (verb == L"print") return Print(file, directory);
  if (verb == L"explore" || verb == L"edit") {
    std::string posix;
    if (!ToPosixPath(file, posix)) return Failure(GetLastError());
    if (access(posix.c_str(), F_OK) != 0) return Failure(SetLastErrorFromErrno(errno, &posix));
    return Launch(posix, directory, wantProcess);
  }
  return Failure(kErrorNoAssociation);
}

}  // namespace
}  // namespace platform

using namespace platform;

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
  ShellOutcome out = Execute(operation, file, parameters, directory, false);
  if (out.error != ERROR_SUCCESS) SetLastError(out.error);
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(out.instance));
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool wantProcess = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  info->hProcess = nullptr;
  ShellOutcome out = Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, wantProcess);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(out.instance));
  if (out.error != ERROR_SUCCESS) {
    SetLastError(out.error);
    return FALSE;
  }
  info->hProcess = out.process;
  return TRUE;
}

HRESULT ShellOpenControlPanelItem(LPCWSTR) { return static_cast<HRESULT>(0x80040154); }

namespace {

std::mutex g_shellChangesLock;
std::deque<platform::test::ShellChange> g_shellChanges;
constexpr size_t kKeptShellChanges = 256;

}  // namespace

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID) {
  platform::test::ShellChange change{eventId, flags, {}};
  if ((flags & SHCNF_TYPE) == SHCNF_PATHW && item1 != nullptr) change.path = static_cast<LPCWSTR>(item1);
  wchar_t head[64] = {0};
  std::swprintf(head, 64, L"SHChangeNotify 0x%lX 0x%X ", static_cast<unsigned long>(static_cast<ULONG>(eventId)),
                flags);
  OutputDebugStringW((head + change.path + L"\n").c_str());
  std::lock_guard<std::mutex> guard(g_shellChangesLock);
  g_shellChanges.push_back(std::move(change));
  if (g_shellChanges.size() > kKeptShellChanges) g_shellChanges.pop_front();
}

namespace platform::test {

std::vector<ShellChange> TakeShellChanges() {
  std::lock_guard<std::mutex> guard(g_shellChangesLock);
  std::vector<ShellChange> taken(g_shellChanges.begin(), g_shellChanges.end());
  g_shellChanges.clear();
  return taken;
}

}  // namespace platform::test
