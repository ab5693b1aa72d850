// The service control manager's side: the service table in the machine registry, starts of detached
// service processes, and state read from the files each service keeps in <runtime>/services.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "PathsInternal.h"
#include "ProcessesInternal.h"
#include "RegistryInternal.h"
#include "SecurityInternal.h"
#include "StateFolders.h"
#include "ServicesInternal.h"
#include "SocketAddressInternal.h"
#include "StringsInternal.h"
#include "platform_settings.h"
#include "windows.h"

namespace platform {

// Keeps the table of services in the registry and runs each service that has a program as a
// detached process, whose state lives in small files in this folder. A service handle holds only a
// name and the access granted at opening; the calls on it check that access where they change or
// control something, then load the Entry afresh through LoadLive. StartServiceW writes a first
// pending state before the program runs, SendControl later talks to it over a socket, and
// CurrentStatus checks the recorded state against the live process. An entry with an empty image
// path has no process, and its state is just what the status file says. Deleting a running service
// only marks it; LoadLive removes the entry once it finds it stopped.
std::string ServicesFolder() { return RuntimeFolder() + "/services"; }

// The name goes through UpperChar before it becomes a file name, so writers and readers must both
// build their paths here to meet at the same file.
std::string ServiceFile(const std::wstring& name, const char* suffix) {
  std::wstring lower = name;
  for (auto& ch : lower) ch = UpperChar(ch);
  return ServicesFolder() + "/" + WideToUtf8(lower.data(), lower.size()) + suffix;
}

// Writes the eight numbers in the order in which CurrentStatus reads them back; a change to one
// needs the same change to the other. The pid comes last and is 0 for a service without a process.
bool WriteServiceState(const std::wstring& name, const SERVICE_STATUS& status, pid_t pid) {
  MakeFolders(ServicesFolder(), 0755);
  std::string path = ServiceFile(name, ".status");
  // The state is written beside the target and then renamed over it, so a reader finds either the
  // old line or the new one, not half of one. The pid in the name keeps two processes from writing
  // the same temporary file.
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    // The inner block ends the stream's life, which flushes and closes it, before the rename makes
    // the file visible.
    std::ofstream out(temp, std::ios::trunc);
    out << status.dwServiceType << ' ' << status.dwCurrentState << ' ' << status.dwControlsAccepted << ' '
        << status.dwWin32ExitCode << ' ' << status.dwServiceSpecificExitCode << ' ' << status.dwCheckPoint << ' '
        << status.dwWaitHint << ' ' << pid << '\n';
    if (!out) return false;
  }
  return rename(temp.c_str(), path.c_str()) == 0;
}

namespace {

const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
// Asking OpenServiceW for any one of these rights takes an elevated process; a request for none of
// them, such as one to query the status, does not.
constexpr DWORD kChangeRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                SERVICE_USER_DEFINED_CONTROL | 0x00010000 /*DELETE*/ | 0x00040000 | 0x00080000 |
                                0x40000000 /*GENERIC_WRITE*/ | 0x20000000 /*GENERIC_EXECUTE*/ | 0x10000000;

// Manager and service handles report the same kind, so the kind cannot tell them apart; ManagerFor
// and ServiceFor do it by the object's dynamic type.
struct ManagerObject : HandleObject {
  HandleKind Kind() const override { return HandleKind::Service; }
  DWORD access = 0;
};

struct ServiceObject : HandleObject {
  HandleKind Kind() const override { return HandleKind::Service; }
  std::wstring name;
  // The rights asked for at opening. Elevation is checked when the handle is made, and the calls
  // that take the handle afterwards look only at this mask.
  DWORD access = 0;
};

// A manager's handle passed here fails the cast and gives ERROR_INVALID_HANDLE, just like an
// unknown one. The shared pointer keeps the object alive for the rest of the call even if another
// thread closes the handle.
std::shared_ptr<ServiceObject> ServiceFor(SC_HANDLE handle) {
  auto object = std::dynamic_pointer_cast<ServiceObject>(LookupHandle(reinterpret_cast<HANDLE>(handle)));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<ManagerObject> ManagerFor(SC_HANDLE handle) {
  auto object = std::dynamic_pointer_cast<ManagerObject>(LookupHandle(reinterpret_cast<HANDLE>(handle)));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// One service's entry: read and written through the registry under the system's own rights.
struct Entry {
  // These defaults make up the entry SeedBuiltins writes, which sets nothing but a display name.
  DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START, errorControl = SERVICE_ERROR_NORMAL;
  // An empty imagePath marks a service without a program. Start, control and the check for a dead
  // process all branch on it.
  std::wstring imagePath, displayName, objectName = L"LocalSystem", description, group, dependencies;
  std::string failureActions;  // reset period, count, then pairs of type and delay (DWORDs)
  std::wstring privileges;     // the double-zero-terminated list, zeros included
  bool markedForDelete = false;
};

std::wstring KeyPath(const std::wstring& name) { return std::wstring(kServicesKey) + L"\\" + name; }

// System rights are held only while the key is opened and end with this function; the caller
// closes the key. Null covers both a missing service and a key that could not be opened.
HKEY OpenEntry(const std::wstring& name, bool write) {
  HKEY key = nullptr;
  ScopedSystemRegistryAccess system;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, write ? KEY_ALL_ACCESS : KEY_READ, &key) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

// The fallback also covers a value that is there but does not fit in a DWORD, since the query then
// fails.
DWORD ReadDword(HKEY key, const wchar_t* name, DWORD fallback) {
  DWORD value = 0, size = sizeof value;
  return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS
             ? value
             : fallback;
}

// The first query asks for the size alone and the second fetches the data. A missing value gives
// an empty string, which readers of the failure actions must expect.
std::string ReadBytes(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::string();
  std::string bytes(size, '\0');
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
  bytes.resize(size);
  return bytes;
}

// Nothing is trimmed, so the zeros between and after the strings of a list survive a round trip
// through WriteText. An odd byte at the end is dropped by the division.
std::wstring ReadText(HKEY key, const wchar_t* name) {
  std::string bytes = ReadBytes(key, name);
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(WCHAR));
  return text;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The length comes from the string object and not from a search for a zero, so lists with zeros
// inside are stored whole. No terminator is added.
void WriteText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                 static_cast<DWORD>(text.size() * sizeof(WCHAR)));
}

// When the key is missing, the entry is left as the caller passed it; SeedBuiltins relies on this
// to save the default values.
bool LoadEntry(const std::wstring& name, Entry& entry) {
  HKEY key = OpenEntry(name, false);
  if (!key) return false;
  entry.type = ReadDword(key, L"Type", SERVICE_WIN32_OWN_PROCESS);
  entry.start = ReadDword(key, L"Start", SERVICE_DEMAND_START);
  entry.errorControl = ReadDword(key, L"ErrorControl", SERVICE_ERROR_NORMAL);
  entry.imagePath = ReadText(key, L"ImagePath");
  entry.displayName = ReadText(key, L"DisplayName");
  entry.objectName = ReadText(key, L"ObjectName");
  entry.description = ReadText(key, L"Description");
  entry.group = ReadText(key, L"Group");
  entry.dependencies = ReadText(key, L"DependOnService");
  entry.failureActions = ReadBytes(key, L"FailureActions");
  entry.privileges = ReadText(key, L"RequiredPrivileges");
  entry.markedForDelete = ReadDword(key, L"DeleteFlag", 0) != 0;
  RegCloseKey(key);
  return true;
}

// Writes the whole entry and not just what changed, so a caller changing one setting loads the
// entry first, or the other values would be overwritten with defaults.
void SaveEntry(const std::wstring& name, const Entry& entry) {
  ScopedSystemRegistryAccess system;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteDword(key, L"Type", entry.type);
  WriteDword(key, L"Start", entry.start);
  WriteDword(key, L"ErrorControl", entry.errorControl);
  // A service without a program gets no ImagePath value, which LoadEntry reads back as empty. A
  // value already stored is not cleared by an empty one.
  if (!entry.imagePath.empty()) WriteText(key, L"ImagePath", entry.imagePath, REG_EXPAND_SZ);
  WriteText(key, L"DisplayName", entry.displayName);
  WriteText(key, L"ObjectName", entry.objectName);
  WriteText(key, L"Description", entry.description);
  WriteText(key, L"Group", entry.group);
  WriteText(key, L"DependOnService", entry.dependencies, REG_MULTI_SZ);
  RegSetValueExW(key, L"FailureActions", 0, REG_BINARY, reinterpret_cast<const BYTE*>(entry.failureActions.data()),
                 static_cast<DWORD>(entry.failureActions.size()));
  WriteText(key, L"RequiredPrivileges", entry.privileges, REG_MULTI_SZ);
  WriteDword(key, L"DeleteFlag", entry.markedForDelete ? 1 : 0);
  RegCloseKey(key);
}

// Takes away the state files with the key, so that a later service of the same name does not
// inherit them.
void RemoveEntry(const std::wstring& name) {
  ScopedSystemRegistryAccess system;
  SHDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
  unlink(ServiceFile(name, ".status").c_str());
  unlink(ServiceFile(name, ".pid").c_str());
}

// Writes the entry only when it is missing, so changes made to it later survive the next opening
// of the manager.
void SeedBuiltins() {
  Entry entry;
  if (LoadEntry(L"VSS", entry)) return;
  entry.displayName = L"Volume Shadow Copy";
  SaveEntry(L"VSS", entry);
}

// The service's state now; a process that died without reporting reads stopped with 1067.
SERVICE_STATUS CurrentStatus(const std::wstring& name, const Entry& entry, pid_t* pidOut = nullptr) {
  SERVICE_STATUS status{};
  status.dwServiceType = entry.type;
  // Without a status file, as for a service never started, the answer is stopped with the type
  // from the entry.
  status.dwCurrentState = SERVICE_STOPPED;
  pid_t pid = 0;
  std::ifstream in(ServiceFile(name, ".status"));
  long long p = 0;
  // All eight numbers must be read for the pid to count. A file cut short leaves pid at 0, which
  // the next check turns into stopped for a service with a program.
  if (in >> status.dwServiceType >> status.dwCurrentState >> status.dwControlsAccepted >> status.dwWin32ExitCode >>
      status.dwServiceSpecificExitCode >> status.dwCheckPoint >> status.dwWaitHint >> p)
    pid = static_cast<pid_t>(p);
  // A service without a program is left out because its pid is 0 by design. For the others, a file
  // that says running with pid 4321 reads as stopped once that process is gone. The file itself is
  // not rewritten, so each query decides afresh.
  if (!entry.imagePath.empty() && status.dwCurrentState != SERVICE_STOPPED && (pid <= 0 || !IsProcessRunning(pid))) {
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwControlsAccepted = 0;
    status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    pid = 0;
  }
  // A stopped service may still have its last pid in the file; callers get 0, so a number the
  // system may have reused is not handed out.
  if (status.dwCurrentState == SERVICE_STOPPED) pid = 0;
  if (pidOut) *pidOut = pid;
  return status;
}

// Loads the entry of an open service, removing one marked for deletion once it has stopped. A status
// query still sees the stopped state that ended it.
bool LoadLive(const std::wstring& name, Entry& entry, bool statusQuery = false) {
  if (!LoadEntry(name, entry)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return false;
  }
  // A deletion put off by DeleteService is completed here, on the first call that finds the
  // service stopped.
  if (entry.markedForDelete && CurrentStatus(name, entry).dwCurrentState == SERVICE_STOPPED) {
    // The final status stays readable through handles that are still open.
    if (statusQuery) {
      // Unlike RemoveEntry, this leaves the .status file, because QueryServiceStatus reads it
      // straight after this returns. CreateServiceW clears it if the name is used again.
      unlink(ServiceFile(name, ".pid").c_str());
      ScopedSystemRegistryAccess system;
      SHDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
      return true;
    }
    RemoveEntry(name);
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return false;
  }
  return true;
}

// The image path taken apart as a command line (CommandLineToArgvW's rules), the program mapped to POSIX.
std::vector<std::string> CommandWords(const std::wstring& line) {
  // Only the first word is mapped to a POSIX path. Arguments are passed on as written, and a
  // program name that cannot be mapped stays as it is.
  std::vector<std::string> words;
  for (const auto& word : SplitCommandLine(line)) words.push_back(WideToUtf8(word.data(), word.size()));
  if (!words.empty()) {
    std::string posix;
    std::wstring program = Utf8ToWide(words[0].data(), words[0].size());
    if (ToPosixPath(program, posix)) words[0] = posix;
  }
  return words;
}

// Runs the program detached (new session, stdio on /dev/null) and returns its pid, or 0. The program
// starts only after started(pid) has run, so the state written there cannot overwrite its first report.
template <class Started>
pid_t SpawnDetached(const std::vector<std::string>& words, const std::wstring& name, Started started) {
  // Two pipes tie the processes together: pipeFds brings the service's pid back to the caller, and
  // go holds the service until the caller has recorded it. Both close on exec, so the program does
  // not inherit them.
  int pipeFds[2], go[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
  if (pipe2(go, O_CLOEXEC) != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return 0;
  }
  // The array points into the words, which the caller keeps alive, and ends in the null pointer
  // that execv requires.
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::string serviceName = WideToUtf8(name.data(), name.size());
  pid_t middle = fork();
  if (middle < 0) {
    for (int fd : {pipeFds[0], pipeFds[1], go[0], go[1]}) close(fd);
    return 0;
  }
  if (middle == 0) {
    // The middle process leads the new session and exits at once. Its child is thus no session
    // leader, which could otherwise gain a controlling terminal, and is adopted by another
    // process, so the caller never has to wait for it.
    setsid();
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("TARVO_SERVICE_NAME", serviceName.c_str(), 1);
      // Drops the child's own copy of the write end. While it stayed open, the read below could
      // not see the end of the pipe and would hang if the caller died.
      close(go[1]);
      char byte;
      // Waits for the caller's one byte. If the pipe ends without it, the caller is gone or gave
      // up, and the program is not run.
      if (read(go[0], &byte, 1) != 1) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // If the second fork failed, this sends -1, which the caller treats as a failed start.
    ssize_t ignored = write(pipeFds[1], &child, sizeof child);
    (void)ignored;
    _exit(0);
  }
  // The caller's copy of the write end must go before the read, or a middle process that died
  // without writing would leave the read waiting for ever.
  close(pipeFds[1]);
  close(go[0]);
  pid_t child = 0;
  if (read(pipeFds[0], &child, sizeof child) != sizeof child) child = 0;
  close(pipeFds[0]);
  // Collects the middle process, which exits right after writing, so it does not remain as a
  // zombie.
  waitpid(middle, nullptr, 0);
  if (child > 0) {
    // The child is still blocked on the go pipe here, so whatever the callback writes is in place
    // before the program's first instruction.
    started(child);
    ssize_t ignored = write(go[1], "g", 1);
    (void)ignored;
  }
  close(go[1]);
  // A pid means that the process was made and released, not that the program runs: a failing execv
  // ends the child with 127 and shows up later as a dead process in CurrentStatus.
  return child > 0 ? child : 0;
}

}  // namespace

// Sends one control, with its event type and data, to the service's dispatcher and reads its answer.
DWORD SendControl(const std::wstring& name, DWORD control, SERVICE_STATUS& status, DWORD eventType,
                  const void* eventData, DWORD dataSize) {
  // Refuses data over the limit, and a size without data, before a socket is opened.
  if (dataSize > kMaxServiceEventData || (dataSize > 0 && !eventData)) return ERROR_INVALID_PARAMETER;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  SocketAddress address(ServiceFile(name, ".ctl"));
  // Limits each wait for the answer to 30 seconds, so a service that hangs in its handler does not
  // block the caller for good.
  timeval timeout{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // No listener at the socket, as when the service has not yet opened it or has gone, is reported
  // as being unable to accept controls.
  if (!address.Valid() || connect(fd, address.Get(), address.Length()) != 0) {
    close(fd);
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  // The request is three DWORDs (control, event type, data size) and then the data: with 16 bytes
  // of data it is 28 bytes long, and without any it is 12. The size in the header tells the
  // receiver where the request ends on a stream.
  std::vector<char> request(3 * sizeof(DWORD) + dataSize);
  const DWORD header[3] = {control, eventType, dataSize};
  std::memcpy(request.data(), header, sizeof header);
  if (dataSize > 0) std::memcpy(request.data() + sizeof header, eventData, dataSize);
  // The answer has a fixed length: one DWORD with the handler's result, then a whole
  // SERVICE_STATUS.
  DWORD answer[1 + sizeof(SERVICE_STATUS) / sizeof(DWORD)] = {0};
  DWORD result;
  // MSG_NOSIGNAL turns a connection closed by the other side into an error here; without it
  // SIGPIPE could end the process.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  } else {
    size_t got = 0;
    // A stream may deliver the answer in pieces, so it is gathered until complete, closed or timed
    // out.
    while (got < sizeof answer) {
      ssize_t n = recv(fd, reinterpret_cast<char*>(answer) + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < sizeof answer) {
      result = (errno == EAGAIN || errno == EWOULDBLOCK) ? ERROR_SERVICE_REQUEST_TIMEOUT
                                                          : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else {
      result = answer[0];
      // The caller's status is written only after a complete answer, so on other outcomes it keeps
      // what it held.
      std::memcpy(&status, &answer[1], sizeof status);
    }
  }
  close(fd);
  return result;
}

namespace {

// Copies strings behind a fixed record into one caller buffer, as the manager returns them.
class Packer {
 public:
  // Counting starts behind the fixed part, so the strings cannot land on the records, which the
  // caller copies in at the end.
  Packer(BYTE* buffer, DWORD size, DWORD fixed) : m_buffer(buffer), m_size(size), m_used(fixed) {}
  // Reserves room for the text (plus extra zeros); returns where it went, or null when it did not fit.
  LPWSTR Add(const std::wstring& text, size_t extraZeros = 0) {
    // Counts the terminator and any extra zeros: a text of 3 characters with one extra zero takes
    // 5 units.
    size_t units = text.size() + 1 + extraZeros;
    // Rounds the offset up to the alignment of a character, as the record before it may end
    // anywhere.
    DWORD start = (m_used + alignof(WCHAR) - 1) & ~static_cast<DWORD>(alignof(WCHAR) - 1);
    // The total grows even when the text does not fit. That lets a caller pass no buffer, add
    // everything and read the size needed from Used().
    m_used = start + static_cast<DWORD>(units * sizeof(WCHAR));
    if (!m_buffer || m_used > m_size) return nullptr;
    auto* out = reinterpret_cast<LPWSTR>(m_buffer + start);
    std::wmemcpy(out, text.data(), text.size());
    for (size_t i = text.size(); i < units; ++i) out[i] = 0;
    return out;
  }
  DWORD Used() const { return m_used; }
  // Once one string has run over, the total stays above the size, so a single check after the last
  // Add covers them all.
  bool Fits() const { return m_buffer && m_used <= m_size; }

 private:
  BYTE* m_buffer;
  DWORD m_size;
  DWORD m_used;
};

}  // namespace
}  // namespace platform

using namespace platform;

// Anyone may open the manager to look or list; only the rights that change something need
// elevation. The machine and database names are not used.
SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD desiredAccess) {
  if ((desiredAccess & (SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG | 0x40000000 |
                        0x10000000 | 0x00010000)) &&
      !IsProcessElevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Done before a handle is given out, so the built-in entry can be found through it.
  SeedBuiltins();
  auto object = std::make_shared<ManagerObject>();
  object->access = desiredAccess;
  return reinterpret_cast<SC_HANDLE>(InsertHandle(object));
}

// Existence is checked before rights, so a caller who is not elevated still learns that a name is
// unknown instead of being denied.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  if (!ManagerFor(manager)) return nullptr;
  if (!serviceName || !*serviceName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  Entry entry;
  if (!LoadLive(serviceName, entry)) {
    // LoadLive has just removed the entry, so for someone opening it anew the service simply does
    // not exist.
    if (GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if ((desiredAccess & kChangeRights) && !IsProcessElevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto object = std::make_shared<ServiceObject>();
  object->name = serviceName;
  object->access = desiredAccess;
  return reinterpret_cast<SC_HANDLE>(InsertHandle(object));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD, LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR) {
  auto m = ManagerFor(manager);
  if (!m) return nullptr;
  // Two conditions must hold: the manager handle was opened with the right to create, and the
  // process is elevated now.
  if (!(m->access & (SC_MANAGER_CREATE_SERVICE | 0x10000000)) || !IsProcessElevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!serviceName || !*serviceName || !binaryPathName || !*binaryPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Entry existing;
  // An entry marked for deletion still holds its name, and gets its own error so that the caller
  // can tell it from a live service.
  if (LoadEntry(serviceName, existing)) {
    SetLastError(existing.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  Entry entry;
  entry.type = serviceType;
  entry.start = startType;
  entry.errorControl = errorControl;
  entry.imagePath = binaryPathName;
  entry.displayName = displayName ? displayName : serviceName;
  entry.group = loadOrderGroup ? loadOrderGroup : L"";
  if (dependencies) {
    // Steps from string to string until it meets the empty one that ends the list. "A", zero,
    // "BC", zero, zero is stored as the five characters up to and including the zero after "BC";
    // the final zero is added again by QueryServiceConfigW.
    for (const wchar_t* p = dependencies; *p; p += wcslen(p) + 1) entry.dependencies += std::wstring(p) + L'\0';
  }
  entry.objectName = serviceStartName ? serviceStartName : L"LocalSystem";
  SaveEntry(serviceName, entry);
  // A status file left by an earlier service of this name would otherwise be read as the state of
  // the new one.
  unlink(ServiceFile(serviceName, ".status").c_str());
  auto object = std::make_shared<ServiceObject>();
  object->name = serviceName;
  object->access = desiredAccess;
  return reinterpret_cast<SC_HANDLE>(InsertHandle(object));
}

BOOL DeleteService(SC_HANDLE service) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  if (!(s->access & (0x00010000 | 0x10000000)) && s->access != SERVICE_ALL_ACCESS) return Fail(ERROR_ACCESS_DENIED);
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  if (entry.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // A service that is still running keeps its entry, so that it can be queried and stopped;
  // LoadLive finishes the deletion later. A stopped one is removed at once.
  if (CurrentStatus(s->name, entry).dwCurrentState != SERVICE_STOPPED) {
    entry.markedForDelete = true;
    SaveEntry(s->name, entry);
  } else {
    RemoveEntry(s->name);
  }
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  // Manager and service objects share one kind, so this closes both.
  return RemoveHandle(reinterpret_cast<HANDLE>(handle), {HandleKind::Service}) ? TRUE : FALSE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, LPDWORD bytesNeeded) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  Packer pack(reinterpret_cast<BYTE*>(config), bufSize, sizeof(QUERY_SERVICE_CONFIGW));
  // The record is built apart from the caller's buffer, which may be null or too small, and is
  // copied in only when everything fits.
  QUERY_SERVICE_CONFIGW fixed{};
  fixed.dwServiceType = entry.type;
  fixed.dwStartType = entry.start;
  fixed.dwErrorControl = entry.errorControl;
  bool roomForFixed = config && bufSize >= sizeof fixed;
  fixed.lpBinaryPathName = pack.Add(entry.imagePath);
  fixed.lpLoadOrderGroup = pack.Add(entry.group);
  std::wstring deps = entry.dependencies;
  // The stored list ends each name with a zero. One is taken off because Add puts back a
  // terminator and an extra zero: "A", zero, "B", zero goes out with two zeros after "B", as a
  // list must end.
  if (!deps.empty() && deps.back() == L'\0') deps.pop_back();
  fixed.lpDependencies = pack.Add(deps, 1);
  fixed.lpServiceStartName = pack.Add(entry.objectName);
  fixed.lpDisplayName = pack.Add(entry.displayName);
  // Set on success and failure alike, so a first call with no buffer tells the caller how much to
  // allocate.
  if (bytesNeeded) *bytesNeeded = pack.Used();
  if (!roomForFixed || !pack.Fits()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(config, &fixed, sizeof fixed);
  return TRUE;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
    Packer pack(buffer, bufSize, sizeof(SERVICE_DESCRIPTIONW));
    SERVICE_DESCRIPTIONW fixed{pack.Add(entry.description)};
    if (bytesNeeded) *bytesNeeded = pack.Used();
    if (!pack.Fits() || bufSize < sizeof fixed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, &fixed, sizeof fixed);
    return TRUE;
  }
  if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
    const auto* words = reinterpret_cast<const DWORD*>(entry.failureActions.data());
    size_t nWords = entry.failureActions.size() / sizeof(DWORD);
    // The stored count is held to the pairs really there. Six words leave (6 - 2) / 2 = 2 pairs,
    // so a count of 5 is cut to 2, and fewer than two words give none.
    DWORD count = nWords >= 2 ? std::min<DWORD>(words[1], static_cast<DWORD>((nWords - 2) / 2)) : 0;
    DWORD needed = sizeof(SERVICE_FAILURE_ACTIONSW) + count * sizeof(SC_ACTION);
    if (bytesNeeded) *bytesNeeded = needed;
    if (!buffer || bufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* out = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
    // The actions lie directly behind the record in the caller's buffer, so the pointer handed out
    // is valid as long as that buffer is.
    auto* actions = reinterpret_cast<SC_ACTION*>(buffer + sizeof(SERVICE_FAILURE_ACTIONSW));
    out->dwResetPeriod = nWords >= 1 ? words[0] : 0;
    out->lpRebootMsg = nullptr;
    out->lpCommand = nullptr;
    out->cActions = count;
    out->lpsaActions = count ? actions : nullptr;
    for (DWORD i = 0; i < count; ++i) {
      actions[i].Type = static_cast<SC_ACTION_TYPE>(words[2 + 2 * i]);
      actions[i].Delay = words[3 + 2 * i];
    }
    return TRUE;
  }
  if (infoLevel == SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO) {
    Packer pack(buffer, bufSize, sizeof(SERVICE_REQUIRED_PRIVILEGES_INFOW));
    // All zeros at the end are stripped and exactly two are put back by Add, however the stored
    // list ended.
    std::wstring list = entry.privileges;
    while (!list.empty() && list.back() == L'\0') list.pop_back();
    SERVICE_REQUIRED_PRIVILEGES_INFOW fixed{pack.Add(list, 1)};
    if (bytesNeeded) *bytesNeeded = pack.Used();
    if (!pack.Fits() || bufSize < sizeof fixed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, &fixed, sizeof fixed);
    return TRUE;
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD, LPCWSTR, LPCWSTR serviceStartName,
                          LPCWSTR, LPCWSTR displayName) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  if (!(s->access & (SERVICE_CHANGE_CONFIG | 0x10000000))) return Fail(ERROR_ACCESS_DENIED);
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  // An entry waiting for deletion can still be loaded while its service runs, but takes no more
  // changes.
  if (entry.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // SERVICE_NO_CHANGE, or a null pointer for a text, keeps the loaded value; the rest is replaced
  // and the whole entry saved.
  if (serviceType != SERVICE_NO_CHANGE) entry.type = serviceType;
  if (startType != SERVICE_NO_CHANGE) entry.start = startType;
  if (errorControl != SERVICE_NO_CHANGE) entry.errorControl = errorControl;
  if (binaryPathName) entry.imagePath = binaryPathName;
  if (loadOrderGroup) entry.group = loadOrderGroup;
  if (serviceStartName) entry.objectName = serviceStartName;
  if (displayName) entry.displayName = displayName;
  SaveEntry(s->name, entry);
  return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  if (!(s->access & (SERVICE_CHANGE_CONFIG | 0x10000000))) return Fail(ERROR_ACCESS_DENIED);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  if (entry.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
    auto* d = static_cast<SERVICE_DESCRIPTIONW*>(info);
    // A null description clears the stored one.
    entry.description = d->lpDescription ? d->lpDescription : L"";
  } else if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
    auto* f = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
    // The layout QueryServiceConfig2W takes apart again: reset period, count, then type and delay
    // for each action. A period of 60 with one action of type 1 and delay 5000 is stored as 60, 1,
    // 1, 5000, which is 16 bytes.
    std::vector<DWORD> words{f->dwResetPeriod, f->lpsaActions ? f->cActions : 0};
    for (DWORD i = 0; f->lpsaActions && i < f->cActions; ++i) {
      words.push_back(static_cast<DWORD>(f->lpsaActions[i].Type));
      words.push_back(f->lpsaActions[i].Delay);
    }
    entry.failureActions.assign(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(DWORD));
  } else if (infoLevel == SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO) {
    auto* p = static_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(info);
    entry.privileges.clear();
    // Copies the strings with a zero after each and stops at the empty one. A null or empty list
    // leaves the entry without required privileges.
    for (const wchar_t* q = p->pmszRequiredPrivileges; q && *q; q += wcslen(q) + 1)
      entry.privileges += std::wstring(q) + L'\0';
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  SaveEntry(s->name, entry);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  Entry entry;
  // Asks for the variant that still succeeds when this very call removes a deleted service, so the
  // caller waiting for the stop sees it.
  if (!LoadLive(s->name, entry, true)) return FALSE;
  *status = CurrentStatus(s->name, entry);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE, LPBYTE buffer, DWORD bufSize, LPDWORD bytesNeeded) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  // Set before the size check, so a call with too small a buffer still learns the size.
  if (bytesNeeded) *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || bufSize < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  Entry entry;
  // Without the status-query flag, a marked service found stopped is removed and this call fails
  // with ERROR_SERVICE_MARKED_FOR_DELETE, unlike QueryServiceStatus.
  if (!LoadLive(s->name, entry)) return FALSE;
  pid_t pid = 0;
  SERVICE_STATUS status = CurrentStatus(s->name, entry, &pid);
  SERVICE_STATUS_PROCESS out{};
  // SERVICE_STATUS_PROCESS begins with the same fields in the same order as SERVICE_STATUS, so the
  // copy fills its first part and only the pid remains to be set.
  std::memcpy(&out, &status, sizeof status);
  out.dwProcessId = static_cast<DWORD>(pid);
  std::memcpy(buffer, &out, sizeof out);
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  if (!(s->access & (SERVICE_START | 0x10000000))) return Fail(ERROR_ACCESS_DENIED);
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  if (entry.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (entry.start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  // Any state but stopped counts as running, a pending start included, so a second start during
  // the first is refused.
  if (CurrentStatus(s->name, entry).dwCurrentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  SERVICE_STATUS status{};
  status.dwServiceType = entry.type;
  // There is no process to launch, so the service counts as running as soon as its status file
  // says so, with 0 as the pid.
  if (entry.imagePath.empty()) {
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    return WriteServiceState(s->name, status, 0) ? TRUE : Fail(ERROR_GEN_FAILURE);
  }
  std::vector<std::string> words = CommandWords(entry.imagePath);
  struct stat st;
  // Checked ahead of the launch because a failed execv happens in the detached child, too late to
  // be returned from here.
  if (words.empty() || stat(words[0].c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  MakeFolders(ServicesFolder(), 0755);
  // Start pending until the service reports; the pid lets a death before that be noticed.
  status.dwCurrentState = SERVICE_START_PENDING;
  std::wstring name = s->name;
  // The callback runs while the new process is still held back, so the pending state cannot
  // replace one that the service has reported itself.
  pid_t pid = SpawnDetached(words, name, [&](pid_t child) {
    WriteServiceState(name, status, child);
    std::ofstream(ServiceFile(name, ".pid")) << child << '\n';
  });
  return pid ? TRUE : Fail(ERROR_GEN_FAILURE);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  auto s = ServiceFor(service);
  if (!s) return FALSE;
  // Each control needs its own right on the handle; codes not named here count as user-defined.
  DWORD needed = control == SERVICE_CONTROL_STOP ? SERVICE_STOP
                 : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                 : (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) ? SERVICE_PAUSE_CONTINUE
                                                                                              : SERVICE_USER_DEFINED_CONTROL;
  if (!(s->access & (needed | 0x10000000))) return Fail(ERROR_ACCESS_DENIED);
  Entry entry;
  if (!LoadLive(s->name, entry)) return FALSE;
  SERVICE_STATUS current = CurrentStatus(s->name, entry);
  if (current.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  // No dispatcher exists for a service without a program, so a stop is carried out by rewriting
  // its status file, an interrogation returns the current state, and other controls are refused.
  if (entry.imagePath.empty()) {
    if (control == SERVICE_CONTROL_STOP) {
      current.dwCurrentState = SERVICE_STOPPED;
      current.dwControlsAccepted = 0;
      WriteServiceState(s->name, current, 0);
    } else if (control != SERVICE_CONTROL_INTERROGATE) {
      return Fail(ERROR_INVALID_SERVICE_CONTROL);
    }
    if (status) *status = current;
    return TRUE;
  }
  SERVICE_STATUS answer{};
  DWORD result = SendControl(s->name, control, answer);
  // When the control fails, the answer holds nothing useful, so the caller gets the recorded
  // state, checked again for a process that has died meanwhile.
  if (status) *status = result == NO_ERROR ? answer : CurrentStatus(s->name, entry);
  return result == NO_ERROR ? TRUE : Fail(result);
}

BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD serviceType, DWORD serviceState, LPENUM_SERVICE_STATUSW services,
                         DWORD bufSize, LPDWORD bytesNeeded, LPDWORD servicesReturned, LPDWORD resumeHandle) {
  if (!ManagerFor(manager)) return FALSE;
  if (!bytesNeeded || !servicesReturned) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
      // The call overwrites the size with the length of the name, so it is set to the full buffer
      // again on each round.
      DWORD size = 256;
      if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    RegCloseKey(key);
  }
  struct Item {
    std::wstring name, display;
    SERVICE_STATUS status;
  };
  std::vector<Item> items;
  for (const auto& name : names) {
    Entry entry;
    // Skips a service deleted since its name was listed, and those of types not asked for.
    if (!LoadEntry(name, entry) || !(entry.type & serviceType)) continue;
    SERVICE_STATUS st = CurrentStatus(name, entry);
    bool active = st.dwCurrentState != SERVICE_STOPPED;
    // serviceState is a mask: with both bits set every state passes, and with one only the running
    // or only the stopped services do. Pending states count as active.
    if ((active && !(serviceState & SERVICE_ACTIVE)) || (!active && !(serviceState & SERVICE_INACTIVE))) continue;
    items.push_back({name, entry.displayName, st});
  }
  // The records stand side by side at the start of the buffer and the strings follow them all, so
  // their number must be known before the first string is added.
  DWORD fixed = static_cast<DWORD>(items.size() * sizeof(ENUM_SERVICE_STATUSW));
  Packer pack(reinterpret_cast<BYTE*>(services), bufSize, fixed);
  std::vector<ENUM_SERVICE_STATUSW> records;
  for (const auto& item : items) {
    ENUM_SERVICE_STATUSW r{};
    r.lpServiceName = pack.Add(item.name);
    r.lpDisplayName = pack.Add(item.display);
    r.ServiceStatus = item.status;
    records.push_back(r);
  }
  // The list comes back whole or not at all, so there is never a place to resume from.
  if (resumeHandle) *resumeHandle = 0;
  // On a buffer too small nothing is counted as returned, and bytesNeeded gives the size for the
  // full list, so one retry with that size is enough unless services were added meanwhile.
  if (!pack.Fits() || bufSize < fixed) {
    *bytesNeeded = pack.Used();
    *servicesReturned = 0;
    return Fail(ERROR_MORE_DATA);
  }
  if (!records.empty()) std::memcpy(services, records.data(), fixed);
  *bytesNeeded = 0;
  *servicesReturned = static_cast<DWORD>(records.size());
  return TRUE;
}

// Goes straight to the service's socket, with no handle, access check or look at the recorded
// state. The status in the answer is dropped and only the result code is returned.
DWORD platform::test::RaiseServiceEvent(const std::wstring& serviceName, DWORD control, DWORD eventType,
                                        const void* eventData, DWORD dataSize) {
  SERVICE_STATUS status{};
  return SendControl(serviceName, control, status, eventType, eventData, dataSize);
}
