// Engines: the long-lived components of the agent. Every engine has a name unique within the container
// it is added to; the container takes ownership, starts its engines in the order they were added,
// hands them the maintenance tick and the peer events on the global request queue's workers, and stops
// and destroys them in reverse order. An engine is destroyed only by its container.
//
//   class CSweeper : public CTarvoEngine {
//    public:
//     CSweeper() : CTarvoEngine(nullptr, L"CSweeper") {}
//     void Start() override { ... }        // threads, subscriptions, timers
//     void OnShutdown() override { ... }   // stops them; the container destroys the engine afterwards
//     void OnMaintenanceTimer() override { PostRequest(new SweepRequest(this)); }
//   };
//   container.AddEngine(new CSweeper);     // the container owns it from here
#pragma once

#include <string>

class CServiceEngineBase;
class IRequest;
class ITarvoEngineContainer;

class ITarvoEngine {
 public:
  // Only the container that owns the engine destroys it.
  virtual ~ITarvoEngine() = default;
  // Remembers the container the engine was added to (borrowed). Called under the container's lock: it
  // only stores the pointer.
  virtual void SetContainer(ITarvoEngineContainer* container) = 0;
  // Starts the engine's own work (threads, subscriptions, timers).
  virtual void Start() = 0;
  // Stops the engine's own work; the engine is destroyed afterwards.
  virtual void OnShutdown() = 0;
  // The peer engine in the other process connected (true) or went away (false). On a queue worker.
  virtual void OnPeerConnected(bool connected) = 0;
  // The owner's broadcast of its agent-connect state, on the broadcasting thread.
  virtual void OnBroadcast(bool flag) = 0;
  // The periodic maintenance tick (about once a second for sub-engines of a top-level engine), on a
  // queue worker; ticks of one engine may overlap.
  virtual void OnMaintenanceTimer() = 0;
  // The engine's name.
  virtual const std::wstring& GetName() = 0;
};

// An ordered set of engines that owns them. Engines reach their siblings through it by name.
class ITarvoEngineContainer {
 public:
  // The first engine with exactly this name (case-sensitive), or null.
  virtual ITarvoEngine* FindEngine(const std::wstring& name) = 0;
  // Takes ownership of the engine; one whose name is already present is destroyed at once.
  virtual void AddEngine(ITarvoEngine* engine) = 0;
  // Hands every engine one maintenance tick through the global request queue.
  virtual void OnMaintenanceTimer() = 0;
  // Hands every engine the peer event through the global request queue.
  virtual void OnPeerConnected(bool connected) = 0;
  // Calls every engine's OnBroadcast directly, then pauses.
  virtual void Broadcast(bool flag) = 0;

 protected:
  // Containers are destroyed through their own class, never through this interface.
  ~ITarvoEngineContainer() = default;
};

// The base of every engine: keeps the owner, the container and the name. Start and OnShutdown are left
// to each engine; the peer, broadcast and maintenance operations do nothing here.
class CTarvoEngine : public ITarvoEngine {
 public:
  // owner: the top-level engine that made this one (borrowed), null for the process-wide engines.
  CTarvoEngine(CServiceEngineBase* owner, const std::wstring& name);
  ~CTarvoEngine() override;

  void SetContainer(ITarvoEngineContainer* container) override;
  void OnPeerConnected(bool connected) override;
  void OnBroadcast(bool flag) override;
  void OnMaintenanceTimer() override;
  const std::wstring& GetName() override;

  // A sibling by name through the container; null before the engine was added or when none has it.
  ITarvoEngine* FindEngine(const std::wstring& name);
  // Hands the request (owned from here) to the global request queue. While the process is shutting
  // down, or when there is no global queue, the request is deleted without running.
  static void PostRequest(IRequest* request);

  CServiceEngineBase* GetOwner() const { return m_pOwner; }
  ITarvoEngineContainer* GetContainer() const { return m_pContainer; }

 private:
  CServiceEngineBase* m_pOwner;  // borrowed, may be null
  ITarvoEngineContainer* m_pContainer = nullptr;  // borrowed
  std::wstring m_name;
};
