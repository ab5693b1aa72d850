// CProjectSyncService is the service role's engine of two-way project sync. It owns the sync-engine
// host and starts and stops it with itself, keeps the full list of the user's sync projects and asks
// for it again whenever something may have changed it (bursts of requests within 2 s give one load; a
// load without answer after 15 s is asked for again), subscribes new projects automatically when the
// setting "projects_subscription" is 1 and the projects drive keeps 500 MB free afterwards, and carries
// out the command notifications that the interactive agent posts on the service scoreboard. It publishes
// the project report "$projectData" (after each full list, after a subscription change, to a client
// that connects, and the subscribed flags every 5 s to the peer), the violations "S-ViolationsReport",
// and applies the client's "$projectSubRequest" and "C-ViolationsReport". While it runs, its section
// "CProjectSyncService" is part of the service state document.
//
//   CProjectSyncService sync(serviceEngine);   // g_pProjectSyncService() == &sync
//   sync.Start();                              // the host starts on "projects_folderpath"
//   sync.OnBroadcast(true);                    // the server link came up: a reload is requested
//   sync.OnMaintenanceTimer();                 // every tick: reloads, time-outs, new projects
//   sync.OnShutdown();
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"
#include "Core/engine/EngineForServices.h"
#include "Core/engine/ServerDebugSupport.h"
#include "config/Settings.h"
#include "scoreboard/Scoreboard.h"
#include "scoreboard/ScoreboardSyncReport.h"
#include "synchost/AmbisyncEngine.h"
#include "synchost/SyncProjectList.h"
#include "synchost/SyncReports.h"

class CProjectSyncService : public CTarvoEngineForServices,
                            public IScoreboardNotificationHandler,
                            public IServerDebugSupport,
                            public SettingsChangeNotification {
 public:
  explicit CProjectSyncService(CServiceEngineBase* owner);
  ~CProjectSyncService() override;
  CProjectSyncService(const CProjectSyncService&) = delete;
  CProjectSyncService& operator=(const CProjectSyncService&) = delete;

  void Start() override;
  void OnShutdown() override;
  void OnPeerConnected(bool connected) override;
  // The agent's server connection came up (true) or went down.
  void OnBroadcast(bool online) override { OnAgentConnected(online); }
  void OnAgentConnected(bool connected);
  // The maintenance tick: reloads, the load time-out, the progress report and a newly arrived list.
  void OnMaintenanceTimer() override;

  // IScoreboardNotificationHandler: the command notifications.
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;
  // SettingsChangeNotification: a pending projects-folder error is retried on the folder now set.
  void OnSettingChanged(const std::wstring& typeName) override;

  // Arms the 2 s reload timer (a request before it fired restarts it).
  void RequestReload(const std::wstring& reason);
  // The library found new projects.
  void OnNewProjects() { RequestReload(L"new projects"); }
  // Moves the host to a new projects folder; false when the host refused.
  bool ConfigureNewMpf(const std::wstring& path);
  // True when the bytes fit on the projects drive with more than 500 MB left free (always for <= 0).
  bool HasRoomFor(int64_t bytes);
  // Asks the library to unlock the file (silent: without telling the user).
  void UnlockFile(const std::wstring& file, bool silent) { m_host.UnlockFile(file, silent); }
  CAmbisyncEngine& Host() { return m_host; }
  CScoreboardSyncProjectReport& ProjectReport() { return m_projectReport; }
  // The debug section "CProjectSyncService" (registered from Start to OnShutdown): the project report,
  // the (empty) sync report and the host's own section.
  void WriteDebugXml(CXmlWriter& writer);
  void WriteDebugXml(const std::wstring&, CXmlWriter& writer) override { WriteDebugXml(writer); }

  // For tests: the pause between the project report and "please_configure_sync" (1000 ms).
  void SetConfigurePauseForTests(DWORD milliseconds) { m_configurePause = milliseconds; }

 protected:
  // The free bytes available to the caller on the path's drive; 0 when the query fails.
  virtual int64_t GetFreeDiskSpace(const std::wstring& path);
  // The millisecond tick the load time-out is measured with.
  virtual DWORD TickCount();

 private:
  // The service's list: it tells when a new answer arrived.
  class MyProjectList : public CServiceSyncProjectList {
   public:
    void OnProjectListChanged(bool result) override;
    // True once per arrived answer.
    bool TakeLoaded() { return m_loaded.Wait(0); }

   private:
    EventObject m_loaded{false};
  };

  void SetLoadStart(DWORD tick);
  DWORD GetLoadStart();
  void OnListLoaded();
  void PostNamed(const wchar_t* name);
  // Rebuilds the project report from the list and posts it on the service scoreboard.
  void PostProjectReport();
  void OnSubscriptionRequest(const CScoreboardNotification& envelope);
  void PostViolations();
  void OnViolationFixes(const CScoreboardNotification& envelope);

  CSLockable m_loadStartLock;
  DWORD m_loadStart = 0;  // under m_loadStartLock; 0: no load outstanding
  LockingTimeTool m_reportTimer;
  LockingTimeTool m_reloadTimer;
  CAmbisyncEngine m_host;
  CScoreboardSyncProjectReport m_projectReport;
  // Never filled (the progress tracker posts its own): sent empty to a client that connects.
  CScoreboardSyncReport m_syncReport;
  EventObject m_dropConfiguration{false};
  EventObject m_defaultsConfiguration{false};
  MyProjectList m_projects;
  DWORD m_configurePause = 1000;
};

// The free bytes available to the caller on the drive of the path (its drive part and "\"); 0, with a
// failed check "FALSE" of the source file, when the query fails.
int64_t FreeBytesOnDriveOf(const std::wstring& path, const char* sourceFile);
// True when the bytes fit in the free bytes with more than 500 MB left (always for bytes <= 0).
bool LeavesRoomFor(int64_t bytes, int64_t freeBytes);

// The process's project-sync service, or null while none exists.
CProjectSyncService* g_pProjectSyncService();
