// The Volume Shadow Copy backup components: a fake that copies a drive's folder as its snapshot, with
// the answers tests script.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "PathsInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "VssInternal.h"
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

// The walk that copies a volume's folder: one at a time (nftw has no user data).
std::mutex g_copyLock;             // held for the whole of a copy; guards g_copy
struct VolumeCopy {
  std::string source;
  size_t prefix = 0;  // what of a walked path the target's path replaces
  std::string target;
  std::string skip;  // the snapshots' own folder, when it lies inside the volume
  bool failed = false;
} g_copy;

int CopyEntry(const char* path, const struct stat* st, int type, struct FTW*) {
  std::string from = path;
  if (!g_copy.skip.empty() && (from == g_copy.skip || from.rfind(g_copy.skip + "/", 0) == 0))
    return FTW_SKIP_SUBTREE;
  std::string to = g_copy.target + from.substr(g_copy.prefix);
  std::error_code error;
  if (type == FTW_D) {
    if (from != g_copy.source && mkdir(to.c_str(), st->st_mode & 07777) != 0) g_copy.failed = true;
  } else if (type == FTW_SL) {
    std::filesystem::copy_symlink(from, to, error);
  } else if (type == FTW_F && S_ISREG(st->st_mode)) {
    std::filesystem::copy_file(from, to, error);
  } else if (type == FTW_DNR || type == FTW_NS) {
    g_copy.failed = true;
  }
  // Devices, sockets and pipes are not copied.
  if (error) g_copy.failed = true;
  return g_copy.failed ? FTW_STOP : FTW_CONTINUE;
}

// Copies the volume's folder into the (existing) target: files, folders and links as they are now,
// within the folder's own file system, without the snapshots' folder. False when any of it fails.
bool CopyVolume(const std::string& source, const std::string& target, const std::string& skip) {
  std::lock_guard<std::mutex> guard(g_copyLock);
  g_copy = VolumeCopy{source, source == "/" ? 0 : source.size(), target, skip, false};
  int walked = nftw(source.c_str(), CopyEntry, 64, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL);
  return walked == 0 && !g_copy.failed;
}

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
  std::string copyFolder;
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

  // Copies each member's drive folder into a fresh snapshot folder; the copy of a file is its content
  // at this moment. VSS_E_INSUFFICIENT_STORAGE when a copy fails (nothing of it is kept).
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
      if (!CopyVolume(member.sourceFolder, member.copyFolder, base)) {
        DeleteSnapshots();
        return VSS_E_INSUFFICIENT_STORAGE;
      }
    }
    return VSS_S_ASYNC_FINISHED;
  }

  void DeleteSnapshots() {
    for (auto& member : m_members) {
      if (member.copyFolder.empty()) continue;
      std::error_code error;
      std::filesystem::remove_all(member.copyFolder, error);
      member.copyFolder.clear();
      member.deviceName.clear();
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

bool ShadowCopyFolder(const std::wstring& deviceName, std::string& folder) {
  const size_t prefix = std::wcslen(kShadowCopyDevicePrefix);
  if (deviceName.size() <= prefix || deviceName.compare(0, prefix, kShadowCopyDevicePrefix) != 0) return false;
  for (size_t i = prefix; i < deviceName.size(); ++i)
    if (deviceName[i] < L'0' || deviceName[i] > L'9') return false;
  std::string candidate = SnapshotsFolder() + "/" + WideToUtf8(deviceName.data(), deviceName.size());
  struct stat st;
  if (stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  folder = candidate;
  return true;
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
