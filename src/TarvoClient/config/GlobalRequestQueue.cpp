/*
 * Makes one request queue reachable through a static call: the constructor publishes it, and
 * PostRequest takes the request over whether or not it can be posted.
 */
#include "config/GlobalRequestQueue.h"

CGlobalRequestQueue* CGlobalRequestQueue::s_pSingleton = nullptr;

CGlobalRequestQueue::CGlobalRequestQueue() : CRequestQueue("GlobalReqQueue", 1) { s_pSingleton = this; }

CGlobalRequestQueue::~CGlobalRequestQueue() {
  // A queue made later may have replaced the pointer, so only the queue it names clears it.
  if (s_pSingleton == this) s_pSingleton = nullptr;
}

bool CGlobalRequestQueue::PostRequest(IRequest* request) {
  if (!s_pSingleton) {
    delete request;
    return false;
  }
  s_pSingleton->Post(request);
  return true;
}
