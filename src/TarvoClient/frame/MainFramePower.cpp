// The system's broadcasts to the frame: power events, drives that come and go, and the end of the
// session.
#include <cstdio>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/VolumeManager.h"
#include "dbt.h"
#include "frame/MainFrame.h"

LRESULT CMainFrame::OnPowerBroadcast(WPARAM event) {
  // Only the service engine keeps a connection of its own to test after a resume.
  if (!m_host || !m_host->IsService()) return 0;
  const DWORD number = static_cast<DWORD>(event);
  if (LogLevelEnabled(3)) LogClient("Mfr").Info(L"Received Power Notification: " + std::to_wstring(number));
  // Every power event is logged at level 3, but only a resume reaches the host.
  if (IsResumeEvent(number)) m_host->WakeCommunications();
  return 0;
}

LRESULT CMainFrame::OnDeviceChange(WPARAM event, LPARAM header) {
  const DWORD code = static_cast<DWORD>(event);
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (LogLevelEnabled(5)) {
    wchar_t address[32];
    // A 64-bit value needs at most 16 hex digits and a terminator, so 32 characters suffice.
    swprintf(address, 32, L"%llx", static_cast<unsigned long long>(static_cast<uintptr_t>(header)));
    const std::wstring text = std::wstring(L"DeviceChange: ") + DeviceEventName(code) + L", " + address;
    LogClient("Mfr").Trace(text);
    if (scoreboard) scoreboard->PostJournalItem(L"Device", text);
  }
  // Must come before the header is read: other device events may carry no header at all, for
  // example a null one.
  if (code != DBT_DEVICEARRIVAL && code != DBT_DEVICEREMOVECOMPLETE) return 0;
  const std::wstring letters = DriveLettersOfBroadcast(reinterpret_cast<LPVOID>(header));
  CVolumeManager& volumes = CVolumeManager::Instance();
  // One volume broadcast can name several drives in its bit mask; 0x18, with bits 3 and 4 set,
  // stands for D and E.
  for (wchar_t letter : letters) {
    if (code == DBT_DEVICEARRIVAL) volumes.OnDriveArrival(letter);
    else volumes.OnDriveRemoval(letter);
  }
  // Requested once, after the volume manager knows about every letter, and not at all when the
  // broadcast named no drive.
  if (!letters.empty() && scoreboard) scoreboard->RequestShareStorageSync(true);
  return 0;
}

// TRUE agrees to the end of the session. Another program may still refuse it, so the agent's exit
// waits for OnEndSession.
BOOL CMainFrame::OnQueryEndSession() {
  if (LogLevelEnabled(3)) LogClient("Mfr").Info(L"OnQueryEndSession()");
  if (m_host) m_host->SetRestartRegistration(false);
  return TRUE;
}

void CMainFrame::OnEndSession(bool ending) {
  LogClient("Mfr").Info(L"OnEndSession - " + BoolToWString(ending));
  // False means the session goes on after all, and the agent has to keep running.
  if (!ending) return;
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestAgentExit(L"WM_ENDSESSION");
  if (m_host) m_host->SetRestartRegistration(true);
}
