#include "app/PlaceholderEngines.h"

#include "Core/LogFile.h"

void CPlaceholderEngine::LogAction(const std::wstring& text) { LogClient("PHE").Info(GetName() + L": " + text); }

void CProjectSyncService::UnlockFile(const std::wstring& file, bool silent) {
  LogAction(L"UnlockFile " + file + (silent ? L" silent" : L""));
}
