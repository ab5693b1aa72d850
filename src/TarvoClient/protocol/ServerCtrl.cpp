#include "protocol/ServerCtrl.h"

#include "Core/Check.h"
#include "config/TarvoClientSettings.h"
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
// How long a hold lasts before the session is tested again.
constexpr int64_t kHoldSeconds = 30;
// The pause before the first attempt after a start at boot, and after the machine resumed.
constexpr int64_t kBootWaitSeconds = 30;
constexpr int64_t kResumeWaitSeconds = 20;
// How long the login answer is awaited.
constexpr int64_t kLoginTimeoutSeconds = 15;

}  // namespace

ServerCtrl::ServerCtrl() {
  m_loginTimer.SetTimeout(kLoginTimeoutSeconds);
  m_diskSpaceNoticeEvent.Set();  // a low-disk-space notice is owed from the start
  g_ServerCtrl.store(this);
}

ServerCtrl::~ServerCtrl() {
  ServerCtrl* self = this;
  g_ServerCtrl.compare_exchange_strong(self, nullptr);
  m_log.Info(L"Connection shutting down (destruct)");
  SetOnlineStatus(CON_DISCONNECTED);
  ResetConnection(L"ServerCtrl::DeInit()");
}

void ServerCtrl::Init() {
  m_log.Trace(L"ServerCtrl::Init()");
  SetOnlineStatus(CON_DISCONNECTED);
  m_disconnectEvent.Reset();
  SetRunning(true);
}

void ServerCtrl::Shutdown() {
  m_log.Trace(L"ServerCtrl::Shutdown()");
  SetRunning(false);
}

void ServerCtrl::SetRunning(bool running) {
  if (running) {
    m_log.Trace(L"SetRunning = true");
    m_runningEvent.Set();
    m_disconnectRequestCount.store(0);
    return;
  }
  m_log.Info(L"SetRunning = false");
  m_runningEvent.Reset();
  ResetConnection(L"Comm Stop");
}

void ServerCtrl::SetDisconnectRequest() {
  if (++m_disconnectRequestCount == kRestartAfterDisconnects)
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
      scoreboard->RequestAgentRestart(L"ServerCtrl::SetDisconnectRequest");
  m_disconnectEvent.Set();
}

void ServerCtrl::SignalResume() { m_resumeEvent.Set(); }

void ServerCtrl::SetOnlineStatus(int status) {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetOnlineStatus(status);
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) {
    if (status == CON_ONLINE)
      SetEvent(settings->GetOnlineEvent());
    else
      ResetEvent(settings->GetOnlineEvent());
  }
}

void ServerCtrl::ResetConnection(const std::wstring& reason) {
  m_log.Debug(L"Socket Disconnected (ResetConnection), reason: " + reason);
  SetOnlineStatus(CON_DISCONNECTED);
  m_loginTimer.Reset();
  m_loginTimer.SetTimeout(kLoginTimeoutSeconds);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) {
    scoreboard->SetSharingActive(false);
    scoreboard->SetThumbnailing(false);
    scoreboard->SetFilesShared(0);
    scoreboard->SetFoldersShared(0);
  }
  m_phase.store(ST_IDLE);
  m_loginDelayCount = 0;
  m_LoggedIn.store(false);
}

void ServerCtrl::RefuseAndWait(int64_t seconds, const std::wstring& reason) {
  ResetConnection(reason + L" (wait)");
  m_closeWaitSeconds = seconds;
  m_closeWaitTimer.SetTimeout(seconds);
  m_closeWaitTimer.Start();
  m_phase.store(ST_REFUSED_WAIT);
}

void ServerCtrl::Step() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (scoreboard) scoreboard->SetCommActive(2);
  const DWORD started = GetTickCount() / 1000;
  if (!IsRunning()) {
    m_log.Trace(L"Thread (h=" + std::to_wstring(reinterpret_cast<intptr_t>(GetCurrentThread())) +
                L",id=" + std::to_wstring(GetCurrentThreadId()) + L") should terminate");
    return;
  }
  if (scoreboard && scoreboard->TakeSoftDisconnect()) {
    m_log.Trace(L"RequestDisconnect: on-hold");
    SetDisconnectRequest();
  }
  ProcessPhase();
  // No socket is ever connected yet, so there is no connected pass to run.
  Sleep(kIdleStepMs);
  Check(GetTickCount() / 1000 - started < kSlowStepSeconds, "diff < 15", __LINE__, "ServerCtrl");
}

void ServerCtrl::ProcessPhase() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings && settings->IsBootStart()) {
    SetWaitingTime(kBootWaitSeconds);
    settings->SetBootStart(false);
  }
  if (m_resumeEvent.IsSet()) {
    ResetConnection(L"resume-handle");
    SetWaitingTime(kResumeWaitSeconds);
  }
  switch (m_phase.load()) {
    case ST_IDLE:
      if (settings) settings->SetLogonTime(-1);
      // No socket is made yet: an attempt that passes the hold goes no further.
      if (!CheckHold()) m_diskSpaceNoticeEvent.Set();
      SetOnlineStatus(CON_DISCONNECTED);
      return;
    case ST_WAITING:
      SetOnlineStatus(CON_AWATING_RETRY_CONNECT);
      if (m_waitingTimer.IsExpired()) m_phase.store(ST_IDLE);
      return;
    case ST_ON_HOLD:
      if (m_diskSpaceNoticeEvent.IsSet()) {
        m_diskSpaceNoticeEvent.Reset();
        if (m_onHoldReason == L"disk_space") NotifyServerDiskSpace();
      }
      if (m_holdTimer.IsStarted() && m_holdTimer.IsExpired())
        m_phase.store(ST_IDLE);
      else
        SetOnlineStatus(CON_ON_HOLD);
      return;
    case ST_REFUSED_WAIT:
      SetOnlineStatus(CON_AWATING_RETRY_CONNECT);
      if (m_closeWaitTimer.IsExpired()) m_phase.store(ST_IDLE);
      return;
    default:
      Assert(false, "FALSE", __LINE__, "ServerCtrl");
  }
}

bool ServerCtrl::CheckHold() {
  if (!m_hasEnoughDiskSpace()) {
    SetOnHoldReason(L"disk_space");
    return true;
  }
  if (m_backupSetting != 2) return false;
  SetOnHoldReason(L"backup_dontuseConnection");
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetBackupSetting(2);
  return true;
}

void ServerCtrl::SetOnHoldReason(const std::wstring& reason) {
  m_onHoldReason = reason;
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetOnHoldReason(reason);
  m_holdTimer.SetTimeout(kHoldSeconds);
  m_holdTimer.Start();
  m_phase.store(ST_ON_HOLD);
}

void ServerCtrl::SetWaitingTime(int64_t seconds) {
  m_waitingTimer.SetTimeout(seconds);
  m_waitingTimer.Start();
  m_phase.store(ST_WAITING);
}

void ServerCtrl::NotifyServerDiskSpace() {
  // The notice itself goes out through the session's queue operator, which is not part of it yet.
  ++m_diskSpaceNotices;
}

void ServerCtrl::SetBackupSetting(int value, bool metered) {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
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
