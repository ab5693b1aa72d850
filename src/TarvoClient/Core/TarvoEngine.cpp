/*
 * Keeps an engine's owner, container and name; neither pointer is deleted here, so both must
 * outlive their use.
 */
#include "TarvoEngine.h"

CTarvoEngine::CTarvoEngine(ITarvoEngine* owner, const std::wstring& name) : m_pOwner(owner), m_name(name) {}

CTarvoEngine::~CTarvoEngine() = default;

void CTarvoEngine::SetContainer(CEngineContainer* container) { m_pContainer = container; }

const std::wstring& CTarvoEngine::GetName() { return m_name; }
