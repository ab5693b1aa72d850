#include "app/EngineContainer.h"

#include "Core/Check.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/LogFile.h"
#include "windows.h"

namespace {
constexpr DWORD kStepLimitMs = 100;
constexpr DWORD kTickLimitMs = 500;
constexpr DWORD kBroadcastPauseMs = 250;
// How long a destruction waits for the ticks and peer events running on the engine. They are short
// by design; one that is not must not hold the owner's stop for ever.
constexpr DWORD kCallsWaitMs = 5000;

void Log(const std::wstring& text) {
  if (LogLevelEnabled(3)) LogClient(L"CEC").Info(text);
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// CEngineSlot

CEngineSlot::CEngineSlot(std::unique_ptr<ITarvoEngine> engine) : m_engine(std::move(engine)) {}

bool CEngineSlot::Enter() {
  CSLockGuard guard(m_lock);
  if (m_closed) return false;
  ++m_calls;
  return true;
}

void CEngineSlot::Leave() {
  CSLockGuard guard(m_lock);
  if (--m_calls == 0 && m_closed) m_idle.Set();
}

bool CEngineSlot::Close() {
  CSLockGuard guard(m_lock);
  m_closed = true;
  return m_calls == 0;
}

bool CEngineSlot::WaitUntilIdle(DWORD milliseconds) { return Close() || m_idle.Wait(milliseconds); }

// ---------------------------------------------------------------------------------------------------
// CEngineContainer

CEngineContainer::CEngineContainer() = default;

CEngineContainer::~CEngineContainer() { OnShutdown(); }

ITarvoEngine* CEngineContainer::Locked_Find(const std::wstring& name) {
  TimeLimit limit(L"EngineContainer/FindEngine: " + name, kStepLimitMs);
  for (const auto& slot : m_Engines) {
    if (slot->Engine()->GetName() == name) return slot->Engine();
  }
  return nullptr;
}

ITarvoEngine* CEngineContainer::FindEngine(const std::wstring& name) {
  CSLockGuard guard(m_lock);
  return Locked_Find(name);
}

std::vector<std::shared_ptr<CEngineSlot>> CEngineContainer::Snapshot() {
  CSLockGuard guard(m_lock);
  return m_Engines;
}

void CEngineContainer::AddEngine(ITarvoEngine* engine) {
  std::unique_ptr<ITarvoEngine> owned(engine);
  if (!owned) return;
  bool finalized;
  {
    CSLockGuard guard(m_lock);
    finalized = m_Finalized;
  }
  Check(!finalized, "!m_Finalized", __LINE__, "EngineContainer");
  const std::wstring name = owned->GetName();
  TimeLimit limit(L"EngineContainer/AddEngine: " + name, kStepLimitMs);
  bool startNow = false;
  {
    // The search and the append under one lock, so that two threads adding the same name keep one.
    CSLockGuard guard(m_lock);
    if (!Locked_Find(name)) {
      // The container is set before StartAll on another thread can reach the engine.
      Log(L"Adding: " + name);
      owned->SetContainer(this);
      m_Engines.push_back(std::make_shared<CEngineSlot>(std::move(owned)));
      startNow = m_Running;
    }
  }
  // The destructor and the start outside the lock: an engine may look up its siblings.
  if (owned) {
    Log(L"Duplicate found: " + name);
    owned.reset();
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
      engine = m_Engines[next++]->Engine();
    }
    Log(L"Starting: " + engine->GetName());
    engine->Start();
  }
}

void CEngineContainer::OnShutdown() {
  bool running;
  {
    CSLockGuard guard(m_lock);
    running = m_Running;
  }
  if (running) {
    std::vector<std::shared_ptr<CEngineSlot>> slots = Snapshot();
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
      ITarvoEngine* engine = (*it)->Engine();
      TimeLimit limit(L"EngineContainer/OnShutdown: " + engine->GetName(), kStepLimitMs);
      Log(L"Stopping: " + engine->GetName());
      engine->OnShutdown();
    }
  }
  // Each engine leaves the list before it is destroyed, so that the destructors of the older engines
  // never find a sibling that is already gone.
  for (;;) {
    std::shared_ptr<CEngineSlot> slot;
    {
      CSLockGuard guard(m_lock);
      if (m_Engines.empty()) break;
      slot = m_Engines.back();
      m_Engines.pop_back();
    }
    // The name is copied: the engine may be left to a call that still runs.
    const std::wstring name = slot->Engine()->GetName();
    if (!slot->Close()) {
      Log(L"Waiting for running calls: " + name);
      if (!slot->WaitUntilIdle(kCallsWaitMs)) {
        Log(L"Still in use, not destroyed: " + name);
        slot->AbandonEngine();
        continue;
      }
    }
    Log(L"Destroying: " + name);
    slot->DestroyEngine();
  }
}

void CEngineContainer::OnMaintenanceTimer() {
  TimeLimit limit(L"EngineContainer/OnMaintenanceTimer-Outer-", kTickLimitMs);
  for (const auto& slot : Snapshot()) PostGlobalRequest(new OnTimerRequest(slot));
}

void CEngineContainer::OnPeerConnected(bool connected) {
  for (const auto& slot : Snapshot()) PostGlobalRequest(new OnPeerConnectedRequest(slot, connected));
}

void CEngineContainer::Broadcast(bool flag) {
  for (const auto& slot : Snapshot()) {
    CEngineSlot::Call call(*slot);
    if (call) call->OnBroadcast(flag);
  }
  Sleep(kBroadcastPauseMs);
}

// ---------------------------------------------------------------------------------------------------
// The requests

void OnTimerRequest::Execute(HANDLE) {
  CEngineSlot::Call call(*m_slot);
  if (call) call->OnMaintenanceTimer();
}

void OnPeerConnectedRequest::Execute(HANDLE) {
  CEngineSlot::Call call(*m_slot);
  if (call) call->OnPeerConnected(m_bConnected);
}
