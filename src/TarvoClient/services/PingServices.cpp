/*
 * Keeps the server informed and watches that it still answers. OnTimer runs CheckPing about once a
 * second; each run builds the status text afresh and then sends it, waits, or asks for a
 * reconnect. Session, idle and settings events send nothing themselves: they leave flags, timers
 * and the last sent status for the next run to act on. OnStart has to arm the poll timer first,
 * and OnDisconnected returns the exchange to its starting state.
 */
#include "services/PingServices.h"

#include <cstdlib>

#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "protocol/network/BandwidthControl.h"
#include "scoreboard/TarvoScoreboard.h"
#include "services/FileServices.h"

namespace {

// Registration and removal of the settings watch must use the same name.
constexpr wchar_t kWatchName[] = L"ping";

// Values are appended unescaped, so a value must not contain ';'. Key "TG" with "0" adds "TG=0;".
void AppendItem(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += '=';
  text += value;
  text += ';';
}

}  // namespace

std::atomic<bool (*)()> CPingServices::s_windowsServiceCheck{nullptr};

CPingServices::CPingServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

CPingServices::~CPingServices() {
  // OnStart gave the settings a pointer to this object, so the watch has to go before the object
  // does, even if OnStop never ran.
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatch(kWatchName);
}

void CPingServices::RegisterHandlers() { GetDispatcher()->RegisterHandler(ping_response, &m_response); }

bool CPingServices::c_m_ResponseHandler::Handle(CTarvoMessage& message) {
  m_pFamily->OnPingResponse(message);
  return true;
}

void CPingServices::SetWindowsServiceCheck(bool (*check)()) { s_windowsServiceCheck = check; }

void CPingServices::SetFreeSpaceSourceForTests(std::function<uint64_t(const std::wstring&)> source) {
  m_freeSpace = std::move(source);
}

// ---- Session events

void CPingServices::OnStart() {
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->AddWatch(kWatchName, this);
  m_pollTimer.SetTimeout(1);
  m_pollTimer.Start();
}

void CPingServices::OnStop() {
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatch(kWatchName);
  m_pollTimer.Reset();
}

void CPingServices::OnDisconnected() {
  m_responseTimeout = kResponseTimeoutSeconds;
  // With this flag cleared, CheckPing sends without looking at the interval or response timer, and
  // that send starts both again.
  m_pingSent = false;
  m_awaitingResponse = false;
  m_intervalTimer.Reset();
  m_responseTimer.Reset();
}

void CPingServices::OnLoggedIn(const CServerAccountInfo&) {
  m_sendNow = true;
  {
    CSLockGuard guard(m_lock);
    // An empty status never equals a freshly built one, which always holds its keys, so the static
    // text counts as changed after a login.
    m_lastSent = PingStatus();
  }
  int seconds = 0;
  // Text without a leading number gives 0, as do missing client settings.
  if (TarvoClientSettings* client = TarvoClientSettings::Instance())
    seconds = std::atoi(_W2S(client->GetServerTimeoutText()).c_str());
  StartPingInterval(seconds);
}

void CPingServices::OnTimer() {
  if (!m_pollTimer.IsExpired()) return;
  CheckPing();
  // Restarted after the check, so the time CheckPing takes is not part of the wait.
  m_pollTimer.Start();
}

void CPingServices::OnEnterIdle() {
  LogClient(L"PNG").Info(L"OnEnterIdle");
  // Set before m_idle, because BuildDynamicStatus reads the start time as soon as it sees the
  // flag.
  m_idleStart = TimeTool::Now();
  m_idle = true;
  m_idleChanged = true;
}

void CPingServices::OnExitIdle() {
  LogClient(L"PNG").Info(L"OnExitIdle");
  m_idle = false;
  m_idleChanged = true;
}

void CPingServices::OnSettingChanged(const std::wstring&) { m_sendNow = true; }

// ---- Intervals

int CPingServices::WithOverride(int seconds) {
  if (CClientConfiguration* settings = g_ServiceSettings()) {
    const int override = settings->GetInt(L"ping_time_override");
    if (override != -1) return override;
  }
  return seconds;
}

void CPingServices::StartPingInterval(int seconds) {
  m_intervalTimer.SetTimeout(WithOverride(seconds));
  m_intervalTimer.Start();
}

void CPingServices::SetPingInterval(int seconds) {
  const int value = WithOverride(seconds);
  // Tested after the override, so an override of 0 makes this method ignore whatever the server
  // asks for.
  if (value < 1) return;
  GetLog().Trace(L"Ping interval = " + std::to_wstring(value));
  m_intervalTimer.SetTimeout(value);
}

// ---- The status text

std::string CPingServices::BuildStaticStatus() {
  // A change in any item here forces a ping, so a value that moves constantly belongs in the
  // dynamic text or must be damped as FREE_MB is.
  std::string text;
  TarvoClientSettings* client = TarvoClientSettings::Instance();
  AppendItem(text, "RID", client ? _W2S(client->ClientID()) : std::string());
  AppendItem(text, "TG", "0");
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  AppendItem(text, "AD", scoreboard && scoreboard->IsActiveDirectoryEnabled() ? "1" : "0");
  bool (*serviceCheck)() = s_windowsServiceCheck.load();
  AppendItem(text, "SVC", !serviceCheck || serviceCheck() ? "1" : "0");

  // The drive of the configuration folder, as "C:\".
  std::wstring drive = client ? client->GetConfigFolder() : std::wstring();
  // A path without a drive letter is passed on whole.
  if (drive.size() >= 2 && drive[1] == L':') drive = drive.substr(0, 2) + L"\\";
  const uint64_t bytes = m_freeSpace ? m_freeSpace(drive) : CFileServices::GetFreeDiskSpace(drive);
  const uint64_t megabytes = bytes / 1048576;
  // The smaller is taken from the larger because an unsigned difference would wrap below zero.
  const uint64_t moved = megabytes > m_lastFreeMegabytes ? megabytes - m_lastFreeMegabytes : m_lastFreeMegabytes - megabytes;
  // The reported figure moves only on a change of more than 100 MB: after 20480, a reading of
  // 20380 still reports 20480, while 20379 is taken over. Zero means no figure has been taken yet.
  if (m_lastFreeMegabytes == 0 || moved > 100) m_lastFreeMegabytes = megabytes;
  AppendItem(text, "FREE_MB", std::to_string(m_lastFreeMegabytes));
  return text;
}

std::string CPingServices::BuildDynamicStatus(int32_t& idleSeconds) {
  std::string text;
  AppendItem(text, "COM_PING", std::to_string(m_intervalTimer.GetTimeout()));
  int64_t shareInterval = -1;
  if (ServerCtrl* control = GetControl()) shareInterval = control->GetStorageHandler().GetReportInterval();
  AppendItem(text, "COM_SHR", std::to_string(shareInterval));
  idleSeconds = -1;
  if (m_idle) {
    const int64_t seconds = TimeTool::Now() - m_idleStart;
    // Idle time is reported as at least 1, which keeps it apart from the -1 of a user who is not
    // idle.
    idleSeconds = static_cast<int32_t>(seconds < 1 ? 1 : seconds);
  }
  AppendItem(text, "IDLE", std::to_string(idleSeconds));
  uint32_t limit = 0;
  if (COutboundBandwidthControl* outbound = COutboundBandwidthControl::Outbound()) limit = outbound->GetLimit();
  // A limit of 51200 gives 50; one below 1024 gives 0, the same as no outbound control.
  AppendItem(text, "SPD", std::to_string(limit / 1024));
  return text;
}

PingStatus CPingServices::BuildPingStatus() {
  PingStatus status;
  status.staticText = BuildStaticStatus();
  status.dynamicText = BuildDynamicStatus(status.idleSeconds);
  // Reading and clearing in one step keeps a change set by another thread from being wiped unseen.
  if (m_idleChanged.exchange(false)) {
    status.mustSend = true;
  } else {
    CSLockGuard guard(m_lock);
    // m_lastSent changes only on a send or a login, so a difference here persists until a ping
    // carries it.
    status.mustSend = status.staticText != m_lastSent.staticText;
  }
  if (status.mustSend) LogClient(L"CPS").Trace(L"MustSend = TRUE");
  return status;
}

// ---- The ping step

void CPingServices::CheckPing() {
  const PingStatus status = BuildPingStatus();
  if (!m_pingSent) {
    SendPingRequest(status);
    return;
  }
  // Only one ping is in flight at a time; while an answer is awaited, even mustSend does not
  // trigger another.
  if (!m_awaitingResponse) {
    if (m_intervalTimer.IsExpired() || status.mustSend || m_sendNow) SendPingRequest(status);
    return;
  }
  if (!m_responseTimer.IsExpired()) return;
  TarvoClientSettings* client = TarvoClientSettings::Instance();
  if (client && client->IsDeveloperDebug()) {
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
      scoreboard->ShowDebugBalloon(L"PING TIMEOUT -- Stop the agent, gather log, and write a bug!");
  }
  // m_awaitingResponse stays set here; OnDisconnected or a late answer clears it.
  RequestDisconnect(L"Timeout on ping request - Trying to reconnect");
}

void CPingServices::SendPingRequest(const PingStatus& status) {
  const std::string text = status.staticText + status.dynamicText;
  LogClient(L"PNG").Info(L"SendPingRequest: " + _S2W(text));
  // The ping counts as sent before it is queued: the answer is taken on the operator's thread and may
  // come before the send returns, and it must find the ping awaited rather than be overwritten by it.
  {
    CSLockGuard guard(m_lock);
    m_lastSent = status;
  }
  m_pingSent = true;
  m_awaitingResponse = true;
  // The interval counts from the send, not the answer: with 60 seconds and an answer after 70, the
  // next poll pings again.
  m_intervalTimer.Start();
  m_responseTimer.SetTimeout(m_responseTimeout);
  m_responseTimer.Start();
  m_sendNow = false;
  CTarvoMessage message;
  // The result is not checked: a ping that never left stays awaited and runs into the response
  // timeout.
  if (Protocol::FormatPingRequestMessage(message, _S2W(text))) SendMessage(message);
}

void CPingServices::OnPingResponse(const CTarvoMessage& message) {
  m_awaitingResponse = false;
  m_responseTimer.Reset();
  const std::wstring text = message.GetPayloadText();
  const size_t separator = text.find(L';');
  // Everything after the first ';' is taken: "a;60" gives "60", and a payload without ';' gives an
  // empty text.
  const std::wstring timeout = separator == std::wstring::npos ? std::wstring() : text.substr(separator + 1);
  TarvoClientSettings* client = TarvoClientSettings::Instance();
  if (!client) return;
  client->SetServerTimeout(timeout);
  if (CClientConfiguration* settings = g_ServiceSettings()) client->SaveClientId(settings->GetUsername());
}
