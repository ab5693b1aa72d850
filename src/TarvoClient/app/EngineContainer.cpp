#include "app/EngineContainer.h"

#include "Core/Check.h"
#include "Core/GlobalRequestQueue.h"
#include "Core/LogFile.h"
#include "windows.h"

namespace {
constexpr DWORD kStepLimitMs = 100;
constexpr DWORD kTickLimitMs = 500;
constexpr DWORD kBroadcastPauseMs = 250;

void Log(const std::wstring& text) {
  if (LogLevelEnabled(3)) LogClient(L"CEC").Info(text);
}
}  // namespace

CEngineContainer::CEngineContainer() = default;

CEngineContainer::~CEngineContainer() { OnShutdown(); }

ITarvoEngine* CEngineContainer::Locked_Find(const std::wstring& name) {
  TimeLimit limit(L"EngineContainer/FindEngine: " + name, kStepLimitMs);
  for (ITarvoEngine* engine : m_Engines) {
    if (engine && engine->GetName() == name) return engine;
  }
  return nullptr;
}

ITarvoEngine* CEngineContainer::FindEngine(const std::wstring& name) {
  CSLockGuard guard(m_lock);
  return Locked_Find(name);
}

std::vector<ITarvoEngine*> CEngineContainer::Snapshot() {
  CSLockGuard guard(m_lock);
  return m_Engines;
}

void CEngineContainer::AddEngine(ITarvoEngine* engine) {
  if (!engine) return;
  bool finalized;
  {
    CSLockGuard guard(m_lock);
    finalized = m_Finalized;
  }
  Check(!finalized, "!m_Finalized", __LINE__, "EngineContainer");
  const std::wstring name = engine->GetName();
  TimeLimit limit(L"EngineContainer/AddEngine: " + name, kStepLimitMs);
  bool duplicate = false;
  bool startNow = false;
  {
    // The search and the append under one lock, so that two threads adding the same name keep one.
    CSLockGuard guard(m_lock);
    if (Locked_Find(name)) {
      duplicate = true;
    } else {
      // The container is set before StartAll on another thread can reach the engine.
      Log(L"Adding: " + name);
      m_Engines.push_back(engine);
      engine->SetContainer(this);
      startNow = m_Running;
    }
  }
  // The destructor and the start outside the lock: an engine may look up its siblings.
  if (duplicate) {
    Log(L"Duplicate found: " + name);
    delete engine;
    return;
  }
  if (startNow) engine->Start();
}

void CEngineContainer::StartAll() {
  size_t next = 0;
  for (;;) {
    ITarvoEngine* engine = nullptr;
    {
      CSLockGuard guard(m_lock);
      m_Finalized = true;
      // Read the length again at every step and mark the container running in the same locked step
      // that finds the end: an engine added meanwhile on another thread is either started here or,
      // seeing the container running, starts itself.
      if (next >= m_Engines.size()) {
        m_Running = true;
        return;
      }
      engine = m_Engines[next++];
    }
    if (!engine) continue;
    Log(L"Starting: " + engine->GetName());
    engine->Start();
  }
}

void CEngineContainer::OnShutdown() {
  bool running;
  std::vector<ITarvoEngine*> engines;
  {
    CSLockGuard guard(m_lock);
    running = m_Running;
    engines = m_Engines;
  }
  if (running) {
    for (auto it = engines.rbegin(); it != engines.rend(); ++it) {
      if (!*it) continue;
      TimeLimit limit(L"EngineContainer/OnShutdown: " + (*it)->GetName(), kStepLimitMs);
      Log(L"Stopping: " + (*it)->GetName());
      (*it)->OnShutdown();
    }
  }
  // Each engine leaves the list before it is destroyed, so that the destructors of the older engines
  // never find a sibling that is already gone.
  for (;;) {
    ITarvoEngine* engine = nullptr;
    {
      CSLockGuard guard(m_lock);
      if (m_Engines.empty()) break;
      engine = m_Engines.back();
      m_Engines.pop_back();
    }
    if (!engine) continue;
    Log(L"Destroying: " + engine->GetName());
    delete engine;
  }
}

void CEngineContainer::OnMaintenanceTimer() {
  TimeLimit limit(L"EngineContainer/OnMaintenanceTimer-Outer-", kTickLimitMs);
  for (ITarvoEngine* engine : Snapshot()) {
    if (engine) PostGlobalRequest(new OnTimerRequest(engine));
  }
}

void CEngineContainer::OnPeerConnected(bool connected) {
  for (ITarvoEngine* engine : Snapshot()) {
    if (engine) PostGlobalRequest(new OnPeerConnectedRequest(engine, connected));
  }
}

void CEngineContainer::Broadcast(bool flag) {
  for (ITarvoEngine* engine : Snapshot()) {
    if (engine) engine->OnBroadcast(flag);
  }
  Sleep(kBroadcastPauseMs);
}

void OnTimerRequest::Execute(HANDLE) { m_pEngine->OnMaintenanceTimer(); }

void OnPeerConnectedRequest::Execute(HANDLE) { m_pEngine->OnPeerConnected(m_bConnected); }
