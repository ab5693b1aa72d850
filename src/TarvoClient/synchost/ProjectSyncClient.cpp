/*
 * Keeps the client's copies of the service's project, lock and violation reports and turns the
 * user's decisions into notifications on the scoreboard. Reports come in through
 * OnScoreboardNotification once Start has subscribed, are stored under m_lock, and are read from
 * there by the request and getter methods. Commands go the other way, through Post or directly to
 * the board, and are dropped when there is no board. First-run subscription combines both
 * directions with the settings and the free disk space. Several methods take m_lock while their
 * caller already holds it, so the lock has to stay re-entrant.
 */
#include "synchost/ProjectSyncClient.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/SplitPath.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/ShortcutManager.h"
#include "scoreboard/ScoreboardNotification.h"
#include "scoreboard/TarvoScoreboard.h"
#include "synchost/ProjectSyncService.h"

namespace {

std::atomic<CProjectSyncClient*> g_client{nullptr};
// Set while ConfigureDefaultProjectSubscriptions runs anywhere in the process.
std::atomic<bool> g_configuringDefaults{false};

constexpr int kDefaultsLogLevel = 3;
// The limit itself does not ask: the comparison is strictly greater, so exactly 2 GiB passes on
// size alone.
constexpr int64_t kLargeDefaults = 2147483648LL;  // 2 GiB

// The records whose subscribed flag is (or is not) set.
SyncProjectRecords WithSubscribed(SyncProjectRecords records, bool subscribed) {
  // The list is taken by value, so the removal works on the caller's copy and leaves the stored
  // report whole.
  records.remove_if([subscribed](const SyncProjectRecord& record) { return record.subscribed != subscribed; });
  return records;
}

}  // namespace

CProjectSyncClient* g_pProjectSyncClient() { return g_client.load(); }

CProjectSyncClient::CProjectSyncClient(CServiceEngineBase* owner)
    : CTarvoEngineForClients(owner, L"CProjectSyncClient") {
  // The newest client becomes the process's client and its project source, replacing an earlier
  // one without notice.
  g_client.store(this);
  SetClientProjectSource(this);
}

CProjectSyncClient::~CProjectSyncClient() {
  CProjectSyncClient* self = this;
  // Unregisters only if this object is still the registered one, so that destroying an older
  // client does not cut off a newer one.
  if (g_client.compare_exchange_strong(self, nullptr)) SetClientProjectSource(nullptr);
}

CTarvoScoreboard* CProjectSyncClient::Board() { return g_ClientEngineScoreboard(); }

CClientConfiguration* CProjectSyncClient::Settings() { return g_ClientSettings(); }

void CProjectSyncClient::Start() {
  if (CTarvoScoreboard* board = Board()) board->Subscribe(this);
}

void CProjectSyncClient::OnShutdown() {
  if (CTarvoScoreboard* board = Board()) board->Unsubscribe(this);
}

// Picks the stored report by name, reads the envelope into it under m_lock, then announces the
// update. The update is raised after the guard's block ends, so this method does not hold m_lock
// while others react to it.
void CProjectSyncClient::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  const std::wstring& name = envelope.GetName();
  IStreamableScoreboardNotification* report = nullptr;
  if (name == CScoreboardSyncProjectReport::kName) {
    report = &m_projects;
  } else if (name == CScoreboardLockingReport::kName) {
    report = &m_locks;
  } else if (name == CScoreboardViolationsReport::GetReportName(true)) {
    // The service's violations report has its own name, the one for true, while m_violations is
    // built with false for what the client posts. One object thus reads the service's report and
    // later carries the user's answer.
    report = &m_violations;
  } else {
    return;
  }
  {
    CSMultiLockGuard guard(m_lock);
    // A report that does not read keeps what the read left in it; views are told all the same.
    envelope.GetObject(*report);
  }
  if (CTarvoScoreboard* board = Board()) board->SetSyncUpdates();
}

// Copies the records and calls the notification while m_lock is held. A handler that waits for
// another thread needing this lock would block both.
void CProjectSyncClient::RequestAllProjects(IProjectFetchNotification* notification) {
  CSMultiLockGuard guard(m_lock);
  SyncProjectRecords records;
  m_projects.CopyProjects(records);
  notification->NotifyAndDelete(true, records);
}

void CProjectSyncClient::RequestSubscribedProjects(IProjectFetchNotification* notification) {
  CSMultiLockGuard guard(m_lock);
  SyncProjectRecords records;
  m_projects.CopyProjects(records);
  notification->NotifyAndDelete(true, WithSubscribed(std::move(records), true));
}

void CProjectSyncClient::RequestNotSubscribedProjects(IProjectFetchNotification* notification) {
  CSMultiLockGuard guard(m_lock);
  SyncProjectRecords records;
  m_projects.CopyProjects(records);
  notification->NotifyAndDelete(true, WithSubscribed(std::move(records), false));
}

void CProjectSyncClient::Post(IStreamableScoreboardNotification& object) {
  if (CTarvoScoreboard* board = Board()) object.PostTo(board);
}

void CProjectSyncClient::CommitKnownProjects() {
  CSMultiLockGuard guard(m_lock);
  if (CTarvoScoreboard* board = Board()) board->RequestCommitKnownProjects();
}

// Posts one request for both changes. The request takes pointers to modifiable containers, so it
// gets local copies, which live until Post has returned and keep the caller's containers
// unchanged.
void CProjectSyncClient::UpdateSubscriptions(const std::map<std::wstring, std::wstring>& subscribe,
                                             const std::set<std::wstring>& unsubscribe) {
  CSMultiLockGuard guard(m_lock);
  if (subscribe.empty() && unsubscribe.empty()) return;
  std::map<std::wstring, std::wstring> add = subscribe;
  std::set<std::wstring> unsub = unsubscribe;
  CScoreboardSubscriptionRequest request(&add, &unsub);
  Post(request);
}

void CProjectSyncClient::FixViolations(const std::vector<SyncViolationRecord>& violations,
                                       const std::wstring& moveFolder) {
  CSMultiLockGuard guard(m_lock);
  // This overwrites the stored report, so GetViolations returns the chosen fixes until the next
  // violations report from the service arrives.
  m_violations.violations = violations;
  m_violations.moveFolder = moveFolder;
  Post(m_violations);
}

void CProjectSyncClient::GetViolations(std::vector<SyncViolationRecord>& out) {
  CSMultiLockGuard guard(m_lock);
  out = m_violations.violations;
}

void CProjectSyncClient::GetLocks(std::map<std::string, LockReportEntry>& out) {
  CSMultiLockGuard guard(m_lock);
  m_locks.GetLocks(out);
}

std::wstring CProjectSyncClient::GetDropFolderPath() {
  CClientConfiguration* settings = Settings();
  if (settings == nullptr) return std::wstring();
  return settings->GetString(L"projects_folderpath") + L"\\" + settings->GetString(L"project_drop_folder");
}

int64_t CProjectSyncClient::GetFreeDiskSpace(const std::wstring& path) {
  return FreeBytesOnDriveOf(path, "ProjectSyncClient");
}

bool CProjectSyncClient::HasRoomFor(int64_t bytes) {
  if (bytes <= 0) return true;
  CClientConfiguration* settings = Settings();
  // Without settings the path is empty and the answer depends on what GetFreeDiskSpace returns for
  // it.
  return LeavesRoomFor(bytes, GetFreeDiskSpace(settings ? settings->GetString(L"projects_folderpath") : L""));
}

int CProjectSyncClient::GetProjectsDiskShare(int64_t bytes) {
  CClientConfiguration* settings = Settings();
  const int64_t freeBytes = GetFreeDiskSpace(settings ? settings->GetString(L"projects_folderpath") : L"");
  if (freeBytes == 0) return 100;
  double share = static_cast<double>(bytes) / static_cast<double>(freeBytes) * 100.0;
  // Capping before the conversion to int also keeps a huge ratio from overflowing it.
  if (share > 99.5) share = 100.0;
  const int whole = static_cast<int>(share);
  if (whole < 0 || whole > 100) return 100;
  return whole == 0 ? 1 : whole;
}

std::wstring CProjectSyncClient::GetProjectsDrive() {
  CClientConfiguration* settings = Settings();
  return CSplitPath(settings ? settings->GetProjectsFolderPath() : std::wstring()).GetDrive();
}

bool CProjectSyncClient::ConfirmSyncSetup(int64_t) { return false; }

bool CProjectSyncClient::ShowMpfWarning(int, std::wstring&) { return false; }

// Runs in three stages: leave early if the defaults were handled before, weigh the size of all
// listed projects against the free space, then post the subscriptions and record that it is done.
// The done flag is set even when nothing was subscribed, so the user is not asked again on the
// next start.
void CProjectSyncClient::ConfigureDefaultProjectSubscriptions() {
  bool expected = false;
  if (!g_configuringDefaults.compare_exchange_strong(expected, true)) return;
  // Declared only after the flag was won, so a call that lost the race returns without clearing
  // the winner's flag, while each later return clears it.
  struct Clear {
    ~Clear() { g_configuringDefaults.store(false); }
  } clear;
  CClientConfiguration* settings = Settings();
  if (settings == nullptr) return;
  const bool defaults = settings->GetBool(L"projects_defaults");
  if (defaults) {
    if (settings->GetInt(L"projects_subscription") == 0) {
      settings->SetInt(L"projects_subscription", 1);
      settings->Commit();
    }
    return;
  }
  if (settings->GetInt(L"projects_subscription") == 0) {
    settings->SetInt(L"projects_subscription", 1);
    settings->Commit();
  }
  CClientSyncProjectList list;
  const bool listed = list.RequestAllProjects(true, L"CProjectSyncClient::ConfigureDefaultProjectSubscriptions");
  Check(listed, "FALSE", __LINE__, "ProjectSyncClient");
  const int64_t total = list.GetTotalSize();
  if (LogLevelEnabled(kDefaultsLogLevel)) LogClient("amb").Info(L"Default projects = " + FormatFileSize(total));
  const int share = GetProjectsDiskShare(total);
  // The user is asked before the client lock is taken: a dialog held under it would stop the reports
  // arriving on the scoreboard's delivery thread.
  bool subscribe = share < 95;
  // With 10 GiB free, 1 GiB (10 %) is subscribed without a question, while 3 GiB (30 %) asks
  // because of its size. A share of 95 or more has already set subscribe to false and skips the
  // question.
  if (subscribe && (total > kLargeDefaults || share > 50)) subscribe = ConfirmSyncSetup(total);
  CSMultiLockGuard guard(m_lock);
  if (subscribe) {
    std::map<std::wstring, std::wstring> projects;
    list.GetIdToNameMap(projects, settings->GetString(L"project_drop_folder"));
    // Takes m_lock a second time on this thread. An empty project map posts nothing.
    UpdateSubscriptions(projects, {});
  }
  CommitKnownProjects();
  settings->SetInt(L"projects_subscription", 1);
  settings->SetBool(L"projects_defaults", true);
  settings->Commit();
}

void CProjectSyncClient::OnMpfWarning(int code) {
  if (code == 0) return;
  bool expected = false;
  // A warning that arrives while one is open is dropped, not queued, so the user sees one dialog
  // at a time.
  if (!m_mpfWarningOpen.compare_exchange_strong(expected, true)) return;
  std::wstring folder;
  if (ShowMpfWarning(code, folder)) {
    if (CClientConfiguration* settings = Settings()) {
      settings->SetString(L"projects_folderpath", folder);
      settings->Commit();
      // The shortcuts to the old folder go; the sync-engine host makes them again for the new one once
      // the engine runs on it.
      RemoveProjectsShortcuts(*settings);
    }
  }
  m_mpfWarningOpen.store(false);
}
