/*
 * Keeps the list of sync projects current and turns scoreboard notifications into calls on the
 * sync-engine host. Connection, setting and subscription changes end in RequestReload, which
 * merely arms a timer; OnMaintenanceTimer later sends the request, watches for an overdue answer
 * and hands an arrived list to OnListLoaded, which subscribes and reports. Two events carry what
 * OnAgentConnected found unconfigured over to that later step. Start registers the object with the
 * scoreboard, the debug engine and the settings, and OnShutdown takes this back. The permission
 * repair runs apart from all this, as requests on the global queue that each handle one folder.
 */
#include "synchost/ProjectSyncService.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/XmlWriter.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/engine/RequestQueue.h"
#include "config/ClientConfiguration.h"
#include "scoreboard/ScoreboardNotification.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// Not an owner: the constructor stores the pointer and the destructor clears it, so a caller must
// not keep it beyond the service's life.
std::atomic<CProjectSyncService*> g_service{nullptr};

constexpr int kInformation = 3;
constexpr DWORD kLoadTimeoutMs = 15000;
constexpr int64_t kKeepFreeBytes = 524288000;  // 500 MB left on the projects drive

// Read from the settings on each call, so a changed folder takes effect at the next use. Without
// settings the result is empty, and callers have to cope with that.
std::wstring ProjectsFolder() {
  CClientConfiguration* settings = g_ServiceSettings();
  return settings ? settings->GetString(L"projects_folderpath") : std::wstring();
}

void Info(const char* channel, const std::wstring& text) {
  if (LogLevelEnabled(kInformation)) LogClient(channel).Info(text);
}

// These equal the Windows hidden, system and directory attribute bits, so they can be tested
// directly against a listing's attributes: 0x12 is a hidden folder.
constexpr uint32_t kHidden = 0x02;
constexpr uint32_t kSystem = 0x04;
constexpr uint32_t kFolder = 0x10;

// The entries of the folder as a listing gives them (no ".", "..", hidden or system entries), links
// left out, the folder reached below the projects folder without following a link: the repair never
// leaves the tree it was started on.
std::list<FolderBrowser::FileInfo> EntriesOf(const std::wstring& projects, const std::wstring& folder) {
  std::list<FolderBrowser::FileInfo> entries;
  // The error code is read right after the listing, before another call can overwrite it. Other
  // errors are not logged, and the caller gets whatever entries were collected.
  if (!FolderBrowser::ListEntriesBelow(projects, folder + L"\\*", entries) && GetLastError() == ERROR_ACCESS_DENIED)
    LogClient("PSS").Error(L"Security not repaired in " + folder + L": it is a link or lies behind one");
  entries.remove_if([](const FolderBrowser::FileInfo& entry) {
    return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (entry.attributes & (kHidden | kSystem)) != 0;
  });
  return entries;
}

// One folder of the permission repair: its files get the folder's access list; its sub-folders are
// repaired by requests of their own.
class FixPermissionItemRequest : public IRequest {
 public:
  FixPermissionItemRequest(std::wstring projects, std::wstring folder)
      : m_projects(std::move(projects)), m_folder(std::move(folder)) {}
  // Handles the direct entries of one folder. With a file x and a sub-folder B in folder A, x gets
  // A's access list now, while A\B is posted as a request that will read B's own list and hand
  // that on to B's files.
  void Execute(HANDLE /*stopEvent*/) override {
    Info("PSS", L"Fixing Security On: " + m_folder);
    // The folder's list is read, and each file's set, as reached below the projects folder without
    // following a link, on the way to the projects folder neither: a folder or file swapped for a link
    // meanwhile neither gives nor takes rights.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoBelowLong(m_projects, m_folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                     nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
      const std::wstring why = read == ERROR_ACCESS_DENIED
                                   ? std::wstring(L"it is a link or lies behind one")
                                   : L"its own could not be read, error " + std::to_wstring(read);
      LogClient("PSS").Error(L"Security not repaired in " + m_folder + L": " + why);
      return;
    }
    const std::list<FolderBrowser::FileInfo> entries = EntriesOf(m_projects, m_folder);
    for (const FolderBrowser::FileInfo& entry : entries) {
      const std::wstring path = m_folder + L"\\" + entry.GetName();
      if (entry.attributes & kFolder) {
        // The new request holds its own copies of both paths, so it does not depend on this one
        // still existing when it runs.
        PostGlobalRequest(new FixPermissionItemRequest(m_projects, path));
      } else if (SetNamedSecurityInfoBelowLong(m_projects, path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, dacl, nullptr) != ERROR_SUCCESS) {
        // A file that refuses the list is logged and passed over, so it does not keep the rest of
        // the folder from being repaired.
        Info("PSS", L"Failed to reset security on " + path);
      }
    }
    // The access list points into the descriptor's memory, so this may only be freed once the last
    // file has been handled.
    LocalFree(descriptor);
  }
  const char* GetName() override { return "FixPermissionItemRequest"; }

 private:
  std::wstring m_projects;  // the projects folder, below which every repaired folder lies
  std::wstring m_folder;
};

// The permission repair of the projects folder: one request per project folder.
class FixPermissionsRequest : public IRequest {
 public:
  void Execute(HANDLE /*stopEvent*/) override {
    // The paths below are joined with a backslash of their own, so one at the end of the setting
    // would be doubled.
    const std::wstring folder = RemoveTrailingBackslash(ProjectsFolder());
    // An empty folder would turn the listing pattern into "\*", the root of the current drive.
    if (folder.empty()) return;
    for (const FolderBrowser::FileInfo& entry : EntriesOf(folder, folder))
      if (entry.attributes & kFolder)
        PostGlobalRequest(new FixPermissionItemRequest(folder, folder + L"\\" + entry.GetName()));
  }
  const char* GetName() override { return "FixPermissionsRequest"; }
};

}  // namespace

CProjectSyncService* g_pProjectSyncService() { return g_service.load(); }

// The event is set for a failed answer too. The next tick then runs OnListLoaded all the same,
// which ends the time-out watch and works on what the list holds.
void CProjectSyncService::MyProjectList::OnProjectListChanged(bool result) {
  m_loaded.Set();
  Info("CAS", std::wstring(L"project load ") + (result ? L"true" : L"false"));
}

CProjectSyncService::CProjectSyncService(CServiceEngineBase* owner)
    : CTarvoEngineForServices(owner, L"CProjectSyncService") {
  m_reportTimer.SetTimeout(1);
  g_service.store(this);
}

CProjectSyncService::~CProjectSyncService() {
  CProjectSyncService* self = this;
  // Clears the pointer only if it still names this object, so destroying an older service leaves a
  // newer one registered. The exchange overwrites its first argument on failure, hence the local
  // copy.
  g_service.compare_exchange_strong(self, nullptr);
}

void CProjectSyncService::Start() {
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->Subscribe(this);
  if (IServerDebugHandlers* debug = GetDebugEngine()) debug->AddDebugHandler(L"CProjectSyncService", this);
  m_host.StartEngine(ProjectsFolder());
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->AddWatch(L"projectSyncService", this);
  m_reportTimer.SetTimeout(5);
  m_reportTimer.Start();
}

// The debug engine, the settings and the scoreboard were each handed a pointer to this object, so
// the removals must have run before it is destroyed.
void CProjectSyncService::OnShutdown() {
  m_reportTimer.Reset();
  m_host.StopEngine();
  if (IServerDebugHandlers* debug = GetDebugEngine()) debug->RemoveDebugHandler(this);
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatcher(this);
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->Unsubscribe(this);
}

void CProjectSyncService::OnPeerConnected(bool connected) {
  if (connected) {
    // The peer gets the last known reports at once and need not wait for the next list load.
    if (CTarvoScoreboard* board = g_ServiceScoreboard()) {
      m_syncReport.PostTo(board);
      m_projectReport.PostTo(board);
    }
  }
  m_host.OnPeerConnected(connected);
}

// Going offline drops a pending reload and both configuration events; the next connect works them
// out again from the settings. ConfigureNewMpf and the error-state notification also call this, to
// replay the present connection state.
void CProjectSyncService::OnAgentConnected(bool connected) {
  if (!connected) {
    m_host.OnCommDisconnected();
    m_reloadTimer.Reset();
    m_defaultsConfiguration.Reset();
    m_dropConfiguration.Reset();
    return;
  }
  m_host.OnCommConnected();
  Info("PSS", L"OnAgentConnected - true");
  RequestReload(L"OnAgentConnected");
  CClientConfiguration* settings = g_ServiceSettings();
  // Missing settings count as "not configured", here and for the drop folder below.
  if (settings == nullptr || !settings->GetBool(L"projects_defaults")) {
    Info("PSS", L"NEED PROJECT DEFAULTS CONFIGURATION");
    m_defaultsConfiguration.Set();
  }
  if (settings != nullptr && settings->GetBool(L"project_drop_configured")) return;
  Info("PSS", L"NEED DROP FOLDER CONFIGURATION");
  m_dropConfiguration.Set();
}

// Each call starts the 2 s anew: requests at 0 s and 1.5 s give one load, on the first tick after
// 3.5 s.
void CProjectSyncService::RequestReload(const std::wstring& reason) {
  Info("CAS", L"project reload requested (" + reason + L")");
  m_reloadTimer.SetTimeout(2);
  m_reloadTimer.Start();
}

void CProjectSyncService::SetLoadStart(DWORD tick) {
  CSLockGuard guard(m_loadStartLock);
  m_loadStart = tick;
}

DWORD CProjectSyncService::GetLoadStart() {
  CSLockGuard guard(m_loadStartLock);
  return m_loadStart;
}

DWORD CProjectSyncService::TickCount() { return GetTickCount(); }

// Nothing runs while the host's last status is not 0. A reload timer that expires meanwhile is
// acted on by the first tick after the status is 0 again.
void CProjectSyncService::OnMaintenanceTimer() {
  if (g_ShuttingDown.load() || m_host.LastStatus() != 0) return;
  if (m_reloadTimer.IsStarted() && m_reloadTimer.IsExpired()) {
    Info("AMB", L"reloading full project list");
    // 0 stands for "no load outstanding", so a tick that happens to read 0 is taken as 1.
    const DWORD now = TickCount();
    SetLoadStart(now == 0 ? 1 : now);
    m_projects.RequestAllProjects(false, L"CProjectSyncService::OnTimer");
    m_reloadTimer.Reset();
  } else {
    const DWORD start = GetLoadStart();
    // Unsigned difference: right across the tick's wrap after 49.7 days.
    if (start != 0 && TickCount() - start > kLoadTimeoutMs) {
      RequestReload(L"load timeout");
      // Without this the time-out would hold on every following tick and re-arm the 2 s timer each
      // time, so the reload would keep being put off.
      SetLoadStart(0);
    }
  }
  if (m_reportTimer.IsStarted() && m_reportTimer.IsExpired()) {
    m_projectReport.UpdateSubscribedProjects();
    m_reportTimer.Start();
  }
  m_host.UpdateProgress();
  // Several answers between two ticks leave the event set once and so are handled together.
  if (m_projects.TakeLoaded()) OnListLoaded();
}

void CProjectSyncService::OnListLoaded() {
  SetLoadStart(0);
  CClientConfiguration* settings = g_ServiceSettings();
  const bool automatic = settings != nullptr && settings->GetInt(L"projects_subscription") == 1;
  if (m_dropConfiguration.IsSet()) m_host.ConfigureDrop();
  bool newProjects = false;
  if (!m_defaultsConfiguration.Wait(0)) {
    if (automatic) m_host.CommitKnownProjects();
    int64_t total = 0;
    std::map<std::wstring, std::wstring> fresh;
    const size_t count = m_projects.GetCount();
    for (size_t i = 0; i < count; ++i) {
      SyncProjectRecord record;
      if (!m_projects.GetProject(i, record) || record.known) continue;
      total += record.totalSize;
      newProjects = true;
      fresh[record.id] = record.name;
    }
    // The new projects are subscribed all together or not at all. Two of 300 MB each with 1000 MB
    // free would leave 400 MB, so neither is subscribed, yet the user is still told of them below.
    if (automatic && newProjects && HasRoomFor(total))
      for (const auto& [id, name] : fresh) m_host.SubscribeProject(id, name);
  } else {
    // The defaults were never configured: the user is asked first and nothing is subscribed now. The
    // event was taken by the test above, which is its clearing.
    PostProjectReport();
    // This holds up the maintenance tick itself, for 1000 ms by default.
    Sleep(m_configurePause);
    PostNamed(L"please_configure_sync");
  }
  PostProjectReport();
  // Stays silent after the question about the defaults, since that branch never looks for new
  // projects.
  if (newProjects) PostNamed(L"notify.new_projects");
}

void CProjectSyncService::PostProjectReport() {
  // The report is refilled even without a scoreboard, because OnPeerConnected and the debug
  // section send it out later.
  m_projectReport.SetProjects(m_projects);
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) m_projectReport.PostTo(board);
}

void CProjectSyncService::OnSubscriptionRequest(const CScoreboardNotification& envelope) {
  std::map<std::wstring, std::wstring> add;
  std::set<std::wstring> unsub;
  CScoreboardSubscriptionRequest request(&add, &unsub);
  if (!envelope.GetObject(request)) return;  // names no project: nothing to apply
  m_host.UpdateSubscriptions(add, unsub);
  // The local list is marked before the report is built from it, so clients see the change now and
  // not only after the reload requested below.
  m_projects.MarkSubscriptions(add, unsub);
  PostProjectReport();
  RequestReload(L"UpdateSubscription");
}

void CProjectSyncService::PostViolations() {
  CScoreboardViolationsReport report(true);
  m_host.GetPermissionsViolationList(report.violations);
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (board == nullptr) return;
  report.PostTo(board);
  board->SetSyncViolations(static_cast<int>(report.violations.size()));
}

void CProjectSyncService::OnViolationFixes(const CScoreboardNotification& envelope) {
  CScoreboardViolationsReport fixes(false);
  envelope.GetObject(fixes);
  m_host.FixPermissions(fixes.violations, fixes.moveFolder);
}

void CProjectSyncService::PostNamed(const wchar_t* name) {
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (board == nullptr) return;
  CScoreboardParameterList list;
  list.SetString(L"name", name);
  board->PostNotification(&list);
}

bool CProjectSyncService::ConfigureNewMpf(const std::wstring& path) {
  if (!m_host.ConfigureNewMpf(path)) return false;
  CTarvoScoreboard* board = g_ServiceScoreboard();
  // A missing scoreboard counts as offline. Either call tells the host, now on its new folder, how
  // the connection stands.
  if (board == nullptr || !board->IsOnline()) {
    OnAgentConnected(false);
  } else {
    OnAgentConnected(true);
    RequestReload(L"ConfigureNewMpf");
  }
  return true;
}

int64_t FreeBytesOnDriveOf(const std::wstring& path, const char* sourceFile) {
  const std::wstring root = CSplitPath(path).GetDrive() + L"\\";
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  ULARGE_INTEGER totalFree;
  // The figure used is the one for the calling user, which a disk quota can make smaller than the
  // total free space.
  const BOOL ok = GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree);
  Check(ok != FALSE, "FALSE", __LINE__, sourceFile);
  return ok ? static_cast<int64_t>(available.QuadPart) : 0;
}

bool LeavesRoomFor(int64_t bytes, int64_t freeBytes) {
  if (bytes <= 0) return true;
  if (bytes > freeBytes) return false;
  // Exactly the reserve is not enough: with 600000000 bytes free, 75712000 bytes would leave
  // 524288000 and are refused, while one byte less is accepted.
  return freeBytes - bytes > kKeepFreeBytes;
}

int64_t CProjectSyncService::GetFreeDiskSpace(const std::wstring& path) {
  return FreeBytesOnDriveOf(path, "ProjectSyncService");
}

// Nothing to store needs no query of the drive, so the answer is true even where that query would
// fail. A failed query counts as 0 free bytes and refuses everything else.
bool CProjectSyncService::HasRoomFor(int64_t bytes) {
  if (bytes <= 0) return true;
  return LeavesRoomFor(bytes, GetFreeDiskSpace(ProjectsFolder()));
}

// Dispatches by exact name and ignores names it does not know. The parameter list is unpacked only
// in the branches that use it; subscription requests and violation fixes bring object types of
// their own.
void CProjectSyncService::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  const std::wstring name = envelope.GetName();
  CScoreboardParameterList parameters;
  auto read = [&]() { envelope.GetObject(parameters); };
  if (name == L"commitKnownProjects") {
    m_host.CommitKnownProjects();
    RequestReload(L"CommitKnownProjects");
  } else if (name == L"sync_project_list_change") {
    RequestReload(L"ProjectListChange");
  } else if (name == L"sync_confirm_delete_response") {
    read();
    m_host.OnConfirmDeleteResponse(parameters.GetInt(L"resp"), parameters.GetBool(L"hold"));
  } else if (name == L"sync_debug_confirm_delete") {
    read();
    if (CClientConfiguration* settings = g_ServiceSettings())
      settings->SetBool(L"sync_confirm_delete", parameters.GetBool(L"val"));
  } else if (name == L"notify.sync.error_state") {
    read();
    if (parameters.GetInt(L"code") != 0 || parameters.GetInt(L"stateChange") != 1) return;
    // Set before the call below, because OnAgentConnected(true) can set this event but does not
    // clear it: the drop folder is then configured again even if the settings call it configured.
    // When offline, the call clears it.
    m_dropConfiguration.Set();
    CTarvoScoreboard* board = g_ServiceScoreboard();
    OnAgentConnected(board != nullptr && board->IsOnline());
    Check(m_host.IsRunningAndConnected(), "Eng()->IsRunningAndConnected()", __LINE__, "ProjectSyncService");
  } else if (name == L"sync_restart_engine") {
    read();
    m_host.RestartEngine(parameters.GetBool(L"rebuild"));
  } else if (name == CScoreboardSubscriptionRequest::kName) {
    OnSubscriptionRequest(envelope);
  } else if (name == L"sync_fix_permissions") {
    // Posted to the queue, so the notification handler returns without waiting for the repair.
    PostGlobalRequest(new FixPermissionsRequest());
  } else if (name == L"sync_new_violations") {
    PostViolations();
  } else if (name == CScoreboardViolationsReport::GetReportName(false)) {
    OnViolationFixes(envelope);
  }
}

void CProjectSyncService::OnSettingChanged(const std::wstring& /*typeName*/) {
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (board == nullptr || board->GetIntScore(L"enum.sync.error") == 0) return;
  // Cleared before the retry, so that an error the retry itself raises is not wiped afterwards.
  board->SetIntScore(L"enum.sync.error", 0);
  Info("PSS", L"attempting to configured new mpf?");
  if (ConfigureNewMpf(ProjectsFolder())) RequestReload(L"NotifyNewMpf");
}

void CProjectSyncService::WriteDebugXml(CXmlWriter& writer) {
  writer.StartElement(std::wstring(L"CScoreboardSyncProjectReport"), true);
  m_projectReport.WriteXml(writer);
  writer.EndElement();
  writer.StartElement(std::wstring(L"CScoreboardSyncReport"), true);
  m_syncReport.WriteXml(writer);
  writer.EndElement();
  writer.StartElement(std::wstring(L"CAmbisyncEngine"), true);
  m_host.WriteDebugXml(writer);
  writer.EndElement();
}
