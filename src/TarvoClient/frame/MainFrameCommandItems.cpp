// The texts of the frame's command items that follow the agent's state: the connect/disconnect item
// (command 32780) shows "ui.main.panel.connect" while the communications thread runs (choosing it then
// disconnects) and "ui.main.panel.disconnect" while it does not.
#include "config/StringTable.h"
#include "frame/MainFrame.h"

std::wstring CMainFrame::StopSharingItemText() const {
  return GetUIString(IsCommRunning() ? L"ui.main.panel.connect" : L"ui.main.panel.disconnect", L"");
}

void CMainFrame::UpdateStopSharingItem() {
  if (!m_statusView) return;
  if (HWND item = GetDlgItem(m_statusView, kStopSharingCommand)) SetWindowTextW(item, StopSharingItemText().c_str());
}
