/*
 * Holds a network configuration: a list of items, found by adapter id, with proxy, speed and
 * backup settings. The service's object loads the list from a file and writes it back after
 * changes; a client's object writes no file. Lists travel as scoreboard reports, written by
 * WriteXmlLocked and read by ReadItems, the same pair that serves the file. The object's lock
 * guards the list, and the methods ending in Locked, ReadItems and Save expect the caller to hold
 * it. StartServer or StartClient decides the role, and Shutdown writes the last state.
 */
#include "protocol/network/NetworkConfiguration.h"

#include <atomic>
#include <exception>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_crt.h"

namespace {

constexpr uint32_t kTimerSeconds = 30;

std::atomic<CNetworkConfiguration*> s_service{nullptr};
std::atomic<CNetworkConfiguration*> s_client{nullptr};

// <name>text</name> and a line feed; the text XML-escaped.
void WriteLeaf(CXmlWriter& writer, const wchar_t* name, const std::wstring& text) {
  writer.StartElement(std::wstring(name), true);
  writer.WriteText(XmlEscape(text));
  writer.EndElement();
}

void WriteLeaf(CXmlWriter& writer, const wchar_t* name, int64_t value) { WriteLeaf(writer, name, Int64ToWString(value, 10)); }

int ReadInt(const XMLElement& parent, const wchar_t* name) { return _wtoi(parent.GetChildText(name).c_str()); }

// Written from the low 32 bits, read back sign-extended.
int64_t ReadTimeOfDay(const XMLElement& parent, const wchar_t* name) { return static_cast<int32_t>(ReadInt(parent, name)); }

// The password as stored: the protected form when the text opens as one, else the text itself (a plain
// password of an older file).
std::wstring StoredPassword(const std::wstring& stored) {
  std::wstring text;
  // One reader serves the file's protected passwords and the plain ones of a report; text that
  // does not open is kept as it stands.
  return CClientConfiguration::UnprotectValue(stored, text) ? text : stored;
}

// The adapter id is left out because SameItems has already matched the items by it. A field added
// to the item has to join this comparison, else CopyTo takes a change of that field alone for
// equality and leaves the target as it was.
bool SameSettings(const CNetworkConfigurationItem& a, const CNetworkConfigurationItem& b) {
  return a.backupSetting == b.backupSetting && a.connectionId == b.connectionId &&
         a.dontuseOnRoaming == b.dontuseOnRoaming && a.requiresAuthentication == b.requiresAuthentication &&
         a.proxyPassword == b.proxyPassword && a.proxyPort == b.proxyPort && a.proxyServer == b.proxyServer &&
         a.proxyType == b.proxyType && a.proxyUser == b.proxyUser && a.outboundSpeed == b.outboundSpeed &&
         a.speedBoostEnable == b.speedBoostEnable && a.speedBoostStart == b.speedBoostStart &&
         a.speedBoostEnd == b.speedBoostEnd;
}

const CNetworkConfigurationItem* FindIn(const std::vector<CNetworkConfigurationItem>& items, const std::wstring& id) {
  for (const CNetworkConfigurationItem& item : items) {
    if (item.adapterUuid == id) return &item;
  }
  return nullptr;
}

// Equal counts, and each item of a has its first namesake in b with the same settings.
bool SameItems(const std::vector<CNetworkConfigurationItem>& a, const std::vector<CNetworkConfigurationItem>& b) {
  // With unique ids the one-way search is enough: {A, B} and {B, A} are the same, while {A, B} and
  // {A, C} differ because B is not found.
  if (a.size() != b.size()) return false;
  for (const CNetworkConfigurationItem& item : a) {
    const CNetworkConfigurationItem* other = FindIn(b, item.adapterUuid);
    if (!other || !SameSettings(item, *other)) return false;
  }
  return true;
}

}  // namespace

const wchar_t* const CScoreboardNetworkConfigReport::kName = L"$networkConfiguration";

void CScoreboardNetworkConfigReport::WriteXml(CXmlWriter& writer) {
  m_pConfiguration->WriteXmlLocked(writer, CNetworkConfiguration::PasswordForm::Plain);
}

bool CScoreboardNetworkConfigReport::ReadXml(const XMLElement& element) {
  m_pConfiguration->ReadXmlLocked(element);
  return true;
}

CNetworkConfiguration::~CNetworkConfiguration() {
  // The timer and the subscription both point to this object and could call into it after its end.
  // Nothing is saved here: that is left to Shutdown.
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->RemoveTimers(this);
  DetachScoreboard();
}

std::wstring CNetworkConfiguration::GetFilePath() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() + L"\\netconfig.cfg.xml" : std::wstring();
}

void CNetworkConfiguration::StartServer() {
  {
    CSLockGuard guard(*this);
    m_IsClient = false;
    XMLElement root;
    const std::wstring path = GetFilePath();
    // Passes the root straight to ReadItems, since the file's root is the configuration element
    // itself, and so asks for no agent connection as ReadXmlLocked would. Without a saved copy the
    // list stays as it is. m_Modified is not set, so loading alone causes no write.
    if (!path.empty() && XMLServices::LoadSavedFile(path, root) != XMLServices::SavedCopy::kNone) ReadItems(root);
  }
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(L"netConfigServer", kTimerSeconds, this);
}

void CNetworkConfiguration::StartClient() {
  m_IsClient = true;
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(L"netConfigClient", kTimerSeconds, this);
}

void CNetworkConfiguration::Shutdown() {
  // The timer goes first, then the list is written even when m_Modified is not set.
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->RemoveTimers(this);
  CSLockGuard guard(*this);
  Save();
}

void CNetworkConfiguration::PostReport() {
  CSLockGuard guard(*this);
  PostReportLocked();
}

void CNetworkConfiguration::PostReportLocked() {
  // A client's empty list is not posted, since the receiver's ReadItems clears its items first and
  // would be left with none; the service may post an empty one.
  const bool allowed = !m_Items.empty() || !m_IsClient;
  Check(allowed, "m_Items.size() > 0 || !m_IsClient", __LINE__, "NetworkConfiguration");
  CTarvoScoreboard* scoreboard = m_pScoreboard;
  if (!allowed || !scoreboard) return;
  CScoreboardNetworkConfigReport report(this);
  scoreboard->PostRemoteNotification(&report);
}

std::vector<CNetworkConfigurationItem> CNetworkConfiguration::GetItems() {
  CSLockGuard guard(*this);
  return m_Items;
}

bool CNetworkConfiguration::FindItem(const std::wstring& adapterUuid, CNetworkConfigurationItem& item) {
  CSLockGuard guard(*this);
  const CNetworkConfigurationItem* found = FindIn(m_Items, adapterUuid);
  // On false the caller's item is unchanged; on true it is a copy, so no pointer into the list
  // outlives the lock.
  if (found) item = *found;
  return found != nullptr;
}

void CNetworkConfiguration::SetItem(const CNetworkConfigurationItem& item) {
  CSLockGuard guard(*this);
  // Replaces the first item with the same id or appends, so no second item for an adapter arises
  // here. The service writes the change at its next tick; unlike SetItems, this posts no report,
  // which takes a call of PostReport.
  m_Modified = true;
  for (CNetworkConfigurationItem& existing : m_Items) {
    if (existing.adapterUuid == item.adapterUuid) {
      existing = item;
      return;
    }
  }
  m_Items.push_back(item);
}

void CNetworkConfiguration::SetItems(const std::vector<CNetworkConfigurationItem>& items) {
  CSLockGuard guard(*this);
  m_Items = items;
  m_Modified = true;
  if (m_pScoreboard) PostReportLocked();
}

void CNetworkConfiguration::CopyTo(CNetworkConfiguration& target) {
  CSLockGuard guard(*this);
  bool equal;
  {
    CSLockGuard targetGuard(target);
    equal = SameItems(m_Items, target.m_Items);
  }
  // An equal target is left alone, so a repeated copy neither marks it modified nor posts a
  // report. The target's lock is taken while this object's is held.
  if (!equal) target.SetItems(m_Items);
}

bool CNetworkConfiguration::IsEqual(CNetworkConfiguration& other) {
  std::vector<CNetworkConfigurationItem> theirs = other.GetItems();
  CSLockGuard guard(*this);
  return SameItems(m_Items, theirs);
}

void CNetworkConfiguration::WriteXml(CXmlWriter& writer, PasswordForm form) {
  CSLockGuard guard(*this);
  WriteXmlLocked(writer, form);
}

void CNetworkConfiguration::WriteXmlLocked(CXmlWriter& writer, PasswordForm form) {
  writer.StartElement(std::wstring(L"configuration"), true);
  writer.StartElement(std::wstring(L"items"), true);
  for (const CNetworkConfigurationItem& item : m_Items) {
    writer.StartElement(std::wstring(L"item"), false);
    writer.WriteAttribute(std::wstring(L"adapter-uuid"), item.adapterUuid);
    writer.WriteAttribute(std::wstring(L"connection-id"), item.connectionId);
    writer.CloseStartTag();
    writer.StartElement(std::wstring(L"proxy"), true);
    // Written as "1" or "0", while the other two flags go through BoolToWString. ReadItems
    // compares with exactly "1" here and "true" there, so any other form would read back as false.
    WriteLeaf(writer, L"requiresAuthentication", std::wstring(item.requiresAuthentication ? L"1" : L"0"));
    WriteLeaf(writer, L"proxyPassword",
              form == PasswordForm::Plain ? item.proxyPassword : CClientConfiguration::ProtectValue(item.proxyPassword));
    WriteLeaf(writer, L"proxyUser", item.proxyUser);
    WriteLeaf(writer, L"proxyServer", item.proxyServer);
    WriteLeaf(writer, L"proxyPort", item.proxyPort);
    WriteLeaf(writer, L"proxyType", item.proxyType);
    writer.EndElement();
    writer.StartElement(std::wstring(L"speed"), true);
    WriteLeaf(writer, L"outbound-speed", item.outboundSpeed);
    WriteLeaf(writer, L"speedBoostEnable", BoolToWString(item.speedBoostEnable));
    WriteLeaf(writer, L"speedBoostStart", static_cast<int32_t>(item.speedBoostStart));
    WriteLeaf(writer, L"speedBoostEnd", static_cast<int32_t>(item.speedBoostEnd));
    writer.EndElement();
    WriteLeaf(writer, L"backup-setting", item.backupSetting);
    WriteLeaf(writer, L"dontuseOnRoaming", BoolToWString(item.dontuseOnRoaming));
    writer.EndElement();
  }
  writer.EndElement();
  writer.EndElement();
}

void CNetworkConfiguration::ReadXml(const XMLElement& element) {
  CSLockGuard guard(*this);
  ReadXmlLocked(element);
}

void CNetworkConfiguration::ReadXmlLocked(const XMLElement& element) {
  XMLElement configuration = element.FindChild(L"configuration");
  Check(!configuration.IsEmpty(), "!config.empty()", __LINE__, "NetworkConfiguration");
  ReadItems(configuration);
  if (m_IsClient) return;
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) {
    scoreboard->RequestAgentConnect(L"NetworkConfigurationChange", true);
  }
}

void CNetworkConfiguration::ReadItems(const XMLElement& configuration) {
  // The list is replaced as a whole: an adapter absent from the XML loses its item, and XML
  // without an items element leaves none. Elements of other names are skipped, and an item without
  // proxy or speed keeps the defaults of those fields.
  m_Items.clear();
  XMLElement items = configuration.FindChild(L"items");
  if (items.IsEmpty()) return;
  for (XMLElement it = items.ChildrenBegin(), end = items.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() != L"item") continue;
    CNetworkConfigurationItem item;
    item.adapterUuid = it.GetAttribute(L"adapter-uuid");
    item.connectionId = it.GetAttribute(L"connection-id");
    item.backupSetting = ReadInt(it, L"backup-setting");
    item.dontuseOnRoaming = it.GetChildText(L"dontuseOnRoaming") == L"true";
    XMLElement proxy = it.FindChild(L"proxy");
    if (!proxy.IsEmpty()) {
      item.requiresAuthentication = proxy.GetChildText(L"requiresAuthentication") == L"1";
      item.proxyPassword = StoredPassword(proxy.GetChildText(L"proxyPassword"));
      item.proxyUser = proxy.GetChildText(L"proxyUser");
      item.proxyServer = proxy.GetChildText(L"proxyServer");
      item.proxyPort = ReadInt(proxy, L"proxyPort");
      item.proxyType = ReadInt(proxy, L"proxyType");
    }
    XMLElement speed = it.FindChild(L"speed");
    if (!speed.IsEmpty()) {
      item.outboundSpeed = ReadInt(speed, L"outbound-speed");
      item.speedBoostEnable = speed.GetChildText(L"speedBoostEnable") == L"true";
      item.speedBoostStart = ReadTimeOfDay(speed, L"speedBoostStart");
      item.speedBoostEnd = ReadTimeOfDay(speed, L"speedBoostEnd");
    }
    m_Items.push_back(item);
  }
}

void CNetworkConfiguration::Save() {
  const std::wstring path = GetFilePath();
  // A client stops here, so the calls from Shutdown, the timer and the notification handler leave
  // the file alone; without a settings object there is no path to write to.
  if (m_IsClient || path.empty()) return;
  try {
    CSecureUtf8Stream out(path);
    {
      // The inner scope ends the writer before Close, while the stream can still take output.
      CXmlWriter writer(out, false, false);
      WriteXmlLocked(writer, PasswordForm::Protected);
    }
    out.Close();
  } catch (const std::exception& e) {
    LogClient("XXX").Info(L"failed to write network configuration: " + _S2W(e.what()));
    Check(false, "FALSE", __LINE__, "NetworkConfiguration");
  }
}

void CNetworkConfiguration::OnMaintenanceTimer(const wchar_t*) {
  CSLockGuard guard(*this);
  if (!m_Modified) return;
  Save();
  m_Modified = false;
}

void CNetworkConfiguration::OnScoreboardNotification(const CScoreboardNotification& notification) {
  if (notification.GetName() != CScoreboardNetworkConfigReport::kName) return;
  CSLockGuard guard(*this);
  CScoreboardNetworkConfigReport report(this);
  notification.GetObject(report);
  // Written at once instead of at the next tick. GetObject has filled the list through the
  // report's ReadXml by now, and the same lock covers both steps.
  Save();
}

void CNetworkConfiguration::AttachScoreboard(CTarvoScoreboard* scoreboard) {
  // The scoreboard's delivery thread takes this object's lock: subscribing happens outside it.
  CTarvoScoreboard* previous;
  {
    CSLockGuard guard(*this);
    previous = m_pScoreboard;
    m_pScoreboard = scoreboard;
  }
  Check(previous == nullptr, "m_pScoreboard == NULL", __LINE__, "NetworkConfiguration");
  if (previous) previous->Unsubscribe(this);
  if (scoreboard) scoreboard->Subscribe(this);
}

void CNetworkConfiguration::DetachScoreboard() {
  CTarvoScoreboard* previous;
  {
    CSLockGuard guard(*this);
    // The pointer is cleared first, so later posts find no scoreboard; unsubscribing happens
    // outside the lock for the reason given in AttachScoreboard. A second call does nothing.
    previous = m_pScoreboard;
    m_pScoreboard = nullptr;
  }
  if (previous) previous->Unsubscribe(this);
}

// Settings 0, 1 and 2 are usages 1, 2 and 3. Other values count as normal: 7 gives usage 1, which
// BackupSettingFromUsage turns into 0, not back into 7.
int CNetworkConfiguration::UsageFromBackupSetting(int value) { return value == 1 ? 2 : value == 2 ? 3 : 1; }

int CNetworkConfiguration::BackupSettingFromUsage(int usage) { return usage == 2 ? 1 : usage == 3 ? 2 : 0; }

// The pointer is borrowed and the destructor does not clear it, so the owner sets null before the
// object goes.
void SetServiceNetworkConfiguration(CNetworkConfiguration* configuration) { s_service = configuration; }
void SetClientNetworkConfiguration(CNetworkConfiguration* configuration) { s_client = configuration; }
CNetworkConfiguration* g_ServiceNetworkConfiguration() { return s_service.load(); }
CNetworkConfiguration* g_ClientNetworkConfiguration() { return s_client.load(); }

CNetworkConfiguration* g_NetworkConfiguration() {
  // Loaded once, so the pointer tested is also the one returned; with both registered the
  // service's object wins.
  CNetworkConfiguration* service = s_service.load();
  return service ? service : s_client.load();
}
