#include "services/MessageServices.h"

#include <string>

#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"

CMessageServices::CMessageServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

void CMessageServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_notify_user_message, &m_userMessage);
  GetDispatcher()->RegisterHandler(srv_close_connection, &m_closeConnection);
  GetDispatcher()->RegisterHandler(srv_execute_command, &m_executeCommand);
}

bool CMessageServices::NotifyUserMessage(const CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->NotifyServerMessage(parameters.GetString(L"message-text"), parameters.GetString(L"url"),
                                    parameters.GetString(L"link-text"), parameters.GetInt(L"timeout", 8),
                                    parameters.GetString(L"message-delivery"), parameters.GetString(L"icon-url"),
                                    parameters.GetString(L"file-id"));
  return SendOk(message.GetMessageId(), L"");
}

bool CMessageServices::CloseConnection(const CTarvoMessage& message) {
  const std::wstring reason = message.GetPayloadText();
  LogClient(L"!!!").Info(L"Server closed connection: " + reason);
  // The journal refuses an empty message; the log line above is then all that is left of it.
  if (!reason.empty())
    if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->PostJournalItem(L"Disconnect", reason);
  // No answer: the connection and its loss are the session's business.
  return true;
}

bool CMessageServices::ExecuteCommand(const CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  const std::wstring command = MakeLower(parameters.GetString(L"command"));
  if (command != L"edit") return SendError(L"execute command unrecognized - " + command, message.GetMessageId());
  const std::wstring fileId = parameters.GetString(L"fileid");
  LogClient(L"CMS").Info(L"Execute/Edit: " + fileId);
  // The local path of a synchronised file comes from the sync engine, which this agent does not host:
  // the request is refused here instead of reaching the user interface without a path to open.
  return SendError(L"SYNC_NOT_AVAILABLE", message.GetMessageId());
}
