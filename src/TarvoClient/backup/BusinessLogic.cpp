/*
 * Runs a list of rules on a timer, passes online and offline changes to them and keeps their state
 * in an XML file. Start makes the rules, loads their state and then subscribes to the scoreboard;
 * OnShutdown undoes this in reverse. OnScoreChanged only sets and resets events, which
 * OnMaintenanceTimer picks up under the lock.
 */
#include "backup/BusinessLogic.h"

#include <ctime>
#include <stdexcept>

#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "backup/BusinessRules.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"

CBusinessLogic::CBusinessLogic(CServiceEngineBase* owner)
    : CTarvoEngine(owner, L"CBusinessLogic"), m_clock([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

CBusinessLogic::~CBusinessLogic() = default;

std::wstring CBusinessLogic::GetRulesPath() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() + L"\\bizLogic.xml" : std::wstring();
}

void CBusinessLogic::Start() {
  {
    CSLockGuard guard(this);
    m_rules.push_back(std::make_unique<CBackupTrackRule>(this));
    m_rules.push_back(std::make_unique<CDriveAttachedRule>(this));
    m_rules.push_back(std::make_unique<CAgentOnlineRule>(this));
    // The rules must exist by now, because LoadRules hands each one its element by name.
    LoadRules();
  }
  // Deliveries take this engine's lock under the scoreboard's subscriber lock: subscribe outside ours.
  m_pScoreboard = g_ServiceScoreboard();
  if (m_pScoreboard) m_pScoreboard->Subscribe(this);
}

void CBusinessLogic::OnShutdown() {
  // This comes before the lock is taken, to keep the same lock order as in Start.
  if (m_pScoreboard) m_pScoreboard->Unsubscribe(this);
  m_pScoreboard = nullptr;
  CSLockGuard guard(this);
  // The save must precede the clear, since SaveRules writes nothing when the list is empty.
  SaveRules();
  m_rules.clear();
}

void CBusinessLogic::OnMaintenanceTimer() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings && settings->IsSetupActive()) return;
  CSLockGuard guard(this);
  for (auto& rule : m_rules) rule->OnTimer();
  if (m_saveRequested.IsSet()) {
    // Resetting before the save keeps a request raised in the meantime for the next tick.
    m_saveRequested.Reset();
    SaveRules();
  }
  if (m_cameOnline.IsSet()) {
    m_cameOnline.Reset();
    for (auto& rule : m_rules) rule->OnOnlineChanged(false);
  }
  if (m_wentOffline.IsSet()) {
    m_wentOffline.Reset();
    for (auto& rule : m_rules) rule->OnOnlineChanged(true);
  }
}

void CBusinessLogic::OnScoreChanged(const CScoreboardScore& score) {
  if (score.GetKey() != L"enum.online.status") return;
  int64_t status = score.GetIntValue();
  if (status == CON_ONLINE) {
    // Setting one event and resetting the other leaves only the last transition: online and then
    // offline between two ticks is reported as offline alone. Other status values change neither
    // event.
    m_cameOnline.Set();
    m_wentOffline.Reset();
  } else if (status == CON_DISCONNECTED) {
    m_wentOffline.Set();
    m_cameOnline.Reset();
  }
}

void CBusinessLogic::LoadRules() {
  XMLElement root;
  if (XMLServices::LoadSavedFile(GetRulesPath(), root) == XMLServices::SavedCopy::kNone) return;
  for (auto& rule : m_rules) rule->ReadXml(root.FindChild(rule->GetName()));
}

void CBusinessLogic::SaveRules() {
  std::wstring path = GetRulesPath();
  if (path.empty() || m_rules.empty()) return;
  try {
    CSecureUtf8Stream out(path);
    CXmlWriter writer(out, false, false);
    writer.StartElement(std::wstring(L"logic"), true);
    for (auto& rule : m_rules) {
      writer.StartElement(std::wstring(rule->GetName()), true);
      rule->WriteXml(writer);
      writer.EndElement();
    }
    writer.EndElement();
    out.Close();
  } catch (const std::exception&) {
    // The previous file stays in place; the next save request writes it again.
  }
}
