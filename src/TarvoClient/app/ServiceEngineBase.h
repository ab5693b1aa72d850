// CServiceEngineBase: what the two top-level engines of an agent process (the service engine "server"
// and the client engine "client") have in common. Each has its own scoreboard, configuration objects,
// container of sub-engines and pipe link; the link carries the scoreboard's traffic to the peer engine,
// in another process or in the same one:
//
//   own scoreboard --OnRemoteScoreChanged--> "$ScoreChanged"  --pipe--> peer's OnPipeRequest --> peer's
//   own scoreboard --OnRemoteNotification--> "$StatusReport"  --pipe--> scoreboard, marked as remote
//
// What arrives from the peer is applied as remote and never sent back. The hub drives an engine in this
// order: OnInitInstance, BindToConfiguration, CreateEngines (true), OnMaintenanceTimer about once a second,
// Stop, destruction. A derived engine does its own part of each step and calls the base part as each
// operation says.
//
// A request that cannot be delivered is logged once ("Named Pipe Send Error!!!!"); the pipe client then
// forgets its address, so every later request answers false at once and silently, and the peer is marked
// absent, until the role sets an address again.
//
// Threads: the lifecycle steps run on the main thread, the tick on the maintenance thread, OnPipeRequest
// on the pipe listener, the sends on the scoreboard thread (or whoever sends). The base keeps no lock:
// each object it drives is safe on its own.
#pragma once

#include <atomic>
#include <string>

#include "app/EngineContainer.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/Settings.h"
#include "pipes/NamedPipeBase.h"
#include "pipes/NamedPipeClient.h"
#include "pipes/NamedPipeMessageLog.h"
#include "pipes/NamedPipeServerDispatcher.h"
#include "protocol/network/NetworkConfiguration.h"
#include "scoreboard/TarvoScoreboard.h"

class CSystemServices;

class IServiceEngineBase {
 public:
  virtual ~IServiceEngineBase() = default;
  virtual void OnInitInstance() = 0;
  virtual void BindToConfiguration() = 0;
  virtual void CreateEngines(bool clientServerMode) = 0;
  virtual void Stop() = 0;
  virtual void UpdatePeerStatus(bool connected) = 0;
  virtual void UpdateAgentConnect(bool online) = 0;
  virtual void OnMaintenanceTimer() = 0;
  // The agent's client id and deployment string: each role's own.
  virtual std::wstring GetRcId() = 0;
  virtual std::wstring GetDeploymentString() = 0;
  // True when the peer's listener took the request.
  virtual bool SendRequest(const std::wstring& name, IStreamableScoreboardNotification& object) = 0;
  virtual bool SendRawRequest(const std::wstring& name, const std::string& text) = 0;
};

// The peer's side of the scoreboard, with the hook in which a role reacts to the peer's presence.
class IServiceEngineRemoteNotification : public IRemoteScoreboardNotification {
 public:
  // Nothing in the base.
  virtual void OnPeerStatusChanged(bool connected) = 0;
};

class CServiceEngineBase : public IServiceEngineRemoteNotification,
                           public INamedPipeDispatcherHandler,
                           public IServiceEngineBase,
                           public IScoreboardNotificationHandler,
                           public INamedPipeErrorHandler,
                           public SettingsChangeNotification {
 public:
  // owner: the hub (borrowed, may be null). name: "server" or "client". isService: whether the engine
  // listens on the service pipe (else on its client pipe). Only derived engines construct the base.
  CServiceEngineBase(CSystemServices* owner, const std::string& name, bool isService);
  // Releases the members (the hub calls Stop first); a listener or scoreboard thread still running is
  // ended before the members it uses go.
  ~CServiceEngineBase() override;
  CServiceEngineBase(const CServiceEngineBase&) = delete;
  CServiceEngineBase& operator=(const CServiceEngineBase&) = delete;

  // "\\.\pipe\" + brand string 34 + "$SYSTEM" for the Windows service, else + "$" + this process's id in
  // lower-case hexadecimal; an interactive process's service engine never meets an installed service.
  static std::wstring MakeServicePipeName(bool systemService);
  // "\\.\pipe\" + brand string 37 + "$" + the lower 32 bits of the seconds since 1970, in decimal: a
  // fresh name at every start.
  static std::wstring MakeClientPipeName();
  // The same from given parts (the brand's text, the process id, the seconds).
  static std::wstring ServicePipeNameOf(const std::wstring& brandText, bool systemService, DWORD processId);
  static std::wstring ClientPipeNameOf(const std::wstring& brandText, int64_t secondsSince1970);
  // Whether the name has the form MakeClientPipeName gives: a local pipe, the brand's client prefix, "$"
  // and decimal digits. A peer's "connect" names its pipe so; any other name is not answered.
  static bool IsClientPipeName(const std::wstring& name);
  static bool IsClientPipeNameOf(const std::wstring& brandText, const std::wstring& name);
  // Installs the way of the sub-engines (Core/engine/EngineForServices.h) to the service engine's
  // scoreboard, their owner's pipe message log and the debug engine, and the maker of the file inbox of
  // each server session (services/FileInbox.h). Every engine does it when it is made; it holds no
  // state, so it stays installed.
  static void InstallSubEngineReach();

  // IRemoteScoreboardNotification: the scoreboard's traffic to the peer, sent through the pipe client.
  void OnRemoteNotification(const CScoreboardNotification& envelope) override;
  void OnRemoteScoreChanged(const std::wstring& key, const std::wstring& value) override;
  void OnPeerStatusChanged(bool) override {}

  // INamedPipeDispatcherHandler: "$StatusReport" and "$ScoreChanged" go to the scoreboard as the peer's;
  // any other name is logged ("<name> unhandled message: " and its first 50 bytes) and dropped.
  void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) override;

  // IServiceEngineBase, base parts.
  void OnInitInstance() override;
  void BindToConfiguration() override;
  void CreateEngines(bool clientServerMode) override;
  void Stop() override;
  void UpdatePeerStatus(bool connected) override;
  void UpdateAgentConnect(bool online) override;
  void OnMaintenanceTimer() override;
  bool SendRequest(const std::wstring& name, IStreamableScoreboardNotification& object) override;
  bool SendRawRequest(const std::wstring& name, const std::string& text) override;

  // IScoreboardNotificationHandler: nothing in the base.
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification&) override {}

  // INamedPipeErrorHandler: logs, forgets the peer's address, marks the peer absent.
  void OnPipeSendFailed() override;

  // SettingsChangeNotification: nothing in the base.
  void OnSettingChanged(const std::wstring&) override {}

  // Copies of the pipe names; an empty one is reported as a failed check and returned anyway.
  std::wstring GetServicePipeName() const;
  std::wstring GetClientPipeName() const;

  CSystemServices* GetOwner() const { return m_pOwner; }
  const std::string& GetName() const { return m_name; }
  bool IsService() const { return m_bIsService; }
  bool IsStarted() const { return m_bStarted; }
  CTarvoScoreboard& GetScoreboard() { return m_Scoreboard; }
  CTarvoBackupConfiguration& GetBackupConfiguration() { return m_BackupConfiguration; }
  CClientConfiguration& GetSettings() { return m_Settings; }
  CNetworkConfiguration& GetNetworkConfiguration() { return m_NetworkConfiguration; }
  CEngineContainer& GetContainer() { return m_Container; }
  CNamedPipeClient& GetPipeClient() { return m_PipeClient; }
  CNamedPipeServerDispatcher& GetDispatcher() { return m_Dispatcher; }
  CNamedPipeMessageLog& GetMessageLog() { return m_MessageLog; }

 protected:
  CSystemServices* const m_pOwner;
  const std::string m_name;
  const bool m_bIsService;
  std::atomic<bool> m_bStarted{false};
  CTarvoScoreboard m_Scoreboard;
  CTarvoBackupConfiguration m_BackupConfiguration;
  CClientConfiguration m_Settings;
  CNetworkConfiguration m_NetworkConfiguration;
  CEngineContainer m_Container;
  CNamedPipeServer m_PipeServer;
  // The client and the dispatcher keep a pointer to the log, which is declared after them: it is
  // constructed last, and nothing writes to it before CreateEngines.
  CNamedPipeClient m_PipeClient;
  CNamedPipeServerDispatcher m_Dispatcher;
  CNamedPipeMessageLog m_MessageLog;
  std::wstring m_ClientPipeName;   // built by CreateEngines
  std::wstring m_ServicePipeName;  // filled by the derived engine
};
