/*
 * Gives engines their defaults: peer, broadcast and maintenance events do nothing, sibling lookups
 * go through the container, and requests pass to the global queue unless the process is ending.
 */
#include "TarvoEngine.h"

#include <memory>

#include "GlobalRequestQueue.h"
#include "Core/Shutdown.h"

CTarvoEngine::CTarvoEngine(CServiceEngineBase* owner, const std::wstring& name) : m_pOwner(owner), m_name(name) {}

CTarvoEngine::~CTarvoEngine() = default;

void CTarvoEngine::SetContainer(ITarvoEngineContainer* container) { m_pContainer = container; }

void CTarvoEngine::OnPeerConnected(bool) {}

void CTarvoEngine::OnBroadcast(bool) {}

void CTarvoEngine::OnMaintenanceTimer() {}

const std::wstring& CTarvoEngine::GetName() { return m_name; }

ITarvoEngine* CTarvoEngine::FindEngine(const std::wstring& name) {
  return m_pContainer ? m_pContainer->FindEngine(name) : nullptr;
}

void CTarvoEngine::PostRequest(IRequest* request) {
  std::unique_ptr<IRequest> owned(request);
  // Once the process is ending nothing new may start on the workers; the request goes unrun.
  if (g_ShuttingDown) return;
  // Ownership is let go only here, so the early return above still deletes the request.
  PostGlobalRequest(owned.release());
}
