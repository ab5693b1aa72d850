// The web API's user texts for response codes, and the web front end opened through a login ticket.
#include <map>
#include <memory>

#include "Core/Check.h"
#include "account/TarvoWebApi.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "scoreboard/TarvoScoreboard.h"

namespace TarvoWebApi {

// Codes 106 and 108 have no entry: AllocateRemoteClientId turns them into a challenge, and passed
// here they would read as unknown errors. Code 110 has both a challenge and a text.
std::wstring GetSetupErrorText(int responseCode, IWebApiTranscriptRecorder* transcript) {
  // The keys are the string table's, spelled as it spells them.
  static const std::map<int, const wchar_t*> kErrorKeys = {
      {1, L"error.setup.uknown_command"},   {2, L"error.setup.acct_not_found"},
      {3, L"error.setup.parameter_missing"}, {4, L"error.setup.account_exists"},
      {5, L"error.setup.create_failed"},     {6, L"error.setup.phone_invalid"},
      {7, L"error.setup.username_invalid"},  {8, L"error.invalidpassword"},
      {37, L"error.setup.authentication_ban"}, {44, L"error.setup.captcha_failed"},
      {45, L"error.setup.captch_mismatch"},  {79, L"error.setup.too_many"},
      {80, L"error.setup.key_already_created"}, {81, L"error.setup.token_invalid"},
      {82, L"error.setup.wrong_passhash"},   {107, L"ui.dialog.2fa.error"},
      {110, L"ui.dialog.2fa.code_expired"},
  };
  // Recorded before the early return, so the transcript also learns of a success.
  if (transcript) transcript->SetErrorCode(responseCode);
  if (responseCode == 0) return std::wstring();
  auto known = kErrorKeys.find(responseCode);
  // Known codes end here and request no upload of the transcript.
  if (known != kErrorKeys.end()) return GetUIString(known->second, L"");
  std::wstring text = L"Unknown Error: " + std::to_wstring(responseCode);
  if (transcript) {
    // Requested whether or not debug mode is on; only the longer text depends on it. Without a
    // transcript, code 42 gives just "Unknown Error: 42".
    transcript->RequestUpload();
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    if (settings && settings->IsDebug()) text += L"\n\n" + transcript->GetText() + L"\n\nPlease contact technical support";
  }
  return text;
}

std::wstring TicketLoginAddress(const std::wstring& webUrl, const std::wstring& ticket) {
  std::wstring address = webUrl + L"web/front/ticketlogin.jsp?ticket=" + ticket;
  // No brand and a brand without a code are treated alike: the address then ends with the ticket.
  const wchar_t* code = Brand() ? Brand()->GetBrandCode() : nullptr;
  if (code != nullptr) address += std::wstring(L"&partner=") + code;
  return address;
}

void OpenWebFrontEnd() {
  IWebApiAgent* agent = GetWebApiAgent();
  const std::wstring rcId = agent ? agent->GetClientRcId() : std::wstring();
  Check(!rcId.empty(), "!rcId.empty()", __LINE__, __FILE__);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CTarvoScoreboard* scoreboard = agent ? agent->GetClientScoreboard() : nullptr;
  // A missing agent leaves the scoreboard null, so this return covers that case as well.
  if (settings == nullptr || scoreboard == nullptr) return;
  std::unique_ptr<IWebApiTranscriptRecorder> transcript = agent ? agent->NewTranscript() : nullptr;
  // Set before the first command so that both requests are recorded under this user.
  if (transcript) transcript->SetUser(rcId);
  std::wstring token, ticket;
  // The second request hashes the token of the first, so the order is fixed; if no token came, the
  // && skips the ticket request.
  bool ticketed = CreateOnetimeToken(rcId, token, transcript.get()) &&
                  GenerateLoginTicketFromSecret(rcId, settings->GetAuthorizationKey(), token, ticket, transcript.get());
  CClientConfiguration* secure = g_Settings();
  CClientConfiguration* plain = g_ClientSettings();
  // The ticket goes only into the address built from g_Settings and loaded as protected. If that
  // configuration is missing, the ticket is dropped and the plain address opens; with neither
  // configuration nothing opens.
  if (ticketed && secure != nullptr) {
    scoreboard->LoadProtectedUrl(TicketLoginAddress(GetWebUrl(*settings, *secure, true), ticket));
  } else if (plain != nullptr) {
    scoreboard->LoadUrl(GetWebUrl(*settings, *plain, false));
  }
}

}  // namespace TarvoWebApi
