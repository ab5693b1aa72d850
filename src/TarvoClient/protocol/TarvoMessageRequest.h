// CTarvoMessageRequest is the queue operator's companion worker thread ("CTarvoMessageRequest"): it
// runs with COM initialised and waits on its event until it is asked to stop (the stop ends the wait). Nothing
// sets the event yet; the thread is the place where requests of the session that must not run on the
// operator's own thread are to go. It starts in the constructor and stops in the destructor.
#pragma once

#include "Core/RFThread.h"

class IServerCallback;

class CTarvoMessageRequest : public RFThread {
 public:
  // Starts the thread and waits up to 15 s for it (an assertion reports one that did not start). The
  // session callback is borrowed and may be null.
  explicit CTarvoMessageRequest(IServerCallback* callback);
  // Asks the thread to stop and waits for its end.
  ~CTarvoMessageRequest() override;

  bool ThreadMain() override;

 private:
  IServerCallback* m_pCallback;  // borrowed
  EventObject m_event{true};
};
