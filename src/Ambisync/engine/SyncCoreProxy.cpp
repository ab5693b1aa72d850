/*
 * Moves host calls onto the engine thread by wrapping each, with Bind, into a call without
 * arguments for the thread's queue. Posted calls return at once, so they must own what they use;
 * waited calls may refer to the caller's locals. The configuration is frozen before the engine
 * gets it.
 */
#include "engine/SyncCoreProxy.h"

#include "db/CoreClient.h"
#include "db/DownloadRequest.h"
#include "base/SyncLog.h"

namespace tarvo::sync {

bool CSyncCoreProxy::Start(CDirectoryScanner* scanner, CAmbisyncCoreClient* coreClient,
                           CItemStatusClient* statusClient, const CSmartPtr<CSyncConfig>& config) {
  FreezeConfig(*config);
  return m_Engine.Init(scanner, coreClient, statusClient, config);
}

void CSyncCoreProxy::Reconfigure(const CSmartPtr<CSyncConfig>& config) {
  FreezeConfig(*config);
  Post([config](CUpdateEngine& engine) { engine.UpdateConfig(config); });
}

// Copies the call, because a posted one may run after the caller's object is gone; the engine goes
// by pointer, being a member of the proxy.
CBoundCall CSyncCoreProxy::Bind(const EngineCall& call) {
  CUpdateEngine* engine = &m_Engine;
  return [engine, call] { call(*engine); };
}

void CSyncCoreProxy::Post(const EngineCall& call) { m_Engine.Thread().Post(Bind(call)); }

void CSyncCoreProxy::PostFront(const EngineCall& call) { m_Engine.Thread().PostFront(Bind(call)); }

void CSyncCoreProxy::Call(const EngineCall& call) {
  if (m_Engine.IsThreadRunning()) m_Engine.Thread().CallWaitResponse(Bind(call));
}

void CSyncCoreProxy::PriorityCall(const EngineCall& call) {
  if (m_Engine.IsThreadRunning()) m_Engine.Thread().PriorityCallWaitResponse(Bind(call));
}

void CSyncCoreProxy::DownloadFileRequest(uint32_t messageId, const ParameterMap& parameters,
                                         CAmbisyncCoreClient& coreClient) {
  SFileCacheDownloadRequest request;
  // The references to locals rely on Call waiting; with Post the record could be gone before the
  // engine fills it.
  Call([&](CUpdateEngine& engine) { engine.OnDownloadFileRequest(messageId, parameters, &request); });
  // The engine thread is done with the record; the lock still orders this read after its writes.
  CMutexLock hold(request.lock);
  if (!request.valid) return;
  const SDownloadRequestData& data = request.data;
  LogError("RequestDownloadFile: " + data.targetPath + " fileID " + std::to_string(data.fileId) + " msg ID " +
           std::to_string(data.messageId) + " metainfo length " + std::to_string(data.metainfo.size()) + " offset " +
           std::to_string(data.offset));
  // Runs under the record's lock, as data refers into request.
  coreClient.RequestDownloadFile(data);
}

}  // namespace tarvo::sync
