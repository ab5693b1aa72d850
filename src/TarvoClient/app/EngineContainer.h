// CEngineContainer holds an owner's engines in the order they were added and owns them. The owner adds
// its engines, starts them all once, then forwards the maintenance tick and the peer events; stopping
// and destroying run in reverse order of adding. Each top-level engine has one container for its
// sub-engines; the system-services hub has the process-wide one.
//
//   CEngineContainer engines;
//   engines.AddEngine(new CGlobalRequestQueue(2));   // owned by the container from here
//   engines.AddEngine(new CMaintenanceThread);
//   engines.StartAll();                              // in adding order; later additions start at once
//   ...
//   engines.OnShutdown();                            // stops, then destroys, newest first
//
// Ticks and peer events do not call the engines on the caller's thread: each becomes one request per
// engine (OnTimerRequest, OnPeerConnectedRequest) on the global request queue, so a slow engine never
// holds the maintenance thread. Adding, finding and each engine's stop are watched against 100 ms, the
// tick's posting pass against 500 ms; a step over its limit is logged, never cut short.
//
// Any thread may add, find and fan out; the list is locked only while it is read or changed, never
// while an engine is called, so engines may look up their siblings from inside those calls.
//
// Lifetime: a request names its engine through the engine's slot, never by a bare pointer. Before an
// engine is destroyed its slot is closed: a request that comes to run afterwards is dropped, and the
// destruction waits ("Waiting for running calls: ", 5 s at most) for the calls that are running. An
// engine still in use after that is logged ("Still in use, not destroyed: ") and left alone rather than
// destroyed under its caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/engine/RequestQueue.h"
#include "Core/engine/TarvoEngine.h"

// One engine of a container, shared by the container (which owns the engine through it) and by the
// requests and direct calls that reach the engine. Calls are counted while they run; closing refuses
// new ones and waits for the count to reach zero.
class CEngineSlot {
 public:
  explicit CEngineSlot(std::unique_ptr<ITarvoEngine> engine);
  CEngineSlot(const CEngineSlot&) = delete;
  CEngineSlot& operator=(const CEngineSlot&) = delete;

  // The engine; null once destroyed or let go.
  ITarvoEngine* Engine() const { return m_engine.get(); }
  // Refuses further calls; true when none runs.
  bool Close();
  // After Close: waits up to the milliseconds for the running calls to end; true when none runs.
  bool WaitUntilIdle(DWORD milliseconds);
  // Destroys the engine. Only once no call runs.
  void DestroyEngine() { m_engine.reset(); }
  // Gives the engine up without destroying it: a call that did not end still uses it.
  void AbandonEngine() { (void)m_engine.release(); }

  // One call into the engine, counted from construction to destruction; false when the slot was
  // closed already, and then the engine must not be touched.
  class Call {
   public:
    explicit Call(CEngineSlot& slot) : m_slot(slot), m_entered(slot.Enter()) {}
    ~Call() {
      if (m_entered) m_slot.Leave();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    explicit operator bool() const { return m_entered; }
    ITarvoEngine* operator->() const { return m_slot.Engine(); }

   private:
    CEngineSlot& m_slot;
    bool m_entered;
  };

 private:
  bool Enter();
  void Leave();

  std::unique_ptr<ITarvoEngine> m_engine;
  CSLockable m_lock;
  int m_calls = 0;        // under m_lock: calls running now
  bool m_closed = false;  // under m_lock
  EventObject m_idle{true};  // set once the slot is closed and no call runs
};

class CEngineContainer : public ITarvoEngineContainer {
 public:
  CEngineContainer();
  // Runs OnShutdown.
  virtual ~CEngineContainer();
  CEngineContainer(const CEngineContainer&) = delete;
  CEngineContainer& operator=(const CEngineContainer&) = delete;

  // The first engine whose name equals the name exactly, or null.
  ITarvoEngine* FindEngine(const std::wstring& name) override;
  // Takes ownership at once. An engine whose name is present already is destroyed ("Duplicate found: ")
  // and the caller must not use the pointer any more. Adding once StartAll has begun is reported
  // ("!m_Finalized") but done; once the container runs, the engine is started on the caller's thread.
  void AddEngine(ITarvoEngine* engine) override;
  // Posts one OnTimerRequest per engine, started or not, in list order.
  void OnMaintenanceTimer() override;
  // Posts one OnPeerConnectedRequest per engine in list order.
  void OnPeerConnected(bool connected) override;
  // Calls every engine's OnBroadcast on this thread (not one being destroyed), then sleeps 250 ms.
  void Broadcast(bool flag) override;

  // Starts every engine in list order (not timed).
  void StartAll();
  // When the container was started, stops every engine newest first; then destroys every engine newest
  // first, each once the requests naming it have run or been dropped (see the lifetime rule above), and
  // empties the list. A second call finds nothing to do.
  void OnShutdown();

 private:
  ITarvoEngine* Locked_Find(const std::wstring& name);
  std::vector<std::shared_ptr<CEngineSlot>> Snapshot();

  CSLockable m_lock;
  std::vector<std::shared_ptr<CEngineSlot>> m_Engines;  // under m_lock; the engines in adding order
  bool m_Running = false;  // under m_lock; set once StartAll has started every engine, never cleared
  bool m_Finalized = false;  // under m_lock; set when StartAll begins, never cleared
};

// A maintenance tick for one engine, run on a global queue worker.
class OnTimerRequest : public IRequest {
 public:
  explicit OnTimerRequest(std::shared_ptr<CEngineSlot> slot) : m_slot(std::move(slot)) {}
  // Calls the engine's OnMaintenanceTimer unless its slot was closed; the stop event is not looked at.
  void Execute(HANDLE stopEvent) override;
  const char* GetName() override { return "OnTimerRequest"; }

 private:
  std::shared_ptr<CEngineSlot> m_slot;
};

// A change of the peer's presence for one engine, run on a global queue worker.
class OnPeerConnectedRequest : public IRequest {
 public:
  OnPeerConnectedRequest(std::shared_ptr<CEngineSlot> slot, bool connected)
      : m_slot(std::move(slot)), m_bConnected(connected) {}
  // Calls the engine's OnPeerConnected with the flag unless its slot was closed.
  void Execute(HANDLE stopEvent) override;
  const char* GetName() override { return "OnPeerConnectedRequest"; }

 private:
  std::shared_ptr<CEngineSlot> m_slot;
  bool m_bConnected;
};
