/*
 * Keeps the receive and send figures current and passes them to the engine through ReportStatus.
 * Upload events adjust the cached send figures or count a change, and RecountAndReport replaces
 * them with the database totals. The receive figures come from the server's answer and drop with
 * finished downloads; below zero they are reset and the server is asked again. m_HaveUpdateInfo
 * decides whether a started download is added, and an active timeout timer marks a request whose
 * answer is awaited.
 */
#include "store/ProgressManager.h"

#include <cstdio>

#include "base/SyncLog.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync {

namespace {

constexpr uint32_t kCountLimit = 100;
constexpr double kStatusPeriod = 5.0;
constexpr uint32_t kTicksWhileSending = 6;
constexpr double kFallbackDelay = 10.0;
constexpr double kRepeatDelay = 120.0;
constexpr double kAnswerTimeout = 300.0;

// An attribute read with the format; 0 when it is missing or unreadable.
template <class T>
T ReadAttributeNumber(const CXmlElement& element, const char* name, const char* format) {
  // The format must fit T, since sscanf writes through the pointer in the format's width: %ld for
  // long, %lld for long long.
  T value = 0;
  const std::string text = element.GetAttribute(name);
  if (std::sscanf(text.c_str(), format, &value) != 1) return 0;
  return value;
}

}  // namespace

CProgressManager::~CProgressManager() { Detach(); }

void CProgressManager::Detach() {
  m_Engine = nullptr;
  CancelTimer(&m_StatusTimer);
  CancelTimer(&m_RequestTimer);
  CancelTimer(&m_TimeoutTimer);
}

void CProgressManager::ReportStatus() {
  LogInfo("Progress manager fire status changed: force=" + std::to_string(m_Force ? 1 : 0) +
          " receive=" + std::to_string(m_ReceiveCount) + "/" + std::to_string(m_ReceiveBytes) +
          " send=" + std::to_string(m_SendCount) + "/" + std::to_string(m_SendBytes));
  if (m_Engine) {
    STransferProgress progress;
    progress.receiveBytes = static_cast<uint64_t>(m_ReceiveBytes);
    progress.sendBytes = static_cast<uint64_t>(m_SendBytes);
    progress.receiveCount = m_ReceiveCount;
    progress.sendCount = m_SendCount;
    m_Engine->UpdateTransferProgress(progress);
  }
  m_Force = false;
}

bool CProgressManager::UpdateSendStatus() {
  if (!m_Engine) return false;
  int64_t files = 0;
  int64_t bytes = 0;
  m_Engine->GetPendingUploadTotals(files, bytes);
  if (files == m_SendCount && bytes == m_SendBytes) return false;
  LogInfo("Sync send status changed: count " + std::to_string(files) + " size " + std::to_string(bytes));
  m_SendCount = static_cast<int32_t>(files);
  m_SendBytes = bytes;
  if (m_SendCount != 0) ScheduleStatusChanged();
  return true;
}

bool CProgressManager::SetReceiveStatus(int64_t count, int64_t bytes) {
  if (count == m_ReceiveCount && bytes == m_ReceiveBytes) return false;
  LogInfo("Sync receive status changed: count " + std::to_string(count) + " size " + std::to_string(bytes));
  m_ReceiveCount = static_cast<int32_t>(count);
  m_ReceiveBytes = bytes;
  return true;
}

void CProgressManager::RecountAndReport() {
  m_UpdateCount = 0;
  // UpdateSendStatus stands first so that the database is read even when a report is forced;
  // otherwise old send figures would go out.
  if (UpdateSendStatus() || m_Force) ReportStatus();
}

void CProgressManager::ScheduleStatusChanged() {
  if (IsTimerActive(&m_StatusTimer)) return;
  m_StatusTicks = 0;
  SetTimer(&m_StatusTimer, kStatusPeriod, kStatusPeriod);
}

void CProgressManager::CountChange() {
  ++m_UpdateCount;
  // After a recount the counter restarts at 0, so change 101 fires. m_FiredAtLimit then leaves
  // further changes to the timer until its next tick, which keeps a flood of changes from
  // recounting again and again.
  if (m_UpdateCount > kCountLimit && !m_FiredAtLimit) {
    RecountAndReport();
    m_FiredAtLimit = true;
  } else {
    ScheduleStatusChanged();
  }
}

void CProgressManager::OnUpdateReceived() {
  // Without an engine there is nothing to recount: the change is only counted.
  if (!m_Engine) {
    ++m_UpdateCount;
    return;
  }
  CountChange();
}

void CProgressManager::OnStatusTimer(CTarget&) {
  // The recount comes first because it refreshes m_SendCount, tested below. While uploads stay
  // pending, the firing at tick 1 recounts even without a counted change, and the seventh firing,
  // at tick 6, stops the timer. Upload events set the ticks back to 0 and so prolong it.
  if (m_UpdateCount != 0 || m_StatusTicks == 1) RecountAndReport();
  if (m_SendCount != 0 && m_StatusTicks < kTicksWhileSending) {
    ++m_StatusTicks;
  } else {
    CancelTimer(&m_StatusTimer);
    ++m_StatusTicks;
  }
  m_FiredAtLimit = false;
}

void CProgressManager::OnUploadQueued(uint64_t, int64_t, uint64_t size) {
  m_StatusTicks = 0;
  // A file the figures already cover needs no database read: with 2 files and 500 bytes pending, a
  // size of 300 returns here, while 600 leads to a recount.
  if (m_SendCount >= 1 && m_SendBytes >= 0 && static_cast<uint64_t>(m_SendBytes) >= size) return;
  RecountAndReport();
}

void CProgressManager::OnUploadFinished(uint64_t, int64_t, uint64_t size, int32_t error) {
  m_StatusTicks = 0;
  if (error != 0) {
    CountChange();
    return;
  }
  --m_SendCount;
  m_SendBytes -= static_cast<int64_t>(size);
  // More finished uploads than were counted show up as negative figures; the recount puts the
  // database totals in their place before the report.
  if (m_SendCount < 0 || m_SendBytes < 0) {
    RecountAndReport();
    ReportStatus();
  } else if (m_SendCount == 0) {
    ReportStatus();
  }
  if (m_SendCount != 0 && !IsTimerActive(&m_StatusTimer)) {
    m_StatusTicks = 0;
    SetTimer(&m_StatusTimer, kStatusPeriod, kStatusPeriod);
  }
}

void CProgressManager::OnDownloadStarted(uint64_t, int64_t, uint64_t size) {
  // While m_HaveUpdateInfo is false the server's total already includes this download, and adding
  // it would count it twice. After an answer of 3 files, starts change nothing and each finish
  // takes one off: 3, 2, 1, 0.
  if (!m_HaveUpdateInfo) return;
  ++m_ReceiveCount;
  m_ReceiveBytes += static_cast<int64_t>(size);
  ReportStatus();
}

void CProgressManager::OnDownloadFinished(uint64_t, int64_t, uint64_t size) {
  --m_ReceiveCount;
  m_ReceiveBytes -= static_cast<int64_t>(size);
  if (ResetNegativeReceive()) {
    ReportStatus();
  } else if (m_ReceiveCount == 0) {
    ReportStatus();
  }
}

bool CProgressManager::ResetNegativeReceive() {
  if (m_ReceiveCount >= 0 && m_ReceiveBytes >= 0) return false;
  m_ReceiveCount = 0;
  m_ReceiveBytes = 0;
  RequestUpdateInfo();
  return true;
}

void CProgressManager::RequestUpdateInfo() {
  StopTimer(&m_RequestTimer);
  // An active timeout timer means an answer is outstanding, so nothing is sent. The timer is armed
  // below even for message id 0, so a request that was not sent is tried again after 300 s.
  if (IsTimerActive(&m_TimeoutTimer) || !m_Engine) return;
  const uint32_t messageId = m_Engine->SendCountedRequest(kUpdateInfoRequest);
  if (messageId != 0) {
    m_Engine->ExpectResponse(messageId, [this](const std::string& text) { OnUpdateInfoResponse(text); });
  }
  SetOneShotTimer(&m_TimeoutTimer, kAnswerTimeout);
}

void CProgressManager::OnUpdateInfoResponse(const std::string& text) {
  StopTimer(&m_TimeoutTimer);
  if (!ParseUpdateInfo(text)) {
    LogCritical("Invalid sync update info: " + text);
    return;
  }
  if (m_ReceiveCount <= 0) {
    m_HaveUpdateInfo = true;
    ClearAbandonedIfPending();
  } else {
    m_HaveUpdateInfo = false;
    SetOneShotTimer(&m_RequestTimer, kRepeatDelay);
  }
}

bool CProgressManager::ParseUpdateInfo(const std::string& text) {
  const CXmlDocument document = CXmlDocument::Load(text);
  const CXmlElement& root = document.DocumentElement();
  if (root.GetTagName() != "request") return false;
  const CXmlElement parameters = root.GetFirstChildElement();
  if (!parameters) return false;
  long count = 0;
  long long size = 0;
  for (CXmlElement child = parameters.GetFirstChildElement(); child; child.MoveToNextElement()) {
    // Without a dirtyfiles element both values stay 0, a valid answer that nothing is pending; of
    // several elements the last one counts.
    if (child.GetTagName() != "dirtyfiles") continue;
    count = ReadAttributeNumber<long>(child, "count", "%ld");
    size = ReadAttributeNumber<long long>(child, "size", "%lld");
  }
  if (SetReceiveStatus(count, size)) ReportStatus();
  return true;
}

void CProgressManager::OnUpdateInfoTimeout(CTarget&) {
  LogCritical("Sync update info request timeout");
  // Must stop before the new request, because RequestUpdateInfo returns while this timer is
  // active.
  StopTimer(&m_TimeoutTimer);
  RequestUpdateInfo();
}

void CProgressManager::ClearAbandonedIfPending() {
  if (!m_ClearAbandonedPending) return;
  m_ClearAbandonedPending = false;
  if (m_Engine) m_Engine->ClearAbandonedTransfers();
}

void CProgressManager::OnReceivedUpdatesStart() {
  LogInfo("Received updates start");
  RequestUpdateInfo();
}

void CProgressManager::OnReceivedUpdatesComplete() {
  LogInfo("Received updates complete at " + std::to_string(m_ReceiveCount) + "/" + std::to_string(m_ReceiveBytes));
  if (SetReceiveStatus(0, 0)) m_Force = true;
  RecountAndReport();
  m_HaveUpdateInfo = true;
  StopTimer(&m_RequestTimer);
  ClearAbandonedIfPending();
}

void CProgressManager::ArmRequestFallback() {
  if (!m_Engine || !m_Engine->IsConnected() || !m_Engine->IsRunning()) return;
  m_ClearAbandonedPending = true;
  SetOneShotTimer(&m_RequestTimer, kFallbackDelay);
}

void CProgressManager::OnEngineStarted() {
  // Runs before ArmRequestFallback, because completing a batch would at once use up the pending
  // clearing of abandoned transfers that is set there.
  OnReceivedUpdatesComplete();
  ArmRequestFallback();
  if (m_Engine && m_Engine->IsConnected()) {
    RequestUpdateInfo();
    RecountAndReport();
  }
}

void CProgressManager::OnConnected() {
  StopTimer(&m_TimeoutTimer);
  m_Force = true;
  if (!m_Engine || !m_Engine->IsRunning()) return;
  RequestUpdateInfo();
  RecountAndReport();
  // Armed after the request, since RequestUpdateInfo stops this same timer.
  ArmRequestFallback();
}

}  // namespace tarvo::sync
