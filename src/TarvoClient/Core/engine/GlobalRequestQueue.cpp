#include "GlobalRequestQueue.h"

#include <memory>

CGlobalRequestQueue* g_GlobalRequestQueue = nullptr;

CGlobalRequestQueue::CGlobalRequestQueue(int workerCount)
    : CRequestQueue("GlobalReqQueue", workerCount), CTarvoEngine(nullptr, L"CGlobalRequestQueue") {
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
  std::unique_ptr<IRequest> owned(request);
  CGlobalRequestQueue* queue = g_GlobalRequestQueue;
  if (!queue) return false;  // dropped unrun
  queue->Post(owned.release());
  return true;
}
