// The shell restart over the Toolhelp snapshots, window and thread messages and process handles.
#include "ShellRestart.h"

#include <cstdio>
#include <exception>

#include "tlhelp32.h"

namespace {

// With five sleeps of 100 ms in each 500 ms wait, twenty passes sleep at most 10 s for one
// process, before the final wait.
constexpr int kQuitPasses = 20;
constexpr DWORD kPassWaitMs = 500;
constexpr DWORD kFinalWaitMs = 10000;
constexpr DWORD kPollMs = 100;
constexpr LPARAM kEndSessionCloseApp = 1;

// Compares ordinally, so the result does not depend on the user's locale.
bool SamePathIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

struct CloseTarget {
  DWORD processId;
};

// Called by EnumWindows for each top-level window; param points to the CloseTarget of
// PostCloseMessages. The messages are posted, not sent, so a hung window cannot block the restart.
// Returning TRUE keeps the enumeration going, as one process can own several windows.
BOOL PostCloseToWindow(HWND window, LPARAM param) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == reinterpret_cast<CloseTarget*>(param)->processId) {
    PostMessageW(window, WM_ENDSESSION, 0, kEndSessionCloseApp);
    PostMessageW(window, WM_QUIT, 0, 0);
  }
  return TRUE;
}

}  // namespace

CShellRestart::CShellRestart() : m_sleep([](DWORD ms) { Sleep(ms); }) {}

void CShellRestart::ReportFailure(const std::string& what) {
  const std::string line = "Shellbounce: " + what + " (error " + std::to_string(GetLastError()) + ")\n";
  if (m_report) {
    m_report(line);
    return;
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Flushed at once because the progress texts mostly begin with a line feed rather than end with
// one, and long waits follow them.
void CShellRestart::Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool CShellRestart::ReferencePath(std::wstring& path) {
  if (!m_referencePath.empty()) {
    path = m_referencePath;
    return true;
  }
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // For a buffer that is too small the call returns the size needed, so a length of MAX_PATH or
  // more means folder holds no usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  path = std::wstring(folder, length) + L"\\explorer.exe";
  return true;
}

void CShellRestart::Run() {
  try {
    // A new shell is started only after old ones were found; if none was, or the snapshot failed,
    // nothing is launched.
    if (StopShellProcesses()) StartShell();
  } catch (const std::exception& e) {
    // The restart counts as failed; the caller hears nothing of it either way.
    ReportFailure(std::string("the restart stopped: ") + e.what());
  }
}

// Collects all process ids first, then keeps those whose executable path equals the reference. An
// empty reference matches nothing, and a failed snapshot also gives an empty list.
std::vector<DWORD> CShellRestart::ShellProcesses(const std::wstring& reference) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    ids.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  std::vector<DWORD> kept;
  if (reference.empty()) return kept;
  for (DWORD id : ids) {
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, id);
    // A process whose modules cannot be listed is passed over, so it is neither asked to end nor
    // terminated.
    if (modules == INVALID_HANDLE_VALUE) continue;
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    // The first module of a process is its own executable, so one entry is enough to learn the
    // program's path.
    if (Module32FirstW(modules, &module) && SamePathIgnoringCase(module.szExePath, reference)) kept.push_back(id);
    CloseHandle(modules);
  }
  return kept;
}

void CShellRestart::PostCloseMessages(DWORD processId) {
  CloseTarget target{processId};
  // EnumWindows returns only after its last callback, so the target may live on this stack frame.
  EnumWindows(&PostCloseToWindow, reinterpret_cast<LPARAM>(&target));
}

// A thread snapshot covers the whole system, hence the owner check. Posting fails for a thread
// without a message queue, so the loop tries the next thread until one accepts the quit.
void CShellRestart::PostQuitToAThread(DWORD processId) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == processId && PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0)) break;
  }
  CloseHandle(snapshot);
}

bool CShellRestart::WaitForProcessEnd(DWORD processId, DWORD limitMs) {
  m_waits.push_back({processId, limitMs});
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
  // Counts as ended, so callers send nothing more to a process they cannot open.
  if (!process) return true;
  bool ended = false;
  // A limit of 500 gives 5 sleeps and up to 6 polls, the first before any sleep and the last after
  // the final one.
  const DWORD sleeps = limitMs / kPollMs;
  for (DWORD i = 0;; ++i) {
    DWORD code = 0;
    ++m_polls;
    if (!GetExitCodeProcess(process, &code)) break;
    if (code != STILL_ACTIVE) {
      ended = true;
      break;
    }
    if (i == sleeps) break;
    m_sleep(kPollMs);
  }
  CloseHandle(process);
  return ended;
}

bool CShellRestart::StopShellProcesses() {
  Print("\nStopping Explorer...");
  // Only a probe: ShellProcesses answers a failed snapshot with an empty list, which would
  // otherwise be reported as no Explorer running.
  HANDLE probe = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (probe == INVALID_HANDLE_VALUE) {
    ReportFailure("the process snapshot failed");
    return false;
  }
  CloseHandle(probe);
  std::wstring reference;
  if (!ReferencePath(reference)) {
    ReportFailure("the Windows folder cannot be read");
    // With an empty reference the search finds nothing, so the stop ends below with "not found"
    // and false.
    reference.clear();
  }
  const std::vector<DWORD> kept = ShellProcesses(reference);
  if (kept.empty()) {
    Print("\nExplorer process not found\n");
    return false;
  }
  Print("\nSending close messages to explorer processes");
  for (DWORD id : kept) PostCloseMessages(id);
  Print("\nSending quit messages to explorer processes");
  // Each pass waits before it posts, giving the close messages time to work first. Processes
  // already gone return from the wait at once, so later passes cost time only for those still
  // running.
  for (int pass = 0; pass < kQuitPasses; ++pass) {
    for (DWORD id : kept)
      if (!WaitForProcessEnd(id, kPassWaitMs)) PostQuitToAThread(id);
  }
  Print("\nWaiting for process termination...");
  for (DWORD id : kept) {
    if (WaitForProcessEnd(id, kFinalWaitMs)) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (!process) continue;  // gone meanwhile, or not to be opened: left alone
    if (!TerminateProcess(process, 0)) ReportFailure("process " + std::to_string(id) + " could not be terminated");
    CloseHandle(process);
  }
  // True even if a process could not be terminated, so Run still starts a new shell.
  return true;
}

bool CShellRestart::StartShell() {
  Print("\nStarting new explorer process...");
  std::wstring program;
  if (!ReferencePath(program)) {
    ReportFailure("the Windows folder cannot be read");
    return false;
  }
  if (m_launch) {
    m_launch(program);
    return true;
  }
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // Keeps the system from showing its own error box; a failure is reported through the return
  // value instead.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = L"";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) ReportFailure("the new shell did not start");
  return true;
}
