/*
 * Keeps the interactive agent joined to its service engine and mirrors the state of that link in a
 * field, an event and the scoreboard. ConnectToService decides whether a step is due and Connect
 * sends the request; the answer arrives separately through OnPipeRequest, HandleConnectionAccepted
 * stores the account fields, and the peer status change then leads to SetConnectionState, which
 * wakes waiting threads. OnInitInstance has to run before any connection step, because it
 * registers the handler for the answer and builds the service pipe's name. ProbeWindowsService is
 * static and uses no engine state.
 */
#include "app/ClientEngine.h"

#include <ctime>

#include "Core/Check.h"
#include "Core/ElevatedStart.h"
#include "Core/LogFile.h"
#include "Core/ServiceControl.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "app/DebugEngine.h"
#include "app/SystemServices.h"
#include "backup/RestoreClient.h"
#include "config/TarvoClientSettings.h"
#include "pipes/NamedPipe.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "synchost/ProjectSyncClient.h"
#include "ui/MpfWarning.h"
#include "ui/SyncSetupDialog.h"

namespace {

constexpr int kConnectDisconnected = 0;
constexpr int kConnectConnecting = 1;
constexpr int kConnectConnected = 2;
// Seconds without any message from the service after which the engine counts itself disconnected.
constexpr int64_t kSilenceSeconds = 10;
constexpr DWORD kProbeIntervalMs = 1000;
constexpr int kProbeSeconds = 2;
constexpr DWORD kServiceStartPauseMs = 3000;

const wchar_t kRule[] = L"=======================================";

LogClient CceLog() { return LogClient("CCE"); }

// The interactive agent's project-sync client: its questions are the agent's dialogs.
class CAgentProjectSyncClient : public CProjectSyncClient {
 public:
  using CProjectSyncClient::CProjectSyncClient;

 protected:
  bool ConfirmSyncSetup(int64_t totalBytes) override {
    // Only IDOK counts as consent, so closing or cancelling the dialog declines the setup.
    return CSyncSetupDialog(totalBytes, GetProjectsDiskShare(totalBytes), GetProjectsDrive()).DoModal() == IDOK;
  }
  bool ShowMpfWarning(int code, std::wstring& newProjectsFolder) override {
    return CMpfWarning(code, &newProjectsFolder, nullptr).DoModal() == IDOK;
  }
};

// Waits for the handle or the process shutdown; true for the handle.
bool WaitOrShutdown(HANDLE handle, DWORD milliseconds) {
  const HANDLE handles[] = {handle, g_ShutdownEvent};
  // When both handles are signalled the lower index is reported, so the awaited handle wins over
  // the shutdown. A timeout, a failed wait and the shutdown all give false.
  return WaitForMultipleObjects(2, handles, FALSE, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace

CClientEngine::CClientEngine(CSystemServices* owner) : CServiceEngineBase(owner, "client", false) {}

CClientEngine::~CClientEngine() = default;

void CClientEngine::OnInitInstance() {
  CServiceEngineBase::OnInitInstance();
  CceLog().Info(L"CClientEngine::OnInitInstance");
  m_Dispatcher.RegisterHandler(L"connectionAccepted", this);
  SetConnectionState(kConnectDisconnected);
  // The choice of pipe is made here once, so a service engine of this process must exist before
  // this call to be found.
  m_ServicePipeName = MakeServicePipeName(g_ServiceEngine() == nullptr);
}

void CClientEngine::BindToConfiguration() {
  m_Settings.ClientBind();
  CServiceEngineBase::BindToConfiguration();
}

void CClientEngine::CreateEngines(bool clientServerMode) {
  m_Container.AddEngine(new CAgentProjectSyncClient(this));
  m_Container.AddEngine(new CDebugClient(this));
  m_Container.AddEngine(new CRestoreClient(this, &m_Scoreboard));
  CServiceEngineBase::CreateEngines(clientServerMode);
  if (!clientServerMode) return;
  // Cleared before the connect goes out, so that WaitForService passes only on settings that
  // arrive from now on. Clearing it after the connect could wipe out a report that had already
  // come and leave the start waiting.
  ResetEvent(m_Settings.GetChangeEvent());
  // Lets the maintenance ticks retry if the forced attempt below fails. Outside client-server mode
  // it stays false, and state 0 alone then makes no tick connect.
  m_bReconnect = true;
  ConnectToService(true);
  WaitForService();
}

void CClientEngine::Stop() { CServiceEngineBase::Stop(); }

void CClientEngine::OnMaintenanceTimer() {
  ConnectToService(false);
  CServiceEngineBase::OnMaintenanceTimer();
}

std::wstring CClientEngine::GetRcId() {
  // The pipe listener replaces this text while other threads read it, so the copy is made under
  // the lock.
  CSLockGuard guard(&m_lock);
  return m_ClientId;
}

std::wstring CClientEngine::GetDeploymentString() {
  CSLockGuard guard(&m_lock);
  return m_DeploymentString;
}

bool CClientEngine::IsSetupRequired() {
  CSLockGuard guard(&m_lock);
  return m_bSetupRequired;
}

bool CClientEngine::WaitForServiceAnswer(DWORD milliseconds) {
  return WaitOrShutdown(m_ConnectedEvent.GetHandle(), milliseconds);
}

bool CClientEngine::WaitForService() {
  if (!WaitOrShutdown(m_ConnectedEvent.GetHandle(), INFINITE)) return false;
  return WaitOrShutdown(m_Settings.GetChangeEvent(), INFINITE);
}

void CClientEngine::ConnectToService(bool force) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t last = m_Dispatcher.GetLastMessageTime();
  // A clock set back makes now smaller than last, and the check is then skipped. With last = 100,
  // second 110 still passes and second 111 counts as silence. This also frees an attempt stuck in
  // state 1, which the reconnect test below would not retry by itself.
  if (now >= last && now - last > kSilenceSeconds) {
    CceLog().Info(L"we appear disconnected?");
    // Only the field: the status key, the event and the sub-engines hear of it with the next change.
    m_ConnectState = kConnectDisconnected;
  }
  if (!m_bStarted) return;
  // The start's forced step and a tick's may meet; the one that finds the other running leaves it the work.
  if (!m_connectLock.LockWithTimeout(0)) return;
  bool connect = force || (m_bReconnect && m_ConnectState == kConnectDisconnected);
  if (m_ConnectState == kConnectConnected) {
    m_Scoreboard.SetConnectState(kConnectConnected);
    const DWORD tick = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: last = 4294967000 and tick =
    // 800 give 1096, so a probe is due.
    if (tick - m_LastProbe.load() > kProbeIntervalMs) {
      m_LastProbe = tick;
      if (!WaitForPipe(m_ServicePipeName, kProbeSeconds)) {
        CceLog().Info(L"Found Local Process");
        UpdatePeerStatus(false);
        // Set directly, so the new attempt follows in this same step and does not depend on
        // m_bReconnect.
        connect = true;
      }
    }
  }
  if (connect) Connect();
  m_connectLock.Unlock();
}

void CClientEngine::Connect() {
  LogClient log = CceLog();
  log.Info(L"ConnectToService: client pipe name: " + m_ClientPipeName);
  log.Info(L"ConnectToService: service pipe name: " + m_ServicePipeName);
  Journal(L"Client", L"attempting connection to service...");
  // Set before sending, because the answer arrives on another thread: set afterwards, state 1
  // could overwrite the 2 that a quick answer had already recorded.
  SetConnectionState(kConnectConnecting);
  m_PipeClient.SetServerAddress(m_ServicePipeName);
  log.Info(L"*** Connecting to Service Process...");
  CScoreboardParameterList list;
  // Tells the service which pipe to answer on.
  list.SetString(L"host", m_ClientPipeName);
  // A failed delivery marks the service absent (OnPipeSendFailed): state 0, retried at the next tick.
  SendRequest(L"connect", list);
}

void CClientEngine::OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) {
  if (name == L"connectionAccepted")
    HandleConnectionAccepted(data);
  else
    CServiceEngineBase::OnPipeRequest(name, data, text);
}

void CClientEngine::HandleConnectionAccepted(const XMLElement& data) {
  Journal(L"Pipes", L"connection accepted.");
  CScoreboardParameterList list;
  list.ReadXml(data);
  const std::wstring clientId = list.GetString(L"rcid");
  const bool setupRequired = list.GetBool(L"setupRequired");
  const std::wstring deployment = list.GetString(L"installtype");
  {
    // The three fields change together under one lock, which is let go before the journal and log
    // calls.
    CSLockGuard guard(&m_lock);
    m_ClientId = clientId;
    m_bSetupRequired = setupRequired;
    m_DeploymentString = deployment;
  }
  Journal(L"Pipes", L"setup required: " + BoolToWString(setupRequired));
  Journal(L"Pipes", L"deployment string: " + deployment);
  Journal(L"Pipes", L"Client ID: " + clientId);
  LogClient log = CceLog();
  for (const std::wstring& line :
       {std::wstring(kRule), std::wstring(L"CONNECTED TO SERVICE PROCESS"), std::wstring(kRule),
        L"ClientId:      " + clientId, L"SetupRequired: " + list.GetString(L"setupRequired"),
        L"Deployment:    " + deployment, L"CommRunning:   " + list.GetString(L"commRunning"),
        L"CommConnected: " + list.GetString(L"commConnected"), std::wstring(kRule)})
    log.Info(line);
  Check(clientId.length() > 0, "m_ClientId.length()>0", __LINE__, "ClientEngine");
  // Comes last, because it releases the threads waiting for the connection, and they may read the
  // client id and setup flag at once.
  UpdatePeerStatus(true);
}

void CClientEngine::OnPeerStatusChanged(bool connected) {
  SetConnectionState(connected ? kConnectConnected : kConnectDisconnected);
}

void CClientEngine::SetConnectionState(int state) {
  if (state == kConnectConnected) {
    Journal(L"Client", L"Service connection ready");
    m_ConnectedEvent.Set();
    CceLog().Info(L"*** PEER CONNECTED ***");
  } else {
    // State 1 clears the event just as 0 does, so waiters stay blocked until the service has
    // accepted.
    m_ConnectedEvent.Reset();
  }
  m_ConnectState = state;
  m_Scoreboard.SetConnectState(state);
}

void CClientEngine::SendAgentSetup(const std::wstring& user, const std::wstring& clientId, const std::wstring& key) {
  CScoreboardParameterList list;
  list.SetString(L"rcid", clientId);
  list.SetString(L"key", key);
  list.SetString(L"user", user);
  SendRequest(L"agentSetup", list);
  // Also clears the connected event, so a later WaitForServiceAnswer waits for the new answer
  // instead of passing on the old one.
  SetConnectionState(kConnectDisconnected);
}

void CClientEngine::Journal(const std::wstring& type, const std::wstring& message) {
  m_Scoreboard.PostJournalItem(type, message);
}

bool CClientEngine::ProbeWindowsService() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return false;
  const std::wstring name = settings->GetInstanceName(false);
  // Asked before the own service's state, so a related service rules out starting this one even if
  // it is installed and enabled.
  if (FindRelatedServices(settings->GetSystemServiceName(false), name)) {
    settings->ClearOwnServiceFlag();
    return false;
  }
  bool installed = false, enabled = false, running = false;
  QueryServiceState(name, installed, enabled, running);
  LogClient log = CceLog();
  log.Info(name + L" installed? " + BoolToWString(installed));
  log.Info(name + L" enabled? " + BoolToWString(enabled));
  log.Info(name + L" running? " + BoolToWString(running));
  if (running) return true;
  if (!installed || !enabled) return false;
  HANDLE process = nullptr;
  if (!StartElevated(GetModulePath(), L"-serviceStart", &process)) return false;
  if (process) {
    const bool ended = WaitOrShutdown(process, INFINITE);
    // Closed before the result is looked at, so the handle is also freed when the shutdown cut the
    // wait short.
    CloseHandle(process);
    if (!ended) return false;
  }
  // The pause waits on the shutdown event instead of sleeping, so an ending process is not held up
  // for the full 3000 ms.
  if (WaitForSingleObject(g_ShutdownEvent, kServiceStartPauseMs) == WAIT_OBJECT_0) return false;
  QueryServiceState(name, installed, enabled, running);
  Check(running, "isRunning", __LINE__, "ClientEngine");
  return true;
}
