/*
 * Drives the agent's session with the server as a state machine: each Step looks at the phase held
 * by the connection handler, does one small piece of work for it and returns. A normal run goes
 * from idle through socket connecting and logging in to connected, while refusals, back-offs and
 * holds park the phase until a timer lets it fall back to idle. ResetConnection is the common way
 * down, and the next idle step clears what the old session left and tries again. Other threads
 * only set events, counters or atomics, or use the queue operator under its lock. Init must run
 * before the first Step, because Step returns at once while the running event is not set.
 */
#include "protocol/ServerCtrl.h"

#include <atomic>
#include <utility>

#include "protocol/ServerStorageHandler.h"

#include "Core/Check.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "protocol/MySocket.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoQueueOperator.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

std::atomic<ServerCtrl*> g_ServerCtrl{nullptr};

namespace {

// The disconnect request that asks for an agent restart (counted since the last start).
constexpr LONG kRestartAfterDisconnects = 100;
// A step that takes this long or longer is reported.
constexpr DWORD kSlowStepSeconds = 15;
// The pause of a step while no socket is connected.
constexpr DWORD kIdleStepMs = 100;
// The pause before the first attempt after a start at boot, and after the machine resumed.
constexpr int64_t kBootWaitSeconds = 30;
constexpr int64_t kResumeWaitSeconds = 20;
// "0x" and the address in hexadecimal.
std::wstring PointerText(const void* pointer) {
  wchar_t text[32];
  swprintf(text, 32, L"0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

}  // namespace

ServerCtrl::ServerCtrl(const ServiceFamilyTable& families)
    : m_dispatcher(this, *this, families), m_storageHandler(std::make_unique<CServerStorageHandler>(this)) {
  m_loginTimer.SetTimeout(kLoginTimeoutSeconds);
  m_diskSpaceNoticeEvent.Set();  // a low-disk-space notice is owed from the start
  g_ServerCtrl.store(this);
  m_thread.Detach();  // made by the communications thread's maker; Init's thread owns it
}

// The global pointer and the bandwidth controller's source are withdrawn first, so that neither
// leads to this object while the rest is taken down.
ServerCtrl::~ServerCtrl() {
  // The communications thread has ended: the destroying thread takes down what it left.
  m_thread.Detach();
  m_connection.HandOver();
  ServerCtrl* self = this;
  // Clears the pointer only if it still names this object, so a controller made later stays
  // registered. The exchange overwrites its first argument on failure, hence the local copy of
  // this.
  g_ServerCtrl.compare_exchange_strong(self, nullptr);
  if (m_registeredWithBandwidth)
    if (CBandwidthController* bandwidth = CBandwidthController::Instance()) bandwidth->SetNetworkSource(nullptr);
  m_log.Info(L"Connection shutting down (destruct)");
  SetOnlineStatus(CON_DISCONNECTED);
  ResetConnection(L"ServerCtrl::DeInit()");
  StopQueueOperator();
}

void ServerCtrl::Init() {
  m_thread.Detach();  // each run of the communications thread starts here
  TARVO_CHECK_THREAD(m_thread, "ServerCtrl::Init");
  m_log.Trace(L"ServerCtrl::Init()");
  SetOnlineStatus(CON_DISCONNECTED);
  CClientConfiguration* configuration = g_ServiceSettings();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (configuration)
    if (LogFile* log = g_LogFile()) log->SetLevel(configuration->GetLogLevel());
  // Comes before the credentials are loaded, because LoadCredentials takes the configured host
  // that this call sets.
  m_connection.Init();
  m_disconnectEvent.Reset();
  if (settings && configuration) {
    const std::wstring user = configuration->GetUsername();
    settings->SetUserName(user);
    settings->LoadCredentials(*configuration, m_connection.GetConfiguredHost(), user,
                              configuration->GetDisableEncryption());
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetAgentKey(settings->GetAuthorizationKey());
  }
  m_connection.SetAttempts(0);
  SetRunning(true);
}

void ServerCtrl::Shutdown() {
  TARVO_CHECK_THREAD(m_thread, "ServerCtrl::Shutdown");
  m_log.Trace(L"ServerCtrl::Shutdown()");
  SetRunning(false);
}

// Starting sets the event and zeroes the disconnect count; stopping clears the event first, so
// IsRunning is already false for other threads while the connection and the operator are being
// ended.
void ServerCtrl::SetRunning(bool running) {
  if (running) {
    m_log.Trace(L"SetRunning = true");
    m_runningEvent.Set();
    m_dispatcher.OnStart();
    m_disconnectRequestCount.store(0);
    return;
  }
  m_log.Info(L"SetRunning = false");
  m_runningEvent.Reset();
  ResetConnection(L"Comm Stop");
  m_dispatcher.OnDisconnected();
  StopQueueOperator();
  m_dispatcher.OnStop();
}

void ServerCtrl::SetDisconnectRequest() {
  // Compares for equality, so only the request that brings the count to exactly 100 asks for the
  // restart; the 101st does not ask again. The atomic increment gives each calling thread its own
  // number, so two threads cannot both see 100.
  if (++m_disconnectRequestCount == kRestartAfterDisconnects)
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
      scoreboard->RequestAgentRestart(L"ServerCtrl::SetDisconnectRequest");
  m_disconnectEvent.Set();
}

void ServerCtrl::SignalResume() { m_resumeEvent.Set(); }

void ServerCtrl::SetOnlineStatus(int status) {
  // The exchange returns the previous status, so a step that sets the same status again writes no
  // log line. The scoreboard and the online event are still refreshed each time.
  if (m_onlineStatus.exchange(status) != status) m_log.Debug(L"Online status: " + std::to_wstring(status));
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetOnlineStatus(status);
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) {
    if (status == CON_ONLINE)
      SetEvent(settings->GetOnlineEvent());
    else
      ResetEvent(settings->GetOnlineEvent());
  }
}

// Leaves the phase at ST_IDLE, so a caller that wants another phase must set it afterwards. The
// queue operator is not ended here: StepIdle, SetRunning(false) or the destructor does that.
void ServerCtrl::ResetConnection(const std::wstring& reason) {
  m_log.Debug(L"Socket Disconnected (ResetConnection), reason: " + reason);
  m_connection.CloseSocket();
  SetOnlineStatus(CON_DISCONNECTED);
  m_loginTimer.Reset();
  m_loginTimer.SetTimeout(kLoginTimeoutSeconds);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) {
    scoreboard->SetSharingActive(false);
    scoreboard->SetThumbnailing(false);
    scoreboard->SetFilesShared(0);
    scoreboard->SetFoldersShared(0);
  }
  m_connection.Reset();
  m_loginDelayCount = 0;
  m_LoggedIn.store(false);
  m_dispatcher.OnDisconnected();
  m_storageHandler->Reset();
}

// The reset comes first because it would otherwise put the phase back to idle and lose the wait.
// With 60 seconds, ProcessPhase stays in ST_REFUSED_WAIT until the timer expires, then goes idle,
// and the step after that makes the attempt.
void ServerCtrl::RefuseAndWait(int64_t seconds, const std::wstring& reason) {
  ResetConnection(reason + L" (wait)");
  m_closeWaitSeconds = seconds;
  m_connection.m_CloseWaitTimer.SetTimeout(seconds);
  m_connection.m_CloseWaitTimer.Start();
  m_connection.SetClosingWait();
}

void ServerCtrl::Step() {
  TARVO_CHECK_THREAD(m_thread, "ServerCtrl::Step");
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (scoreboard) scoreboard->SetCommActive(2);
  const DWORD started = GetTickCount() / 1000;
  if (!IsRunning()) {
    m_log.Trace(L"Thread (h=" + std::to_wstring(reinterpret_cast<intptr_t>(GetCurrentThread())) +
                L",id=" + std::to_wstring(GetCurrentThreadId()) + L") should terminate");
    return;
  }
  if (scoreboard && scoreboard->TakeSoftDisconnect()) RequestDisconnect(L"on-hold");
  if (CMySocket* socket = m_connection.GetSocket()) socket->Tickle();
  ProcessPhase();
  // Asked after the phase step, which may have closed the socket or found it newly connected. The
  // pause in the other branch keeps the caller's loop from spinning.
  if (m_connection.IsConnected())
    ConnectedPass();
  else
    Sleep(kIdleStepMs);
  // Both times are cut to whole seconds before the subtraction: a step from 10.9 s to 25.0 s
  // counts as 25 - 10 = 15 and fails the check.
  Check(GetTickCount() / 1000 - started < kSlowStepSeconds, "diff < 15", __LINE__, "ServerCtrl");
}

void ServerCtrl::ProcessPhase() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // The wait puts the phase at ST_WAITING, which the switch below already sees in this same step.
  // Clearing the flag makes the boot wait happen once.
  if (settings && settings->IsBootStart()) {
    WaitBeforeNextAttempt(kBootWaitSeconds);
    settings->SetBootStart(false);
  }
  if (m_resumeEvent.IsSet()) {
    // The reset must precede the wait, since it sets the phase to idle.
    ResetConnection(L"resume-handle");
    WaitBeforeNextAttempt(kResumeWaitSeconds);
  }
  switch (m_connection.GetPhase()) {
    case ST_CONNECTED:
      if (!m_connection.IsConnected()) {
        // Makes the reconnect start at the head of the port list instead of moving on to the port
        // after the one in use.
        m_connection.SetPortIndex(-1);
        ResetConnection(L"socket no longer connected");
      }
      return;
    case ST_IDLE:
      StepIdle();
      return;
    case ST_SOCKET_CONNECTING:
      StepSocketConnecting();
      return;
    case ST_CONNECTING:
      StepConnecting();
      return;
    case ST_REFUSED_WAIT:
      SetOnlineStatus(CON_AWATING_RETRY_CONNECT);
      if (m_connection.m_CloseWaitTimer.IsExpired()) m_connection.SetIdle();
      return;
    case ST_WAITING:
      SetOnlineStatus(CON_AWATING_RETRY_CONNECT);
      // Going idle only allows the next step to try; no connection is made in this one. Unlike the
      // refusal wait, this wait also ends when the network comes back.
      if (m_connection.GetWaitingTimer().IsExpired() || m_connection.CheckNetworkReturned()) m_connection.SetIdle();
      return;
    case ST_ON_HOLD:
      // One notice is sent per stretch of holding. StepIdle sets the event again only when
      // CheckHold lets the session connect, so a disk that stays full renews the 30 s hold
      // repeatedly without another notice.
      if (m_diskSpaceNoticeEvent.IsSet()) {
        m_diskSpaceNoticeEvent.Reset();
        if (m_onHoldReason == L"disk_space") NotifyServerDiskSpace();
      }
      if (m_connection.GetHoldTimer().IsStarted() && m_connection.GetHoldTimer().IsExpired())
        m_connection.SetIdle();
      else
        SetOnlineStatus(CON_ON_HOLD);
      return;
    default:
      Assert(false, "FALSE", __LINE__, "ServerCtrl");
  }
}

void ServerCtrl::WaitBeforeNextAttempt(int64_t seconds) {
  m_connection.SetWaitingTime(seconds);
  // The wait ends early only when the network comes back during it: a reset forgot the network's
  // state, which would make the first check of the wait count an existing network as returned.
  m_connection.UpdateNetworkState();
}

void ServerCtrl::StepIdle() {
  // Runs before CheckHold and CreateSocket, because it settles the backup setting that the one
  // tests and the proxy that the other uses.
  CheckRoutingAdapter();
  m_connection.UpdateNetworkState();
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetLogonTime(-1);
  if (m_connection.HasSocket()) return;
  // Ends what the last session left: ResetConnection closes the socket but keeps the queue
  // operator, which therefore lives until this point.
  m_dispatcher.OnDisconnected();
  StopQueueOperator();
  if (!CheckHold()) {
    m_diskSpaceNoticeEvent.Set();
    m_connection.CreateSocket();
    // Without a socket the handler has already chosen its own wait (ST_WAITING), so the phase must
    // be left as it is.
    if (m_connection.HasSocket()) {
      LogClient("Srv").Trace(L"Connecting");
      if (m_connection.Connect())
        m_connection.SetSocketConnecting();
      else
        ResetConnection(L"connection failed");
    }
  }
  SetOnlineStatus(CON_DISCONNECTED);
}

void ServerCtrl::StepSocketConnecting() {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->SetConnectionHost(m_connection.GetCurrentHost());
  SetOnlineStatus(CON_CONNECTING);
  if (!m_connection.HasSocket()) {
    m_connection.SetIdle();
    return;
  }
  if (!m_connection.IsConnected()) {
    if (m_connection.IsConnectTimedOut()) {
      ResetConnection(L"Agent connect failed");
      m_connection.SetIdle();
    }
    return;
  }
  // The operator has to exist before the login token request below, since messages are queued
  // through it and refused without one.
  StartQueueOperator();
  m_dispatcher.OnConnected();
  m_log.Info(L"Agent connected to " + m_connection.GetCurrentHost() + L":" +
             std::to_wstring(m_connection.GetCurrentPort()));
  m_loginTimer.SetTimeout(kLoginTimeoutSeconds);
  m_loginTimer.Start();
  // Set before the request goes out, so that the answer is received in the phase that hands
  // messages to the login exchange.
  m_connection.SetLoggingIn();
  SendLoginTokenRequest();
  m_log.Trace(L"Login request sent to queue");
}

void ServerCtrl::StepConnecting() {
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetServerError(L"");
  SetOnlineStatus(CON_LOGGING_IN);
  // A timer that is not started counts as expired, so the session cannot stay in this phase
  // without a time limit.
  if (!m_loginTimer.IsStarted() || m_loginTimer.IsExpired()) ResetConnection(L"Login timer expired");
  if (!m_connection.IsConnected()) ResetConnection(L"socket not connected");
}

bool ServerCtrl::CheckHold() {
  if (!m_hasEnoughDiskSpace()) {
    SetOnHoldReason(L"disk_space");
    return true;
  }
  // Only 2 holds the session; 0 and 1 both let it connect. Disk space is tested first, so it is
  // the reason given when both apply.
  if (m_backupSetting != 2) return false;
  SetOnHoldReason(L"backup_dontuseConnection");
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetBackupSetting(2);
  return true;
}

void ServerCtrl::SetOnHoldReason(const std::wstring& reason) {
  // This copy is what the ST_ON_HOLD step compares with "disk_space"; the call below changes the
  // phase.
  m_onHoldReason = reason;
  m_connection.SetOnHoldReason(reason);
}

namespace {

// Atomic because the registering thread need not be the "Comm" thread that reads it.
std::atomic<void (*)()> g_diskSpaceNotice{nullptr};

// Runs the registered disk-space web command on the global request queue's worker, so that the web
// request does not hold up the "Comm" thread.
class NotifyServerRequest : public IRequest {
 public:
  explicit NotifyServerRequest(void (*notice)()) : m_notice(notice) {}
  void Execute(HANDLE) override { m_notice(); }
  const char* GetName() override { return "NotifyServerDiskSpace"; }

 private:
  void (*m_notice)();
};

}  // namespace

void ServerCtrl::SetDiskSpaceNotice(void (*notice)()) { g_diskSpaceNotice = notice; }

void ServerCtrl::NotifyServerDiskSpace() {
  ++m_diskSpaceNotices;
  // Loaded once into a local, so the pointer tested is the pointer passed on, and Execute never
  // meets a null one.
  if (void (*notice)() = g_diskSpaceNotice.load()) PostGlobalRequest(new NotifyServerRequest(notice));
}

void ServerCtrl::SetBackupSetting(int value, bool metered) {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  // On a metered network the given value is not used: 0 with metered true still gives 1, and
  // CheckHold then lets the session connect.
  if (metered) {
    m_backupSetting = 1;
    if (scoreboard) scoreboard->SetEffectiveBackupSetting(1);
    return;
  }
  m_backupSetting = value;
  if (scoreboard) {
    scoreboard->SetBackupSetting(value);
    scoreboard->SetEffectiveBackupSetting(value);
  }
}

// ---- The queue operator

void ServerCtrl::StartQueueOperator() {
  Assert(m_pQueue == nullptr, "m_pQueue == NULL", __LINE__, "ServerCtrl");
  // Ends a leftover operator before the lock is taken, because the end must wait for the
  // operator's timer thread outside the lock.
  StopQueueOperator();
  CSLockGuard guard(m_queueLock);
  // The lock is held until Start returns, so a sender on another thread finds either no operator
  // or a started one.
  m_pQueue = new CTarvoQueueOperator(this);
  LogClient(">>>").Info(L"HELLO TQO - " + PointerText(m_pQueue));
  m_pQueue->Start();
}

void ServerCtrl::StopQueueOperator() {
  CTarvoQueueOperator* queue = nullptr;
  {
    // Once the pointer is gone no sender reaches the operator; one that had it has left the lock.
    CSLockGuard guard(m_queueLock);
    // Taking the pointer out in one exchange makes a second call find null and return, so the
    // operator is told to end once.
    std::swap(queue, m_pQueue);
  }
  if (!queue) return;
  LogClient(">>>").Info(L"BYE TQO - " + PointerText(queue));
  // Outside the lock: the end waits for the operator's timer thread, whose tick may be sending.
  queue->OnDisconnect();  // the operator deletes itself
}

bool ServerCtrl::SendToQueueOperator(const CTarvoMessage& message) {
  // Held during the whole call: StopQueueOperator cannot take the pointer away, and the operator
  // cannot delete itself, while a message is being handed over.
  CSLockGuard guard(m_queueLock);
  return m_pQueue && m_pQueue->SendMessage(message);
}

bool ServerCtrl::IsUserIdle() const {
  const CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  return scoreboard && scoreboard->IsIdle();
}

bool ServerCtrl::CancelFileTransfer(const std::wstring& fileName) {
  CSLockGuard guard(m_queueLock);
  return !m_pQueue || m_pQueue->CancelFileTransfer(fileName);
}

// ---- IServerCallback

bool ServerCtrl::OnTimer(RFThread* timerThread) {
  // Ticks outside ST_CONNECTED are answered false without reaching the dispatcher, so its timer
  // work does not run during login or a wait.
  return m_connection.IsOnline() && m_dispatcher.DispatchTimer(timerThread);
}

bool ServerCtrl::OnServerMessage(CTarvoMessage& message) {
  if (m_dispatcher.DispatchMessage(message)) return true;
  return HandleServerMessage(message);
}

bool ServerCtrl::OnServerOk(CTarvoMessage& reply, const CMessageEnvelope& request) {
  return m_dispatcher.DispatchOk(reply, request);
}

bool ServerCtrl::OnServerError(CTarvoMessage& reply, const CMessageEnvelope& request) {
  return m_dispatcher.DispatchError(reply, request);
}

// Closes nothing itself: it only raises the event, which lets any thread call it while the socket
// stays with the "Comm" thread.
void ServerCtrl::RequestDisconnect(const std::wstring& reason) {
  m_log.Trace(L"RequestDisconnect: " + reason);
  SetDisconnectRequest();
}
