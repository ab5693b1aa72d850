#include "app/ServiceEngine.h"

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/FolderDeleter.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ServiceControl.h"
#include "Core/StringUtil.h"
#include "Core/engine/TarvoEngine.h"
#include "FileSystem/FileScanner.h"
#include "app/DebugEngine.h"
#include "app/InstallHelper.h"
#include "transfer/push/FilePushManager.h"
#include "app/OperatingEnvironment.h"
#include "app/CommunicationsThread.h"
#include "synchost/ProjectSyncService.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "FileSystem/share/ShareStorage.h"
#include "transfer/push/StorageManager.h"
#include "app/SystemServices.h"
#include "backup/BusinessLogic.h"
#include "backup/RestoreManager.h"
#include "config/TarvoClientSettings.h"
#include "protocol/network/BandwidthController.h"
#include "protocol/network/NetworkAdapterManager.h"
#include "protocol/TarvoMessage.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "services/ActiveDirectory.h"
#include "transfer/DeltaSupport.h"
#include "win_path.h"

namespace {

// A data folder path this short is a drive or a top folder, never the agent's own cache: kept.
constexpr size_t kShortestWipedDataFolder = 21;
constexpr DWORD kPauseAfterStartMs = 500;
constexpr int kOnlineStatusOnline = 3;

const wchar_t kBannerRule[] = L"=======================================";

// The server connection started or stopped on a queue worker, never on the scoreboard's thread.
class ConnectRequest : public CPendingRequest {
 public:
  ConnectRequest(CPendingRequests& pending, bool reconnect) : CPendingRequest(pending), m_bReconnect(reconnect) {}
  void Execute(HANDLE) override { CServiceEngine::ConnectAgent(m_bReconnect); }
  const char* GetName() override { return "ConnectRequest"; }

 private:
  bool m_bReconnect;
};

class DisConnectRequest : public CPendingRequest {
 public:
  explicit DisConnectRequest(CPendingRequests& pending) : CPendingRequest(pending) {}
  void Execute(HANDLE) override { CCommunicationsThread::StopCommThread(); }
  const char* GetName() override { return "DisConnectRequest"; }
};

TarvoClientSettings& ClientSettings() { return *TarvoClientSettings::Instance(); }

}  // namespace

CServiceEngine::CServiceEngine(CSystemServices* owner, bool inProcess)
    : CServiceEngineBase(owner, "server", true), m_bInProcess(inProcess) {
  m_ServicePipeName = MakeServicePipeName(!inProcess);
}

CServiceEngine::~CServiceEngine() = default;

void CServiceEngine::OnInitInstance() {
  CServiceEngineBase::OnInitInstance();
  for (const wchar_t* name : {L"connect", L"agentStart", L"agentSetup", L"$test$"})
    m_Dispatcher.RegisterHandler(name, this);

  LogClient app("App");
  app.Info(L"File Cache Init");
  const std::wstring dataFolder = ClientSettings().GetDataFolder();
  if (dataFolder.length() >= kShortestWipedDataFolder) {
    // Whatever cannot be deleted stays for the next start; the engine goes on without a clean cache.
    CFolderDeleter deleter;
    deleter.askBeforeReadOnly = false;
    deleter.Delete(dataFolder, false);
    // Emptied, not gone: the temporary files of the agent (documents, saved messages) are made in it.
    CreateOwnerOnlyFolder(dataFolder);
  }
  // The agent's other folders, made where they are first needed, are settled now when an earlier run
  // (or an earlier version) left them open to others.
  const std::wstring configFolder = RemoveTrailingBackslash(ClientSettings().GetConfigFolder());
  for (const wchar_t* name : install::kPrivateDataFolders) {
    const std::wstring folder = configFolder + L"\\" + name;
    if (!configFolder.empty() && folder != dataFolder && FolderBrowser::FileExists(folder))
      CreateOwnerOnlyFolder(folder);
  }
  app.Info(L"File Cache Init Complete");
}

void CServiceEngine::BindToConfiguration() {
  m_Settings.Bind(ClientSettings().GetClientCfgPath(), true);
  // The base part loads the network and backup configurations as the master copies.
  CServiceEngineBase::BindToConfiguration();
}

void CServiceEngine::CreateEngines(bool clientServerMode) {
  ITarvoEngine* engines[] = {
      new CNetworkAdapterManager(this),
      new CBusinessLogic(this),
      new CFileScanner(this),
      new CBandwidthController(this),
      new CRestoreManager(this),
      new CDesktopIntegrationHandler(this),
      new COperatingEnvironment(this),
      new ShareStorage(this),
      new CFilePushManager(this),
      new CStorageManager(this),
      new CDeltaSupport(this),
      new CProjectSyncService(this),
      new CActiveDirectory(this),
      new CCommunicationsThread(this),
      new CDebugEngine(this),
  };
  for (ITarvoEngine* engine : engines) m_Container.AddEngine(engine);
  CServiceEngineBase::CreateEngines(clientServerMode);
  Sleep(kPauseAfterStartMs);
}

void CServiceEngine::Stop() {
  // No notification makes a new request from here on; those made already run or are dropped first.
  m_Scoreboard.Unsubscribe(this);
  m_pending.WaitUntilNone();
  CCommunicationsThread::RequestStop();
  CServiceEngineBase::Stop();
}

void CServiceEngine::OnMaintenanceTimer() {
  if (m_OnlineEvent.IsSet()) UpdateAgentConnect(true);
  if (m_OfflineEvent.IsSet()) UpdateAgentConnect(false);
  CServiceEngineBase::OnMaintenanceTimer();
}

std::wstring CServiceEngine::GetRcId() {
  const std::wstring id = ClientSettings().ClientID();
  Check(!id.empty(), "rcid.length() > 0", __LINE__, "ServiceEngine");
  return id;
}

std::wstring CServiceEngine::GetDeploymentString() { return ClientSettings().GetDeploymentString(); }

bool CServiceEngine::ConnectAgent(bool reconnect) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings || settings->ClientID().empty()) {
    LogClient("CSE").Info(L"ConnectAgent aborted, no valid client id");
    return false;
  }
  if (reconnect)
    CCommunicationsThread::ReconnectCommThread();
  else
    CCommunicationsThread::StartCommThread();
  return true;
}

template <typename T>
T* CServiceEngine::Find(const wchar_t* name) {
  return dynamic_cast<T*>(m_Container.FindEngine(name));
}

void CServiceEngine::DebugOutput(std::wstring& path) {
  if (CDebugEngine* debug = Find<CDebugEngine>(L"CDebugEngine")) debug->DebugOutput(path);
}

void CServiceEngine::OnPeerStatusChanged(bool connected) {
  if (!connected) {
    m_Scoreboard.SetConnectState(0);
    return;
  }
  m_Scoreboard.SendAllScoresToRemote();
  // "$configuration", "$backupConfiguration", "$networkConfiguration": the client's copies fill from them.
  m_Settings.Commit();
  m_BackupConfiguration.PublishReport();
  m_NetworkConfiguration.PostReport();
}

void CServiceEngine::OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) {
  if (name == L"connect")
    HandleConnect(data);
  else if (name == L"agentSetup")
    HandleAgentSetup(data);
  else
    CServiceEngineBase::OnPipeRequest(name, data, text);
}

void CServiceEngine::HandleConnect(const XMLElement& data) {
  CScoreboardParameterList list;
  list.ReadXml(data);
  const std::wstring host = list.GetString(L"host");
  LogClient log("CSE");
  log.Info(L"**** {CONNECT} UI Connect Request: " + host);
  // The answer and every score would go to the pipe the peer names: only a client pipe of this agent.
  if (!IsClientPipeName(host)) {
    log.Info(L"Connect refused, not a client pipe name: " + host);
    return;
  }
  m_PipeClient.SetServerAddress(host);
  const std::wstring rcid = GetRcId();
  const std::wstring deployment = GetDeploymentString();
  list.SetString(L"result", L"ok");
  list.SetString(L"rcid", rcid);
  list.SetBool(L"setupRequired", rcid.empty());
  list.SetString(L"installtype", deployment);
  list.SetBool(L"commRunning", CCommunicationsThread::IsCommRunning());
  list.SetBool(L"commConnected", ClientSettings().IsOnline());
  for (const std::wstring& line :
       {std::wstring(kBannerRule), std::wstring(L"RECEIVED CONNECT REQUEST FROM UI"), std::wstring(kBannerRule),
        L"host:          " + host, std::wstring(L"result:         ok"), L"rcid:          " + rcid,
        L"setupRequired: " + BoolToWString(rcid.empty()), L"installType:   " + deployment, std::wstring(kBannerRule)})
    log.Info(line);
  SendRequest(L"connectionAccepted", list);
  UpdatePeerStatus(true);
}

void CServiceEngine::HandleAgentSetup(const XMLElement& data) {
  CScoreboardParameterList list;
  list.ReadXml(data);
  const std::wstring rcid = list.GetString(L"rcid");
  const std::wstring key = list.GetString(L"key");
  const std::wstring user = list.GetString(L"user");
  LogClient log("SE*");
  log.Info(L"AgentSetup: user = " + user + L", rcid = " + rcid);
  Check(rcid.length() > 0, "rcid.length() > 0", __LINE__, "ServiceEngine");
  Check(key.length() > 0, "authKey.length() > 0", __LINE__, "ServiceEngine");
  Check(user.length() > 0, "user.length() > 0", __LINE__, "ServiceEngine");
  // An incomplete account would replace a working one with parts of nothing: the stored one stays.
  if (rcid.empty() || key.empty() || user.empty()) {
    log.Info(L"AgentSetup refused: the client id, key and user name are all needed");
    return;
  }
  TarvoClientSettings& settings = ClientSettings();
  // The id and the key are stored together: a write that fails keeps the stored account whole.
  settings.SetClientIdAndAuthorizationKey(user, rcid, key);
  // The key's score tells the other side that the account is set up: everything of it is stored first.
  m_Settings.SetUsername(user);
  m_Scoreboard.SetAgentKey(settings.GetAuthorizationKey());
}

void CServiceEngine::OnScoreChanged(const CScoreboardScore& score) {
  if (score.key != L"enum.online.status") return;
  // At most one of the two is pending, and the latest state wins.
  const bool online = score.GetIntValue() == kOnlineStatusOnline;
  (online ? m_OnlineEvent : m_OfflineEvent).Set();
  (online ? m_OfflineEvent : m_OnlineEvent).Reset();
}

void CServiceEngine::OnScoreboardNotification(const CScoreboardNotification& notification) {
  // Only the named notifications, which carry parameter lists, are for this engine: the reports on
  // the same scoreboard (the storage progress every second among them) are not parameter lists.
  static const std::wstring kParameterListType = CScoreboardParameterList().GetTypeName();
  if (notification.GetType() != kParameterListType) return;
  const std::wstring name = notification.GetName();
  CScoreboardParameterList parameters;
  notification.GetObject(parameters);
  TarvoClientSettings& settings = ClientSettings();
  if (name == L"connectAgent") {
    CTarvoEngine::PostRequest(new ConnectRequest(m_pending, parameters.GetBool(L"reconnect")));
  } else if (name == L"disconnectAgent") {
    CTarvoEngine::PostRequest(new DisConnectRequest(m_pending));
  } else if (name == L"sharestorage_rescan_all") {
    if (ShareStorage* storage = Find<ShareStorage>(L"ShareStorage")) storage->RescanAll(parameters.GetBool(L"flag"));
  } else if (name == L"sharestorage_do_sync") {
    if (ShareStorage* storage = Find<ShareStorage>(L"ShareStorage"))
      storage->RequestSendShareInfo(parameters.GetBool(L"flag"));
  } else if (name == L"sharestorage_agent_init") {
    Check(false, "false", __LINE__, "ServiceEngine");
  } else if (name == L"service_restart") {
    settings.SetRestartOnExit(true);
    StopNamedService(settings.GetInstanceName(false));
  } else if (name == L"service_stop") {
    // With a client engine here the service role is this process: the Windows service is not ours.
    if (g_IsServiceOnly()) {
      settings.SetRestartOnExit(false);
      StopNamedService(settings.GetInstanceName(false));
    }
    CFilePushManager::ShutdownShadowCopyService();
  } else if (name == L"forced_unlock") {
    UnlockFile(parameters.GetString(L"file"), parameters.GetBool(L"silent"));
  } else if (name == L"request_reset_dontshow") {
    m_Settings.ResetDontShowFlags();
  } else if (name == L"send_cl_error") {
    SendServerReply(cl_error, parameters.GetInt(L"msgid"), parameters.GetString(L"msg"));
  } else if (name == L"send_cl_ok") {
    SendServerReply(cl_ok, parameters.GetInt(L"msgid"), L"");
  }
}

void CServiceEngine::UnlockFile(const std::wstring& file, bool silent) {
  std::wstring projects = m_Settings.GetProjectsFolderPath();
  if (projects.empty()) projects = ClientSettings().GetDefaultProjectsFolder();
  if (platform::ContainmentOf(file, projects) != platform::Containment::Inside) {
    LogClient("CSE").Info(L"forced_unlock refused, not inside the projects folder: " + file);
    return;
  }
  if (CProjectSyncService* sync = Find<CProjectSyncService>(L"CProjectSyncService")) sync->UnlockFile(file, silent);
}

void CServiceEngine::SendServerReply(int type, int messageId, const std::wstring& text) {
  CTarvoMessage message(type);
  message.SetMessageId(messageId);
  message.SetPayloadText(text);
  message.SetPriority(1);
  message.Validate();
  CCommunicationsThread::SendMessage(message);
}
