#include "synchost/ProjectSyncService.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/XmlWriter.h"
#include "config/ClientConfiguration.h"
#include "scoreboard/ScoreboardNotification.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

std::atomic<CProjectSyncService*> g_service{nullptr};

constexpr int kInformation = 3;
constexpr DWORD kLoadTimeoutMs = 15000;
constexpr int64_t kKeepFreeBytes = 524288000;  // 500 MB left on the projects drive

std::wstring ProjectsFolder() {
  CClientConfiguration* settings = g_ServiceSettings();
  return settings ? settings->GetString(L"projects_folderpath") : std::wstring();
}

void Info(const char* channel, const std::wstring& text) {
  if (LogLevelEnabled(kInformation)) LogClient(channel).Info(text);
}

}  // namespace

CProjectSyncService* g_pProjectSyncService() { return g_service.load(); }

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
  g_service.compare_exchange_strong(self, nullptr);
}

void CProjectSyncService::Start() {
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->Subscribe(this);
  m_host.StartEngine(ProjectsFolder());
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->AddWatch(L"projectSyncService", this);
  m_reportTimer.SetTimeout(5);
  m_reportTimer.Start();
}

void CProjectSyncService::OnShutdown() {
  m_reportTimer.Reset();
  m_host.StopEngine();
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatcher(this);
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->Unsubscribe(this);
}

void CProjectSyncService::OnPeerConnected(bool /*connected*/) {}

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
  if (settings == nullptr || !settings->GetBool(L"projects_defaults")) {
    Info("PSS", L"NEED PROJECT DEFAULTS CONFIGURATION");
    m_defaultsConfiguration.Set();
  }
  if (settings != nullptr && settings->GetBool(L"project_drop_configured")) return;
  Info("PSS", L"NEED DROP FOLDER CONFIGURATION");
  m_dropConfiguration.Set();
}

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
      SetLoadStart(0);
    }
  }
  if (m_reportTimer.IsStarted() && m_reportTimer.IsExpired()) m_reportTimer.Start();
  m_host.UpdateProgress();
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
    if (automatic && newProjects && HasRoomFor(total))
      for (const auto& [id, name] : fresh) m_host.SubscribeProject(id, name);
  } else {
    // The defaults were never configured: the user is asked first and nothing is subscribed now. The
    // event was taken by the test above, which is its clearing.
    Sleep(m_configurePause);
    PostNamed(L"please_configure_sync");
  }
  if (newProjects) PostNamed(L"notify.new_projects");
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
  if (board == nullptr || !board->IsOnline()) {
    OnAgentConnected(false);
  } else {
    OnAgentConnected(true);
    RequestReload(L"ConfigureNewMpf");
  }
  return true;
}

int64_t CProjectSyncService::GetFreeDiskSpace(const std::wstring& path) {
  const std::wstring root = CSplitPath(path).GetDrive() + L"\\";
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  ULARGE_INTEGER totalFree;
  const BOOL ok = GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree);
  Check(ok != FALSE, "FALSE", __LINE__, "ProjectSyncService");
  return ok ? static_cast<int64_t>(available.QuadPart) : 0;
}

bool CProjectSyncService::HasRoomFor(int64_t bytes) {
  if (bytes <= 0) return true;
  const int64_t free = GetFreeDiskSpace(ProjectsFolder());
  if (bytes > free) return false;
  return free - bytes > kKeepFreeBytes;
}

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
    m_dropConfiguration.Set();
    CTarvoScoreboard* board = g_ServiceScoreboard();
    OnAgentConnected(board != nullptr && board->IsOnline());
    Check(m_host.IsRunningAndConnected(), "Eng()->IsRunningAndConnected()", __LINE__, "ProjectSyncService");
  } else if (name == L"sync_restart_engine") {
    read();
    m_host.RestartEngine(parameters.GetBool(L"rebuild"));
  }
}

void CProjectSyncService::OnSettingChanged(const std::wstring& /*typeName*/) {
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (board == nullptr || board->GetIntScore(L"enum.sync.error") == 0) return;
  board->SetIntScore(L"enum.sync.error", 0);
  Info("PSS", L"attempting to configured new mpf?");
  if (ConfigureNewMpf(ProjectsFolder())) RequestReload(L"NotifyNewMpf");
}

void CProjectSyncService::WriteDebugXml(CXmlWriter& writer) {
  writer.StartElement(L"CAmbisyncEngine", false);
  m_host.WriteDebugXml(writer);
  writer.EndElement();
}
