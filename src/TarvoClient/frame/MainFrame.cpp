// The frame's core: construction, creation, the timers, thread start and stop, termination, close, the
// idle state, the data-folder clean-up and the window's message routing.
#include "frame/MainFrame.h"

CMainFrame* g_MainFrame = nullptr;
UINT g_UriCommandMessage = 0;
UINT g_AddCommandMessage = 0;
UINT g_UninstallCommandMessage = 0;
UINT g_StopCommandMessage = 0;
UINT g_ShowUiMessage = 0;
UINT g_HideUiMessage = 0;
UINT g_CheckForUpdateMessage = 0;
UINT g_ConnectMessage = 0;
UINT g_DisconnectMessage = 0;
UINT g_TerminateMessage = 0;

void CMainFrame::IdleHandler::OnUserIdle() { PostMessageW(m_frame->GetSafeHwnd(), WM_FRAME_IDLE_CHANGED, 1, 0); }
void CMainFrame::IdleHandler::OnUserActive() { PostMessageW(m_frame->GetSafeHwnd(), WM_FRAME_IDLE_CHANGED, 0, 0); }

CMainFrame::CMainFrame(IMainFrameHost* host) : m_host(host), m_tracker(&m_popupMessage) { g_MainFrame = this; }
CMainFrame::~CMainFrame() {
  if (g_MainFrame == this) g_MainFrame = nullptr;
}
bool CMainFrame::Create() { return false; }
int CMainFrame::OnCreate() { return -1; }
void CMainFrame::OnClose() {}
void CMainFrame::OnTimer(UINT_PTR) {}
LRESULT CMainFrame::WindowProc(UINT, WPARAM, LPARAM) { return 0; }
void CMainFrame::StartThreads() {}
void CMainFrame::StopThreads(const std::wstring&) {}
void CMainFrame::TerminateClient() {}
int CMainFrame::GetIdleMinutes() { return -1; }
void CMainFrame::OnAgentInit() {}
LRESULT CMainFrame::OnIdleChanged(WPARAM) { return 0; }
bool CMainFrame::QueuePopup(std::unique_ptr<PopupSettings>, const std::wstring&, bool) { return false; }
void CMainFrame::FreePayload(UINT, WPARAM, LPARAM) {}
int CMainFrame::UpdateTrayStatus(bool) { return 0; }
void CMainFrame::SetTrayIcon(HICON, bool) {}
void CMainFrame::SetTrayTip(const std::wstring&) {}
void CMainFrame::SetTrayIconAndTip(HICON, const std::wstring&, bool) {}
void CMainFrame::RefreshTrayIcon() {}
void CMainFrame::SetProxyIndicator(bool) {}
void CMainFrame::SetSslIndicator(bool) {}
void CMainFrame::RemoveTrayIcon() {}
LRESULT CMainFrame::OnScoreMessage(CScoreboardScore* score) {
  delete score;
  return 0;
}
LRESULT CMainFrame::OnWentOnline() { return 0; }
LRESULT CMainFrame::OnProxyError(CProxyErrorRecord* record) {
  delete record;
  return 0;
}
LRESULT CMainFrame::OnCancelTransfer(std::wstring* file) {
  delete file;
  return 0;
}
LRESULT CMainFrame::OnHardConnect1() { return 0; }
LRESULT CMainFrame::OnRequestDisconnect() { return 0; }
std::wstring CMainFrame::ConnectErrorText(const std::wstring& code) { return code; }
void CMainFrame::ResetLastOnlineStatusForTests() {}
