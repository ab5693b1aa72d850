// The engine's knowledge of the user's project list as the server sends it. The manager asks the
// server with a CRequestProjectsCommand, keeps the last good answer for 2 s, answers the host's three
// list requests (all projects, not subscribed, subscribed) through the core client, notices new and
// changed projects and quota changes, and asks for a fresh list 3 s after the engine changed projects
// locally. Requests made while the list is stale wait for the next answer, good or failed, and are all
// answered by it, oldest first.
//
//   CProjectManager manager(engine);
//   manager.RequestAllProjects(parameters);   // answered now from the cache, or after the next reply
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "base/ParameterMap.h"
#include "db/CoreClient.h"
#include "windows/Timers.h"

namespace tarvo::sync {

class CUpdateEngine;

class CProjectManager {
 public:
  // Seconds a good answer is used for the host's requests.
  static constexpr int64_t kCacheSeconds = 2;
  // Seconds from a local change of the projects to the next list request.
  static constexpr double kRefreshDelay = 3;

  explicit CProjectManager(CUpdateEngine& engine) : m_Engine(engine) {}
  // Takes the request timer out of the table.
  ~CProjectManager();
  CProjectManager(const CProjectManager&) = delete;
  CProjectManager& operator=(const CProjectManager&) = delete;

  void RequestAllProjects(const ParameterMap& parameters);
  void RequestNotSubscribedProjects(const ParameterMap& parameters);
  // Always answered at once, from the store.
  void RequestSubscribedProjects(const ParameterMap& parameters);
  // The engine changed projects: writes the project list file, tells the host, and asks the server 3 s
  // later (a timer already running is not moved).
  void OnProjectsChanged();
  // The cache becomes stale and one more list request is queued.
  void RequestProjectsFromServer();
  // After a sync reset: asks for the list, and the subscribed projects of its answer that have no
  // project here are made again (CUpdateEngine::RestoreListedProject).
  void RestoreListedProjects();
  // The answer of a list request (a project-list result and the list, whose entries are taken).
  void OnProjectListResult(int32_t result, SProjectListResponse& response);

  // The cached entry of the project is subscribed (false for an empty id).
  bool IsProjectSubscribed(const std::string& projectId) const;
  static const SProjectListEntry* FindEntry(const std::vector<SProjectListEntry>& entries, const std::string& projectId);

  int32_t AcceptMode() const { return m_AcceptMode; }
  const std::vector<SProjectListEntry>& Cache() const { return m_Cache; }

 private:
  bool IsFresh() const;
  void OnTimer(CTarget&);
  // Answers one request with the cache (all entries, or only those not subscribed).
  void Answer(int32_t result, const ParameterMap& parameters, bool notSubscribedOnly);
  void CheckListChanges(const std::vector<SProjectListEntry>& previous);
  void OnQuotaStatusChanged(const SProjectListEntry& entry);

  CUpdateEngine& m_Engine;
  int64_t m_CacheValidUntil = 0;
  CTarget m_RequestTimer{this, &CProjectManager::OnTimer};
  int32_t m_AcceptMode = -1;
  std::vector<SProjectListEntry> m_Cache;
  std::list<ParameterMap> m_PendingAll;
  std::list<ParameterMap> m_PendingNotSubscribed;
  bool m_RestoreListed = false;  // the next good list brings back the subscribed projects missing here
};

}  // namespace tarvo::sync
