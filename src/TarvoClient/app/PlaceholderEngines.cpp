#include "app/PlaceholderEngines.h"

#include "Core/LogFile.h"
#include "config/ClientConfiguration.h"

void CPlaceholderEngine::LogAction(const std::wstring& text) { LogClient("PHE").Info(GetName() + L": " + text); }

void CProjectSyncService::UnlockFile(const std::wstring& file, bool silent) {
  LogAction(L"UnlockFile " + file + (silent ? L" silent" : L""));
}

void CProjectSyncService::Start() {
  CClientConfiguration* settings = g_ServiceSettings();
  m_host.StartEngine(settings ? settings->GetString(L"projects_folderpath") : std::wstring());
}

void CProjectSyncService::OnShutdown() { m_host.StopEngine(); }

void CProjectSyncService::OnBroadcast(bool online) {
  if (online)
    m_host.OnCommConnected();
  else
    m_host.OnCommDisconnected();
}

void CProjectSyncService::OnMaintenanceTimer() {
  m_host.UpdateProgress();
  if (!m_dropConfigured && m_host.IsCommConnected()) {
    m_dropConfigured = true;
    m_host.ConfigureDrop();
  }
}
