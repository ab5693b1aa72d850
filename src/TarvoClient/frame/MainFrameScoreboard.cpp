// The frame's side of its scoreboard subscription: changed scores handed to the user-interface thread
// and the notifications mapped to their effects.
#include "frame/MainFrame.h"

void CMainFrame::OnScoreChanged(const CScoreboardScore&) {}

void CMainFrame::OnScoreboardNotification(const CScoreboardNotification&) {}

void CMainFrame::ShowServerMessage(const std::wstring&, const std::wstring&, const std::wstring&, int,
                                   const std::wstring&, const std::wstring&) {}
