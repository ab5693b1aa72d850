/*
 * Turns the account's speeds and the current network's settings into byte limits for the two
 * controls it owns. Limits change along two paths: ApplyLimits computes them from the
 * configuration, while a scoreboard notification can set a trial speed directly. The suspended
 * event links the two, since ApplyLimitsUnlessSuspended leaves the limits alone while it is set.
 * Start connects the object to the debug engine and the scoreboard, and OnShutdown undoes both.
 * The maintenance tick carries the measured rates back to the scoreboard.
 */
#include "protocol/network/BandwidthController.h"

#include <algorithm>
#include <atomic>

#include "config/ClientConfiguration.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_time.h"

namespace {

constexpr int kLowestSpeed = 10;      // kilobytes per second
constexpr int kSpeedForLow = 1000;

std::atomic<CBandwidthController*> s_controller{nullptr};

int Raised(int speed) { return speed < kLowestSpeed ? kSpeedForLow : speed; }

// The bounds agree with those of SetLimit: 10 kilobytes become 10,240 bytes, the lowest limit it
// takes unchanged, and 1000 become 1,024,000.
uint32_t Bytes(int kilobytes) { return static_cast<uint32_t>(kilobytes) * 1024; }

}  // namespace

CBandwidthController::CBandwidthController(CServiceEngineBase* owner) : CTarvoEngineForServices(owner, L"CBandwidthController") {
  s_controller = this;
}

CBandwidthController::~CBandwidthController() {
  CBandwidthController* self = this;
  s_controller.compare_exchange_strong(self, nullptr);
}

CBandwidthController* CBandwidthController::Instance() { return s_controller.load(); }

void CBandwidthController::Start() {
  if (IServerDebugHandlers* debug = GetDebugEngine()) debug->AddDebugHandler(L"CBandwidthController", this);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->Subscribe(this);
}

void CBandwidthController::OnShutdown() {
  if (IServerDebugHandlers* debug = GetDebugEngine()) debug->RemoveDebugHandler(this);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->Unsubscribe(this);
}

void CBandwidthController::OnMaintenanceTimer() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (!scoreboard) return;
  // Both -1 and 0 select the average over the whole window, because GetBytesPerSecond treats every
  // value not above 0 alike.
  scoreboard->SetOutboundSocketUsage(m_Outbound.GetRate(-1));
  scoreboard->SetInboundSocketUsage(m_Inbound.GetRate(0));
}

void CBandwidthController::OnScoreboardNotification(const CScoreboardNotification& notification) {
  const std::wstring& name = notification.GetName();
  if (name == L"BandwidthControllerSuspend") {
    // The limits in force stay as they are. Only ApplyLimitsUnlessSuspended heeds the event;
    // SetAccountBandwidth applies new limits even while it is set.
    m_Suspended.Set();
  } else if (name == L"BandwidthControllerResume") {
    // The speed the page tried out gives way to the configured limits at once.
    m_Suspended.Reset();
    ApplyLimits();
  } else if (name == L"BandwidthControllerSetSpeedLimit") {
    CScoreboardParameterList parameters;
    notification.GetObject(parameters);
    int up = 0;
    int down = 0;
    if (CClientConfiguration* settings = g_ServiceSettings()) settings->GetAccountBandwidth(up, down);
    // The speed tried out is not capped by the account.
    SetLimits(static_cast<uint32_t>(parameters.GetInt(L"speed", 0)), Bytes(Raised(down)));
  }
}

void CBandwidthController::WriteDebugXml(CXmlWriter& writer) {
  m_Inbound.WriteDebugXml(writer);
  m_Outbound.WriteDebugXml(writer);
}

void CBandwidthController::SetLimits(uint32_t outbound, uint32_t inbound) {
  m_Outbound.SetLimit(outbound);
  m_Inbound.SetLimit(inbound);
}

void CBandwidthController::ApplyLimits() {
  // These values hold when there is no configuration: 10 kilobytes per second up and 1000 down.
  int up = kLowestSpeed;
  int down = kSpeedForLow;
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->GetAccountBandwidth(up, down);
  CBandwidthNetwork network;
  // The atomic pointer is read once, so the null test and the call use the same source even if
  // SetNetworkSource replaces it in between.
  IBandwidthNetworkSource* source = m_pNetworkSource;
  const bool known = source && source->GetCurrentNetwork(network);
  if (IsBoostWindowActive() && !network.isMobileBroadband) {
    // Inside the boost window the network's upload limit is left out and the account's speeds
    // apply alone. Raised is not needed here, since SetLimit lifts low values itself.
    SetLimits(Bytes(up), Bytes(down));
    return;
  }
  // Outside the window the smaller speed wins: an upload limit of 30 and an account speed of 200
  // give 30, thus 30,720 bytes per second. Without a current network the account's speed stands
  // alone.
  const int out = known ? std::min(network.uploadLimit, up) : up;
  SetLimits(Bytes(Raised(out)), Bytes(Raised(down)));
}

void CBandwidthController::ApplyLimitsUnlessSuspended() {
  if (!m_Suspended.IsSet()) ApplyLimits();
}

void CBandwidthController::SetAccountBandwidth(int up, int down) {
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->SetAccountBandwidth(up, down);
  ApplyLimits();
}

bool CBandwidthController::IsBoostWindowActive() {
  CBandwidthNetwork network;
  IBandwidthNetworkSource* source = m_pNetworkSource;
  if (!source || !source->GetCurrentNetwork(network)) return false;
  SYSTEMTIME now;
  // The window is kept in local time of day, so the clock is read as local time, not UTC.
  GetLocalTime(&now);
  return IsInBoostWindow(network.item, now.wHour * 3600 + now.wMinute * 60 + now.wSecond);
}

bool CBandwidthController::IsInBoostWindow(const CNetworkConfigurationItem& item, int64_t secondsOfDay) {
  if (!item.speedBoostEnable) return false;
  const int64_t start = item.speedBoostStart;
  const int64_t end = item.speedBoostEnd;
  // Both ends belong to a window within one day: 3600 to 18000 runs from 01:00:00 through
  // 05:00:00. When the end is smaller, as in 79200 to 21600, the time must lie after the start or
  // before the end: 82800 (23:00) and 3600 (01:00) are inside, 43200 (noon) is not.
  if (end >= start) return start <= secondsOfDay && secondsOfDay <= end;
  // The window crosses midnight.
  return secondsOfDay > start || (secondsOfDay > 0 && secondsOfDay < end);
}
