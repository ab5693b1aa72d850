// CNetworkAdapterManager, an engine of the service engine (created first among its engines): keeps the
// adapter list "adapters.cfg.xml" and follows the routing adapter, the adapter that carries the route to
// the server. Its thread CRoutingAdapterWatcher looks at the route at start, at once after every route
// change and again 5 s later, and otherwise every 60 s, and tells the manager after every look.
//
// When the routing adapter changes, the manager records it in the list, works out its allowance (0:
// backups run freely over it; otherwise limited) and asks the session for a soft disconnect, so that it
// connects again over the new route. At each maintenance tick that wrote the list, a changed allowance
// of the current adapter becomes the setting limited_backup. GetPrimaryMac gives the MAC address from
// which the login's hardware id is made.
//
// The engine reaches the service engine's scoreboard and settings through g_ServiceScoreboard and
// g_ServiceSettings. Locks: the manager's lock is taken before the adapter list's, IP Helper's and the
// network configuration's, never after; the watcher calls the manager without holding its own.
#pragma once

#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/TarvoEngine.h"
#include "protocol/network/NetworkAdapterConfiguration.h"
#include "protocol/network/NetworkAdapterInfo.h"

class IRoutingAdapterWatcherCallback {
 public:
  virtual ~IRoutingAdapterWatcherCallback() = default;
  // After every look at the route, also when nothing changed; the adapter's id is empty when no adapter
  // routes to the host. On the watcher's thread.
  virtual void OnRoutingAdapterChanged(const CNetworkAdapterInfo& adapter) = 0;
};

// The thread "routingAdapterWatcher".
class CRoutingAdapterWatcher : public RFThread, public CSLockable {
 public:
  CRoutingAdapterWatcher() : RFThread("routingAdapterWatcher", nullptr), m_stop(true) {}
  ~CRoutingAdapterWatcher() override;

  // Starts watching the route to the host for the callback (borrowed); true when the thread runs. False
  // when it runs already or the notification event cannot be made.
  bool Start(const std::wstring& host, IRoutingAdapterWatcherCallback* callback);
  // Ends the thread, at once also during a wait.
  void Stop();

  // Replaces the wait after a route change (5000 ms) and the wait without one (60000 ms), for tests;
  // 0 and 0 put the defaults back.
  static void SetWaitTimesForTests(DWORD afterChange, DWORD idle);

 protected:
  bool ThreadMain() override;

 private:
  IRoutingAdapterWatcherCallback* m_pCallback = nullptr;  // under the lock
  std::wstring m_host;                                    // under the lock
  CNetworkAdapterInfo m_routingAdapter;                   // under the lock
  OVERLAPPED m_overlapped{};                              // its event under the lock
  EventObject m_stop;
};

class CNetworkAdapterManager : public CTarvoEngine, public IRoutingAdapterWatcherCallback, public CSLockable {
 public:
  // owner: the service engine (borrowed). Becomes the process-wide instance.
  explicit CNetworkAdapterManager(CServiceEngineBase* owner);
  ~CNetworkAdapterManager() override;

  // The process-wide manager, or null.
  static CNetworkAdapterManager* Instance();

  // Loads the list, starts the watcher on the server's host and records the present adapters that have
  // no record with a MAC address yet.
  void Start() override;
  // Stops the watcher and writes what the list has not written yet.
  void OnShutdown() override;
  // Writes the list when it changed and applies the current adapter's stored allowance.
  void OnMaintenanceTimer() override;
  void OnRoutingAdapterChanged(const CNetworkAdapterInfo& adapter) override;

  // The MAC address of the primary network card as stored in the list, or empty text: of the physical
  // records in order of their ids, the first of medium 0, else the first of any medium.
  std::wstring GetPrimaryMac();
  // The allowance of an adapter: stored for a network card (else 1 for mobile broadband, 0 otherwise);
  // for a virtual adapter the smallest stored allowance of the network cards with an IPv4 binding.
  int32_t ComputeAllowance(const CNetworkAdapterInfo& adapter);

  // The list, for the tests.
  CNetworkAdapterConfiguration& GetAdapterList() { return m_AdapterList; }

 private:
  CRoutingAdapterWatcher m_Watcher;
  CNetworkAdapterConfiguration m_AdapterList;
  int32_t m_CurrentAllowance = 0;        // under the lock; read only once an adapter is known
  CNetworkAdapterInfo m_RoutingAdapter;  // under the lock; empty id: none known
  CIpHelper m_IpHelper;
};
