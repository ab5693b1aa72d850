// CPendingRequests counts the requests an engine has handed to the global request queue and not yet
// seen end, so that the engine can wait for them before it goes: a request that runs after its engine
// was destroyed would use freed memory. A request counts from its construction to its destruction, so
// one that the queue deletes unrun (the process shuts down) is counted out as surely as one that ran.
//
//   class PokeRequest : public CPendingRequest {
//    public:
//     PokeRequest(CMyEngine* engine) : CPendingRequest(engine->Pending()), m_engine(engine) {}
//     void Execute(HANDLE) override { m_engine->Poke(); }
//   };
//   engine.PostRequest(new PokeRequest(this));   // in OnShutdown, after intake stopped:
//   m_pending.WaitUntilNone();
#pragma once

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/RequestQueue.h"

class CPendingRequests {
 public:
  CPendingRequests() { m_none.Set(); }
  CPendingRequests(const CPendingRequests&) = delete;
  CPendingRequests& operator=(const CPendingRequests&) = delete;

  void Add();
  void Remove();
  // Blocks until no counted request exists; the caller stops making new ones first.
  void WaitUntilNone();
  int Count();

 private:
  CSLockable m_lock;
  int m_count = 0;           // under m_lock
  EventObject m_none{true};  // set while m_count is 0
};

// A request counted in its engine's CPendingRequests for as long as it exists.
class CPendingRequest : public IRequest {
 public:
  explicit CPendingRequest(CPendingRequests& pending) : m_pending(pending) { m_pending.Add(); }
  ~CPendingRequest() override { m_pending.Remove(); }
  CPendingRequest(const CPendingRequest&) = delete;
  CPendingRequest& operator=(const CPendingRequest&) = delete;

 private:
  CPendingRequests& m_pending;
};
