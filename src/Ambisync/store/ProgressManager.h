// The transfer figures the host shows the user: how many files and bytes still wait to be received from
// the server and how many wait to be sent.
//
// The send side is recounted from the sync database, but not on every change: a change that can alter
// the pending uploads is only counted, and the recount (with its report) follows at the 101st change or
// on a 5-second status timer. The receive side is learnt from the server ("cl_sync_req_updateinfo",
// asked again after 120 s while downloads are pending, or after 300 s without an answer) and then
// followed from the download notifications.
//
// The update engine owns the manager and attaches itself through IProgressEngine; until then (and after
// Detach) changes are only counted. Engine thread only, timers included (they run on the engine's
// timer table, g_Timers); no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/CoreClient.h"
#include "windows/Timers.h"

namespace tarvo::sync {

// What the progress manager needs of its engine.
class IProgressEngine {
 public:
  virtual bool IsConnected() const = 0;
  virtual bool IsRunning() const = 0;
  // Counts one more outstanding request and sends the request type without parameters; the message id
  // (0 when it was not sent).
  virtual uint32_t SendCountedRequest(uint32_t messageType) = 0;
  // The answer to that message id goes to the handler, once.
  virtual void ExpectResponse(uint32_t messageId, std::function<void(const std::string&)> handler) = 0;
  // The number and byte total of the files waiting for upload.
  virtual void GetPendingUploadTotals(int64_t& files, int64_t& bytes) = 0;
  virtual void UpdateTransferProgress(const STransferProgress& progress) = 0;
  // The scheduler drops the transfers nobody waits for any more.
  virtual void ClearAbandonedTransfers() = 0;

 protected:
  ~IProgressEngine() = default;
};

// The transfer monitor's notifications, in their slot order. Sizes are byte counts.
class CTransferMonitorClient {
 public:
  virtual void OnUploadQueued(uint64_t requestId, int64_t itemId, uint64_t size) = 0;
  virtual void OnUploadStarted(uint64_t requestId, int64_t itemId, uint64_t size) = 0;
  // Error code 0 means the server took the file.
  virtual void OnUploadFinished(uint64_t requestId, int64_t itemId, uint64_t size, int32_t error) = 0;
  virtual void OnDownloadStarted(uint64_t requestId, int64_t itemId, uint64_t size) = 0;
  virtual void OnDownloadFinished(uint64_t requestId, int64_t itemId, uint64_t size) = 0;

 protected:
  ~CTransferMonitorClient() = default;
};

class CProgressManager : public CTransferMonitorClient {
 public:
  // The request that asks the server for the downloads it still has for us.
  static constexpr uint32_t kUpdateInfoRequest = 176;

  CProgressManager() = default;
  // Cancels the timers.
  ~CProgressManager();
  CProgressManager(const CProgressManager&) = delete;
  CProgressManager& operator=(const CProgressManager&) = delete;

  // The engine (borrowed until Detach).
  void Attach(IProgressEngine* engine) { m_Engine = engine; }
  // Forgets the engine and cancels the three timers.
  void Detach();

  // One more change that can alter the pending uploads.
  void OnUpdateReceived();
  void OnEngineStarted();
  void OnConnected();
  // The server announces a batch of updates, and its end.
  void OnReceivedUpdatesStart();
  void OnReceivedUpdatesComplete();

  void OnUploadQueued(uint64_t requestId, int64_t itemId, uint64_t size) override;
  void OnUploadStarted(uint64_t, int64_t, uint64_t) override {}
  void OnUploadFinished(uint64_t requestId, int64_t itemId, uint64_t size, int32_t error) override;
  void OnDownloadStarted(uint64_t requestId, int64_t itemId, uint64_t size) override;
  void OnDownloadFinished(uint64_t requestId, int64_t itemId, uint64_t size) override;

  // Asks the server for its pending downloads unless an answer is outstanding.
  void RequestUpdateInfo();
  void OnUpdateInfoResponse(const std::string& text);
  // Negative receive figures become 0 and the server is asked again; true when they were negative.
  bool ResetNegativeReceive();

  // The byte total of the downloads in progress (negative after more ends than starts were seen).
  int64_t ReceiveBytes() const { return m_ReceiveBytes; }
  // The changes counted since the last recount (1 at creation).
  uint32_t UpdateCount() const { return m_UpdateCount; }
  // The files waiting for upload and their bytes, as last counted.
  int32_t PendingUploadCount() const { return m_SendCount; }
  int64_t PendingUploadBytes() const { return m_SendBytes; }

 private:
  void ReportStatus();
  bool UpdateSendStatus();
  bool SetReceiveStatus(int64_t count, int64_t bytes);
  // Recount of the send side with a report when it changed or a report is forced.
  void RecountAndReport();
  void ScheduleStatusChanged();
  // A counted change: the recount at the limit once, the timer otherwise.
  void CountChange();
  bool ParseUpdateInfo(const std::string& text);
  void ClearAbandonedIfPending();
  void ArmRequestFallback();

  void OnStatusTimer(CTarget&);
  void OnRequestTimer(CTarget&) { RequestUpdateInfo(); }
  void OnUpdateInfoTimeout(CTarget&);

  IProgressEngine* m_Engine = nullptr;
  CTarget m_StatusTimer{this, &CProgressManager::OnStatusTimer};
  uint32_t m_UpdateCount = 1;
  bool m_FiredAtLimit = false;
  uint32_t m_StatusTicks = 0;
  CTarget m_RequestTimer{this, &CProgressManager::OnRequestTimer};
  CTarget m_TimeoutTimer{this, &CProgressManager::OnUpdateInfoTimeout};
  // Signed on purpose: more finished than started transfers show up as negative figures.
  int64_t m_ReceiveBytes = 0;
  int64_t m_SendBytes = 0;
  int32_t m_ReceiveCount = 0;
  int32_t m_SendCount = 0;
  bool m_HaveUpdateInfo = true;
  bool m_Force = true;
  bool m_ClearAbandonedPending = false;
};

}  // namespace tarvo::sync
