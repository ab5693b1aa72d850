// TarvoWebApi is the agent's client of the service's HTTP web API for account operations: the teams of
// an account, a user's security roles, checking a user name and password, allocating a new agent
// identity (with two-factor authentication), the computer's capabilities, the licence agreement, the
// out-of-disk-space report and the one-time login ticket for the web front end.
//
// Every command is one GET of the web-services address + "TarvoWebApi?" with "command", the agent's
// client key ("clientId") and the command's parameters in ascending name order, all percent-encoded.
// The reply is XML: "responseCode" (0 = success) and the command's payload "commandResponse". Calls run
// synchronously on the caller's thread; a transcript (null: none) records them, and no log line or
// transcript carries a password, key, token, ticket or pass hash in clear.
//
//   std::unique_ptr<IWebApiTranscriptRecorder> transcript = GetWebApiAgent()->NewTranscript();
//   std::wstring token, ticket;
//   if (TarvoWebApi::CreateOnetimeToken(rcId, token, transcript.get()) &&
//       TarvoWebApi::GenerateLoginTicketFromSecret(rcId, key, token, ticket, transcript.get())) ...
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Core/XMLElement.h"

class IWebApiTranscriptRecorder;

namespace TarvoWebApi {

// Parameters of a command and flat replies: name -> value, in ascending name order.
typedef std::map<std::wstring, std::wstring> NameValueMap;

// What the service asks for before it allocates an agent identity.
struct TwoFactorChallenge {
  int32_t kind = 0;   // 0: code of an authenticator ("TOTP"); 1: code sent by SMS; 2: set-up needed first
  std::wstring data;  // kind 1: the reply's text to show; kind 2: the address of the set-up page
};

struct RemoteClientRequest {
  std::wstring userName;
  std::wstring password;
  std::wstring remoteName;      // the computer's name for the service
  std::wstring os;              // "win32" or "win64"
  std::wstring selectedUserId;  // the team member; sent only when not empty
  std::wstring twoFactorCode;   // sent only when not empty
};

struct RemoteClientGrant {
  std::wstring rcId;
  std::wstring key;  // the agent's authorization key
  std::wstring domain;
  std::wstring clientPoolHost;
  std::wstring uploadSpeed;
  std::wstring downloadSpeed;
  std::wstring quota;
  std::wstring backup;
};

struct SecurityRole {
  std::wstring displayName;
  int64_t id = 0;
};

// ---- the request address

// "%XX" (upper-case hexadecimal) of one byte.
std::string PercentEncodeByte(unsigned char byte);
// The UTF-8 bytes of the text with every byte but 0-9, A-Z and a-z percent-encoded.
std::string UrlEncode(const std::wstring& text);
// Appends "&" (with the flag), the encoded name, "=" and the encoded value.
void AppendParameter(std::string& address, bool withAmpersand, const std::wstring& name, const std::wstring& value);
// The web API's client key of this agent: the agent's registry value "WebApiClientKey" (written by the
// installation), else the build's TARVO_WEBAPI_CLIENT_KEY.
std::wstring GetClientKey();
// The full request address of the command with its parameters.
std::string BuildAddress(const std::wstring& command, const NameValueMap& parameters);

// ---- core

// Sends the command and reads its reply. True only when the reply loaded, had a non-empty
// "responseCode" and the code is 0. The code is set whenever "responseCode" has text (else it keeps the
// caller's value); the command response is "commandResponse" (an empty handle when missing).
bool RunCommand(const std::wstring& command, const NameValueMap& parameters, int& responseCode,
                XMLElement& commandResponse, IWebApiTranscriptRecorder* transcript);
// RunCommand starting from -1; the code.
int GetResponseCode(const std::wstring& command, const NameValueMap& parameters, XMLElement& commandResponse,
                    IWebApiTranscriptRecorder* transcript);

// ---- commands

// "getMultiTeamAccounts": the whole "commandResponse" is handed back; the response code.
int GetMultiTeamAccounts(const std::wstring& userName, const std::wstring& password, XMLElement& commandResponse,
                         IWebApiTranscriptRecorder* transcript);
// "getAccountSecurityRoles": appends the roles of the reply (the list is not cleared); true when the
// code is 0 and the list holds a role.
bool GetAccountSecurityRoles(const std::wstring& password, std::list<SecurityRole>& roles, int64_t userId,
                             IWebApiTranscriptRecorder* transcript);
// "createOnetimeToken": true with the token when the code is 0 and the reply has a payload.
bool CreateOnetimeToken(const std::wstring& rcId, std::wstring& token, IWebApiTranscriptRecorder* transcript);
// "generateLoginTicketFromSecret" with passhash = SHA-1 of the key's and the token's UTF-8 bytes (the
// key itself is never sent): true with the ticket when the code is 0 and the reply has a payload.
bool GenerateLoginTicketFromSecret(const std::wstring& rcId, const std::wstring& authorizationKey,
                                   const std::wstring& token, std::wstring& ticket, IWebApiTranscriptRecorder* transcript);
// "verifyAccount": every child of the payload as tag -> text; the code (also handed to the transcript).
int VerifyAccount(const std::wstring& password, const std::wstring& userName, NameValueMap& values,
                  IWebApiTranscriptRecorder* transcript);
// VerifyAccount without the values.
int VerifyCredentials(const std::wstring& userName, const std::wstring& password, IWebApiTranscriptRecorder* transcript);
// "getComputerCapabilities": every child of the payload as tag -> text; the code.
int GetComputerCapabilities(const std::wstring& rcId, const std::wstring& password, NameValueMap& values,
                            IWebApiTranscriptRecorder* transcript);
// "allocateRemoteClientId": on 0 the grant, on 106 or 110 the challenge's kind (and SMS text), on 108
// the set-up address; the code.
int AllocateRemoteClientId(const RemoteClientRequest& request, RemoteClientGrant& grant,
                           TwoFactorChallenge& challenge, IWebApiTranscriptRecorder* transcript);
// "getEULA": true when the code is 0, with the licence's HTML (which may be empty).
bool GetEula(const std::wstring& userId, const std::wstring& password, std::wstring& licence,
             IWebApiTranscriptRecorder* transcript);
// "acceptEULA": true when the code is 0.
bool AcceptEula(const std::wstring& userId, const std::wstring& password, IWebApiTranscriptRecorder* transcript);
// "outOfDiskSpace" for the client engine's rc id; no transcript, no result.
void OutOfDiskSpace();

// ---- other operations

// The user text of a response code: "" for 0, the string table's text of a known code, else "Unknown
// Error: " and the code (the transcript is then marked for upload, and in debug mode its text and
// "Please contact technical support" are appended). The transcript receives the code first.
std::wstring GetSetupErrorText(int responseCode, IWebApiTranscriptRecorder* transcript);
// The web address + "web/front/ticketlogin.jsp?ticket=" + the ticket, and "&partner=" + the brand code
// when the brand has one.
std::wstring TicketLoginAddress(const std::wstring& webUrl, const std::wstring& ticket);
// Opens the web front end logged in through a one-time ticket (the main window's command 32792), or the
// plain web address when the web API gives no ticket.
void OpenWebFrontEnd();

}  // namespace TarvoWebApi
