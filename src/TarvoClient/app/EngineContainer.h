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
#pragma once

#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RequestQueue.h"
#include "Core/TarvoEngine.h"

class CEngineContainer : public ITarvoEngineContainer {
 public:
  CEngineContainer();
  // Runs OnShutdown.
  virtual ~CEngineContainer();
  CEngineContainer(const CEngineContainer&) = delete;
  CEngineContainer& operator=(const CEngineContainer&) = delete;

  // The first engine whose name equals the name exactly, or null.
  ITarvoEngine* FindEngine(const std::wstring& name) override;
  // Takes ownership. An engine whose name is present already is destroyed ("Duplicate found: ") and the
  // caller must not use the pointer any more. Adding once StartAll has begun is reported
  // ("!m_Finalized") but done; once the container runs, the engine is started on the caller's thread.
  void AddEngine(ITarvoEngine* engine) override;
  // Posts one OnTimerRequest per engine, started or not, in list order.
  void OnMaintenanceTimer() override;
  // Posts one OnPeerConnectedRequest per engine in list order.
  void OnPeerConnected(bool connected) override;
  // Calls every engine's OnBroadcast on this thread, then sleeps 250 ms.
  void Broadcast(bool flag) override;

  // Starts every engine in list order (not timed).
  void StartAll();
  // When the container was started, stops every engine newest first; then destroys every engine newest
  // first and empties the list. A second call finds nothing to do.
  void OnShutdown();

 private:
  ITarvoEngine* Locked_Find(const std::wstring& name);
  std::vector<ITarvoEngine*> Snapshot();

  CSLockable m_lock;
  std::vector<ITarvoEngine*> m_Engines;  // under m_lock; owned
  bool m_Running = false;  // under m_lock; set once StartAll has started every engine, never cleared
  bool m_Finalized = false;  // under m_lock; set when StartAll begins, never cleared
};

// A maintenance tick for one engine, run on a global queue worker.
class OnTimerRequest : public IRequest {
 public:
  // engine: borrowed; it must outlive the request.
  explicit OnTimerRequest(ITarvoEngine* engine) : m_pEngine(engine) {}
  // Calls the engine's OnMaintenanceTimer; the stop event is not looked at.
  void Execute(HANDLE stopEvent) override;
  const char* GetName() override { return "OnTimerRequest"; }

 private:
  ITarvoEngine* m_pEngine;
};

// A change of the peer's presence for one engine, run on a global queue worker.
class OnPeerConnectedRequest : public IRequest {
 public:
  // engine: borrowed; it must outlive the request.
  OnPeerConnectedRequest(ITarvoEngine* engine, bool connected) : m_pEngine(engine), m_bConnected(connected) {}
  // Calls the engine's OnPeerConnected with the flag.
  void Execute(HANDLE stopEvent) override;
  const char* GetName() override { return "OnPeerConnectedRequest"; }

 private:
  ITarvoEngine* m_pEngine;
  bool m_bConnected;
};
