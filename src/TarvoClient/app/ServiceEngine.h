// CServiceEngine: the top-level engine of the service role (name "server"), in the Windows service
// process, in a console or debugger run, or inside the interactive agent when no usable Windows service
// exists. It owns the fifteen sub-engines that hold the server connection and do the agent's work,
// answers the client engine's "connect" and "agentSetup" on its pipe, turns the server's online state
// into one broadcast per change at the next maintenance tick, and carries out the service commands that
// reach its scoreboard as named notifications (posted here or forwarded by the client engine).
//
// The Windows service listens on the pipe ending in "$SYSTEM", an in-process service engine on the one
// ending in "$" and its process id. A "connect" is answered only when its "host" is a client pipe name
// of this brand (CServiceEngineBase::IsClientPipeName); the pipe itself admits only this user and root.
//
// Threads: lifecycle on the main thread, ticks on the maintenance thread, pipe requests on the
// listener, scoreboard deliveries on the scoreboard's thread. The online and offline events are the only
// state the scoreboard's thread and the maintenance thread share. The server connection is started and
// stopped through requests on the global queue; Stop waits for those still pending before the
// sub-engines go.
#pragma once

#include <string>

#include "Core/RFThread.h"
#include "app/PendingRequests.h"
#include "app/ServiceEngineBase.h"

class CServiceEngine : public CServiceEngineBase {
 public:
  // owner: the hub (borrowed, may be null). inProcess: the engine runs inside the interactive agent.
  CServiceEngine(CSystemServices* owner, bool inProcess);
  ~CServiceEngine() override;

  // Sends every score and the configuration reports to a peer that arrived; records connect state 0
  // when it went.
  void OnPeerStatusChanged(bool connected) override;
  // "connect" and "agentSetup"; any other name goes to the base.
  void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) override;

  // The base part, the handlers, then the file cache: a data folder path longer than 20 characters is
  // emptied (everything in it deleted, links and mount points removed as themselves, never followed).
  void OnInitInstance() override;
  // The settings from the registry (migrating "TarvoClient.cfg" once), then the base part (the network
  // and backup configurations as the master copies, from their files).
  void BindToConfiguration() override;
  // The fifteen sub-engines in their order, the base part, then a pause of 500 ms.
  void CreateEngines(bool clientServerMode) override;
  // Stops taking notifications, waits for the connection requests still pending, asks the server
  // connection to stop, then the base part.
  void Stop() override;
  // One broadcast for a pending online or offline change, then the sub-engines' ticks.
  void OnMaintenanceTimer() override;
  // TarvoClientSettings' client id (an empty one is reported) and deployment string.
  std::wstring GetRcId() override;
  std::wstring GetDeploymentString() override;

  // Tracks "enum.online.status": 3 sets the online event, any other value the offline event.
  void OnScoreChanged(const CScoreboardScore& score) override;
  // The service commands; other names are ignored.
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;

  // Starts (or with reconnect restarts) the server connection; false, logging "ConnectAgent aborted, no
  // valid client id", while the client id is empty.
  static bool ConnectAgent(bool reconnect);
  // The sub-engine "CDebugEngine" writes the service state document; path is set to its file. Nothing
  // happens without a debug engine.
  void DebugOutput(std::wstring& path);

  bool IsInProcess() const { return m_bInProcess; }
  CPendingRequests& Pending() { return m_pending; }

 private:
  void HandleConnect(const XMLElement& data);
  void HandleAgentSetup(const XMLElement& data);
  void UnlockFile(const std::wstring& file, bool silent);
  void SendServerReply(int type, int messageId, const std::wstring& text);
  template <typename T>
  T* Find(const wchar_t* name);

  const bool m_bInProcess;
  EventObject m_OnlineEvent{false};   // auto-reset: a change to online not yet broadcast
  EventObject m_OfflineEvent{false};  // auto-reset: a change away from online not yet broadcast
  CPendingRequests m_pending;
};
