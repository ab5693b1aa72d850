// The web API's commands: each builds its parameters, runs the command and reads its reply.
#include <cwchar>

#include "Core/SHA1.h"
#include "Core/StringUtil.h"
#include "account/TarvoWebApi.h"
#include "config/WebApiTranscriptRecorder.h"

namespace TarvoWebApi {
namespace {

// Whether a reply carried a payload: a "commandResponse" that holds something.
bool HasPayload(const XMLElement& commandResponse) {
  // An element without children counts as no payload, just like a missing one. The emptiness test
  // comes first so that children are asked for only on an element that exists.
  return !commandResponse.IsEmpty() && commandResponse.ChildrenBegin() != commandResponse.ChildrenEnd();
}

// Every child element of the payload as tag name -> text.
void ReadFlatReply(const XMLElement& commandResponse, NameValueMap& values) {
  // After a failed load the handle is empty and the caller's map keeps what it held.
  if (commandResponse.IsEmpty()) return;
  for (XMLElement it = commandResponse.ChildrenBegin(), end = commandResponse.ChildrenEnd(); it != end; it.Next()) {
    // Assignment, not insertion: a tag that occurs twice keeps its last text, and an entry the
    // caller already had is replaced when the reply names it and kept otherwise.
    if (!it.IsEmpty()) values[it.NodeName()] = it.GetText();
  }
}

}  // namespace

// The payload is passed on whatever the code is, so callers have to look at the code before they
// read it.
int GetMultiTeamAccounts(const std::wstring& userName, const std::wstring& password, XMLElement& commandResponse,
                         IWebApiTranscriptRecorder* transcript) {
  return GetResponseCode(L"getMultiTeamAccounts", {{L"password", password}, {L"username", userName}},
                         commandResponse, transcript);
}

bool GetAccountSecurityRoles(const std::wstring& password, std::list<SecurityRole>& roles, int64_t userId,
                             IWebApiTranscriptRecorder* transcript) {
  XMLElement response;
  int code = GetResponseCode(L"getAccountSecurityRoles", {{L"password", password}, {L"userid", std::to_wstring(userId)}},
                             response, transcript);
  if (code != 0) return false;
  // Tracks what this call appends, so roles left in the list from an earlier call don't make the
  // result true.
  bool added = false;
  if (!response.IsEmpty()) {
    for (XMLElement it = response.ChildrenBegin(), end = response.ChildrenEnd(); it != end; it.Next()) {
      // Other children of the payload are skipped; a reply of code 0 without a single "role"
      // therefore answers false.
      if (it.NodeName() != L"role") continue;
      // A fresh role for each element: a field the reply leaves out stays at its default (empty
      // name, id 0) instead of carrying over from the role before. A role with neither field is
      // still appended.
      SecurityRole role;
      for (XMLElement field = it.ChildrenBegin(), last = it.ChildrenEnd(); field != last; field.Next()) {
        if (field.NodeName() != L"field") continue;
        const std::wstring name = field.GetAttribute(L"name");
        if (name == L"displayname") role.displayName = field.GetText();
        // Parsed as 64 bits to match the id's type; text that doesn't start with a number gives 0.
        if (name == L"id") role.id = std::wcstoll(field.GetText().c_str(), nullptr, 10);
      }
      roles.push_back(role);
      added = true;
    }
  }
  return added;
}

bool CreateOnetimeToken(const std::wstring& rcId, std::wstring& token, IWebApiTranscriptRecorder* transcript) {
  XMLElement response;
  // On failure the caller's token is left as it was, so the result must be tested before the token
  // is used.
  if (GetResponseCode(L"createOnetimeToken", {{L"rcId", rcId}}, response, transcript) != 0 || !HasPayload(response))
    return false;
  token = response.GetChildText(L"onetimetoken");
  return true;
}

bool GenerateLoginTicketFromSecret(const std::wstring& rcId, const std::wstring& authorizationKey,
                                   const std::wstring& token, std::wstring& ticket, IWebApiTranscriptRecorder* transcript) {
  // Key first, then token, with nothing between them: key "ab" and token "cd" hash the bytes of
  // "abcd". Swapping the two gives a different hash. The token is the one CreateOnetimeToken
  // obtained for the same rcId.
  const std::wstring passhash = _S2W(Sha1Hex(_W2S(authorizationKey + token)));
  XMLElement response;
  if (GetResponseCode(L"generateLoginTicketFromSecret", {{L"passhash", passhash}, {L"rcId", rcId}}, response,
                      transcript) != 0 ||
      !HasPayload(response))
    return false;
  ticket = response.GetChildText(L"ticket");
  return true;
}

// Takes the password before the user name, the reverse of VerifyCredentials. Both are plain
// strings, so a swapped call still compiles.
int VerifyAccount(const std::wstring& password, const std::wstring& userName, NameValueMap& values,
                  IWebApiTranscriptRecorder* transcript) {
  XMLElement response;
  int code = GetResponseCode(L"verifyAccount", {{L"password", password}, {L"username", userName}}, response, transcript);
  // Read before the code is looked at, so values sent along with a failure code reach the caller
  // as well.
  ReadFlatReply(response, values);
  // A request that got no usable reply is recorded too, as -1.
  if (transcript) transcript->SetErrorCode(code);
  return code;
}

int VerifyCredentials(const std::wstring& userName, const std::wstring& password, IWebApiTranscriptRecorder* transcript) {
  NameValueMap discarded;
  return VerifyAccount(password, userName, discarded, transcript);
}

int GetComputerCapabilities(const std::wstring& rcId, const std::wstring& password, NameValueMap& values,
                            IWebApiTranscriptRecorder* transcript) {
  XMLElement response;
  int code = GetResponseCode(L"getComputerCapabilities", {{L"password", password}, {L"rcid", rcId}}, response, transcript);
  ReadFlatReply(response, values);
  return code;
}

// Grant and challenge are each written only in the branch of their own codes; any other code, -1
// included, leaves both as the caller passed them. A caller that got a challenge for a code asks
// the user and calls again with twoFactorCode filled.
int AllocateRemoteClientId(const RemoteClientRequest& request, RemoteClientGrant& grant,
                           TwoFactorChallenge& challenge, IWebApiTranscriptRecorder* transcript) {
  NameValueMap parameters = {{L"os", request.os},
                             {L"password", request.password},
                             {L"remotename", request.remoteName},
                             {L"username", request.userName}};
  // Left out altogether rather than sent as an empty parameter; the same holds for the two-factor
  // code below.
  if (!request.selectedUserId.empty()) parameters[L"selectedUserId"] = request.selectedUserId;
  if (!request.twoFactorCode.empty()) parameters[L"twoFAcode"] = request.twoFactorCode;
  XMLElement response;
  int code = GetResponseCode(L"allocateRemoteClientId", parameters, response, transcript);
  if (code == 0) {
    grant.rcId = response.GetChildText(L"rcId");
    grant.key = response.GetChildText(L"key");
    grant.domain = response.GetChildText(L"domain");
    grant.clientPoolHost = response.GetChildText(L"clientpoolhostname");
    grant.uploadSpeed = response.GetChildText(L"uploadspeed");
    grant.downloadSpeed = response.GetChildText(L"downloadspeed");
    grant.quota = response.GetChildText(L"quota");
    grant.backup = response.GetChildText(L"backup");
  } else if (code == 106 || code == 110) {
    // A type other than these two leaves the challenge unchanged, so a freshly made one still
    // reads as kind 0. For "TOTP" the data isn't touched either, so text from an earlier SMS
    // challenge would remain in a reused object.
    const std::wstring type = response.GetChildText(L"type");
    if (type == L"TOTP") {
      challenge.kind = 0;
    } else if (type == L"SMS") {
      challenge.kind = 1;
      challenge.data = response.GetChildText(L"data");
    }
  } else if (code == 108) {
    challenge.data = response.GetChildText(L"data");
    challenge.kind = 2;
  }
  return code;
}

bool GetEula(const std::wstring& userId, const std::wstring& password, std::wstring& licence,
             IWebApiTranscriptRecorder* transcript) {
  XMLElement response;
  // The licence is assigned only after code 0; on failure the caller's text stays.
  if (GetResponseCode(L"getEULA", {{L"deviceType", L"2"}, {L"password", password}, {L"userId", userId}}, response,
                      transcript) != 0)
    return false;
  licence = response.GetChildText(L"eulaInHtml");
  return true;
}

bool AcceptEula(const std::wstring& userId, const std::wstring& password, IWebApiTranscriptRecorder* transcript) {
  XMLElement response;
  return GetResponseCode(L"acceptEULA", {{L"deviceType", L"2"}, {L"password", password}, {L"userId", userId}}, response,
                         transcript) == 0;
}

// Blocks the calling thread for the whole request, as every command does. Without an agent the
// report still goes out, with an empty rcId, and the code that comes back is dropped.
void OutOfDiskSpace() {
  IWebApiAgent* agent = GetWebApiAgent();
  XMLElement response;
  GetResponseCode(L"outOfDiskSpace", {{L"rcId", agent ? agent->GetClientRcId() : std::wstring()}}, response, nullptr);
}

}  // namespace TarvoWebApi
