/*
 * Runs the client's web API calls against a real HTTP peer and checks both directions: the exact
 * query text that goes out, and how a reply turns into return codes and output values. A test
 * starts the peer, puts a canned reply in place for each command and then makes the calls. The
 * peer reads the reply file anew for each request, so a test can swap replies between calls
 * without a restart. Further tests cover certificate trust, keeping secrets out of the log and
 * transcript, and the login address, which needs no peer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>

#include "CommandOutput.h"
#include "Core/StringUtil.h"
#include "WebApiTestSupport.h"
#include "account/TarvoWebApi.h"
#include "app/WebApiTranscript.h"

namespace {

using tarvo::test::WebApiTest;

// The clientId value that the expected queries carry. The secrets test also uses it as one of the
// texts that must not show up in any output.
const char kKey[] = "T4RV0AGENTW3BAP1CL1ENTK3Y028";

// SHA-1 of the text as coreutils computes it.
std::string Sha1sum(const std::string& text) {
  // The text is placed between single quotes in a shell command, so it must not hold a single
  // quote itself. Using printf instead of echo keeps a newline out of the hash, and the first 40
  // characters of the output are the hex digest, ahead of the file name column.
  return tarvo::test::CommandOutput("printf '%s' '" + text + "' | sha1sum").substr(0, 40);
}

TEST_F(WebApiTest, ParametersGoInNameOrderPercentEncoded) {
  StartServer();
  // A command without a reply file gets a 404, so even calls whose result does not matter need
  // one.
  Reply("allocateRemoteClientId", "<r><responseCode>0</responseCode><commandResponse/></r>");
  Reply("getEULA", "<r><responseCode>0</responseCode></r>");
  Reply("generateLoginTicketFromSecret", "<r><responseCode>0</responseCode></r>");
  TarvoWebApi::RemoteClientRequest request;
  request.userName = L"ann@x.org";
  // Mixes a space, a non-ASCII letter and the separators & and = with the four marks - . _ ~ that
  // URL encoders commonly leave alone. The peer refuses those four unescaped, so they must arrive
  // as %2D%2E%5F%7E, and the letter as its two UTF-8 bytes %C3%A9.
  request.password = L"p \u00e9&=-._~";
  request.remoteName = L"PC-1";
  request.os = L"win64";
  request.selectedUserId = L"42";
  request.twoFactorCode = L"123456";
  TarvoWebApi::RemoteClientGrant grant;
  TarvoWebApi::TwoFactorChallenge challenge;
  EXPECT_EQ(TarvoWebApi::AllocateRemoteClientId(request, grant, challenge, nullptr), 0) << "900: order or encoding";
  // Empty optional values must vanish from the query together with their names, not be sent as
  // "selectedUserId=".
  request.selectedUserId.clear();
  request.twoFactorCode.clear();
  EXPECT_EQ(TarvoWebApi::AllocateRemoteClientId(request, grant, challenge, nullptr), 0);
  std::wstring licence;
  EXPECT_TRUE(TarvoWebApi::GetEula(L"7", L"pw", licence, nullptr));
  std::wstring ticket;
  // The result is ignored because the canned reply holds no ticket; only the query it sends is of
  // interest.
  TarvoWebApi::GenerateLoginTicketFromSecret(L"77", L"authkey", L"tok", ticket, nullptr);

  const std::string id = std::string("clientId=") + kKey;
  // After command and clientId the names follow in byte order, as the peer demands. The passhash
  // is the SHA-1 of the auth key directly followed by the token, here "authkey" + "tok".
  std::vector<std::string> expected = {
      "command=allocateRemoteClientId&" + id +
          "&os=win64&password=p%20%C3%A9%26%3D%2D%2E%5F%7E&remotename=PC%2D1&selectedUserId=42&twoFAcode=123456"
          "&username=ann%40x%2Eorg",
      "command=allocateRemoteClientId&" + id + "&os=win64&password=p%20%C3%A9%26%3D%2D%2E%5F%7E&remotename=PC%2D1"
          "&username=ann%40x%2Eorg",
      "command=getEULA&" + id + "&deviceType=2&password=pw&userId=7",
      "command=generateLoginTicketFromSecret&" + id + "&passhash=" + Sha1sum("authkeytok") + "&rcId=77",
  };
  // Comparing the whole list also shows that each call sent exactly one request.
  EXPECT_EQ(Requests(), expected);
}

TEST_F(WebApiTest, RepliesAndTheirCodes) {
  StartServer();
  // No responseCode: the caller's -1 stands.
  Reply("verifyAccount", "<r><commandResponse><a>1</a></commandResponse></r>");
  EXPECT_EQ(TarvoWebApi::VerifyCredentials(L"ann", L"pw", nullptr), -1);
  EXPECT_EQ(TarvoWebApi::GetSetupErrorText(-1, nullptr), L"Unknown Error: -1");
  EXPECT_TRUE(Logged("API responseCode: "));

  // Code 0 without a payload: the token and ticket fail, the licence succeeds empty, the roles fail.
  for (const char* command : {"createOnetimeToken", "generateLoginTicketFromSecret", "getEULA", "getAccountSecurityRoles"})
    Reply(command, "<r><responseCode>0</responseCode></r>");
  // The preset text shows whether a call touched its output: a failed token or ticket call leaves
  // "before" in place, while the licence call succeeds and overwrites it with an empty text.
  std::wstring token = L"before", ticket = L"before", licence = L"before";
  EXPECT_FALSE(TarvoWebApi::CreateOnetimeToken(L"77", token, nullptr));
  EXPECT_FALSE(TarvoWebApi::GenerateLoginTicketFromSecret(L"77", L"k", L"t", ticket, nullptr));
  EXPECT_EQ(token + ticket, L"beforebefore");
  EXPECT_TRUE(TarvoWebApi::GetEula(L"7", L"pw", licence, nullptr));
  EXPECT_EQ(licence, L"");
  std::list<TarvoWebApi::SecurityRole> roles;
  EXPECT_FALSE(TarvoWebApi::GetAccountSecurityRoles(L"pw", roles, 5, nullptr));

  Reply("createOnetimeToken", "<r><responseCode>0</responseCode><commandResponse><onetimetoken>ot1</onetimetoken>"
                              "</commandResponse></r>");
  EXPECT_TRUE(TarvoWebApi::CreateOnetimeToken(L"77", token, nullptr));
  EXPECT_EQ(token, L"ot1");
  // Tries the role parser on uneven input: an id too large for 32 bits, an unknown field and an
  // unknown sibling element, both skipped, and a role without a display name, which stays empty.
  // Two roles must come out.
  Reply("getAccountSecurityRoles",
        "<r><responseCode>0</responseCode><commandResponse><role><field name=\"displayname\">Admin</field>"
        "<field name=\"id\">9000000000</field><field name=\"x\">?</field></role><other/><role><field name=\"id\">-3"
        "</field></role></commandResponse></r>");
  EXPECT_TRUE(TarvoWebApi::GetAccountSecurityRoles(L"pw", roles, 5, nullptr));
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles.front().displayName, L"Admin");
  EXPECT_EQ(roles.front().id, 9000000000);
  EXPECT_EQ(roles.back().displayName, L"");
  EXPECT_EQ(roles.back().id, -3);

  // The code is read leniently, so " 2x" gives 2. The children of commandResponse are returned as
  // name and value pairs even though the code is not 0.
  Reply("verifyAccount", "<r><responseCode> 2x</responseCode><commandResponse><name>Ann</name><plan>pro</plan>"
                         "</commandResponse></r>");
  TarvoWebApi::NameValueMap values;
  EXPECT_EQ(TarvoWebApi::VerifyAccount(L"pw", L"ann", values, nullptr), 2) << "leading digits after blanks";
  EXPECT_EQ(values, (TarvoWebApi::NameValueMap{{L"name", L"Ann"}, {L"plan", L"pro"}}));
  EXPECT_EQ(TarvoWebApi::GetSetupErrorText(0, nullptr), L"");
  EXPECT_EQ(TarvoWebApi::GetSetupErrorText(999, nullptr), L"Unknown Error: 999");
}

TEST_F(WebApiTest, ClientAllocationGrantsAndChallenges) {
  StartServer();
  TarvoWebApi::RemoteClientRequest request{L"ann", L"pw", L"PC", L"win32", L"", L""};
  struct Case {
    const char* reply;
    int code;
    int kind;
    // The challenge values expected after the call. Each round starts with kind 9 and data "old",
    // so finding those again means that the reply did not touch them.
    const wchar_t* data;
  } cases[] = {
      {"<responseCode>106</responseCode><commandResponse><type>TOTP</type><data>d</data></commandResponse>", 106, 0, L"old"},
      {"<responseCode>110</responseCode><commandResponse><type>SMS</type><data>sent to 55</data></commandResponse>", 110, 1,
       L"sent to 55"},
      {"<responseCode>106</responseCode><commandResponse><type>sms</type><data>x</data></commandResponse>", 106, 9, L"old"},
      {"<responseCode>108</responseCode><commandResponse><data>https://setup</data></commandResponse>", 108, 2,
       L"https://setup"},
      {"<responseCode>107</responseCode><commandResponse><type>SMS</type></commandResponse>", 107, 9, L"old"},
  };
  // The rows show that TOTP sets kind 0 but leaves the data, SMS sets kind 1 and takes the data,
  // and the type is case-sensitive, since "sms" changes nothing. Code 108 gives kind 2 without any
  // type, and 107 is ignored even with a valid one.
  for (const Case& c : cases) {
    Reply("allocateRemoteClientId", std::string("<r>") + c.reply + "</r>");
    TarvoWebApi::RemoteClientGrant grant;
    TarvoWebApi::TwoFactorChallenge challenge{9, L"old"};
    EXPECT_EQ(TarvoWebApi::AllocateRemoteClientId(request, grant, challenge, nullptr), c.code) << c.reply;
    EXPECT_EQ(challenge.kind, c.kind) << c.reply;
    EXPECT_EQ(challenge.data, c.data) << c.reply;
  }
  Reply("allocateRemoteClientId",
        "<r><responseCode>0</responseCode><commandResponse><rcId>77</rcId><key>k1</key><domain>d.example</domain>"
        "<clientpoolhostname>pool</clientpoolhostname><uploadspeed>1</uploadspeed><downloadspeed>2</downloadspeed>"
        "<quota>3</quota></commandResponse></r>");
  TarvoWebApi::RemoteClientGrant grant;
  TarvoWebApi::TwoFactorChallenge challenge;
  EXPECT_EQ(TarvoWebApi::AllocateRemoteClientId(request, grant, challenge, nullptr), 0);
  // Joining the fields checks them all in one comparison. The reply has no backup element, so that
  // field stays empty and the text ends in "3|".
  EXPECT_EQ(grant.rcId + L"|" + grant.key + L"|" + grant.domain + L"|" + grant.clientPoolHost + L"|" + grant.uploadSpeed +
                L"|" + grant.downloadSpeed + L"|" + grant.quota + L"|" + grant.backup,
            L"77|k1|d.example|pool|1|2|3|");
}

TEST_F(WebApiTest, UntrustedHttpsPeerFailsEveryCall) {
  // The trusted round is the control: with the same replies and calls it succeeds, so the failures
  // of the first round come from the certificate alone.
  for (bool trusted : {false, true}) {
    StartServer(true, trusted);
    Reply("verifyAccount", "<r><responseCode>0</responseCode></r>");
    Reply("getEULA", "<r><responseCode>0</responseCode><commandResponse><eulaInHtml>&lt;p&gt;</eulaInHtml>"
                     "</commandResponse></r>");
    std::wstring licence;
    // With no reply to read, the result stays at -1, the same value a reply without a responseCode
    // gives.
    EXPECT_EQ(TarvoWebApi::VerifyCredentials(L"ann", L"pw", nullptr), trusted ? 0 : -1);
    EXPECT_EQ(TarvoWebApi::GetEula(L"7", L"pw", licence, nullptr), trusted);
    EXPECT_EQ(licence, trusted ? L"<p>" : L"");
    EXPECT_EQ(Requests().size(), trusted ? 2u : 0u) << "no request reaches an untrusted peer";
    m_server.Stop();
    // The peer appends to this file, so queries left from one round would be counted in the next.
    // In the untrusted round it may not exist, and the failed removal is ignored.
    std::remove(Posix("api/requests.txt").c_str());
  }
}

TEST_F(WebApiTest, NoSecretReachesTheLogOrTheTranscript) {
  StartServer();
  // Debug mode adds the transcript to the error text, so the search for secrets below covers the
  // wordiest output.
  PlatformSupport::m_pSingleton->WriteNumber(m_settings->GetAgentLocation(), L"debug", 1);
  Reply("createOnetimeToken", "<r><responseCode>0</responseCode><commandResponse><onetimetoken>OTSECRET</onetimetoken>"
                              "</commandResponse></r>");
  // A failing reply that still carries a ticket: the call returns false, and the ticket must stay
  // hidden all the same.
  Reply("generateLoginTicketFromSecret",
        "<r><responseCode>-1</responseCode><commandResponse><ticket>TICKETSECRET</ticket></commandResponse></r>");
  Reply("allocateRemoteClientId", "<r><responseCode>0</responseCode><commandResponse><key>KEYSECRET</key>"
                                  "</commandResponse></r>");
  CWebApiTrascript transcript;
  std::wstring token, ticket;
  ASSERT_TRUE(TarvoWebApi::CreateOnetimeToken(L"77", token, &transcript));
  // The token from the previous call goes into this one, so the hash sent is that of "AUTHSECRET"
  // + "OTSECRET". It is rebuilt below as passhash, because the hash must stay hidden as well as
  // its parts.
  EXPECT_FALSE(TarvoWebApi::GenerateLoginTicketFromSecret(L"77", L"AUTHSECRET", token, ticket, &transcript));
  TarvoWebApi::RemoteClientRequest request{L"ann", L"PWSECRET", L"PC", L"win32", L"", L"TWOFASECRET"};
  TarvoWebApi::RemoteClientGrant grant;
  TarvoWebApi::TwoFactorChallenge challenge;
  EXPECT_EQ(TarvoWebApi::AllocateRemoteClientId(request, grant, challenge, &transcript), 0);
  EXPECT_EQ(grant.key, L"KEYSECRET");
  const std::wstring text = TarvoWebApi::GetSetupErrorText(-1, &transcript);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind(L"Unknown Error: -1\n\n", 0), 0u) << "debug mode adds the transcript";
  EXPECT_NE(text.find(L"Please contact technical support"), std::wstring::npos);
  EXPECT_TRUE(transcript.IsUploadRequested());
  ASSERT_TRUE(transcript.Save());
  const std::string saved = ReadFileBytes("cfg/webapi.transcript.xml");
  EXPECT_NE(saved.find("error=\"-1\""), std::string::npos);
  // Proves that the transcript does record queries. Without it, an empty file would pass the
  // search for secrets.
  EXPECT_NE(saved.find("rcId=77"), std::string::npos) << saved;
  const std::string passhash = Sha1sum("AUTHSECRETOTSECRET");
  for (const std::string& secret : {std::string("OTSECRET"), std::string("TICKETSECRET"), std::string("KEYSECRET"),
                                    std::string("AUTHSECRET"), std::string("PWSECRET"), std::string("TWOFASECRET"),
                                    passhash, std::string(kKey)}) {
    EXPECT_FALSE(Logged(secret)) << secret;
    EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
    EXPECT_EQ(_W2S(text).find(secret), std::string::npos) << secret;
  }
  // Likewise shows that the log was written to, so the missing secrets are not due to a silent
  // log.
  EXPECT_TRUE(Logged("API https://") || Logged("API http://")) << "the debug line of the address";
  transcript.Reset();  // nothing to send: no crash-log server here
}

TEST_F(WebApiTest, TicketAddressNamesThePartnerOnlyWithABrandCode) {
  EXPECT_EQ(TarvoWebApi::TicketLoginAddress(L"https://web/", L"T1"), L"https://web/web/front/ticketlogin.jsp?ticket=T1&partner=qev");
  // The literal text "null" counts as having no brand code, and the partner parameter is then left
  // out entirely rather than sent empty.
  setenv("TEST_BRAND_CODE", "null", 1);
  EXPECT_EQ(TarvoWebApi::TicketLoginAddress(L"https://web/", L"T1"), L"https://web/web/front/ticketlogin.jsp?ticket=T1");
}

}  // namespace
