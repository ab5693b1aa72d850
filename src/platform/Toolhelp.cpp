// Toolhelp snapshots over /proc: the calling user's processes and their threads, and a process's
// executable as its first module.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "PathsInternal.h"
#include "ProcessesInternal.h"
#include "StringsInternal.h"
#include "ToolhelpInternal.h"
#include "tlhelp32.h"
#include "win_error.h"

namespace platform {
namespace {

// Answers process, thread and module queries by reading /proc once and keeping the result.
// CreateToolhelp32Snapshot fills a Snapshot and hands it out as a handle; the First and Next
// functions find it again through that handle and walk its rows with the shared template Next,
// which keeps the position in the Snapshot. Processes can end while /proc is being read, so the
// helpers report a missing entry as an ordinary result. The same helpers serve two separate
// queries: which foreign process owns a thread, and which files of a folder are held open.
constexpr DWORD kErrorBadLength = 24;

struct ProcessRow {
  DWORD id = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::wstring name;
};

struct ThreadRow {
  DWORD id = 0;
  DWORD owner = 0;
};

// The rows stay as they were at creation, whatever the processes do later. The three positions
// belong to the snapshot and not to the caller, so two loops over the same list through one handle
// advance each other; loops over different lists do not.
class Snapshot : public HandleObject {
 public:
  HandleKind Kind() const override { return HandleKind::Other; }
  std::vector<ProcessRow> processes;
  std::vector<ThreadRow> threads;
  std::vector<MODULEENTRY32W> modules;
  size_t nextProcess = 0, nextThread = 0, nextModule = 0;
};

// The numeric entries of a /proc folder ("/proc" or "/proc/<pid>/task").
std::vector<DWORD> NumericEntries(const std::string& folder) {
  // A folder that cannot be opened gives an empty list, the same as one without numeric entries.
  std::vector<DWORD> ids;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return ids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // The first-character test keeps out the signs and blanks strtoul would accept, and the end
    // test rejects names that merely start with digits, such as "12ab".
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && end && *end == '\0' && id > 0) ids.push_back(id);
  }
  closedir(dir);
  return ids;
}

// Whether /proc/<pid> exists and belongs to the calling user.
bool OwnProcess(DWORD pid) {
  struct stat st;
  // stat also fails when the process is gone, so false covers both "ended" and "another user's".
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == geteuid();
}

// A field of /proc/<pid>/status ("PPid", "Threads", "Tgid"); -1 when it cannot be read.
long StatusField(DWORD pid, const char* field) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    // The colon must follow at once, so a longer field name with the same beginning does not
    // match. strtol then skips the blanks before the number.
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

bool ExecutablePathOf(DWORD pid, std::string& posix) {
  char buffer[PATH_MAX];
  // readlink does not add a terminator, so the string is built from the returned length.
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  posix.assign(buffer, static_cast<size_t>(n));
  return true;
}

// A handle of another kind fails the cast and is reported like an unknown one. The shared_ptr
// keeps the snapshot alive while the caller works with it.
std::shared_ptr<Snapshot> SnapshotOf(HANDLE handle) {
  auto snapshot = std::dynamic_pointer_cast<Snapshot>(LookupHandle(handle));
  if (!snapshot) SetLastError(ERROR_INVALID_HANDLE);
  return snapshot;
}

// The member pointers select the list and its position, so one body serves all three kinds of row.
// With two rows, First returns row 0, Next returns row 1, and the following Next finds position 2
// equal to the size and sets ERROR_NO_MORE_FILES. On an empty list First already ends that way.
template <class Row, class Entry, class Fill>
BOOL Next(HANDLE handle, Entry* entry, std::vector<Row> Snapshot::*rows, size_t Snapshot::*next, bool first,
          Fill fill) {
  auto snapshot = SnapshotOf(handle);
  if (!snapshot) return FALSE;
  // The caller must set dwSize before the call, and the size must match exactly. A mismatch leaves
  // the position where it was, so no row is lost.
  if (!entry || entry->dwSize != sizeof(Entry)) {
    SetLastError(kErrorBadLength);
    return FALSE;
  }
  if (first) (*snapshot).*next = 0;
  size_t& at = (*snapshot).*next;
  if (at >= ((*snapshot).*rows).size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  fill(((*snapshot).*rows)[at++], *entry);
  return TRUE;
}

void FillProcess(const ProcessRow& row, PROCESSENTRY32W& entry) {
  // Clears everything behind dwSize, which must remain the first member; the caller's size
  // survives for the next call. The zeros also terminate szExeFile, since at most MAX_PATH - 1
  // characters are copied into it.
  std::memset(reinterpret_cast<char*>(&entry) + sizeof entry.dwSize, 0, sizeof entry - sizeof entry.dwSize);
  entry.th32ProcessID = row.id;
  entry.th32ParentProcessID = row.parent;
  entry.cntThreads = row.threads;
  std::wcsncpy(entry.szExeFile, row.name.c_str(), MAX_PATH - 1);
}

void FillThread(const ThreadRow& row, THREADENTRY32& entry) {
  std::memset(reinterpret_cast<char*>(&entry) + sizeof entry.dwSize, 0, sizeof entry - sizeof entry.dwSize);
  entry.th32ThreadID = row.id;
  entry.th32OwnerProcessID = row.owner;
}

// The row was stored as a complete entry with dwSize set, so copying it whole leaves the caller's
// size valid.
void FillModule(const MODULEENTRY32W& row, MODULEENTRY32W& entry) { entry = row; }

}  // namespace

// Reads the thread's group id, which is the id of its process. False for a thread that cannot be
// read, one of the calling process, or one of another user's process; the output is then left
// untouched.
bool ForeignThreadProcess(DWORD threadId, pid_t& process) {
  long group = StatusField(threadId, "Tgid");
  if (group <= 0 || static_cast<pid_t>(group) == getpid() || !OwnProcess(static_cast<DWORD>(group))) return false;
  process = static_cast<pid_t>(group);
  return true;
}

}  // namespace platform

using namespace platform;

// The flags combine, so one snapshot can hold several lists. processId matters for the module list
// alone; processes and threads are gathered for the whole user. If the module part fails, the rows
// already gathered are dropped and no handle is made.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  auto snapshot = std::make_shared<Snapshot>();
  if (flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD)) {
    for (DWORD pid : NumericEntries("/proc")) {
      if (!OwnProcess(pid) || !IsProcessRunning(static_cast<pid_t>(pid))) continue;
      // Read once for both uses, so the thread count in the process row agrees with the thread
      // rows added below.
      std::vector<DWORD> tasks = NumericEntries("/proc/" + std::to_string(pid) + "/task");
      if (flags & TH32CS_SNAPPROCESS) {
        ProcessRow row;
        row.id = pid;
        long parent = StatusField(pid, "PPid");
        // Both an unreadable status (-1) and a process without a parent (0) are stored as 0.
        row.parent = parent > 0 ? static_cast<DWORD>(parent) : 0;
        row.threads = static_cast<DWORD>(tasks.size());
        std::string posix;
        // If the link cannot be read the row is still added, with an empty name. Without a slash,
        // npos + 1 wraps to 0 and the whole text is kept.
        if (ExecutablePathOf(pid, posix)) row.name = Widen(posix.substr(posix.find_last_of('/') + 1));
        snapshot->processes.push_back(row);
      }
      if (flags & TH32CS_SNAPTHREAD)
        for (DWORD tid : tasks) snapshot->threads.push_back({tid, pid});
    }
  }
  if (flags & TH32CS_SNAPMODULE) {
    const DWORD pid = processId ? processId : static_cast<DWORD>(getpid());
    struct stat st;
    // An ended process that is not reaped yet has no modules left: it is gone as far as callers go.
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || !IsProcessRunning(static_cast<pid_t>(pid))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    std::string posix;
    std::wstring path;
    // The order matters: the path is converted after ExecutablePathOf has filled posix. A path of
    // MAX_PATH characters or more is refused instead of cut, because szExePath also needs room for
    // the terminator.
    if (st.st_uid != geteuid() || !ExecutablePathOf(pid, posix) || (path = ToWindowsPath(posix)).empty() ||
        path.size() >= MAX_PATH) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Zeroed first, so the bounded copies below end in a terminator even when they fill their
    // limit.
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    module.th32ProcessID = pid;
    std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    std::wcsncpy(module.szModule, name.c_str(), 255);
    std::wcsncpy(module.szExePath, path.c_str(), MAX_PATH - 1);
    snapshot->modules.push_back(module);
  }
  HANDLE handle = InsertHandle(snapshot);
  // Callers of this function test for INVALID_HANDLE_VALUE, so a null handle is translated.
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return Next(snapshot, entry, &Snapshot::processes, &Snapshot::nextProcess, true, FillProcess);
}
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return Next(snapshot, entry, &Snapshot::processes, &Snapshot::nextProcess, false, FillProcess);
}
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry) {
  return Next(snapshot, entry, &Snapshot::threads, &Snapshot::nextThread, true, FillThread);
}
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry) {
  return Next(snapshot, entry, &Snapshot::threads, &Snapshot::nextThread, false, FillThread);
}
BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry) {
  return Next(snapshot, entry, &Snapshot::modules, &Snapshot::nextModule, true, FillModule);
}
BOOL Module32NextW(HANDLE snapshot, MODULEENTRY32W* entry) {
  return Next(snapshot, entry, &Snapshot::modules, &Snapshot::nextModule, false, FillModule);
}

namespace platform {

// Compares files by device and inode, not by path: first the folder's regular files are collected,
// then the descriptors of the readable processes are matched against them. True with an empty list
// means no match was found. Unless the caller is root, other users' processes are skipped, so
// files held by them alone are not listed.
bool GetOpenFileNamesInFolder(const std::wstring& folder, std::vector<std::wstring>& names) {
  names.clear();
  std::string posix;
  if (!ToPosixPath(folder, posix)) return false;
  // O_NOFOLLOW refuses a folder whose last path component is a symbolic link.
  const int folderFd = open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // The folder's regular files by device and inode.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> files;
  DIR* dir = fdopendir(folderFd);
  if (!dir) {
    SetLastErrorFromErrno(errno);
    // After a failed fdopendir the descriptor is still ours to close; after a successful one
    // closedir closes it. The error is recorded first because close may change errno.
    close(folderFd);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    if (fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Hard links in the folder share one key, so the value is a list: if a.txt and b.txt are the
    // same file, opening either reports both.
    files[{st.st_dev, st.st_ino}].push_back(entry->d_name);
  }
  closedir(dir);
  if (files.empty()) return true;

  const std::vector<DWORD> pids = NumericEntries("/proc");
  // An empty list means /proc could not be read, since the calling process would otherwise appear
  // in it. It is reported as a failure so that it does not pass for "nothing is open".
  if (pids.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const bool everyProcess = geteuid() == 0;
  // Being a set, it holds a file once however many descriptors or processes have it open. The name
  // hides the open() function for the rest of this method.
  std::set<std::pair<dev_t, ino_t>> open;
  for (DWORD pid : pids) {
    if (!everyProcess && !OwnProcess(pid)) continue;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(fdFolder.c_str());
    if (!fds) continue;  // gone, or not ours to read
    const int fdsFd = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      // Skips "." and "..", leaving the entries named by descriptor number.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      struct stat st;
      // The descriptor's own file, whatever name it has now.
      if (fstatat(fdsFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      if (files.count({st.st_dev, st.st_ino})) open.insert({st.st_dev, st.st_ino});
    }
    closedir(fds);
  }
  for (const auto& key : open) {
    // Names come out grouped by device and inode, not alphabetically. The lookup adds no new key,
    // because open contains just keys found in files.
    for (const std::string& name : files[key]) names.push_back(Widen(name));
  }
  return true;
}

}  // namespace platform
