/*
 * Turns online changes and timer ticks into messages for the user, and keeps enough state to avoid
 * repeating them too soon. The two timed rules compare the owner's Now() with a stored start; the
 * folder rule compares the folders missing now with those missing last time. The backup and folder
 * rules write their state as XML and call RequestSave to have it stored, while the offline rule
 * keeps its state in memory only.
 */
#include "backup/BusinessRules.h"

#include <algorithm>

#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_crt.h"
#include "win_path.h"

namespace {

constexpr int64_t kCheckSeconds = 300;
constexpr int64_t kHeldBackSeconds = 172800;
constexpr int64_t kOfflineSeconds = 3600;
const wchar_t kOfflineWarning[] = L"offline_warning";

}  // namespace

void CBusinessRule::RequestSave() { m_pOwner->RequestSave(); }

// Counting from construction puts the first timer evaluation 300 seconds away, unless coming
// online evaluates earlier.
CBackupTrackRule::CBackupTrackRule(CBusinessLogic* owner) : CBusinessRule(owner), m_checkStart(owner->Now()) {}

void CBackupTrackRule::OnOnlineChanged(bool offline) {
  if (!offline) Evaluate();
}

void CBackupTrackRule::OnTimer() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (m_pOwner->Now() - m_checkStart >= kCheckSeconds && settings && settings->IsOnline()) Evaluate();
}

void CBackupTrackRule::Evaluate() {
  int64_t now = m_pOwner->Now();
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  int setting = scoreboard ? scoreboard->GetEffectiveBackupSetting() : 0;
  // A setting of 0, also assumed without a scoreboard, ends the period, so a later hold counts
  // from its own beginning.
  if (setting == 0) m_Timer = 0;
  else if (m_Timer == 0) m_Timer = now;
  // Exactly 48 hours is not enough: with m_Timer at 1000, a check at 173800 stays quiet and one at
  // 173801 shows the message. m_Timer then becomes 173801, which starts the next 48 hours.
  if (m_Timer != 0 && now - m_Timer > kHeldBackSeconds) {
    if (scoreboard) scoreboard->ShowMessageBox(GetUIString(L"ui.dialog.bizlogic.backup.msg", L""), 1);
    m_Timer = now;
  }
  RequestSave();
  m_checkStart = now;
}

// Text that holds no number reads as 0, which means that no period is running.
void CBackupTrackRule::ReadXml(const XMLElement& element) { m_Timer = _wtoi64(element.GetChildText(L"timer").c_str()); }

void CBackupTrackRule::WriteXml(CXmlWriter& writer) {
  writer.StartElement(std::wstring(L"timer"), true);
  writer.WriteText(std::to_wstring(m_Timer));
  writer.EndElement();
}

void CDriveAttachedRule::OnOnlineChanged(bool offline) {
  if (offline) return;
  std::vector<std::wstring> previous = m_missing;
  std::vector<std::wstring> missing;
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->GetIncludedFolders(folders);
  for (const auto& [name, folder] : folders) {
    if (PathFileExistsW(folder.c_str())) continue;
    missing.push_back(folder);
    RequestSave();
  }
  // The list is replaced, not merged: a folder that came back drops out and is reported again if
  // it later disappears.
  m_missing = missing;
  std::wstring text;
  // Only newcomers are named: with D:\A missing before and D:\A and E:\B missing now, the text
  // lists E:\B alone.
  for (const std::wstring& folder : missing)
    if (std::find(previous.begin(), previous.end(), folder) == previous.end()) text += L"      " + folder + L"\n";
  if (text.empty()) return;
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->ShowMessageBox(GetUIString(L"ui.dialog.bizlogic.drives.msg", L"") + L"\n\n" + text, 1);
}

void CDriveAttachedRule::ReadXml(const XMLElement& element) {
  for (XMLElement it = element.ChildrenBegin(), end = element.ChildrenEnd(); it != end; it.Next())
    if (it.NodeName() == L"missingItem") m_missing.push_back(it.GetAttribute(L"path"));
}

void CDriveAttachedRule::WriteXml(CXmlWriter& writer) {
  for (const std::wstring& folder : m_missing) {
    writer.StartElement(std::wstring(L"missingItem"), false);
    writer.WriteAttribute(std::wstring(L"path"), folder);
    writer.CloseStartTag();
    writer.EndElement();
  }
}

// The agent counts as offline from construction, so one that never connects is warned about as
// well.
CAgentOnlineRule::CAgentOnlineRule(CBusinessLogic* owner) : CBusinessRule(owner), m_offlineSince(owner->Now()) {}

void CAgentOnlineRule::OnOnlineChanged(bool offline) {
  if (!offline) {
    m_online = 1;
  } else if (m_online == 1) {
    // Only the step from online to offline restarts the clock; repeated offline reports leave the
    // start alone, or the hour might never pass.
    m_online = 0;
    m_offlineSince = m_pOwner->Now();
  }
}

void CAgentOnlineRule::OnTimer() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (m_online == 1) {
    if (!m_warned) return;
    m_warned = false;
    if (scoreboard) scoreboard->ClearModelessWarning(kOfflineWarning);
    return;
  }
  // A clock set back gives a negative difference, which warns nothing.
  if (m_warned || m_pOwner->Now() - m_offlineSince <= kOfflineSeconds) return;
  // Keeps later ticks from setting the warning again until a tick finds the agent online.
  m_warned = true;
  if (scoreboard) scoreboard->SetModelessWarning(L"ui.dialog.bizlogic.offline.msg", kOfflineWarning);
}
