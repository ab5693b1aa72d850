// The process-wide request queue "GlobalReqQueue": work posted here runs on its worker after the work
// posted before it; the queue deletes each request afterwards. Made by the application object for the
// life of the engines; s_pSingleton is null outside that time.
#pragma once

#include "Core/RequestQueue.h"

class CGlobalRequestQueue : public CRequestQueue {
 public:
  CGlobalRequestQueue();
  ~CGlobalRequestQueue() override;
  // Posts to the queue when it exists; otherwise the request is deleted unrun. Returns whether posted.
  static bool PostRequest(IRequest* request);
  static CGlobalRequestQueue* s_pSingleton;
};
