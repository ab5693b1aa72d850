/*
 * Keeps the last project list received from the server and answers the host's list requests from
 * it. A request that finds the cache stale asks the server and waits in one of two queues, which
 * OnProjectListResult empties after it has replaced the cache and compared it with the previous
 * list. That comparison drives the host's notifications and the reconciling of projects that are
 * no longer subscribed. Local project changes lead to the same server request through a one-shot
 * timer.
 */
#include "engine/ProjectManager.h"

#include <utility>

#include "base/SyncLog.h"
#include "command/CommandEngine.h"
#include "command/RequestProjectsCommand.h"
#include "db/SyncItems.h"
#include "engine/ProjectListFile.h"
#include "engine/ServerCreateRequests.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {
constexpr int32_t kPendingDelete = 6;
}  // namespace

// The timer calls back into this object, so it must not stay active after the destructor.
CProjectManager::~CProjectManager() { CancelTimer(&m_RequestTimer); }

// The end is exclusive: a list received at second 100 is valid until 102, so it is fresh at 101
// and stale at 102.
bool CProjectManager::IsFresh() const { return static_cast<int64_t>(SyncNow()) < m_CacheValidUntil; }

void CProjectManager::RequestAllProjects(const ParameterMap& parameters) {
  if (IsFresh()) {
    Answer(CRequestProjectsCommand::kSucceeded, parameters, false);
    return;
  }
  // Each stale request hands the scheduler a command of its own, but the first result to arrive
  // answers everything queued by then.
  RequestProjectsFromServer();
  m_PendingAll.push_back(parameters);
}

void CProjectManager::RequestNotSubscribedProjects(const ParameterMap& parameters) {
  if (IsFresh()) {
    Answer(CRequestProjectsCommand::kSucceeded, parameters, true);
    return;
  }
  RequestProjectsFromServer();
  m_PendingNotSubscribed.push_back(parameters);
}

void CProjectManager::RequestSubscribedProjects(const ParameterMap& parameters) {
  SProjectListResponse response;
  response.parameters = parameters;
  response.acceptMode = m_AcceptMode;
  // Without a store or an open database the host still gets a success, with an empty list.
  if (CSyncStore* store = m_Engine.Store(); store != nullptr && m_Engine.Database() != nullptr) {
    store->GetSubscribedProjects(response.projects);
  }
  if (CAmbisyncCoreClient* core = m_Engine.CoreClient()) core->OnProjectList(CRequestProjectsCommand::kSucceeded, response);
}

void CProjectManager::OnProjectsChanged() {
  if (CSyncDatabase* db = m_Engine.Database()) CProjectListFile(*m_Engine.Config()).Write(*db);
  if (CAmbisyncCoreClient* core = m_Engine.CoreClient()) core->NotifyProjectListChanged();
  if (!IsTimerActive(&m_RequestTimer)) SetOneShotTimer(&m_RequestTimer, kRefreshDelay);
}

void CProjectManager::OnTimer(CTarget&) { RequestProjectsFromServer(); }

void CProjectManager::RequestProjectsFromServer() {
  // Zero makes IsFresh fail, so host requests wait for the new list instead of getting the old
  // one.
  m_CacheValidUntil = 0;
  // This request does the work of a delayed one, so a pending timer is dropped.
  CancelTimer(&m_RequestTimer);
  // The callback captures a bare this, so the manager must still exist when the command delivers
  // its result.
  m_Engine.Scheduler().AddCommand(new CRequestProjectsCommand(
      [this](int32_t result, SProjectListResponse& response) { OnProjectListResult(result, response); }));
}

void CProjectManager::OnProjectListResult(int32_t result, SProjectListResponse& response) {
  // A failed result skips this block: the old cache stays, and the waiting requests get the
  // failure code together with those older entries.
  if (result == CRequestProjectsCommand::kSucceeded) {
    m_CacheValidUntil = static_cast<int64_t>(SyncNow()) + kCacheSeconds;
    // A list that names no accept mode leaves the one known before.
    if (response.acceptMode != -1) m_AcceptMode = response.acceptMode;
    // After the swap response.projects holds the previous list, which is what CheckListChanges
    // needs for its comparison.
    m_Cache.swap(response.projects);
    CheckListChanges(response.projects);
    // The flag is cleared before the loop, so one good list does the restoring; a failed result
    // leaves it set for the next one.
    if (std::exchange(m_RestoreListed, false)) {
      for (const SProjectListEntry& entry : m_Cache) {
        if (entry.subscribed && !m_Engine.Store()->GetItemByFileId(entry.projectId)) CServerCreateRequests::RestoreListedProject(m_Engine, entry);
      }
    }
  }
  // Answers made now may queue new requests (the host asks again): only those waiting now are answered.
  std::list<ParameterMap> all;
  all.swap(m_PendingAll);
  for (const ParameterMap& parameters : all) Answer(result, parameters, false);
  std::list<ParameterMap> notSubscribed;
  notSubscribed.swap(m_PendingNotSubscribed);
  for (const ParameterMap& parameters : notSubscribed) Answer(result, parameters, true);
}

void CProjectManager::RestoreListedProjects() {
  m_RestoreListed = true;
  RequestProjectsFromServer();
}

void CProjectManager::Answer(int32_t result, const ParameterMap& parameters, bool notSubscribedOnly) {
  SProjectListResponse response;
  response.parameters = parameters;
  response.acceptMode = m_AcceptMode;
  for (const SProjectListEntry& entry : m_Cache) {
    if (!notSubscribedOnly || !entry.subscribed) response.projects.push_back(entry);
  }
  if (CAmbisyncCoreClient* core = m_Engine.CoreClient()) core->OnProjectList(result, response);
}

// Returns the first match, or null. The pointer leads into the given vector and is valid only
// until that vector changes.
const SProjectListEntry* CProjectManager::FindEntry(const std::vector<SProjectListEntry>& entries,
                                                    const std::string& projectId) {
  for (const SProjectListEntry& entry : entries) {
    if (entry.projectId == projectId) return &entry;
  }
  return nullptr;
}

bool CProjectManager::IsProjectSubscribed(const std::string& projectId) const {
  if (projectId.empty()) return false;
  const SProjectListEntry* entry = FindEntry(m_Cache, projectId);
  return entry != nullptr && entry->subscribed;
}

// Walks the new list and looks each entry up in the previous one. The two flags collect what the
// host must hear, so it gets at most one notification of each kind per list, however many projects
// differ.
void CProjectManager::CheckListChanges(const std::vector<SProjectListEntry>& previous) {
  bool changed = false;
  bool newProjects = false;
  CSyncStore* store = m_Engine.Database() != nullptr ? m_Engine.Store() : nullptr;
  for (const SProjectListEntry& entry : m_Cache) {
    const SProjectListEntry* before = FindEntry(previous, entry.projectId);
    // Only a project present in both lists can set the flag. Its name, totals and read-only state
    // count only while it is subscribed in both; a switch of the subscription itself always
    // counts.
    if (!changed && before != nullptr) {
      if (before->subscribed != entry.subscribed) {
        changed = true;
      } else if (entry.subscribed &&
                 (before->name != entry.name || before->totalSize != entry.totalSize ||
                  before->totalFiles != entry.totalFiles || before->totalFolders != entry.totalFolders ||
                  before->readOnly != entry.readOnly)) {
        changed = true;
      }
    }
    if (!entry.subscribed) {
      if (store != nullptr) {
        const CSmartPtr<CSyncItem> item = store->GetItemByFileId(entry.projectId);
        // The server no longer has this project subscribed but its root is still in the store. A
        // root already pending deletion needs no further request.
        if (item && item->GetStatus() != kPendingDelete) m_Engine.RequestProjectReconcile(item->GetId());
      }
    } else {
      const bool wasOutOfQuota = before != nullptr && before->outOfQuota;
      // A missing earlier entry counts as within quota, so a project first seen out of quota is
      // reported and one within quota is not. The second condition covers a project that was out
      // of quota while unsubscribed: its status may be the same now, true and true, but it was not
      // reported then.
      if (entry.outOfQuota != wasOutOfQuota || (before != nullptr && before->outOfQuota && !before->subscribed)) {
        OnQuotaStatusChanged(entry);
      }
    }
    // With an empty previous list every entry lacks a predecessor, so the known mark is what keeps
    // old projects from being announced as new.
    if (before == nullptr && !entry.known) newProjects = true;
  }
  CAmbisyncCoreClient* core = m_Engine.CoreClient();
  if (core == nullptr) return;
  if (newProjects) core->NotifyNewProjects();
  if (changed) core->NotifyProjectListChanged();
}

void CProjectManager::OnQuotaStatusChanged(const SProjectListEntry& entry) {
  LogCritical("Sync: project quota status changed: ID=" + entry.projectId + " status=" + (entry.outOfQuota ? "1" : "0"));
  if (CAmbisyncCoreClient* core = m_Engine.CoreClient()) core->NotifyQuotaWarning(entry.projectId, entry.name, entry.outOfQuota);
}

}  // namespace tarvo::sync
