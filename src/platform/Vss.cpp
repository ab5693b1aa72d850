// The Volume Shadow Copy backup components: a fake whose snapshot of a drive is a file-system snapshot
// of the drive's folder where the file system takes one, else a folder that copies each file from the
// drive when it is first read through the snapshot; with the answers tests script.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <cstdlib>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <mutex>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "PathsInternal.h"
#include "SettingsInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "VssInternal.h"
#include "win_debug.h"
#include "win_error.h"
#include "win_sysinfo.h"
#include "win_time.h"
#include "win_vss.h"

namespace platform {
namespace {

std::mutex g_vssLock;                // guards g_script and g_record
test::VssScript g_script;
test::VssRecord g_record;
std::atomic<uint32_t> g_nextId{1};  // makes the fake's GUIDs unique within the process

void Record(const char* call) {
  std::lock_guard<std::mutex> guard(g_vssLock);
  g_record.calls.push_back(call);
}

void CountObject(int change) {
  std::lock_guard<std::mutex> guard(g_vssLock);
  g_record.liveObjects += change;
}

void CountSnapshot(int change) {
  std::lock_guard<std::mutex> guard(g_vssLock);
  g_record.liveSnapshots += change;
}

// The scripted result of a call, when there is one.
bool ScriptedResult(const char* call, HRESULT& result) {
  std::lock_guard<std::mutex> guard(g_vssLock);
  auto found = g_script.results.find(call);
  if (found == g_script.results.end()) return false;
  result = found->second;
  return true;
}

HRESULT ScriptedAsyncStatus(const char* call, HRESULT fallback) {
  std::lock_guard<std::mutex> guard(g_vssLock);
  auto found = g_script.asyncStatus.find(call);
  return found == g_script.asyncStatus.end() ? fallback : found->second;
}

VSS_ID NewId() {
  VSS_ID id = GUID_NULL;
  id.Data1 = g_nextId.fetch_add(1);
  id.Data2 = static_cast<uint16_t>(getpid());
  id.Data3 = 0x4000;
  return id;
}

std::string SnapshotsFolder() { return RuntimeFolder() + "/vss"; }

// What a snapshot folder ("<runtime>/vss/HarddiskVolumeShadowCopyN") holds: "tree", a read-only
// file-system snapshot of the drive's folder where its file system takes one (btrfs); otherwise
// "source", the drive's folder, and "files", the entries copied from it so far. Nothing is copied when
// such a snapshot is taken: a file is copied from the drive when it is first asked for through the
// snapshot, as it is at that moment, and then stays as copied for the snapshot's life.
constexpr char kTreeName[] = "tree";
constexpr char kSourceName[] = "source";
constexpr char kFilesName[] = "files";

void DebugLine(const std::string& line) { OutputDebugStringA(("Shadow copy " + line + "\n").c_str()); }

// A read-only btrfs snapshot of the folder as <snapshot>/tree, when the folder is the root of a btrfs
// subvolume and the snapshot folder lies on the same file system.
bool TakeFileSystemSnapshot(const std::string& source, const std::string& snapshot) {
  struct statfs fs;
  struct stat st;
  if (statfs(source.c_str(), &fs) != 0 || static_cast<unsigned long>(fs.f_type) != BTRFS_SUPER_MAGIC) return false;
  if (stat(source.c_str(), &st) != 0 || st.st_ino != BTRFS_FIRST_FREE_OBJECTID) return false;
  int from = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int into = open(snapshot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool taken = false;
  if (from >= 0 && into >= 0) {
    btrfs_ioctl_vol_args_v2 args = {};
    args.fd = from;
    args.flags = BTRFS_SUBVOL_RDONLY;
    std::strncpy(args.name, kTreeName, sizeof args.name - 1);
    taken = ioctl(into, BTRFS_IOC_SNAP_CREATE_V2, &args) == 0;
  }
  if (from >= 0) close(from);
  if (into >= 0) close(into);
  return taken;
}

void DropFileSystemSnapshot(const std::string& snapshot) {
  int into = open(snapshot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (into < 0) return;
  btrfs_ioctl_vol_args args = {};
  std::strncpy(args.name, kTreeName, sizeof args.name - 1);
  if (ioctl(into, BTRFS_IOC_SNAP_DESTROY, &args) != 0) DebugLine(snapshot + ": the btrfs snapshot stays: " + std::strerror(errno));
  close(into);
}

// Writes the whole text to a new file; false when any of it fails.
bool WriteNewFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

bool ReadSmallFile(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return false;
  text.assign(buffer, static_cast<size_t>(got));
  return true;
}

// The bytes a snapshot may still copy: TARVO_SHADOW_COPY_ALLOWANCE percent (default 25, the push
// cache's own default share) of the space free on the snapshots' file system. What a snapshot copied
// already is no longer free, so its copies together stay within the share.
uint64_t CopyAllowance(const std::string& snapshots) {
  const std::string text = Setting("TARVO_SHADOW_COPY_ALLOWANCE", "25");
  char* end = nullptr;
  unsigned long percent = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || percent > 100) percent = 25;
  struct statvfs fs;
  if (statvfs(snapshots.c_str(), &fs) != 0) return 0;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 100 * percent;
}

// Copies the open file's bytes into the open target, through the kernel where it can.
bool CopyFileContent(int from, int to, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    ssize_t moved = copy_file_range(from, nullptr, to, nullptr, size - done, 0);
    if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
    if (moved < 0) return false;
    if (moved == 0) return true;  // the file got shorter since it was looked at
    done += static_cast<uint64_t>(moved);
  }
  if (done >= size) return true;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t put = 0; put < got;) {
      ssize_t wrote = write(to, buffer + put, static_cast<size_t>(got - put));
      if (wrote < 0) return false;
      put += wrote;
    }
  }
}

// The descriptor of the drive folder below the source that relative names ("a/b", on-disk names),
// opened component by component without following a link; -1 when any of it is no folder.
int OpenSourceFolder(const std::string& source, const std::string& relative) {
  int fd = open(source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (fd >= 0 && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

std::atomic<uint32_t> g_copySerial{0};  // makes the names of copies in the making unique in the process

class FakeAsync final : public IVssAsync {
 public:
  explicit FakeAsync(HRESULT status) : m_status(status) { CountObject(+1); }
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override {
    ULONG left = --m_references;
    if (left == 0) {
      CountObject(-1);
      delete this;
    }
    return left;
  }
  HRESULT Wait(DWORD) override { return S_OK; }
  HRESULT QueryStatus(HRESULT* status, INT*) override {
    if (!status) return E_INVALIDARG;
    *status = m_status;
    return S_OK;
  }
  HRESULT Cancel() override { return VSS_S_ASYNC_FINISHED; }

 private:
  std::atomic<ULONG> m_references{1};
  HRESULT m_status;
};

// One volume of the snapshot set and, once taken, its snapshot.
struct SetMember {
  VSS_ID snapshotId;
  std::wstring volume;      // as the requester named it
  std::string sourceFolder; // the drive's folder
  std::wstring deviceName;  // "HarddiskVolumeShadowCopyN" once taken
  std::string copyFolder;   // <runtime>/vss/<device name>
  bool fileSystemSnapshot = false;
};

class FakeBackupComponents final : public IVssBackupComponents {
 public:
  FakeBackupComponents() { CountObject(+1); }

  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override {
    ULONG left = --m_references;
    if (left == 0) {
      Record("Release");
      DeleteSnapshots();
      CountObject(-1);
      delete this;
    }
    return left;
  }

  HRESULT InitializeForBackup(BSTR) override {
    return Step("InitializeForBackup", State::Created, State::Initialized);
  }

  HRESULT GatherWriterMetadata(IVssAsync** async) override {
    return AsyncStep("GatherWriterMetadata", State::Initialized, State::Initialized, async);
  }

  HRESULT StartSnapshotSet(VSS_ID* snapshotSetId) override {
    if (!snapshotSetId) return E_INVALIDARG;
    HRESULT hr = Step("StartSnapshotSet", State::Initialized, State::SetStarted);
    if (hr == S_OK) {
      m_setId = NewId();
      *snapshotSetId = m_setId;
    }
    return hr;
  }

  HRESULT AddToSnapshotSet(VSS_PWSZ volumeName, VSS_ID, VSS_ID* snapshotId) override {
    if (!snapshotId || !volumeName) return E_INVALIDARG;
    HRESULT hr = Step("AddToSnapshotSet", State::SetStarted, State::SetStarted);
    if (hr != S_OK) return hr;
    std::wstring volume = volumeName;
    std::wstring root = volume.rfind(L"\\\\?\\", 0) == 0 ? volume.substr(4) : volume;
    if (!(root.size() == 3 && root[1] == L':' && root[2] == L'\\') && !(root.size() == 2 && root[1] == L':'))
      return VSS_E_VOLUME_NOT_SUPPORTED;
    DriveInfo drive;
    if (!GetDriveInfo(root[0], drive) || !drive.listed) return VSS_E_OBJECT_NOT_FOUND;
    for (const auto& member : m_members)
      if (member.sourceFolder == drive.root) return VSS_E_OBJECT_ALREADY_EXISTS;
    SetMember member;
    member.snapshotId = NewId();
    member.volume = volume;
    member.sourceFolder = drive.root;
    m_members.push_back(member);
    *snapshotId = member.snapshotId;
    return S_OK;
  }

  HRESULT SetBackupState(bool, bool, VSS_BACKUP_TYPE, bool) override {
    return Step("SetBackupState", State::SetStarted, State::SetStarted);
  }

  HRESULT PrepareForBackup(IVssAsync** async) override {
    return AsyncStep("PrepareForBackup", State::SetStarted, State::Prepared, async);
  }

  HRESULT DoSnapshotSet(IVssAsync** async) override {
    if (!async) return E_INVALIDARG;
    HRESULT hr = Step("DoSnapshotSet", State::Prepared, State::SnapshotsTaken);
    if (hr != S_OK) return hr;
    HRESULT status = TakeSnapshots();
    *async = new FakeAsync(ScriptedAsyncStatus("DoSnapshotSet", status));
    return S_OK;
  }

  HRESULT GetSnapshotProperties(VSS_ID snapshotId, VSS_SNAPSHOT_PROP* properties) override {
    if (!properties) return E_INVALIDARG;
    HRESULT hr = Step("GetSnapshotProperties", State::SnapshotsTaken, State::SnapshotsTaken);
    if (hr != S_OK) return hr;
    const SetMember* member = nullptr;
    for (const auto& candidate : m_members)
      if (IsEqualGUID(candidate.snapshotId, snapshotId)) member = &candidate;
    if (!member || member->deviceName.empty()) return VSS_E_OBJECT_NOT_FOUND;

    test::VssScriptedProperties shown;
    std::optional<test::VssScriptedProperties> scripted;
    {
      std::lock_guard<std::mutex> guard(g_vssLock);
      scripted = g_script.properties;
    }
    if (scripted) {
      shown = *scripted;
    } else {
      WCHAR computer[64];
      DWORD size = 64;
      std::wstring machine = GetComputerNameW(computer, &size) ? computer : L"";
      shown.deviceObject = L"\\\\?\\GLOBALROOT\\Device\\" + member->deviceName;
      shown.originalVolumeName = member->volume;
      shown.originatingMachine = machine;
      shown.serviceMachine = machine;
      shown.attributes = VSS_VOLSNAP_ATTR_DIFFERENTIAL;
      shown.status = VSS_SS_CREATED;
    }
    *properties = VSS_SNAPSHOT_PROP();
    properties->m_SnapshotId = member->snapshotId;
    properties->m_SnapshotSetId = m_setId;
    properties->m_lSnapshotsCount = static_cast<LONG>(m_members.size());
    properties->m_pwszSnapshotDeviceObject = Duplicate(shown.deviceObject);
    properties->m_pwszOriginalVolumeName = Duplicate(shown.originalVolumeName);
    properties->m_pwszOriginatingMachine = Duplicate(shown.originatingMachine);
    properties->m_pwszServiceMachine = Duplicate(shown.serviceMachine);
    properties->m_pwszExposedName = Duplicate(shown.exposedName);
    properties->m_pwszExposedPath = Duplicate(shown.exposedPath);
    properties->m_ProviderId = GUID_NULL;
    properties->m_ProviderId.Data1 = 0xB5946137;  // the system provider's first field
    properties->m_lSnapshotAttributes = shown.attributes;
    properties->m_tsCreationTimestamp = m_created;
    properties->m_eStatus = shown.status;
    return S_OK;
  }

  HRESULT SetBackupSucceeded(VSS_ID, VSS_ID, VSS_COMPONENT_TYPE, LPCWSTR, LPCWSTR, bool) override {
    return Step("SetBackupSucceeded", State::SnapshotsTaken, State::SnapshotsTaken);
  }

  HRESULT BackupComplete(IVssAsync** async) override {
    return AsyncStep("BackupComplete", State::SnapshotsTaken, State::Completed, async);
  }

  HRESULT AbortBackup() override {
    Record("AbortBackup");
    HRESULT scripted = S_OK;
    if (ScriptedResult("AbortBackup", scripted)) return scripted;
    DeleteSnapshots();
    m_state = State::Aborted;
    return S_OK;
  }

 private:
  enum class State { Created, Initialized, SetStarted, Prepared, SnapshotsTaken, Completed, Aborted };

  ~FakeBackupComponents() = default;

  // Records the call; its scripted result, or VSS_E_BAD_STATE out of order, or S_OK and the next state.
  HRESULT Step(const char* call, State expected, State next) {
    Record(call);
    HRESULT scripted = S_OK;
    if (ScriptedResult(call, scripted)) return scripted;
    if (m_state != expected) return VSS_E_BAD_STATE;
    m_state = next;
    return S_OK;
  }

  HRESULT AsyncStep(const char* call, State expected, State next, IVssAsync** async) {
    if (!async) return E_INVALIDARG;
    HRESULT hr = Step(call, expected, next);
    if (hr != S_OK) return hr;
    *async = new FakeAsync(ScriptedAsyncStatus(call, VSS_S_ASYNC_FINISHED));
    return S_OK;
  }

  static VSS_PWSZ Duplicate(const std::optional<std::wstring>& text) {
    if (!text) return nullptr;
    auto* copy = new WCHAR[text->size() + 1];
    std::wmemcpy(copy, text->c_str(), text->size() + 1);
    return copy;
  }

  // Makes each member's snapshot: a file-system snapshot of the drive's folder where its file system
  // takes one, otherwise a snapshot folder that copies a file only when it is asked for (nothing is
  // copied now). VSS_E_INSUFFICIENT_STORAGE when a snapshot folder cannot be made (nothing is kept).
  HRESULT TakeSnapshots() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    m_created = static_cast<LONGLONG>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    const std::string base = SnapshotsFolder();
    if (!MakeFolders(base, 0700)) return VSS_E_INSUFFICIENT_STORAGE;
    for (auto& member : m_members) {
      // The first free number: mkdir is atomic, so two processes never share a snapshot folder.
      for (unsigned number = 1; member.deviceName.empty() && number < 100000; ++number) {
        std::wstring name = kShadowCopyDevicePrefix + std::to_wstring(number);
        std::string folder = base + "/" + WideToUtf8(name.data(), name.size());
        if (mkdir(folder.c_str(), 0700) == 0) {
          member.deviceName = name;
          member.copyFolder = folder;
          CountSnapshot(+1);
        } else if (errno != EEXIST) {
          break;
        }
      }
      if (member.deviceName.empty()) return VSS_E_INSUFFICIENT_STORAGE;
      const std::string device = WideToUtf8(member.deviceName.data(), member.deviceName.size());
      const std::string drive = WideToUtf8(member.volume.data(), member.volume.size());
      if (TakeFileSystemSnapshot(member.sourceFolder, member.copyFolder)) {
        member.fileSystemSnapshot = true;
        DebugLine(device + " of " + drive + " (" + member.sourceFolder + "): a read-only btrfs snapshot");
        continue;
      }
      // The source is written last: a folder without it is no snapshot yet (ShadowCopyFolder).
      if (mkdir((member.copyFolder + "/" + kFilesName).c_str(), 0700) != 0 ||
          !WriteNewFile(member.copyFolder + "/" + kSourceName, member.sourceFolder)) {
        DeleteSnapshots();
        return VSS_E_INSUFFICIENT_STORAGE;
      }
      DebugLine(device + " of " + drive + " (" + member.sourceFolder +
                "): the file system takes no snapshot; a file is copied when it is first read from the snapshot, "
                "as it is then, within " + Setting("TARVO_SHADOW_COPY_ALLOWANCE", "25") +
                "% of the free space of " + base);
    }
    return VSS_S_ASYNC_FINISHED;
  }

  void DeleteSnapshots() {
    for (auto& member : m_members) {
      if (member.copyFolder.empty()) continue;
      if (member.fileSystemSnapshot) DropFileSystemSnapshot(member.copyFolder);
      std::error_code error;
      std::filesystem::remove_all(member.copyFolder, error);
      member.copyFolder.clear();
      member.deviceName.clear();
      member.fileSystemSnapshot = false;
      CountSnapshot(-1);
    }
  }

  std::atomic<ULONG> m_references{1};
  State m_state = State::Created;
  VSS_ID m_setId = GUID_NULL;
  std::vector<SetMember> m_members;
  VSS_TIMESTAMP m_created = 0;
};

}  // namespace

bool ShadowCopyFolder(const std::wstring& deviceName, std::string& folder, std::string* source) {
  const size_t prefix = std::wcslen(kShadowCopyDevicePrefix);
  if (deviceName.size() <= prefix || deviceName.compare(0, prefix, kShadowCopyDevicePrefix) != 0) return false;
  for (size_t i = prefix; i < deviceName.size(); ++i)
    if (deviceName[i] < L'0' || deviceName[i] > L'9') return false;
  const std::string snapshot = SnapshotsFolder() + "/" + WideToUtf8(deviceName.data(), deviceName.size());
  struct stat st;
  if (lstat((snapshot + "/" + kTreeName).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = snapshot + "/" + kTreeName;
    if (source) source->clear();
    return true;
  }
  std::string from;
  if (!ReadSmallFile(snapshot + "/" + kSourceName, from)) return false;
  folder = snapshot + "/" + kFilesName;
  if (source) *source = from;
  return true;
}

ShadowCopyEntry BringIntoShadowCopy(const std::wstring& deviceName, const std::string& source,
                                    const std::string& relative, const std::string& name, const std::string& folder) {
  const std::string device = WideToUtf8(deviceName.data(), deviceName.size());
  std::string shown = "\\" + (relative.empty() ? name : relative + "/" + name);
  std::replace(shown.begin(), shown.end(), '/', '\\');
  int parent = OpenSourceFolder(source, relative);
  if (parent < 0) return ShadowCopyEntry::Missing;
  struct stat st;
  bool brought = false;
  bool refused = false;  // a file the snapshot could not copy
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Not there (any more): as missing as in a snapshot.
  } else if (S_ISDIR(st.st_mode)) {
    // The snapshots' own folder, when it lies on the drive, is left out.
    struct stat own;
    brought = !(stat(SnapshotsFolder().c_str(), &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) &&
              (mkdir(JoinPosix(folder, name).c_str(), (st.st_mode & 0777) | 0700) == 0 || errno == EEXIST);
  } else if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
    ssize_t length = readlinkat(parent, name.c_str(), target.data(), target.size() - 1);
    brought = length >= 0 && (symlink(std::string(target.data(), static_cast<size_t>(length)).c_str(),
                                      JoinPosix(folder, name).c_str()) == 0 ||
                              errno == EEXIST);
  } else if (S_ISREG(st.st_mode)) {
    int from = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    const std::string made = JoinPosix(folder, ".copy-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(g_copySerial.fetch_add(1)));
    int to = -1;
    if (from >= 0 && fstat(from, &opened) == 0 && S_ISREG(opened.st_mode))
      to = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool cloned = false;
    bool copied = false;
    if (to >= 0) {
      const uint64_t size = static_cast<uint64_t>(opened.st_size);
      cloned = ioctl(to, FICLONE, from) == 0;
      const uint64_t allowance = cloned ? size : CopyAllowance(SnapshotsFolder());
      if (!cloned && size > allowance) {
        DebugLine(device + ": " + shown + " (" + std::to_string(size) + " bytes) is not copied: over the allowance of " +
                  std::to_string(allowance) + " bytes");
      } else {
        copied = cloned || CopyFileContent(from, to, size);
        // The copy keeps the file's permissions (never set-id bits) and times; the first copy of a name stays (another reader's
        // copy of the same moment may have won the race to it).
        const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
        copied = copied && fchmod(to, opened.st_mode & 0777) == 0 && futimens(to, times) == 0;
        if (copied && renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, JoinPosix(folder, name).c_str(), RENAME_NOREPLACE) != 0)
          copied = errno == EEXIST;
        if (copied)
          DebugLine(device + ": " + (cloned ? "cloned " : "copied ") + shown + " (" + std::to_string(size) + " bytes)");
        else
          DebugLine(device + ": " + shown + " could not be copied: " + std::strerror(errno));
      }
      refused = !copied;
      close(to);
      unlink(made.c_str());
    }
    if (from >= 0) close(from);
    brought = copied;
  }
  // Devices, sockets and pipes are not in a snapshot.
  close(parent);
  return brought ? ShadowCopyEntry::Brought : refused ? ShadowCopyEntry::Refused : ShadowCopyEntry::Missing;
}

namespace test {

void SetVssScript(const VssScript& script) {
  std::lock_guard<std::mutex> guard(g_vssLock);
  g_script = script;
}

void ClearVssScript() { SetVssScript(VssScript()); }

VssRecord GetVssRecord() {
  std::lock_guard<std::mutex> guard(g_vssLock);
  return g_record;
}

void ClearVssRecord() {
  std::lock_guard<std::mutex> guard(g_vssLock);
  g_record.calls.clear();
}

}  // namespace test
}  // namespace platform

HRESULT CreateVssBackupComponentsInternal(IVssBackupComponents** backupComponents) {
  if (!backupComponents) return E_INVALIDARG;
  *backupComponents = nullptr;
  platform::Record("Create");
  HRESULT scripted = S_OK;
  if (platform::ScriptedResult("Create", scripted)) return scripted;
  *backupComponents = new platform::FakeBackupComponents();
  return S_OK;
}

void VssFreeSnapshotPropertiesInternal(VSS_SNAPSHOT_PROP* properties) {
  if (!properties) return;
  for (VSS_PWSZ* text : {&properties->m_pwszSnapshotDeviceObject, &properties->m_pwszOriginalVolumeName,
                         &properties->m_pwszOriginatingMachine, &properties->m_pwszServiceMachine,
                         &properties->m_pwszExposedName, &properties->m_pwszExposedPath}) {
    delete[] *text;
    *text = nullptr;
  }
}
