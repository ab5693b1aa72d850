// The engine proxy: holds the update engine and moves the interface object's calls onto the engine
// thread. A call is a callable that receives the engine; whoever builds it captures copies of the
// host's arguments (the host's objects may go away as soon as the proxy returns) and, for a waited
// call, a reference to its own local result.
//
//   proxy.Post([path](CUpdateEngine& engine) { engine.RequestSyncStatus(path); });      // at once
//   std::string found;
//   proxy.PriorityCall([&](CUpdateEngine& engine) { engine.GetPathForFileId(id, found); });  // waits
//
// Any number of host threads may use the proxy at once; it holds no state besides the engine.
#pragma once

#include <functional>

#include "engine/UpdateEngine.h"

namespace tarvo::sync {

struct SDownloadRequestData;

class CSyncCoreProxy {
 public:
  using EngineCall = std::function<void(CUpdateEngine&)>;

  CSyncCoreProxy() = default;
  // Halts the engine once more (returns at once when it is halted) and destroys it.
  ~CSyncCoreProxy() = default;
  CSyncCoreProxy(const CSyncCoreProxy&) = delete;
  CSyncCoreProxy& operator=(const CSyncCoreProxy&) = delete;

  // Freezes the configuration and fills an empty full name from the e-mail address (the text before
  // its first "@", all of it without one).
  static void FreezeConfig(CSyncConfig& config) { config.FreezeForEngine(); }
  // Freezes the configuration for the engine, then initialises the engine on the calling thread; false
  // when the engine thread did not start.
  bool Start(CDirectoryScanner* scanner, CAmbisyncCoreClient* coreClient, CItemStatusClient* statusClient,
             const CSmartPtr<CSyncConfig>& config);
  void Halt() { m_Engine.Halt(); }
  // Freezes the new configuration and queues the engine's reconfiguration with it.
  void Reconfigure(const CSmartPtr<CSyncConfig>& config);

  // Queued behind (Post) or ahead of (PostFront) every call waiting; returns at once.
  void Post(const EngineCall& call);
  void PostFront(const EngineCall& call);
  // Queued behind or ahead, and waits until the engine thread has run it. Called on the engine thread,
  // the call runs at once; while no engine thread runs it is dropped at once (a thread that ends while
  // the call waits drops it within a second), and the caller's result stays empty.
  void Call(const EngineCall& call);
  void PriorityCall(const EngineCall& call);

  // A server's download request (kind 6): waits until the engine has handled it and, when the engine
  // filled the download record, hands the record to the host through the core client on the calling
  // thread.
  void DownloadFileRequest(uint32_t messageId, const ParameterMap& parameters, CAmbisyncCoreClient& coreClient);

  CUpdateEngine& Engine() { return m_Engine; }

 private:
  CBoundCall Bind(const EngineCall& call);

  CUpdateEngine m_Engine;
};

}  // namespace tarvo::sync
