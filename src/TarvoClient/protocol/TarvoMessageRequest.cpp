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
  while (KeepRunning()) {
    HANDLE event = m_event.GetHandle();
    WaitForHandles(&event, 1, 100, false);
  }
  CoUninitialize();
  return true;
}
