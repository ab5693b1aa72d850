#include "app/PlaceholderEngines.h"

#include "Core/LogFile.h"

void CPlaceholderEngine::LogAction(const std::wstring& text) { LogClient("PHE").Info(GetName() + L": " + text); }

void ShareStorage::RescanAll(bool flag) { LogAction(std::wstring(L"RescanAll ") + (flag ? L"true" : L"false")); }

void ShareStorage::RequestSendShareInfo(bool flag) {
  LogAction(std::wstring(L"RequestSendShareInfo ") + (flag ? L"true" : L"false"));
}

void CProjectSyncService::UnlockFile(const std::wstring& file, bool silent) {
  LogAction(L"UnlockFile " + file + (silent ? L" silent" : L""));
}
