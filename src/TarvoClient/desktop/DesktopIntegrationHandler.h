// CDesktopIntegrationHandler: the service role's engine of the desktop integration. It serves the
// desktop-integration pipe (its name the brand string 36, published for the shell extension as the
// per-user value "DI41"), turns every message into a CDesktopIntegrationRequest, lets the first folder
// handler that claims it answer it, keeps the answers in the status cache so that the shell's icon
// queries are answered at once, asks the folder handlers for the statuses the cache lacks and tells the
// shell to redraw items whose status arrived later (a folder 7 s later, a file at once).
//
//   CDesktopIntegrationHandler* di = new CDesktopIntegrationHandler(serviceEngine);  // DesktopIntegration()
//   container.AddEngine(di);    // Start: queue, pipe thread, folder handlers, cache thread, settings watch
//   ...                         // OnShutdown: everything stopped again
//
// The pipe admits only the agent's own user (and root). Two workers serve the connections, and no
// client can keep a new one waiting for long: a message must come whole within 2 s of its first part
// and a reply must be taken within 2 s, else the connection is closed; a worker waiting for a
// connection's next message while other connections wait for a worker sets it aside, and the watch
// thread ("di-idle") hands it back to the workers as soon as its message comes; a connection that sends
// nothing for the idle time-out (20 s) is closed. The engine holds at most 64 connections (the queued,
// the served and those set aside): a new one beyond that closes the one set aside longest idle, or is
// refused when none is. Each kind of drop is logged once a start. A worker waiting for a message sees
// the engine's shutdown within 50 ms, and the shutdown closes every connection held, those still
// waiting in the queue for a worker too. A message over 32,768 bytes ends its connection without a reply.
// With the brand feature 18 (desktop integration off) nothing starts.
//
// Locks: the engine lock guards the loading set, the delayed shell updates, the projects root and the
// connections' bookkeeping; it is never held while a folder handler or the cache is called, nor while
// a connection is closed. The cache has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/EngineForServices.h"
#include "Core/engine/ServerDebugSupport.h"
#include "Core/engine/RequestQueue.h"
#include "config/DesktopIntegrationServices.h"
#include "config/Settings.h"
#include "desktop/DIFolderHandler.h"
#include "desktop/DIRequestStatusNotification.h"
#include "desktop/DI_Cache.h"
#include "desktop/DesktopIntegrationRequest.h"
#include "desktop/DesktopIntegrationSubscriptionHandler.h"
#include "desktop/OfficePluginHandler.h"
#include "win_security.h"
#include "pipes/NamedPipe.h"

// How the engine tells the shell that items changed (so that it asks for their state again).
class IDIShellNotify {
 public:
  virtual ~IDIShellNotify() = default;
  virtual void ItemChanged(const std::wstring& path) = 0;
  // The folder's own entry changed (not its sub-folders).
  virtual void FolderChanged(const std::wstring& path) = 0;
};

class CDesktopIntegrationHandler;

// The folder handlers the engine creates at start, in the order they are asked; owned by the engine
// from then on.
std::vector<std::unique_ptr<IDIFolderHandler>> CreateDefaultFolderHandlers(CDesktopIntegrationHandler& engine);

class CDesktopIntegrationHandler : public CTarvoEngineForServices,
                                   public IDIRequestStatusNotification,
                                   public IServerDebugSupport,
                                   public SettingsChangeNotification,
                                   public IDesktopStatusRefresh,
                                   public IOfficePluginHost {
 public:
  // owner: the service engine (borrowed). Asserts that no other instance exists.
  explicit CDesktopIntegrationHandler(CServiceEngineBase* owner);
  ~CDesktopIntegrationHandler() override;
  CDesktopIntegrationHandler(const CDesktopIntegrationHandler&) = delete;
  CDesktopIntegrationHandler& operator=(const CDesktopIntegrationHandler&) = delete;

  // ITarvoEngine.
  void Start() override;
  void OnShutdown() override;
  void OnPeerConnected(bool) override {}
  // Revalidates the cache (a "DI_Connect" request on the global queue).
  void OnBroadcast(bool flag) override;
  // Runs the delayed shell updates that are due.
  void OnMaintenanceTimer() override;

  // Request handling: whether a folder handler claims the request (false while the process shuts
  // down); answering it by its type; the first handler that manages the path, or null.
  bool ClaimRequest(CDesktopIntegrationRequest& request);
  void DispatchRequest(CDesktopIntegrationRequest& request);
  IDIFolderHandler* FindFolderHandler(const std::string& path);
  // One message of the pipe as the client sent it (UTF-16LE bytes): its reply text, the reply
  // document without the framing NUL.
  std::string AnswerMessage(const void* bytes, size_t count);

  // Status loading. RequestFolderLoad asks the handler (null: the path's handler) for the folder's
  // statuses unless the cache has the folder or a load of it is in flight; false without a handler.
  bool RequestFolderLoad(IDIFolderHandler* handler, const std::string& folder);
  // Queues the item path on the cache's refresh queue and makes sure the cache thread runs.
  void RequestSingleLoad(const std::string& path);
  // Queues the item path on the refresh queue (the cache thread picks it up when it runs). Share
  // storage reaches it through RequestDesktopStatusRefresh while the engine runs.
  void RequestStatusRefresh(const std::string& path) override;
  // RequestFolderLoad with the folder's own handler.
  bool RequestFolderLoad(const std::string& folder) override { return RequestFolderLoad(nullptr, folder); }
  void RequestStatusRefresh(const std::wstring& path);
  // A folder's statuses arrived: the cache takes them and the shell redraws the folder's items.
  void OnFolderLoaded(IDIFolderHandler* handler, const std::string& folder, const CDI_DeliveredItems& items);
  // IDIRequestStatusNotification.
  bool OnStatusReply(CDesktopIntegrationRequest& request, bool notify) override;
  // Whether OnStatusReply would keep an answer for the item path (UTF-8): the cache holds its folder.
  // An answer for any other item is dropped, so a caller need not build it.
  bool KeepsStatusOf(const std::string& path);
  void OnStatusInvalidated(const std::string& path) override;
  // The cached properties of the item path (UTF-8).
  bool GetItemProperties(const std::string& path, CDI_CacheData& properties);

  // DI_Connect: expires the cache and asks every remaining folder to load again.
  void RevalidateCache();
  // SettingsChangeNotification: reads "di_overlays_no_green" and posts a rebuild.
  void OnSettingChanged(const std::wstring& section) override;
  // The projects folder or the green-overlay flag changed: drops what is cached of the old root and
  // asks for the moved folders again under the new one.
  void Rebuild(bool greenChanged);

  // Loading set (folders whose batch load is in flight).
  bool MarkFolderLoading(const std::string& folder);
  void UnmarkFolderLoading(const std::string& folder);
  bool IsFolderLoading(const std::string& folder);

  // The shell redraw of a request's item: a folder 7 s later, a file at once; the due ones.
  void ScheduleShellUpdate(const CDesktopIntegrationRequest& request);
  void FlushShellUpdates();

  // The remote debugging section "di": the cache, then the Office add-in's sessions.
  void WriteDebugXml(CXmlWriter& writer);
  void WriteDebugXml(const std::wstring&, CXmlWriter& writer) override { WriteDebugXml(writer); }

  CDI_Cache& Cache() { return m_cache; }
  CDesktopIntegrationSubscriptionHandler& SubscriptionHandler() { return m_subscriptions; }
  // The Office add-in's handler: the "*" messages go to it on the global request queue, the
  // maintenance tick runs its timer, and the sync host's lock results of a subscribed file reach it
  // through the subscription table.
  COfficePluginHandler& OfficeHandler() { return *m_office; }

  // IOfficePluginHost: the sync host's side of the add-in's sessions (silent locks and unlocks, the
  // processing of a file), whatever the brand's features. SubscribeFile with subscribe set enters the
  // path for the add-in's handler; in either case the host is asked for the file's status.
  bool IsProjectFile(const std::wstring& path) override;
  void LockFile(const std::wstring& path) override;
  void UnlockFile(const std::wstring& path) override;
  void ProcessItem(const std::wstring& path) override;
  void SubscribeFile(const std::wstring& path, bool subscribe) override;
  // The projects root (UTF-8) as last read.
  std::string GetProjectsRoot();

  // Whether a file in sync gets the green overlay (the negation of "di_overlays_no_green").
  static bool IsGreenOverlay() { return s_greenOverlay.load(); }
  static void SetGreenOverlay(bool green) { s_greenOverlay.store(green); }

  // For tests and the program: the shell notifier (borrowed; null: the shell change notifications
  // posted on the service scoreboard), the handlers instead of the
  // default ones (taken at Start), the clock of the delayed updates, the idle time-out of a connection
  // and the pipe's name instead of the brand's.
  void SetShellNotify(IDIShellNotify* notify) { m_shellNotify = notify; }
  void SetFolderHandlersForTests(std::vector<std::unique_ptr<IDIFolderHandler>> handlers);
  void SetClockForTests(std::function<int64_t()> clock) { m_clock = std::move(clock); }
  static void SetIdleTimeoutForTests(DWORD milliseconds);
  void SetPipeNameForTests(const std::wstring& name) { m_pipeNameOverride = name; }
  // The pipe's name as Start chose it ("" before).
  std::wstring GetPipeName();

 private:
  class MyPipeThread;
  class MyEngineThread;
  class PipeHandlerRequest;
  class DIConnectRequest;
  class RebuildRequest;
  class OfficeIntegrationRequest;
  friend class MyPipeThread;
  friend class MyEngineThread;
  friend class PipeHandlerRequest;

  // A connection set aside while it sends nothing, idle since the tick.
  struct Parked {
    HANDLE pipe;
    DWORD idleSince;
  };

  // One connection of the pipe, on a "DI_RQ" worker, until the client closes it, a read or write
  // fails or passes its limit, the idle time-out (counted from idleSince) passes or the engine stops
  // (then closed), or until it sends nothing while other connections wait (then set aside).
  void ServeConnection(HANDLE pipe, DWORD idleSince, DWORD queuedTick, HANDLE stopEvent);
  // On the pipe thread: takes a new connection to the workers, within the bound of connections held.
  void AdmitConnection(HANDLE pipe);
  // Queues a held connection for the workers (idle since the tick).
  void QueueConnection(HANDLE pipe, DWORD idleSince);
  // Sets the connection aside; false (the caller closes it) when the engine stops.
  bool ParkConnection(HANDLE pipe, DWORD idleSince);
  // Closes a held connection (never under the engine lock) and counts it out.
  void CloseConnection(HANDLE pipe);
  // The body of the watch thread: connections set aside go back to the workers once their message
  // comes, and are closed after the idle time-out.
  void WatchParkedConnections(RFThread& thread);
  // Logs the line once a start (the flag says whether it was).
  static void SayOnce(std::atomic<bool>& said, const std::wstring& line);
  // The body of the cache thread.
  void CacheThreadBody(RFThread& thread);
  bool Disabled();
  void ShellItemChanged(const std::wstring& path);
  void ShellFolderChanged(const std::wstring& path);
  int64_t Now() const;

  CSLockable m_lock;
  std::vector<std::unique_ptr<IDIFolderHandler>> m_handlers;  // set at Start, read after
  std::vector<std::unique_ptr<IDIFolderHandler>> m_testHandlers;
  bool m_useTestHandlers = false;
  CDI_Cache m_cache;
  std::set<std::string> m_loading;  // under m_lock
  struct DelayedUpdate {
    std::wstring path;
    int64_t due;
  };
  std::deque<DelayedUpdate> m_delayed;  // under m_lock
  std::string m_projectsRoot;           // under m_lock
  CDesktopIntegrationSubscriptionHandler m_subscriptions;
  std::unique_ptr<COfficePluginHandler> m_office;  // after the table it subscribes in
  std::unique_ptr<CRequestQueue> m_queue;
  std::unique_ptr<CNamedPipe> m_pipe;
  std::unique_ptr<MyPipeThread> m_pipeThread;
  std::unique_ptr<MyEngineThread> m_cacheThread;
  IDIShellNotify* m_shellNotify = nullptr;
  std::function<int64_t()> m_clock;
  std::wstring m_pipeNameOverride;
  std::wstring m_pipeName;  // under m_lock
  std::set<HANDLE> m_serving;  // under m_lock: the connections the workers serve, shut down at the stop
  std::vector<Parked> m_parked;  // under m_lock: the connections set aside
  int m_held = 0;                // under m_lock: the connections queued, served or set aside
  std::atomic<int> m_queuedConnections{0};  // connections waiting in the queue for a worker
  EventObject m_parkedEvent{false};         // a connection was set aside
  std::unique_ptr<MyEngineThread> m_idleThread;
  std::atomic<bool> m_saidSlowMessage{false};
  std::atomic<bool> m_saidUnreadReply{false};
  std::atomic<bool> m_saidFull{false};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_stopping{false};
  bool m_watching = false;

  static std::atomic<bool> s_greenOverlay;
};

// The process's engine, or null.
CDesktopIntegrationHandler* DesktopIntegration();

// The user the service instance belongs to, the owner of the projects folder, as a SID's string form;
// empty when there is no projects folder or its owner cannot be read.
std::wstring ServiceInstanceUserSid();
// The SID's string form ("S-1-22-1-1000"), empty when it is none.
std::wstring SidString(PSID sid);

// The desktop-integration pipe's name: the brand string 36, else the agent's own default.
std::wstring BrandDesktopPipeName();
