/*
 * Applies communication settings sent by the server and reports the agent's own settings back to
 * it. Incoming values are spread over the ping family, the storage handler, the scoreboard and the
 * service settings. In the other direction, logins and setting changes merely raise a flag, and
 * the timer pass turns it into one XML file and one message. Both directions use the same service
 * settings, which may be absent.
 */
#include "services/ConfigurationServices.h"

#include <algorithm>
#include <map>
#include <set>

#include "Core/ParameterList.h"
#include "Core/SHA1.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/XmlWriter.h"
#include "config/ClientConfiguration.h"
#include "protocol/ConfigurationReportKeys.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "services/PingServices.h"

namespace {

// The watch is added and removed under this name, so both calls must use the same one.
constexpr wchar_t kWatchName[] = L"configServices";

// Reads leading decimal digits only: "300" gives 300, "12abc" gives 12, and text without a number
// gives 0.
int ToInt(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

bool Contains(const std::vector<std::wstring>& keys, const std::wstring& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// ---- "commconfig"

CCommConfigServices::CCommConfigServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher) {}

void CCommConfigServices::RegisterHandlers() { GetDispatcher()->RegisterHandler(srv_notify_comm_config, &m_commConfig); }

bool CCommConfigServices::c_m_SrvNotifyCommConfig::Handle(CTarvoMessage& message) {
  m_pFamily->OnCommConfig(message);
  return true;
}

void CCommConfigServices::OnCommConfig(const CTarvoMessage& message) {
  // The acknowledgement does not depend on the parameters, so a value that cannot be used is not
  // reported to the server.
  SendOk(message.GetMessageId(), L"");
  const CParameterList parameters(message.GetPayloadText());
  // A parameter that is absent leaves its setting untouched; without this test it would be read as
  // a number and overwrite it.
  if (parameters.HasParameter(L"ping-interval")) {
    if (auto* ping = dynamic_cast<CPingServices*>(GetService(L"ping")))
      ping->SetPingInterval(ToInt(parameters.GetString(L"ping-interval")));
  }
  if (parameters.HasParameter(L"shareinfo-interval")) {
    const std::wstring text = parameters.GetString(L"shareinfo-interval");
    // "stop" becomes -1 and "900" becomes 900; the same number goes to the storage handler and to
    // the score.
    const int64_t seconds = text == L"stop" ? -1 : ToInt(text);
    if (ServerCtrl* control = GetControl()) control->GetStorageHandler().StartShareReporting(seconds);
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetIntScore(L"seconds.sync.interval", seconds);
  }
  CClientConfiguration* settings = g_ServiceSettings();
  if (!settings) return;
  // The parameter names double as the settings keys. Storing a threshold changes the service
  // settings, so it can lead to a new report from CConfigurationServices.
  for (const wchar_t* key : {L"popup_mb_threshold", L"popup_fl_threshold"}) {
    if (parameters.HasParameter(key)) settings->SetInt(key, ToInt(parameters.GetString(key)));
  }
}

// ---- "configuration"

CConfigurationServices::CConfigurationServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher) {}

CConfigurationServices::~CConfigurationServices() {
  // Repeats the removal in OnStop, because the settings hold a pointer to this object that must
  // not outlive it.
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatch(kWatchName);
}

void CConfigurationServices::OnStart() {
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->AddWatch(kWatchName, this);
}

void CConfigurationServices::OnStop() {
  if (CClientConfiguration* settings = g_ServiceSettings()) settings->RemoveWatch(kWatchName);
}

void CConfigurationServices::OnLoggedIn(const CServerAccountInfo&) { m_mustSend = true; }

// Only marks the report as due, so five changes before the next timer pass produce one document,
// not five.
void CConfigurationServices::OnSettingChanged(const std::wstring&) { m_mustSend = true; }

void CConfigurationServices::OnTimer() {
  // Reads and clears the flag in one step, before the settings are read. A change made while the
  // file is being written raises it again and is sent on the next pass; clearing it afterwards
  // would lose that change.
  if (!m_mustSend.exchange(false)) return;
  const std::wstring file = MakeTempFileName(L"config", L"xml");
  WriteConfigurationFile(file);
  CTarvoMessage message;
  if (Protocol::FormatNotifyConfigurationMessage(message, file)) SendMessage(message);
}

bool CConfigurationServices::WriteConfigurationFile(const std::wstring& path) {
  // The file holds setting values, so it is created for its owner alone.
  CUtf8Stream stream(path, L"w+", CUtf8Stream::kOwnerOnly);
  {
    // The inner block destroys the writer before stream.Close(), as it writes through that stream.
    CXmlWriter writer(stream, false, false);
    writer.StartElement(L"configuration", true);
    writer.StartElement(L"settings", true);
    CClientConfiguration* settings = g_ServiceSettings();
    std::map<std::wstring, std::wstring> values;
    if (settings) settings->GetAll(values);
    const std::vector<std::wstring>& hashed = Protocol::FlaggedReportKeys();
    std::set<std::wstring> written;
    for (const auto& [key, value] : values) {
      if (!Protocol::IsReportedKey(key)) continue;
      WriteSettingElement(writer, key, value, Contains(hashed, key));
      written.insert(key);
    }
    // Adds the keys that must appear even when GetAll did not deliver them. The written set
    // prevents duplicates, and the report filter still has the last word. Without settings these
    // keys are written with empty text.
    for (const std::wstring& key : Protocol::AlwaysReportedKeys()) {
      if (written.count(key) || !Protocol::IsReportedKey(key)) continue;
      WriteSettingElement(writer, key, settings ? settings->GetString(key) : std::wstring(), Contains(hashed, key));
    }
    writer.EndElement();
    writer.EndElement();
  }
  stream.Close();
  return true;
}

void CConfigurationServices::WriteSettingElement(CXmlWriter& writer, const std::wstring& key, const std::wstring& value,
                                                 bool hashed) {
  // The start tag is left open here so that attributes can follow; they must all be written before
  // CloseStartTag.
  writer.StartElement(L"setting", false);
  writer.WriteAttribute(L"name", key);
  if (hashed) writer.WriteAttribute(L"fmt", L"sha-1");
  writer.CloseStartTag();
  // The digest is taken over the narrow form of the raw value, before any XML escaping, and its
  // hex digits need none. A plain value is escaped so that characters such as < or & do not break
  // the document.
  if (hashed)
    writer.WriteText(Sha1Hex(_W2S(value)));
  else
    writer.WriteText(XmlEscape(value));
  writer.EndElement();
}
