/*
 * Applies a server reply to the client's state. CLoginReplyParser::Parse loads the XML, looks at
 * the root's name and hands each part to an Apply function; these walk their list through
 * ForEachProperty and pick out the keys they know. Values go to CServerAccountInfo, which keeps
 * them as text under its lock, and some also or only to the configuration, the client settings or
 * the feature manager. A configuration, settings object or feature manager that is not there is
 * skipped, and the rest of the reply still applies.
 */
#include "LoginReply.h"

#include <algorithm>
#include <map>

#include "Core/XMLServices.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"

// ---------------------------------------------------------------------------------------------------
// The account record

CServerAccountInfo::CServerAccountInfo() = default;
CServerAccountInfo::~CServerAccountInfo() = default;

// Empties all fields under one hold of the lock, so no getter runs halfway through. Calling the
// setters here instead would take the lock a second time on the same thread, which it does not
// allow.
void CServerAccountInfo::Clear() {
  CSLockGuard guard(m_lock);
  for (std::wstring* field : {&m_fullName, &m_email, &m_remoteName, &m_remoteId, &m_timeout, &m_sequence, &m_uploadSpeed,
                              &m_uploadSpeedKbps, &m_downloadSpeedKbps})
    field->clear();
  m_capabilities.clear();
}

// The getters pass a reference to the member without reading it; the text is first read here, and
// the returned copy is complete before the guard lets go of the lock.
std::wstring CServerAccountInfo::Read(const std::wstring& field) {
  CSLockGuard guard(m_lock);
  return field;
}

// Each setter locks for its own field only. While a reply is being applied, another thread can
// therefore read the new full name together with the old email.
void CServerAccountInfo::Write(std::wstring& field, const std::wstring& text) {
  CSLockGuard guard(m_lock);
  field = text;
}

void CServerAccountInfo::SetFullName(const std::wstring& text) { Write(m_fullName, text); }
void CServerAccountInfo::SetEmail(const std::wstring& text) { Write(m_email, text); }
void CServerAccountInfo::SetRemoteName(const std::wstring& text) { Write(m_remoteName, text); }
void CServerAccountInfo::SetRemoteId(const std::wstring& text) { Write(m_remoteId, text); }
void CServerAccountInfo::SetTimeout(const std::wstring& text) { Write(m_timeout, text); }
void CServerAccountInfo::SetSequence(const std::wstring& text) { Write(m_sequence, text); }
void CServerAccountInfo::SetUploadSpeed(const std::wstring& text) { Write(m_uploadSpeed, text); }
void CServerAccountInfo::SetUploadSpeedKbps(const std::wstring& text) { Write(m_uploadSpeedKbps, text); }
void CServerAccountInfo::SetDownloadSpeedKbps(const std::wstring& text) { Write(m_downloadSpeedKbps, text); }

void CServerAccountInfo::SetCapabilities(const std::vector<int32_t>& codes) {
  CSLockGuard guard(m_lock);
  m_capabilities = codes;
}

std::wstring CServerAccountInfo::GetFullName() { return Read(m_fullName); }
std::wstring CServerAccountInfo::GetEmail() { return Read(m_email); }
std::wstring CServerAccountInfo::GetRemoteName() { return Read(m_remoteName); }
std::wstring CServerAccountInfo::GetRemoteId() { return Read(m_remoteId); }
std::wstring CServerAccountInfo::GetTimeout() { return Read(m_timeout); }
std::wstring CServerAccountInfo::GetSequence() { return Read(m_sequence); }
std::wstring CServerAccountInfo::GetUploadSpeed() { return Read(m_uploadSpeed); }
// The speed stays stored as the server's text and is converted on each call: "2048" gives 2048,
// and "1500 kbps" gives 1500 because _wtoi stops at the first character that is not a digit.
int CServerAccountInfo::GetUploadSpeedKbps() { return _wtoi(Read(m_uploadSpeedKbps).c_str()); }
int CServerAccountInfo::GetDownloadSpeedKbps() { return _wtoi(Read(m_downloadSpeedKbps).c_str()); }

std::vector<int32_t> CServerAccountInfo::GetCapabilities() {
  CSLockGuard guard(m_lock);
  return m_capabilities;
}

// The number is a code from kCapabilities, for example 7 for sync_enabled. The search is by value,
// so the order of the stored list does not matter here.
bool CServerAccountInfo::HasCapability(int number) {
  CSLockGuard guard(m_lock);
  return std::find(m_capabilities.begin(), m_capabilities.end(), number) != m_capabilities.end();
}

// ---------------------------------------------------------------------------------------------------
// The parser

namespace {

bool IsTrue(const std::wstring& value) { return value == L"Y" || value == L"y" || value == L"true"; }

// Calls apply(key, value) for each child element of the list, in document order.
template <typename Apply>
void ForEachProperty(const XMLElement& list, Apply&& apply) {
  // A part that the reply leaves out arrives as an empty element and ends here, so apply is not
  // called and the values of that part stay as they were.
  if (list.IsEmpty()) return;
  for (XMLElement it = list.ChildrenBegin(), end = list.ChildrenEnd(); it != end; it.Next()) {
    if (it.IsEmpty()) continue;
    apply(it.GetAttribute(L"name"), it.GetText());
  }
}

void ApplyAccountProperties(const XMLElement& list, CServerAccountInfo& account) {
  CClientConfiguration* configuration = g_Settings();
  ForEachProperty(list, [&](const std::wstring& key, const std::wstring& value) {
    if (key == L"fullname") {
      account.SetFullName(value);
      if (configuration) configuration->SetFullName(value);
    } else if (key == L"email") {
      account.SetEmail(value);
      if (configuration) configuration->SetEmail(value);
    }
  });
}

// Sends each desktop key to its destination: most to the record, teamname and sync_filter to the
// configuration alone, announcement to the client settings. Unknown keys are ignored. Fullname and
// email may come in the account part too; Parse applies this part later, so the values given here
// win.
void ApplyDesktopProperties(const XMLElement& list, CServerAccountInfo& account) {
  CClientConfiguration* configuration = g_Settings();
  ForEachProperty(list, [&](const std::wstring& key, const std::wstring& value) {
    if (key == L"sequence") {
      account.SetSequence(value);
    } else if (key == L"remoteid") {
      account.SetRemoteId(value);
    } else if (key == L"remotename") {
      account.SetRemoteName(value);
    } else if (key == L"timeout") {
      account.SetTimeout(value);
    } else if (key == L"upload_speed") {
      account.SetUploadSpeed(value);
    } else if (key == L"upload_speed_kbps") {
      account.SetUploadSpeedKbps(value);
    } else if (key == L"download_speed_kbps") {
      account.SetDownloadSpeedKbps(value);
    } else if (key == L"announcement") {
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->SetAnnouncement(value);
    } else if (key == L"fullname") {
      account.SetFullName(value);
      if (configuration) configuration->SetFullName(value);
    } else if (key == L"teamname") {
      if (configuration) configuration->SetCompanyName(value);
    } else if (key == L"email") {
      account.SetEmail(value);
      if (configuration) configuration->SetEmail(value);
    } else if (key == L"sync_filter") {
      if (configuration) configuration->SetValue(L"projects_filter", value, false);
    }
  });
}

// Only the public link policy is taken from the company part. It becomes the feature K, set to the
// character 1 or 0 rather than to a number; without the key the feature is not touched.
void ApplyCompanyProperties(const XMLElement& list) {
  ForEachProperty(list, [&](const std::wstring& key, const std::wstring& value) {
    if (key != L"policy_publiclink_allowed") return;
    if (CFeatureManager* features = g_FeatureManager()) features->SetFeature(L'K', IsTrue(value) ? L'1' : L'0');
  });
}

// The capability codes in the order in which the reply's keys are evaluated.
struct Capability {
  const wchar_t* key;
  int32_t code;
};
// The codes are not in rising order: backup_allowromfs (6) comes before backup_allownetw (5) and
// backup_allowexter (4). The codes are what HasCapability looks up, so a row may move, but
// changing its code changes the meaning of that number for all who ask.
const Capability kCapabilities[] = {
    {L"desktop", 0},           {L"file_quota", 1},         {L"sms", 2},
    {L"payment_enabled", 3},   {L"backup_allowromfs", 6},  {L"backup_allownetw", 5},
    {L"backup_allowexter", 4}, {L"sync_enabled", 7},       {L"sync_file_locking", 10},
    {L"backup_enabled", 8},    {L"run_as_service", 9},     {L"remote_file_access", 11},
};

// Rebuilds the whole code list from the reply. With desktop "Y", sms "N" and sync_enabled "true"
// the result is 0, 7: a key that is absent or not true adds no code, so a capability granted
// earlier is lost unless the reply repeats it.
void ApplyCapabilities(const XMLElement& list, CServerAccountInfo& account) {
  std::vector<int32_t> codes;
  if (!list.IsEmpty()) {
    std::map<std::wstring, std::wstring> values;
    // Collecting the values first frees the result from the order in the document. If a key occurs
    // twice, the later value replaces the earlier one.
    ForEachProperty(list, [&](const std::wstring& key, const std::wstring& value) { values[key] = value; });
    for (const Capability& capability : kCapabilities) {
      auto it = values.find(capability.key);
      if (it != values.end() && IsTrue(it->second)) codes.push_back(capability.code);
    }
    if (CClientConfiguration* configuration = g_Settings()) {
      // Passes a number on only when its key is present, so a reply without max_file_size keeps
      // the configured limit.
      auto number = [&](const wchar_t* key, void (CClientConfiguration::*set)(int)) {
        auto it = values.find(key);
        if (it != values.end()) (configuration->*set)(_wtoi(it->second.c_str()));
      };
      number(L"max_file_size", &CClientConfiguration::SetMaxFileSize);
      number(L"transfer_channels", &CClientConfiguration::SetSyncChannels);
      number(L"ack_queue_size", &CClientConfiguration::SetSyncOutstanding);
    }
  }
  // Runs for an empty list too, which is how a reply without capabilities takes them all away.
  account.SetCapabilities(codes);
}

void ApplyAccount(const XMLElement& element, CServerAccountInfo& account) {
  ApplyAccountProperties(element.FindChild(L"properties"), account);
  ApplyCapabilities(element.FindChild(L"capabilities"), account);
}

}  // namespace

// Only references are kept, so the reply text must be a named string that outlives the call to
// Parse; a temporary would be gone by then.
CLoginReplyParser::CLoginReplyParser(const std::wstring& replyText, CServerAccountInfo& account)
    : m_text(replyText), m_account(account) {}

bool CLoginReplyParser::Parse() {
  XMLElement root;
  if (!XMLServices::LoadFromString(m_text, root)) return false;
  const std::wstring name = root.NodeName();
  if (name == L"account") {
    // With the root "account" the properties and capabilities lie directly below the root; with
    // "settings" they lie one level deeper.
    ApplyAccount(root, m_account);
  } else if (name == L"settings") {
    // Without its account part the capability list is emptied, as for a missing capabilities list.
    ApplyAccount(root.FindChild(L"account"), m_account);
    ApplyDesktopProperties(root.FindChild(L"desktop"), m_account);
    ApplyCompanyProperties(root.FindChild(L"company"));
    // The brand loader gets the whole root, not a single part of it.
    if (CBrandLoader* brand = Brand()) brand->UpdateVariables(root);
  }
  return true;
}
