/*
 * Prefixes a sub-engine's log text with its name.
 */
#include "app/PlaceholderEngines.h"

#include "Core/LogFile.h"

void CPlaceholderEngine::LogAction(const std::wstring& text) { LogClient("PHE").Info(GetName() + L": " + text); }
