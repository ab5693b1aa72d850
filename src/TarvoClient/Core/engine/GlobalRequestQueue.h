// The process-wide request queue "GlobalReqQueue": any thread hands it work (an IRequest) that then
// runs on one of its workers ("GlobalReqQueueWorker0", "GlobalReqQueueWorker1", ...), which deletes the
// request afterwards. The engine containers hand every maintenance tick and peer event through it.
// It is also the engine "CGlobalRequestQueue" of the process-wide container, which starts it before
// the maintenance thread that feeds it and stops it after that.
//
//   engines.AddEngine(new CGlobalRequestQueue(engineCount + 1));   // sets g_GlobalRequestQueue
//   PostGlobalRequest(new SaveRequest(...));                        // from code that is no engine
//   PostRequest(new RefreshRequest(this));                          // from an engine
//
// With two or more workers, requests are taken in the order posted but may run at the same time.
#pragma once

#include "RequestQueue.h"
#include "TarvoEngine.h"

class CGlobalRequestQueue : public CRequestQueue, public CTarvoEngine {
 public:
  // Makes the queue with workerCount workers (not started) and registers it as g_GlobalRequestQueue.
  explicit CGlobalRequestQueue(int workerCount);
  // Clears g_GlobalRequestQueue, then stops and deletes the workers; pending requests are dropped.
  ~CGlobalRequestQueue() override;

  // Engine operations: starting and stopping the queue's workers. A post after the stop starts them
  // again.
  void Start() override;
  void OnShutdown() override;
  // The engine name "CGlobalRequestQueue" (the queue's own name is CRequestQueue::GetName).
  const std::wstring& GetName() override;
};

// The process's queue; null before it is made and after it is gone.
extern CGlobalRequestQueue* g_GlobalRequestQueue;

// Posts the request (owned from here) on g_GlobalRequestQueue; without a queue the request is deleted
// unrun. Returns whether it was queued.
bool PostGlobalRequest(IRequest* request);
