// The update engine: the single-threaded core of the sync engine. It owns the engine thread, and every
// operation below runs on that thread (the engine proxy moves the host's calls there); only Init and
// Halt are called on the host's thread.
//
// In this build the engine has no sync store yet, so it never reaches its running state: it answers
// what must be answered while it is not running and drops the rest. A server request is answered
// with the error "RESOURCE_UNAVAILABLE" (except the permissions update, which gets no answer), the
// three server notifications are acknowledged with an empty reply, a reply lowers the count of
// outstanding requests, and host queries and transfer results do nothing.
#pragma once

#include <cstdint>
#include <string>

#include "base/ParameterMap.h"
#include "db/Permissions.h"
#include "base/ReferenceCounted.h"
#include "base/SyncConfig.h"
#include "ThreadWithLoop.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

class CAmbisyncCoreClient;
class CItemStatusClient;
class CDirectoryScanner;
struct SFileCacheDownloadRequest;

class CUpdateEngine {
 public:
  // The engine's state value while it runs.
  static constexpr int32_t kRunning = 2;

  CUpdateEngine() = default;
  // Halts the engine; calls still queued are dropped unrun.
  ~CUpdateEngine();
  CUpdateEngine(const CUpdateEngine&) = delete;
  CUpdateEngine& operator=(const CUpdateEngine&) = delete;

  // Host thread. Keeps the scanner and the two clients (borrowed, until Halt) and the configuration,
  // queues its start-up call and starts the engine thread, waiting until its loop runs. True when the
  // thread runs.
  bool Init(CDirectoryScanner* scanner, CAmbisyncCoreClient* coreClient, CItemStatusClient* statusClient,
            const CSmartPtr<CSyncConfig>& config);
  // Host thread. Queues the engine's stop call, ends the engine thread after everything queued before
  // and forgets the scanner and the clients. Returns at once when the engine was not initialised.
  void Halt();

  // Between Init and Halt.
  bool IsInitialised() const { return m_CoreClient != nullptr; }
  CThreadWithLoop& Thread() { return m_Thread; }
  bool IsRunning() const { return m_State == kRunning; }
  uint32_t OutstandingRequests() const { return m_OutstandingRequests; }

  // Engine thread, from here on.
  void SetConnected(bool connected);
  void RestartEngine(bool rebuild);
  void UpdateConfig(const CSmartPtr<CSyncConfig>& config);

  // Server requests, by sync kind: 1 to 11 and 18 to 21 are answered "RESOURCE_UNAVAILABLE" while the
  // engine does not run; 12 to 14 are acknowledged in every state; 22 gets no answer then.
  void OnServerRequest(int32_t kind, uint32_t messageId, const ParameterMap& parameters);
  // Kind 6: fills the download record (under its lock) when the host is to download the file.
  void OnDownloadFileRequest(uint32_t messageId, const ParameterMap& parameters, SFileCacheDownloadRequest* request);
  // Kind 20 takes the message id only.
  void OnSyncFileListRequest(uint32_t messageId);
  // Kind 14 and the host's request for a fresh project list.
  void OnNewProjectNotification(uint32_t messageId, const ParameterMap& parameters);

  // A reply to one of the engine's requests.
  void HandleResponseMessage(uint32_t messageType, uint32_t messageId, const std::string& body);
  // The status is the host's (0, -1) or the library's own (0, 2, 13), passed unchanged.
  void OnUploadRequestFinished(uint64_t requestId, int32_t status, const ParameterMap& parameters);
  void OnUploadRequestAborted(uint64_t requestId);
  void OnDownloadRequestFinished(uint64_t requestId, int32_t status, const std::string& signature);

  // Host requests and queries: nothing while the engine does not run.
  void RequestSyncStatus(const std::string& path);
  void RequestSyncStatusList(const std::string& path);
  void RequestItemStatus(const std::string& path, const ParameterMap& parameters);
  void GetPathForFileId(const std::string& fileId, std::string& path);
  void RequestProcessItem(const std::string& path);
  void RequestLockedItems();
  void ResponseDeleteRequest(int32_t response);
  void UnsubscribeProject(const std::string& path);
  void UnsubscribeProjectId(const std::string& projectId);
  // The list stays null while the engine does not run.
  void GetPermissionsViolationList(bool flag, CSmartPtr<perms::CViolationList>& list);
  void FixPermissions(const CSmartPtr<perms::CViolationList>& list, const std::string& moveFolder);
  void SubscribeProject(const std::string& projectId, const ParameterMap& parameters);
  void RequestAllProjects(const ParameterMap& parameters);
  void RequestNotSubscribedProjects(const ParameterMap& parameters);
  void RequestSubscribedProjects(const ParameterMap& parameters);
  void CommitKnownProjects();
  void RequestLock(const std::string& path, int64_t expires, const ParameterMap& parameters);
  void RequestUnlock(const std::string& path, const ParameterMap& parameters);

  // Logs "Sync error: " and the code, then answers the server message with a reply of type 4 whose
  // body is the code text (without terminator).
  void SendErrorResponse(uint32_t messageId, const char* code);

 private:
  void StartEngine();
  void StopEngine();
  // An empty reply of type 32 to the message.
  void Acknowledge(uint32_t messageId);

  CThreadWithLoop m_Thread;
  CDirectoryScanner* m_Scanner = nullptr;
  CAmbisyncCoreClient* m_CoreClient = nullptr;
  CItemStatusClient* m_StatusClient = nullptr;
  CSmartPtr<CSyncConfig> m_Config;
  int32_t m_State = 0;
  bool m_Connected = false;
  uint32_t m_OutstandingRequests = 0;
};

}  // namespace tarvo::sync
