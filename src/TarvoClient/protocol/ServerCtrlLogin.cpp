// The session controller's answers to the server's login replies, and its two reply builders.
#include <cwchar>

#include "Core/Check.h"
#include "Core/ParameterList.h"
#include "Core/TextFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// The fifth login delay of a session ends the attempt.
constexpr uint32_t kMaxLoginDelays = 5;

// What a refusal code asks for.
enum class Refusal { Abort, Wait, Reset };

struct RefusalRule {
  const wchar_t* code;
  Refusal action;
  int64_t seconds;     // for Wait
  bool disableAgent;   // the agent is marked disabled
};

// The codes answered by a fixed action; the error text is the code itself.
constexpr RefusalRule kRefusalRules[] = {
    {L"ACCOUNT_DEACTIVATED", Refusal::Abort, 0, false},
    {L"ACCOUNT_UNDER_MAINTENANCE", Refusal::Wait, 1800, false},
    {L"AGENT_ALREADY_CONNECTED", Refusal::Wait, 300, false},
    {L"AGENT_TOO_OLD", Refusal::Abort, 0, false},
    {L"UNKNOWN_ERROR", Refusal::Wait, 300, false},
    {L"GUEST_ACCOUNT", Refusal::Abort, 0, false},
    {L"REMOTE_COMPUTER_DISABLED", Refusal::Wait, 3600, true},
    {L"AGENT_COUNT_EXCEEDED", Refusal::Wait, 3600, false},
    {L"AGENT_DELETED", Refusal::Wait, 3600, true},
};

// Refusals of an unknown code counted across the process, for the partner brand's back-off.
std::atomic<uint32_t> s_unknownRefusals{0};

// The leading decimal digits of the text as a number; 0 without any.
int64_t LeadingNumber(const std::wstring& text) { return _wtoi(text.c_str()); }

}  // namespace

void ServerCtrl::OnLoginRefused(const std::wstring& payload) {
  const size_t blank = payload.find(L' ');
  const std::wstring code = payload.substr(0, blank);
  const std::wstring rest = blank == std::wstring::npos ? std::wstring() : payload.substr(blank + 1);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (settings) settings->SetAgentDisabled(false);
  LogClient log("com");
  log.Info(L"Authentication ErrorCode: " + code);
  if (!rest.empty()) log.Info(rest);

  auto setError = [&](const std::wstring& text) {
    if (settings) settings->SetServerError(text);
  };
  auto abort = [&] {
    if (scoreboard) scoreboard->RequestHardDisconnect(L"login-abort");
    ResetConnection(L"abort");
  };
  auto waitOrReset = [&](int64_t seconds) {
    if (seconds > 0)
      RefuseAndWait(seconds, payload);
    else
      ResetConnection(payload);
  };

  for (const RefusalRule& rule : kRefusalRules) {
    if (code != rule.code) continue;
    if (rule.disableAgent && settings) settings->SetAgentDisabled(true);
    setError(code);
    if (rule.action == Refusal::Abort)
      abort();
    else
      RefuseAndWait(rule.seconds, payload);
    return;
  }
  if (code == L"LOGIN_DENIED_SCRIPT") {
    setError(rest);
    abort();
  } else if (code == L"REDIRECT_LOGIN" || code == L"REDIRECT_LOGIN_CLUSTER") {
    // The connection module that would take up the new host or cluster is not part of the session yet.
    ResetConnection(payload);
  } else if (code == L"WAIT_RETRY") {
    waitOrReset(LeadingNumber(rest) * 60);
  } else if (code == L"BAD_HASH" || code == L"NO_KEY_FOR_AGENT") {
    if (settings && configuration) settings->WipeAuthorizationKey(*configuration);
    setError(code);
    ResetConnection(payload);
  } else if (code == L"LOGIN_ERROR") {
    if (configuration) configuration->SetTicket(L"");
    if (settings && configuration) settings->WipeAuthorizationKey(*configuration);
    setError(L"AUTHENTICATION_FAILED");
    if (scoreboard) scoreboard->NotifyPasswordIncorrect();
    abort();
  } else {
    int64_t seconds = 10800;
    CBrandLoader* brand = Brand();
    if (brand && brand->HasFeature(featureAuthenticationTicket) && configuration &&
        !configuration->GetTicket().empty()) {
      configuration->SetTicket(L"");
      seconds = 0;
    } else if (IsJomBrand()) {
      seconds = s_unknownRefusals.fetch_add(1) % 6 == 0 ? 10800 : 60;
    }
    if (scoreboard) scoreboard->NotifyPasswordIncorrect();
    setError(L"AUTHENTICATION_FAILED");
    waitOrReset(seconds);
  }
}

void ServerCtrl::OnLoginDelay(const std::wstring& payload) {
  if (++m_loginDelayCount >= kMaxLoginDelays) {
    ResetConnection(L"Aborting login due to too many delays");
    return;
  }
  m_loginTimer.AddTimeout(LeadingNumber(CStringTokenizer(payload, L";").GetToken(0)));
}

bool ServerCtrl::OnLoginToken(const std::wstring& payload) {
  m_LoginToken = CParameterList(payload).GetString(L"logintoken");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (m_LoginToken.empty() && settings && settings->UseMsxmlReader()) {
    LogClient("***").Info(L"Switching to alernate xml reader method, msxml in-memory read fails");
    settings->SetAlternateXmlReader();
    ResetConnection(L"SetUseAlternateXmlReader");
    return false;
  }
  if (m_LoginToken.empty()) {
    // Nothing to log in with: the attempt cannot go on, and waiting for the login timer gains nothing.
    ResetConnection(L"empty login token");
    return true;
  }
  if (settings && !settings->GetAuthorizationKey().empty()) {
    SendLoginRequest();
  } else if (!SendReqAuthenticationUpgrade()) {
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) {
      scoreboard->NotifyPasswordIncorrect();
      scoreboard->RequestAgentDisconnect(L"!SendReqAuthenticationUpgrade()");
    }
    ResetConnection(L"abort");
  }
  return true;
}

bool ServerCtrl::SendReqAuthenticationUpgrade() {
  m_log.Info(L"Requesting auth key upgrade!");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  if (!settings || !configuration) return false;
  Assert(!settings->ClientID().empty(), "!rcid.empty()", __LINE__, "ServerCtrlLogin");
  const std::wstring password = configuration->GetPassword();
  if (password.empty()) return false;
  CTarvoMessage request;
  Protocol::FormatReqAuthUpgradeMessage(request, password, settings->ClientID());
  // The session has no queue operator yet that would take the request.
  m_AuthenticationState = as_waitingForUpgradeKey;
  return true;
}

void ServerCtrl::OnAuthUpgrade(const std::wstring& payload) {
  const std::wstring key = CParameterList(payload).GetString(L"key");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  // Storing the key removes the configuration's "password": it is not needed any more.
  if (settings && configuration) settings->SetAuthorizationKey(configuration->GetUsername(), key);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetAgentKey(key);
  SendLoginRequest();
}

bool ServerCtrl::SendLoginRequest() {
  if (!IsRunning()) {
    m_log.Trace(L"ConnectionHandler::SendLoginRequest - control NOT running");
    return false;
  }
  // The login document needs the connection module's host and port and the queue operator to go out.
  m_log.Trace(L"ConnectionHandler::SendLoginRequest - m_Queue.PostMessage FAILED");
  return false;
}

bool ServerCtrl::SendOk(int32_t messageId, const std::wstring& text) {
  CTarvoMessage reply;
  Protocol::FormatOkMessage(reply, messageId, 2, text);
  // The session has no queue operator yet to take the reply.
  return false;
}

bool ServerCtrl::SendError(const std::wstring& text, int32_t messageId) {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->PostJournalItem(L"Protocol", L"cl_error(" + std::to_wstring(messageId) + L"): " + text);
  CTarvoMessage reply;
  Protocol::FormatErrorMessage(reply, messageId, 2, text);
  // The session has no queue operator yet to take the reply, so "-XXXX-> " is never logged.
  return false;
}
