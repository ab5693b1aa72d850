/*
 * Remembers for each volume root whether it is online, so that lookups on a volume known to be
 * offline are refused without touching it. A lookup asks IsOnline first, which probes only a root
 * of unknown state, and a lookup that then fails probes the volume again through Verify. The
 * polling thread and the drive events keep the table current in between. m_lock guards the table
 * and is not held during probes; methods ending in Locked expect the caller to hold it.
 */
#include "VolumeManager.h"

#include <cwctype>
#include <vector>

#include "Check.h"
#include "LogFile.h"
#include "LongPath.h"
#include "RFThread.h"
#include "Shutdown.h"
#include "SplitPath.h"
#include "dbt.h"
#include "win_debug.h"
#include "win_error.h"
#include "win_file.h"

// The manager that Instance hands out; null while none is registered, and Instance then falls back
// to its standing one.
std::atomic<CVolumeManager*> g_VolumeManager{nullptr};

namespace {

constexpr DWORD kPassIntervalMs = 30000;

// Any state other than vs_online reads as "offline", vs_unknown included.
const wchar_t* StateWord(int32_t state) { return state == CVolumeManager::vs_online ? L"online" : L"offline"; }

}  // namespace

// The re-check loop: a pass, then a wait of 30 s for the process shutdown or the stop request.
class CVolumeManager::MyThread : public RFThread {
 public:
  explicit MyThread(CVolumeManager* manager) : RFThread("VolumeManager", manager), m_manager(manager) {}
  bool ThreadMain() override {
    // A stop requested before the first pass ends the thread without probing anything.
    if (!KeepRunning()) return true;
    for (int pass = 0; !g_ShuttingDown; ++pass) {
      m_manager->Poll(pass);
      HANDLE handles[] = {g_ShutdownEvent};
      WaitForHandles(handles, 1, kPassIntervalMs, false);
      if (!KeepRunning()) break;
    }
    return true;
  }

 private:
  CVolumeManager* m_manager;  // borrowed: the manager owns the thread
};

// Registers itself only when no manager is registered yet, so a second one leaves the first in
// place.
CVolumeManager::CVolumeManager() : CTarvoEngine(nullptr, L"CVolumeManager"), m_thread(new MyThread(this)) {
  OutputDebugStringW(L"CVolumeManager\n");
  CVolumeManager* none = nullptr;
  g_VolumeManager.compare_exchange_strong(none, this);
}

// The standing manager has no thread and does not register: Start and OnShutdown do nothing on it,
// and its states change only through lookups and explicit calls.
CVolumeManager::CVolumeManager(Standing) : CTarvoEngine(nullptr, L"CVolumeManager") {}

CVolumeManager::~CVolumeManager() {
  {
    CSLockGuard guard(m_lock);
    CVolumeManager* self = this;
    // Clears the pointer only if it still names this manager. The lock is released before the
    // thread is stopped, because a running Poll needs it to finish.
    g_VolumeManager.compare_exchange_strong(self, nullptr);
  }
  m_thread.reset();  // stops a thread that is still running before the table goes
}

CVolumeManager& CVolumeManager::Instance() {
  if (CVolumeManager* manager = g_VolumeManager.load()) return *manager;
  // Made once, on the first call that finds no registered manager. Its table is its own: states
  // learned here are not carried over to a manager registered later.
  static CVolumeManager* standing = new CVolumeManager(Standing{});  // lives until the process ends
  return *standing;
}

void CVolumeManager::Start() {
  if (m_thread) m_thread->WaitStartThread(1000);
}

void CVolumeManager::OnShutdown() {
  if (m_thread) m_thread->StopThread();
}

// Builds the table's key. Upper case makes "c:" and "C:" share the row "C:\", the same form the
// drive events use. A path starting with "\\?" is returned whole and so is its own key.
std::wstring CVolumeManager::GetVolumeRoot(const std::wstring& path) {
  if (path.rfind(L"\\\\?", 0) == 0) return path;
  CSplitPath sp(path);
  Check(sp.GetDrive().length() != 0, "sp.GetDrive().length() != 0", 52, "VolumeManager");
  std::wstring root = sp.GetDrive() + L"\\";
  for (wchar_t& c : root) c = static_cast<wchar_t>(std::towupper(c));
  return root;
}

// A known state is answered from the table without touching the volume, so it can lag behind
// reality until the next probe or drive event; recheck forces a probe now.
bool CVolumeManager::IsOnline(const std::wstring& path, bool recheck) {
  std::wstring rootPath = GetVolumeRoot(path);
  // An empty drive part would leave just the backslash that GetVolumeRoot appends.
  Check(rootPath != L"\\", "rootPath != L\"\\\\\"", 71, "VolumeManager");
  int32_t vs;
  {
    CSLockGuard guard(m_lock);
    vs = StateLocked(rootPath);
  }
  if (recheck || vs == vs_unknown) vs = Verify(rootPath) ? vs_online : vs_offline;
  Check(vs != vs_unknown, "vs != vs_unknown", 76, "VolumeManager");
  return vs == vs_online;
}

// A volume counts as online when a listing of its root can be opened. The result goes into the
// table before it is returned, so callers need not store it.
bool CVolumeManager::Verify(const std::wstring& path) {
  bool accessible;
  {
    // The listing runs without the lock, so that a slow share holds up no other lookup.
    platform::ScopedLastError keep;  // a test of the volume leaves the caller's last error alone
    // The last error is kept only within this block; the logging and table update below lie
    // outside it, which is why the find methods save the error themselves.
    WIN32_FIND_DATAW data;
    platform::ScopedFindHandle found(FindFirstFileLong(CSplitPath(path).GetDrive() + L"\\*.*", &data));
    accessible = found.IsValid();
  }
  if (!accessible) LogClient("CVM").Net(L"OFFLINE: " + path);
  SetVolumeState(GetVolumeRoot(path), accessible ? vs_online : vs_offline);
  return accessible;
}

void CVolumeManager::SetVolumeState(const std::wstring& root, int32_t state) {
  CSLockGuard guard(m_lock);
  SetStateLocked(root, state);
}

void CVolumeManager::SetStateLocked(const std::wstring& root, int32_t state) {
  auto found = m_Volumes.find(root);
  if (found != m_Volumes.end()) {
    // An unchanged state returns before the log line, so repeated polls log only changes. In the
    // log "(.)" marks a known volume that changed and "(+)" a new one.
    if (found->second.state == state) return;
    found->second.state = state;
    LogClient("CVM").Info(L"(.) volumeManager reports " + root + L" " + StateWord(state));
    return;
  }
  AddVolumeLocked(VolumeRecord{root, state});
  LogClient("CVM").Info(L"(+) volumeManager reports " + root + L" " + StateWord(state));
}

int32_t CVolumeManager::GetVolumeState(const std::wstring& root) {
  CSLockGuard guard(m_lock);
  return StateLocked(root);
}

int32_t CVolumeManager::StateLocked(const std::wstring& root) const {
  auto found = m_Volumes.find(root);
  return found == m_Volumes.end() ? vs_unknown : found->second.state;
}

void CVolumeManager::AddVolume(const VolumeRecord& record) {
  CSLockGuard guard(m_lock);
  AddVolumeLocked(record);
}

void CVolumeManager::AddVolumeLocked(const VolumeRecord& record) {
  // The root must not have a row yet; SetStateLocked looks it up first under the same lock.
  Check(m_Volumes.find(record.root) == m_Volumes.end(), "m_Volumes.find(v.root) == m_Volumes.end()", 118,
        "VolumeManager");
  m_Volumes[record.root] = record;
}

HANDLE CVolumeManager::FindFirstFile(const std::wstring& path, WIN32_FIND_DATAW* findData) {
  return FindOnline(path, findData, nullptr);
}

HANDLE CVolumeManager::FindFirstFileBelow(const std::wstring& folder, const std::wstring& path,
                                          WIN32_FIND_DATAW* findData) {
  return FindOnline(path, findData, &folder);
}

// With a parent handle that holds its folder, the subfolder is opened by name from that handle;
// otherwise the search goes by path below the folder. The path still picks the volume to test and
// probe, so name and path must mean the same subfolder.
HANDLE CVolumeManager::FindFirstSubfolderBelow(HANDLE parent, const std::wstring& name, const std::wstring& folder,
                                               const std::wstring& path, WIN32_FIND_DATAW* findData) {
  if (!platform::FindHoldsFolder(parent)) return FindOnline(path, findData, &folder);
  if (!IsOnline(path, false)) return INVALID_HANDLE_VALUE;
  HANDLE found = platform::FindFirstSubfolderW(parent, name.c_str(), findData);
  if (found != INVALID_HANDLE_VALUE) return found;
  const DWORD error = GetLastError();
  Verify(path);
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE CVolumeManager::FindOnline(const std::wstring& path, WIN32_FIND_DATAW* findData, const std::wstring* below) {
  if (!IsOnline(path, false)) return INVALID_HANDLE_VALUE;
  HANDLE found = below ? FindFirstFileBelowLong(*below, path, findData) : FindFirstFileLong(path, findData);
  if (found != INVALID_HANDLE_VALUE) return found;
  // Verify logs and updates the table, which may change the last error; restoring it lets the
  // caller see why the search itself failed.
  const DWORD error = GetLastError();
  Verify(path);  // a volume that went away between the test and the walk is noticed here
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// False means either a missing file or an offline volume. Each miss on an online volume costs a
// probe, and the log line comes first so that it reports the error of the file test.
bool CVolumeManager::FileExists(const std::wstring& path) {
  if (!IsOnline(path, false)) return false;
  if (FileExistsLong(path)) return true;
  LogClient("CVM").LastError(L"FileExists: " + path);
  Verify(path);
  return false;
}

void CVolumeManager::OnDriveArrival(wchar_t letter) {
  SetVolumeState(std::wstring(1, letter) + L":\\", vs_online);
}

// Lookups on the drive are now refused without a probe until an arrival event or a successful poll
// marks it online again.
void CVolumeManager::OnDriveRemoval(wchar_t letter) {
  SetVolumeState(std::wstring(1, letter) + L":\\", vs_offline);
}

void CVolumeManager::Poll(int pass) {
  if (g_ShuttingDown) return;
  std::vector<std::wstring> roots;
  {
    CSLockGuard guard(m_lock);
    for (const auto& [root, record] : m_Volumes) {
      // Online drive letters are probed on every third pass (0, 3, 6), about every 90 s with the
      // 30 s wait. Volumes not online, and roots starting with two backslashes such as shares, are
      // probed on every pass.
      if (pass % 3 == 0 || record.state != vs_online || root.rfind(L"\\\\", 0) == 0) roots.push_back(root);
    }
  }
  // Verified without the lock: a slow share must not hold up the lookups of other threads.
  std::vector<bool> online(roots.size());
  for (size_t i = 0; i < roots.size(); ++i) {
    // Leaving halfway loses nothing: IsOnline with recheck has already stored each probed state
    // through Verify.
    if (g_ShuttingDown) return;
    online[i] = IsOnline(roots[i], true);
  }
  CSLockGuard guard(m_lock);
  for (size_t i = 0; i < roots.size(); ++i) SetStateLocked(roots[i], online[i] ? vs_online : vs_offline);
}

bool IsResumeEvent(DWORD eventType) { return eventType == 6 || eventType == 7 || eventType == 18; }

// Gives the constant's spelling as text; an unlisted event gives "?", so the result is never null.
const wchar_t* DeviceEventName(DWORD eventType) {
  switch (eventType) {
    case DBT_DEVNODES_CHANGED: return L"DBT_DEVNODES_CHANGED";
    case DBT_QUERYCHANGECONFIG: return L"DBT_QUERYCHANGECONFIG";
    case DBT_CONFIGCHANGED: return L"DBT_CONFIGCHANGED";
    case DBT_CONFIGCHANGECANCELED: return L"DBT_CONFIGCHANGECANCELED";
    case DBT_DEVICEARRIVAL: return L"DBT_DEVICEARRIVAL";
    case DBT_DEVICEQUERYREMOVE: return L"DBT_DEVICEQUERYREMOVE";
    case DBT_DEVICEQUERYREMOVEFAILED: return L"DBT_DEVICEQUERYREMOVEFAILED";
    case DBT_DEVICEREMOVEPENDING: return L"DBT_DEVICEREMOVEPENDING";
    case DBT_DEVICEREMOVECOMPLETE: return L"DBT_DEVICEREMOVECOMPLETE";
    case DBT_DEVICETYPESPECIFIC: return L"DBT_DEVICETYPESPECIFIC";
    case DBT_CUSTOMEVENT: return L"DBT_CUSTOMEVENT";
    case DBT_USERDEFINED: return L"DBT_USERDEFINED";
    default: return L"?";
  }
}

std::wstring DriveLettersOfBroadcast(LPVOID eventData) {
  std::wstring letters;
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(eventData);
  // All device broadcasts begin with this header, but only the volume form has a unit mask, so the
  // type is tested before the cast. Null data or another device type gives empty text.
  if (!header || header->dbch_devicetype != DBT_DEVTYP_VOLUME) return letters;
  const DWORD mask = static_cast<const DEV_BROADCAST_VOLUME*>(eventData)->dbcv_unitmask;
  // Bit 0 stands for A: a mask of 0x0C has bits 2 and 3 set and gives "CD". Bits above 25 are
  // ignored.
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) letters += static_cast<wchar_t>(L'A' + i);
  return letters;
}
