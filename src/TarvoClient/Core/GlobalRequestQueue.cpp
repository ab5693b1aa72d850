/*
 * Runs a request queue as an engine and publishes it through a global pointer while it exists, so
 * PostGlobalRequest reaches it without being handed the object.
 */
#include "GlobalRequestQueue.h"

CGlobalRequestQueue* g_GlobalRequestQueue = nullptr;

CGlobalRequestQueue::CGlobalRequestQueue(int workerCount)
    : CRequestQueue("GlobalReqQueue", workerCount), CTarvoEngine(nullptr, L"CGlobalRequestQueue") {
  // A queue built later takes the pointer over; the destructor's comparison keeps an older one
  // from clearing it.
  g_GlobalRequestQueue = this;
}

CGlobalRequestQueue::~CGlobalRequestQueue() {
  // Cleared first, so that nothing posts to a queue whose workers are being taken down.
  if (g_GlobalRequestQueue == this) g_GlobalRequestQueue = nullptr;
}

void CGlobalRequestQueue::Start() { CRequestQueue::Start(); }

void CGlobalRequestQueue::OnShutdown() { CRequestQueue::Stop(); }

const std::wstring& CGlobalRequestQueue::GetName() { return CTarvoEngine::GetName(); }

bool PostGlobalRequest(IRequest* request) {
  CGlobalRequestQueue* queue = g_GlobalRequestQueue;
  if (!queue) {
    // The request is consumed on this path too, so after false the caller must neither use nor
    // delete it.
    delete request;
    return false;
  }
  queue->Post(request);
  return true;
}
