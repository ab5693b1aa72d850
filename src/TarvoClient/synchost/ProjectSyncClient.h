// CProjectSyncClient is the interactive agent's view of project sync. The sync engine runs in the
// service; this engine keeps the last project report ("$projectData"), locking report
// ("CScoreboardLockingReport") and violations report ("S-ViolationsReport") that the service published
// and the pipe mirrored to the client scoreboard, answers the interactive process's project lists from
// them at once, and sends the user's decisions back as notifications: "$projectSubRequest",
// "commitKnownProjects" and "C-ViolationsReport". Every report read raises "$int.sync.updates". It asks
// the user through its two questions (ConfirmSyncSetup, ShowMpfWarning), which the interactive agent's
// own client (the program's, with its dialogs) answers; here the answer is no.
//
//   CProjectSyncClient sync(clientEngine);     // g_pProjectSyncClient() == &sync
//   sync.Start();                              // subscribed to the client scoreboard
//   CClientSyncProjectList list;
//   list.RequestSubscribedProjects(true, L"page");   // answered from the last "$projectData"
//   sync.UpdateSubscriptions({{L"pr-1", L"Plans"}}, {});
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/CSMultiLockable.h"
#include "Core/engine/EngineForServices.h"
#include "scoreboard/Scoreboard.h"
#include "synchost/SyncProjectList.h"
#include "synchost/SyncReports.h"

class CClientConfiguration;
class CTarvoScoreboard;

class CProjectSyncClient : public CTarvoEngineForClients,
                           public IScoreboardNotificationHandler,
                           public IClientProjectSource {
 public:
  explicit CProjectSyncClient(CServiceEngineBase* owner);
  ~CProjectSyncClient() override;
  CProjectSyncClient(const CProjectSyncClient&) = delete;
  CProjectSyncClient& operator=(const CProjectSyncClient&) = delete;

  void Start() override;
  void OnShutdown() override;

  // IScoreboardNotificationHandler: the three reports, by name; every other name is ignored.
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;

  // IClientProjectSource: answered with result true from the last project report.
  void RequestAllProjects(IProjectFetchNotification* notification) override;
  void RequestSubscribedProjects(IProjectFetchNotification* notification) override;
  void RequestNotSubscribedProjects(IProjectFetchNotification* notification) override;

  // Commands to the service.
  void CommitKnownProjects();
  // Posts "$projectSubRequest" unless both are empty.
  void UpdateSubscriptions(const std::map<std::wstring, std::wstring>& subscribe,
                           const std::set<std::wstring>& unsubscribe);
  // Stores the chosen fixes and the move folder in the client's violations report and posts it.
  void FixViolations(const std::vector<SyncViolationRecord>& violations, const std::wstring& moveFolder);
  void GetViolations(std::vector<SyncViolationRecord>& out);
  // The locked items of the last locking report, by UTF-8 path.
  void GetLocks(std::map<std::string, LockReportEntry>& out);

  // The projects folder, "\" and the drop folder's name.
  std::wstring GetDropFolderPath();
  // True when the bytes fit on the projects drive with more than 500 MB left free (always for <= 0).
  bool HasRoomFor(int64_t bytes);
  // The percentage of the projects drive's free space that the bytes would take (1 to 100; 100 when
  // nothing is free; above 99.5 counts as 100).
  int GetProjectsDiskShare(int64_t bytes);
  // The drive of the projects folder ("C:"), as the questions name it.
  std::wstring GetProjectsDrive();

  // The first-run subscription of the default projects: once per installation (the settings
  // "projects_defaults" and "projects_subscription"), never twice at the same time. A drive share of
  // 95 % or more subscribes nothing; more than 2 GiB or more than 50 % asks the user first; the drop
  // folder's project is never subscribed here.
  void ConfigureDefaultProjectSubscriptions();
  // A projects-folder problem (code 0: none): the user may choose another projects folder.
  void OnMpfWarning(int code);

 protected:
  virtual CTarvoScoreboard* Board();
  virtual CClientConfiguration* Settings();
  virtual int64_t GetFreeDiskSpace(const std::wstring& path);
  // Asks the user whether the default projects of that size are to be synchronised (the sync setup
  // dialog, on the user-interface thread); true: yes. No user here: false.
  virtual bool ConfirmSyncSetup(int64_t totalBytes);
  // Shows the projects-folder warning of the code; true with the new projects folder when the user
  // chose one (the projects-folder warning, on the user-interface thread). No user here: false.
  virtual bool ShowMpfWarning(int code, std::wstring& newProjectsFolder);

 private:
  void Post(IStreamableScoreboardNotification& object);

  CSMultiLockable m_lock;
  CScoreboardSyncProjectReport m_projects;              // under m_lock
  CScoreboardLockingReport m_locks;                     // under m_lock
  CScoreboardViolationsReport m_violations{false};      // under m_lock
  std::atomic<bool> m_mpfWarningOpen{false};
};

// The process's project-sync client, or null while none exists.
CProjectSyncClient* g_pProjectSyncClient();
