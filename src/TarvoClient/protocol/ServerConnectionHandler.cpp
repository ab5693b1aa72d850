#include "protocol/ServerConnectionHandler.h"

#include <algorithm>
#include <ctime>

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "Core/XMLServices.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "protocol/MySocket.h"
#include "protocol/network/ProxyDetector.h"
#include "scoreboard/TarvoScoreboard.h"
#include "sensapi.h"

namespace {

constexpr int32_t kPlainPort = 1010;
constexpr int32_t kManualProxyPort = 443;
constexpr int64_t kHoldSeconds = 30;
constexpr int64_t kActiveDirectoryWaitSeconds = 10;
// Without a server host, the wait before the host is read again.
constexpr int64_t kNotConfiguredWaitSeconds = 300;
constexpr uint32_t kPacketHeaderSize = 14;
constexpr uint16_t kPostFileChunk = 60;

// The last answer of the network check, shared by every handler of the process.
std::atomic<int> s_networkState{-1};  // -1 unknown, 0 down, 1 up

// Asks whether some network connection is up; logs a change of the answer.
bool CheckNetworkAlive() {
  DWORD flags = 0;
  const bool alive = IsNetworkAlive(&flags) != FALSE;
  const int previous = s_networkState.exchange(alive ? 1 : 0);
  if (previous != (alive ? 1 : 0)) LogClient("NET").Info(alive ? L"network connected" : L"network disconnected");
  return alive;
}

uint32_t ReadBigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::wstring ConnectHostFromSettings() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_Settings();
  return settings && configuration ? GetConnectHost(*settings, *configuration) : std::wstring();
}

}  // namespace

CServerConnectionHandler::CServerConnectionHandler(IServerConnectionOwner* owner, void* context)
    : m_Owner(owner), m_Context(context) {
  m_SharesReported = false;
  Reset();
  m_thread.Detach();  // made by the controller's maker: the first thread that acts on it owns it
}

CServerConnectionHandler::~CServerConnectionHandler() { ReplaceSocket(nullptr); }

void CServerConnectionHandler::ReplaceSocket(CMySocket* socket) {
  CMySocket* previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_SocketLock);
    previous = m_Socket;
    m_Socket = socket;
  }
  // IsConnected can no longer reach the previous socket.
  delete previous;
}

void CServerConnectionHandler::Init() {
  m_thread.Detach();  // a new run of the communications thread takes the handler over
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::Init");
  RebuildPortList(0);
  ResetHost();
  CClientConfiguration* configuration = g_Settings();
  m_RotatePorts = configuration ? configuration->GetUseSsl() : true;
  if (!m_RotatePorts) {
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetUsingSsl(false);
  }
}

void CServerConnectionHandler::Reset() {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::Reset");
  m_Phase = kIdle;
  m_NetworkAlive = false;
  // CloseSocket normally deleted the socket before; one still there would otherwise be left open with
  // no owner, so it goes here.
  ReplaceSocket(nullptr);
  m_ConnectTimer.Reset();
  m_ConnectTimer.SetTimeout(0);
  if (!m_RedirectPending) ResetHost();
  m_RedirectPending = false;
}

void CServerConnectionHandler::RebuildPortList(int32_t preferred) {
  m_PortIndex = -1;
  m_PortsList.clear();
  int altPort = 0;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings && settings->GetAltPort(altPort)) {
    m_PortsList.push_back(altPort);
    return;
  }
  std::vector<int32_t> candidates = {443, 4833, 80};
  if (preferred == 0) {
    CClientConfiguration* configuration = g_Settings();
    preferred = configuration ? configuration->GetPreferredPort() : 0;
  }
  for (int32_t port : {preferred, 443, 4833, 80}) {
    auto it = std::find(candidates.begin(), candidates.end(), port);
    if (it == candidates.end()) continue;
    m_PortsList.push_back(port);
    candidates.erase(it);
  }
}

bool CServerConnectionHandler::SelectPort(int32_t index, int32_t& port) {
  const int32_t proxyType = m_Owner ? m_Owner->GetProxyRecord().type : PROXY_TYPE_AUTOMATIC;
  if (proxyType != PROXY_TYPE_NONE && proxyType != PROXY_TYPE_AUTOMATIC) {
    // A proxy set by hand is tried once per round, on the port proxies let through.
    if (index != 0) return false;
    port = kManualProxyPort;
    return true;
  }
  Check(index != -1, "idx != -1", __LINE__, "ServerConnectionHandler");
  const size_t position = index < 0 ? 0 : static_cast<size_t>(index);
  if (position >= m_PortsList.size()) return false;
  port = m_PortsList[position];
  return true;
}

int64_t CServerConnectionHandler::ComputeBackoff(int64_t serverTimeout, int32_t attempts, bool activeDirectory,
                                                 int64_t now) {
  if (activeDirectory) return kActiveDirectoryWaitSeconds;
  int64_t base = (serverTimeout + (serverTimeout * attempts * 5) / 100) / 3;
  // A server time-out below 3 would make the base 0 and the modulo below divide by zero.
  base = std::max<int64_t>(base, 1);
  return base + (now % base);
}

bool CServerConnectionHandler::CreateSocket() {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::CreateSocket");
  if (m_CurrentHost.empty()) {
    // No server host is configured: nothing to look up or connect to. Said once; the host is read again
    // after the wait, so a configuration that names one later is taken up.
    if (!m_NotConfiguredSaid) {
      m_NotConfiguredSaid = true;
      m_stateLog.Info(L"No server host is configured: the agent does not connect");
      if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
        scoreboard->PostJournalItem(L"Connection", L"No server host is configured");
    }
    SetWaitingTime(kNotConfiguredWaitSeconds);
    return false;
  }
  m_NotConfiguredSaid = false;
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->PostJournalItem(L"Connection", L"Creating new connection");
  LoadSocketBlockSizes();
  m_log.Trace(L"ServerCtrl::CreateSocket()");

  if (m_RotatePorts) {
    ++m_PortIndex;
    int32_t port = 0;
    if (!SelectPort(m_PortIndex, port)) {
      CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
      TarvoClientSettings* settings = TarvoClientSettings::Instance();
      const bool activeDirectory = scoreboard && scoreboard->IsActiveDirectoryEnabled();
      const int64_t timeout = settings ? settings->GetServerTimeout() : 300;
      SetWaitingTime(ComputeBackoff(timeout, m_Attempts, activeDirectory, static_cast<int64_t>(time(nullptr))));
      ++m_Attempts;
      m_PortIndex = -1;
      return false;
    }
    m_CurrentPort = port;
  } else {
    m_CurrentPort = kPlainPort;
  }

  ReplaceSocket(new CMySocket());
  SetUpProxy();

  CClientConfiguration* configuration = g_Settings();
  m_log.Trace(L"ssl bufsize = " + (configuration ? configuration->GetSslBufferSizeText() : std::wstring(L"0")));
  return true;
}

void CServerConnectionHandler::SetUpProxy() {
  static const ServerProxyRecord kNoRecord{L"", 0, L"", L"", false, PROXY_TYPE_NONE};
  const ServerProxyRecord& record = m_Owner ? m_Owner->GetProxyRecord() : kNoRecord;
  m_ProxyHost = record.host;
  m_ProxyPort = record.port;
  m_ProxyType = record.type;
  m_UsingProxy = m_ProxyType != PROXY_TYPE_NONE;

  if (m_ProxyType == PROXY_TYPE_AUTOMATIC) {
    CProxyDetector detector(_W2S(m_CurrentHost));
    if (detector.m_Found) {
      std::wstring label = L"NO-PROXY";
      struct Choice {
        const char* scheme;
        int32_t type;
        const wchar_t* label;
      };
      for (const Choice& choice : {Choice{"https", PROXY_TYPE_HTTP, L"HTTPS"}, Choice{"http", PROXY_TYPE_HTTP, L"HTTP"},
                                   Choice{"socks", PROXY_TYPE_SOCKS4, L"SOCKS"}}) {
        if (!detector.Lookup(choice.scheme, m_ProxyHost, m_ProxyPort)) continue;
        m_ProxyType = choice.type;
        label = choice.label;
        m_UsingProxy = true;
        break;
      }
      m_log.Info(L"Auto detecting " + label + L" proxy at " + m_ProxyHost + L":" + std::to_wstring(m_ProxyPort));
      if (m_ProxyType != PROXY_TYPE_AUTOMATIC) {
        if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetUsingProxy(true);
      }
    } else {
      m_ProxyType = PROXY_TYPE_NONE;
      m_UsingProxy = false;
    }
  }

  CMySocket* socket = m_Socket;
  const std::wstring user = record.requiresAuthentication ? record.user : std::wstring();
  const std::wstring password = record.requiresAuthentication ? record.password : std::wstring();
  switch (m_ProxyType) {
    case PROXY_TYPE_AUTOMATIC:
      socket->UseKitProxyDetection();
      break;
    case PROXY_TYPE_SOCKS4:
    case PROXY_TYPE_SOCKS4A:
      socket->SetSocks4Proxy(m_ProxyHost, m_ProxyPort);
      break;
    case PROXY_TYPE_SOCKS5:
      socket->SetSocks5Proxy(m_ProxyHost, m_ProxyPort, user, password);
      break;
    case PROXY_TYPE_HTTP:
      socket->SetHttpProxy(m_ProxyHost, m_ProxyPort, user, password);
      break;
    default:
      socket->ClearProxy();
      break;
  }
}

bool CServerConnectionHandler::Connect() {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::Connect");
  CMySocket* socket = m_Socket;
  if (!socket) return false;

  const int backupSetting = m_Owner ? m_Owner->GetEffectiveBackupSetting() : 0;
  CClientConfiguration* configuration = g_Settings();
  if (configuration) {
    if (backupSetting == 0) configuration->SetLimitedBackup(false);
    if (backupSetting == 1 || backupSetting == 2) configuration->SetLimitedBackup(true);
  }

  m_ConnectTimer.SetTimeout(m_ConnectTimeout);
  m_ConnectTimer.Start();

  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetUsingProxy(m_UsingProxy);
  if (m_UsingProxy && configuration && configuration->GetLogLevel() >= 5)
    m_log.Exception(L"Connecting to Proxy " + m_ProxyHost + L":" + std::to_wstring(m_ProxyPort));

  const bool useTls = IsTlsPort(m_CurrentPort);
  std::wstring text = L"Connecting to " + m_CurrentHost + L":" + std::to_wstring(m_CurrentPort);
  if (useTls) text += L" using SSL";
  m_log.Info(text);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->PostJournalItem(L"Socket", text);

  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetConnectionPort(m_CurrentPort);
  return socket->Connect(m_CurrentHost, m_CurrentPort, useTls);
}

void CServerConnectionHandler::CloseSocket() {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::CloseSocket");
  m_log.Trace(L"ServerCtrl::CloseSocket()");
  if (!m_Socket) return;
  m_Socket->CloseConnection();
  ReplaceSocket(nullptr);
  m_Phase = kIdle;
}

bool CServerConnectionHandler::IsConnected() const {
  std::lock_guard<std::mutex> guard(m_SocketLock);
  return m_Socket && m_Socket->IsConnected();
}

bool CServerConnectionHandler::SendBytes(const void* data, uint32_t size) {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::SendBytes");
  if (!m_Socket) return false;
  m_log.LogBytes(L"Sent", data, static_cast<int>(size), false);
  return m_Socket->SendAll(data, size);
}

bool CServerConnectionHandler::SendPacket(const std::vector<uint8_t>& buffer) {
  return SendPacket(buffer.data(), buffer.size());
}

bool CServerConnectionHandler::SendPacket(const uint8_t* bytes, size_t size) {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::SendPacket");
  if (size > kPacketHeaderSize) {
    Check(bytes[0] == 'K' && bytes[1] == 'V', "packet marker KV", __LINE__, "ServerConnectionHandler");
    if (ReadBigEndian(bytes + 8, 2) == kPostFileChunk)
      Check(ReadBigEndian(bytes + 2, 4) == size, "packet size == buffer size", __LINE__, "ServerConnectionHandler");
  }
  return SendBytes(bytes, static_cast<uint32_t>(size));
}

bool CServerConnectionHandler::IsConnectTimedOut() { return m_ConnectTimer.IsStarted() && m_ConnectTimer.IsExpired(); }

bool CServerConnectionHandler::UpdateNetworkState() {
  m_NetworkAlive = CheckNetworkAlive();
  return m_NetworkAlive;
}

bool CServerConnectionHandler::CheckNetworkReturned() {
  if (m_NetworkAlive) return false;
  m_NetworkAlive = CheckNetworkAlive();
  if (!m_NetworkAlive) return false;
  m_stateLog.Info(L"Network state change, connected = true");
  return true;
}

void CServerConnectionHandler::SetWaitingTime(int64_t seconds) {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::SetWaitingTime");
  m_stateLog.Info(L"SetWaitingTime: " + std::to_wstring(seconds));
  m_WaitingTimer.SetTimeout(seconds);
  m_WaitingTimer.Start();
  m_Phase = kWaiting;
}

void CServerConnectionHandler::SetOnHoldReason(const std::wstring& reason) {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::SetOnHoldReason");
  if (!reason.empty()) {
    m_Phase = kOnHold;
    m_HoldTimer.SetTimeout(kHoldSeconds);
    m_HoldTimer.Start();
  } else {
    m_Phase = kIdle;
  }
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetOnHoldReason(reason);
}

void CServerConnectionHandler::RememberWorkingPort() {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::RememberWorkingPort");
  if (CClientConfiguration* configuration = g_Settings()) configuration->SetPreferredPort(m_CurrentPort);
  RebuildPortList(m_CurrentPort);
  m_Attempts = 0;
}

void CServerConnectionHandler::Redirect(const std::wstring& host) {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::Redirect");
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->PostJournalItem(L"Redirecting", host);
  m_CurrentHost = host;
  m_RedirectPending = true;
  RebuildPortList(m_CurrentPort);
}

void CServerConnectionHandler::ApplyCluster(const std::wstring& text) {
  TARVO_CHECK_THREAD(m_thread, "CServerConnectionHandler::ApplyCluster");
  XMLElement root;
  std::wstring domain;
  std::wstring pool;
  if (XMLServices::LoadFromString(text, root)) {
    for (XMLElement it = root.ChildrenBegin(), end = root.ChildrenEnd(); it != end; it.Next()) {
      const std::wstring name = it.GetAttribute(L"name");
      if (name == L"domain") domain = it.GetText();
      if (name == L"clientpoolhostname") pool = it.GetText();
    }
  }
  if (!domain.empty() && !pool.empty()) {
    m_stateLog.Info(L"ClusterDomain: " + domain);
    m_stateLog.Info(L"ClusterPool: " + pool);
    if (CClientConfiguration* configuration = g_Settings()) configuration->SetCluster(domain, pool);
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
      scoreboard->PostJournalItem(L"Cluster", domain + L"/" + pool);
  }
  ResetHost();
}

void CServerConnectionHandler::ResetHost() {
  m_ConfiguredHost = ConnectHostFromSettings();
  m_CurrentHost = m_ConfiguredHost;
}
