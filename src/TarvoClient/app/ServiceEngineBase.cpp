/*
 * Joins a scoreboard, three configuration objects, a container of sub-engines and a two-way pipe
 * link into the half that both engine roles share. A local change leaves through
 * OnRemoteScoreChanged or OnRemoteNotification under a reserved request name, and the peer's
 * OnPipeRequest unpacks it into its own scoreboard. CreateEngines opens that path step by step and
 * Stop takes it down, beginning with the listener. A failed send comes back through
 * OnPipeSendFailed and reaches the role and its sub-engines as a lost peer.
 */
#include "app/ServiceEngineBase.h"

#include <ctime>

#include "Core/Check.h"
#include "Core/engine/EngineForServices.h"
#include "app/DebugEngine.h"
#include "app/WebApiTranscript.h"
#include "config/TarvoClientSettings.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "services/FileInbox.h"
#include "win_thread.h"

namespace {

const wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
// The senders, the registration in OnInitInstance and the comparison in OnPipeRequest share these
// two names, so both ends of the pipe must agree on them.
const wchar_t kStatusReport[] = L"$StatusReport";
const wchar_t kScoreChanged[] = L"$ScoreChanged";
// How much of an unhandled message its log line shows.
constexpr size_t kUnhandledShown = 50;

// Gives an empty text both when no brand is loaded and when the brand lacks the string, so callers
// can join the result without a null test.
std::wstring BrandText(int id) {
  const wchar_t* text = Brand() ? Brand()->GetString(id) : nullptr;
  return text ? text : L"";
}

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

class ServiceEngineReach : public ISubEngineReach {
 public:
  CTarvoScoreboard* Scoreboard() override { return g_ServiceScoreboard(); }
  CNamedPipeMessageLog* GetMessageLog(CServiceEngineBase* owner) override {
    return owner ? &owner->GetMessageLog() : nullptr;
  }
  // The cast yields null for an engine of another type, which tells the caller that it has no
  // debug handlers.
  IServerDebugHandlers* AsDebugEngine(ITarvoEngine* engine) override { return dynamic_cast<CDebugEngine*>(engine); }
};
// Static, because SetSubEngineReach is given its address and the engines come and go while it
// stays installed.
ServiceEngineReach g_subEngineReach;

}  // namespace

void CServiceEngineBase::InstallSubEngineReach() {
  SetSubEngineReach(&g_subEngineReach);
  InstallWebApiAgent();
}

CServiceEngineBase::CServiceEngineBase(CSystemServices* owner, const std::string& name, bool isService)
    : m_pOwner(owner),
      m_name(name),
      m_bIsService(isService),
      m_Scoreboard(name),
      m_PipeClient(this, &m_MessageLog),
      m_Dispatcher(&m_MessageLog) {
  InstallSubEngineReach();
}

// The hub stops an engine before destroying it. Should one go without Stop, its two threads still end
// before the members they use: the listener hands messages to the dispatcher, this engine and the log,
// and the scoreboard's thread sends through the pipe client, all of which go before the scoreboard and
// the server. (The scoreboard's own destructor stops it the same way, only later.)
CServiceEngineBase::~CServiceEngineBase() {
  m_PipeServer.Stop();
  m_Scoreboard.Stop();
}

// For the brand text "X" and process id 6844 the name ends in "X$1abc"; for the Windows service it
// ends in "X$SYSTEM" and the id plays no part.
std::wstring CServiceEngineBase::ServicePipeNameOf(const std::wstring& brandText, bool systemService,
                                                   DWORD processId) {
  if (systemService) return kPipePrefix + brandText + L"$SYSTEM";
  return kPipePrefix + brandText + L"$" + UIntToWString(processId, 16);
}

std::wstring CServiceEngineBase::ClientPipeNameOf(const std::wstring& brandText, int64_t secondsSince1970) {
  // The cast keeps the number within ten digits, the most that IsClientPipeNameOf accepts:
  // 4294967301 seconds would give "5".
  return kPipePrefix + brandText + L"$" + std::to_wstring(static_cast<uint32_t>(secondsSince1970));
}

bool CServiceEngineBase::IsClientPipeNameOf(const std::wstring& brandText, const std::wstring& name) {
  // With the brand text "X", "X$1700000000" after the pipe prefix passes, "X$" fails for want of a
  // digit and "X$12a" fails on its last character. The comparison is case-sensitive.
  const std::wstring prefix = kPipePrefix + brandText + L"$";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  // At most the ten digits of a 32-bit number.
  if (name.size() - prefix.size() > 10) return false;
  return name.find_first_not_of(L"0123456789", prefix.size()) == std::wstring::npos;
}

bool CServiceEngineBase::IsClientPipeName(const std::wstring& name) {
  return IsClientPipeNameOf(BrandText(stringClientPipeName), name);
}

std::wstring CServiceEngineBase::MakeServicePipeName(bool systemService) {
  return ServicePipeNameOf(BrandText(stringServerPipeName), systemService, GetCurrentProcessId());
}

std::wstring CServiceEngineBase::MakeClientPipeName() {
  return ClientPipeNameOf(BrandText(stringClientPipeName), static_cast<int64_t>(std::time(nullptr)));
}

void CServiceEngineBase::OnRemoteNotification(const CScoreboardNotification& envelope) {
  // A failed delivery is handled by OnPipeSendFailed.
  SendRawRequest(kStatusReport, envelope.GetText());
}

void CServiceEngineBase::OnRemoteScoreChanged(const std::wstring& key, const std::wstring& value) {
  // The keys "name" and "value" are the ones OnPipeRequest reads back on the other side.
  CScoreboardParameterList list;
  list.SetString(L"name", key);
  list.SetString(L"value", value);
  SendRequest(kScoreChanged, list);
}

void CServiceEngineBase::OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) {
  if (name == kStatusReport) {
    CScoreboardNotification envelope;
    envelope.ReadFromRequestData(data);
    LogClient("CSE").Net(L"{" + name + L"} StatusReceived: " + envelope.GetName() + L"/" + envelope.GetType());
    m_Scoreboard.OnRemoteNotification(envelope);
  } else if (name == kScoreChanged) {
    CScoreboardParameterList list;
    list.ReadXml(data);
    const std::wstring key = list.GetString(L"name");
    const std::wstring value = list.GetString(L"value");
    LogClient("CSE").Net(L"{" + name + L"} ScoreReceived: " + key + L"/" + value);
    m_Scoreboard.OnRemoteScoreChanged(key, value);
  } else {
    // A text shorter than the limit, even an empty one, is shown whole, as substr stops at its
    // end.
    LogClient("SEB").Info(_S2W(m_name) + L" unhandled message: " + _S2W(text.substr(0, kUnhandledShown)));
  }
}

// Must run before CreateEngines starts the listener, so that the first request from the peer finds
// its handler.
void CServiceEngineBase::OnInitInstance() {
  m_Dispatcher.RegisterHandler(kStatusReport, this);
  m_Dispatcher.RegisterHandler(kScoreChanged, this);
}

void CServiceEngineBase::BindToConfiguration() {
  // The service engine's network and backup configurations are the masters that keep the files; the
  // client engine's mirror them.
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (m_bIsService) {
    m_NetworkConfiguration.StartServer();
    // The path comes from the settings object; without one the service's backup configuration is
    // not initialized here.
    if (settings) m_BackupConfiguration.Initialize(settings->GetBackupCfgPath());
  } else {
    m_NetworkConfiguration.StartClient();
    m_BackupConfiguration.Initialize();
  }
  // Each object writes out or forwards whatever the binding changed; the timer name is not read.
  m_Settings.OnMaintenanceTimer(L"");
  m_NetworkConfiguration.OnMaintenanceTimer(L"");
  m_BackupConfiguration.OnMaintenanceTimer(L"");
}

// StartAll runs in this base part, so a derived engine fills the container before calling it. The
// configuration objects are attached first, so that they are already linked to the scoreboard when
// the sub-engines start.
void CServiceEngineBase::CreateEngines(bool) {
  m_Settings.AttachScoreboard(&m_Scoreboard);
  m_NetworkConfiguration.AttachScoreboard(&m_Scoreboard);
  m_BackupConfiguration.AttachScoreboard(&m_Scoreboard);
  m_Container.StartAll();
  m_bStarted = true;
  m_Scoreboard.Subscribe(this);
  // Built in both roles, though only the client engine listens on it.
  m_ClientPipeName = MakeClientPipeName();
  // A pipe that cannot be served shows as the peer never arriving; the listener keeps trying.
  m_PipeServer.Start(m_bIsService ? m_ServicePipeName : m_ClientPipeName, &m_Dispatcher);
  // Set before the scoreboard's thread starts, so that its first deliveries already have a way to
  // the peer.
  m_Scoreboard.SetRemoteScoreboard(this);
  m_Scoreboard.Start();
}

// The listener ends first so that no peer request arrives during the teardown. The sub-engines
// then shut down while the scoreboard still runs, and the configuration objects let go of it
// before it stops.
void CServiceEngineBase::Stop() {
  m_PipeServer.Stop();
  m_Scoreboard.Unsubscribe(this);
  m_Container.OnShutdown();
  m_Settings.DetachScoreboard();
  m_NetworkConfiguration.DetachScoreboard();
  m_BackupConfiguration.DetachScoreboard();
  m_Scoreboard.Stop();
  // These last ticks write out what changed during the shutdown, since no maintenance tick
  // follows. The network configuration needs its tick before its own Shutdown.
  m_Settings.OnMaintenanceTimer(L"");
  m_NetworkConfiguration.OnMaintenanceTimer(L"");
  m_NetworkConfiguration.Shutdown();
  m_BackupConfiguration.OnMaintenanceTimer(L"");
}

void CServiceEngineBase::UpdatePeerStatus(bool connected) {
  if (connected) LogClient("CSB").Info(std::wstring(L"UpdatePeerStatus: ") + BoolText(connected));
  // The role's hook runs before the sub-engines hear of the change.
  OnPeerStatusChanged(connected);
  m_Container.OnPeerConnected(connected);
}

// Passes on every call without comparing it with the last state; sending one broadcast per change
// is up to the caller.
void CServiceEngineBase::UpdateAgentConnect(bool online) {
  LogClient("CSB").Trace(std::wstring(L"UpdateAgentConnect: ") + BoolText(online));
  m_Container.Broadcast(online);
}

void CServiceEngineBase::OnMaintenanceTimer() { m_Container.OnMaintenanceTimer(); }

bool CServiceEngineBase::SendRequest(const std::wstring& name, IStreamableScoreboardNotification& object) {
  return m_PipeClient.SendRequest(name, object);
}

bool CServiceEngineBase::SendRawRequest(const std::wstring& name, const std::string& text) {
  return m_PipeClient.SendRawRequest(name, text);
}

void CServiceEngineBase::OnPipeSendFailed() {
  LogClient("CSB").Info(L"Named Pipe Send Error!!!!");
  // The address goes before the peer is marked absent: a hook that sends during UpdatePeerStatus
  // then just gets false, instead of failing on the pipe and coming back here.
  m_PipeClient.ClearServerAddress();
  UpdatePeerStatus(false);
}

std::wstring CServiceEngineBase::GetServicePipeName() const {
  Check(m_ServicePipeName.length() > 0, "m_ServicePipeName.length() > 0", __LINE__, "ServiceEngineBase");
  return m_ServicePipeName;
}

std::wstring CServiceEngineBase::GetClientPipeName() const {
  Check(m_ClientPipeName.length() > 0, "m_ClientPipeName.length() > 0", __LINE__, "ServiceEngineBase");
  return m_ClientPipeName;
}
