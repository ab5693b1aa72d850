// CClientEngine: the top-level engine of the interactive agent (name "client"). It depends on a service
// engine, the Windows service's or one the hub made in this process, which it finds over the pipes:
// it sends "connect" naming its own pipe, takes the service's "connectionAccepted" (client id, setup
// flag, deployment), probes the service pipe at most once a second while connected and connects again
// when the probe fails, when a send fails or after more than 10 s without any message. Its scoreboard
// and configuration objects are copies the service engine fills.
//
// Connect states: 0 disconnected, 1 connecting ("connect" sent), 2 connected ("connectionAccepted"
// taken); each change is published in "enum.runMode.connect_state", and the connected event is set
// exactly while the state is 2.
//
// Threads: lifecycle on the main thread (CreateEngines blocks in WaitForService until the service has
// accepted and sent its settings, or the process shuts down), ConnectToService (false) on the
// maintenance thread, "connectionAccepted" on the client pipe's listener, SendAgentSetup on the account
// setup's thread. One connection step runs at a time: a step that finds another running leaves the
// work to it. The account fields live under m_lock; the state and the probe time are atomic.
#pragma once

#include <atomic>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "app/ServiceEngineBase.h"
#include "ui/setup/AgentSetupReceiver.h"

class CClientEngine : public CServiceEngineBase, public IAgentSetupReceiver {
 public:
  // owner: the hub (borrowed, may be null).
  explicit CClientEngine(CSystemServices* owner);
  ~CClientEngine() override;

  // Records connect state 2 when the service arrived, 0 when it went.
  void OnPeerStatusChanged(bool connected) override;
  // "connectionAccepted"; any other name goes to the base.
  void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) override;

  // The base part, the handler, connect state 0, and the service pipe: the Windows service's when this
  // process has no service engine, else the one of this process.
  void OnInitInstance() override;
  // The settings as a local copy, then the base part (the network and backup configurations as
  // mirrors).
  void BindToConfiguration() override;
  // The three sub-engines and the base part; in client-server mode also connects (forced), sets
  // reconnect and waits for the service (WaitForService).
  void CreateEngines(bool clientServerMode) override;
  void Stop() override;
  // ConnectToService (false), then the sub-engines' ticks.
  void OnMaintenanceTimer() override;
  // What the service's answer brought: the client id ("0" before), the deployment string (empty before).
  std::wstring GetRcId() override;
  std::wstring GetDeploymentString() override;
  // True until the service's answer says otherwise.
  bool IsSetupRequired();
  // Waits until the service has answered the connection (true), the time is up or the process shuts down.
  bool WaitForServiceAnswer(DWORD milliseconds);

  // One connection step (see the header): the silence check, then while connected the probe of the
  // service pipe, then a "connect" when forced, when the probe failed, or when reconnect is set and the
  // state is 0. Nothing but the silence check before the engine has started.
  void ConnectToService(bool force);
  void SetConnectionState(int state);
  int GetConnectionState() const { return m_ConnectState.load(); }
  // Waits without time limit for the connected event, then for the settings' change event (set once the
  // service's "$configuration" report was applied); true then. False when the process shuts down first,
  // so that an agent whose service never answers can still be ended.
  bool WaitForService();
  // Sends "agentSetup" with "rcid", "key" and "user", then connect state 0: the next tick connects again
  // and the service answers with the new client id.
  void SendAgentSetup(const std::wstring& user, const std::wstring& clientId, const std::wstring& key) override;

  // Whether the agent's Windows service runs, starting an installed, enabled one first ("-serviceStart",
  // elevated, then 3000 ms before it is asked again); false when a related agent service of another
  // installation exists, when the elevated start failed, or when the process shuts down meanwhile.
  static bool ProbeWindowsService();

 private:
  void HandleConnectionAccepted(const XMLElement& data);
  void Connect();
  void Journal(const std::wstring& type, const std::wstring& message);

  CSLockable m_lock;
  std::wstring m_ClientId = L"0";   // under m_lock
  std::wstring m_DeploymentString;  // under m_lock
  bool m_bSetupRequired = true;     // under m_lock
  std::atomic<bool> m_bReconnect{false};
  std::atomic<int> m_ConnectState{0};
  std::atomic<DWORD> m_LastProbe{0};
  EventObject m_ConnectedEvent{true};
  CSLockable m_connectLock;  // held while a connection step runs
};
