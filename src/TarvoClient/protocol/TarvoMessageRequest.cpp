#include "TarvoMessageRequest.h"

#include "Core/Check.h"
#include "windows.h"

CTarvoMessageRequest::CTarvoMessageRequest(IServerCallback* callback)
    : RFThread("CTarvoMessageRequest", nullptr), m_pCallback(callback) {
  Assert(WaitStartThread(15000), "WaitStartThread(15000)", __LINE__, "TarvoMessageRequest");
}

CTarvoMessageRequest::~CTarvoMessageRequest() { StopThread(); }

bool CTarvoMessageRequest::ThreadMain() {
  CoInitialize(nullptr);
  // The wait ends at the stop (and the pool's shutdown) by itself: the thread needs no look of its own
  // every so often to see it.
  while (KeepRunning()) {
    HANDLE event = m_event.GetHandle();
    WaitForHandles(&event, 1, INFINITE, false);
  }
  CoUninitialize();
  return true;
}
