/*
 * Manages the update engine's start and stop and answers server requests. Init stores the pointers
 * it is given, queues StartEngine and starts the thread; Halt queues StopEngine, stops the thread
 * and then clears the pointers. OnServerRequest is where requests meet: the download and file-list
 * handlers pass it a fixed kind, and its replies leave through the core client. Many of the later
 * methods have empty bodies, so calling them has no effect.
 */
#include "UpdateEngine.h"

#include <cstring>

#include "db/CoreClient.h"
#include "db/DownloadRequest.h"
#include "command/RequestCodec.h"
#include "base/SyncLog.h"

namespace tarvo::sync {

namespace {
// Reply message types of the server protocol.
constexpr uint32_t kErrorReply = 4;  // cl_error
constexpr uint32_t kOkReply = 32;    // cl_ok
}  // namespace

CUpdateEngine::~CUpdateEngine() { Halt(); }

bool CUpdateEngine::Init(CDirectoryScanner* scanner, CAmbisyncCoreClient* coreClient,
                         CItemStatusClient* statusClient, const CSmartPtr<CSyncConfig>& config) {
  LogInfo("Sync core init");
  m_Scanner = scanner;
  m_CoreClient = coreClient;
  m_StatusClient = statusClient;
  m_Config = config;
  m_State = 0;
  m_OutstandingRequests = 0;
  // Queued before the thread starts, so it is the first call the thread runs.
  m_Thread.Post([this] { StartEngine(); });
  // When this returns false the pointers stay set, so a later Halt still goes through its whole
  // sequence.
  return m_Thread.Start();
}

void CUpdateEngine::Halt() {
  // The core client pointer doubles as the mark of an initialised engine. A second Halt, such as
  // the destructor's after an explicit one, returns here without posting to the thread again.
  if (m_CoreClient == nullptr) return;
  m_Thread.Post([this] { StopEngine(); });
  m_Thread.Stop();
  // The pointers are cleared only after the thread's Stop has returned, because the reply methods
  // read m_CoreClient.
  m_Scanner = nullptr;
  m_CoreClient = nullptr;
  m_StatusClient = nullptr;
  LogInfo("Sync core halted");
}

// Without a sync store the engine stays in its stopped state.
void CUpdateEngine::StartEngine() {}

void CUpdateEngine::StopEngine() { m_State = 0; }

void CUpdateEngine::SetConnected(bool connected) { m_Connected = connected; }

void CUpdateEngine::RestartEngine(bool) {}

void CUpdateEngine::UpdateConfig(const CSmartPtr<CSyncConfig>& config) { m_Config = config; }

void CUpdateEngine::SendErrorResponse(uint32_t messageId, const char* code) {
  LogCritical(std::string("Sync error: ") + code);
  // The length leaves out the terminating zero. Without a core client the log line is the only
  // trace of the error.
  if (m_CoreClient) m_CoreClient->SendReply(kErrorReply, messageId, code, static_cast<uint32_t>(std::strlen(code)), 0);
}

void CUpdateEngine::Acknowledge(uint32_t messageId) {
  if (m_CoreClient) m_CoreClient->SendReply(kOkReply, messageId, nullptr, 0, 0);
}

void CUpdateEngine::OnServerRequest(int32_t kind, uint32_t messageId, const ParameterMap& parameters) {
  switch (kind) {
    case 12:
    case 13:
      Acknowledge(messageId);
      return;
    case 14:
      OnNewProjectNotification(messageId, parameters);
      return;
    case 22:
      return;  // a permissions update is not answered while the engine does not run
    default:
      // Kinds 6 and 20 from the two handlers below have no case of their own and end here; the
      // refusal carries the request's own messageId.
      if (!IsRunning()) SendErrorResponse(messageId, codes::RESOURCE_UNAVAILABLE);
      return;
  }
}

void CUpdateEngine::OnDownloadFileRequest(uint32_t messageId, const ParameterMap& parameters,
                                          SFileCacheDownloadRequest* request) {
  // The request must not be null: its lock is taken first and stays held until any refusal has
  // been sent.
  CMutexLock hold(request->lock);
  OnServerRequest(6, messageId, parameters);
}

void CUpdateEngine::OnSyncFileListRequest(uint32_t messageId) { OnServerRequest(20, messageId, {}); }

void CUpdateEngine::OnNewProjectNotification(uint32_t messageId, const ParameterMap&) { Acknowledge(messageId); }

// Takes one off the outstanding count for each reply and stops at zero: after two replies to a
// single request the count is 0, not a wrapped or negative value. The reply's contents are not
// read.
void CUpdateEngine::HandleResponseMessage(uint32_t, uint32_t, const std::string&) {
  // A reply after a reconnection may find no request outstanding.
  if (m_OutstandingRequests > 0) --m_OutstandingRequests;
}

void CUpdateEngine::OnUploadRequestFinished(uint64_t, int32_t, const ParameterMap&) {}
void CUpdateEngine::OnUploadRequestAborted(uint64_t) {}
void CUpdateEngine::OnDownloadRequestFinished(uint64_t, int32_t, const std::string&) {}

void CUpdateEngine::RequestSyncStatus(const std::string&) {}
void CUpdateEngine::RequestSyncStatusList(const std::string&) {}
void CUpdateEngine::RequestItemStatus(const std::string&, const ParameterMap&) {}
// The output string keeps whatever the caller put in it.
void CUpdateEngine::GetPathForFileId(const std::string&, std::string&) {}
void CUpdateEngine::RequestProcessItem(const std::string&) {}
void CUpdateEngine::RequestLockedItems() {}
void CUpdateEngine::ResponseDeleteRequest(int32_t) {}
void CUpdateEngine::UnsubscribeProject(const std::string&) {}
void CUpdateEngine::UnsubscribeProjectId(const std::string&) {}
// The list reference is left as passed in, so a caller that starts with null still has null, which
// HostViolations turns into an empty result.
void CUpdateEngine::GetPermissionsViolationList(bool, CSmartPtr<perms::CViolationList>&) {}
void CUpdateEngine::FixPermissions(const CSmartPtr<perms::CViolationList>&, const std::string&) {}
void CUpdateEngine::SubscribeProject(const std::string&, const ParameterMap&) {}
void CUpdateEngine::RequestAllProjects(const ParameterMap&) {}
void CUpdateEngine::RequestNotSubscribedProjects(const ParameterMap&) {}
void CUpdateEngine::RequestSubscribedProjects(const ParameterMap&) {}
void CUpdateEngine::CommitKnownProjects() {}
void CUpdateEngine::RequestLock(const std::string&, int64_t, const ParameterMap&) {}
void CUpdateEngine::RequestUnlock(const std::string&, const ParameterMap&) {}

}  // namespace tarvo::sync
