/*
 * Turns the server's restore messages into calls on the process's one restore manager, and its
 * results into answers; the restore state itself is the manager's. OnStart gives the manager a
 * pointer to this family, and OnStop or the destructor takes it back. Start, resume, end and the
 * two queries are answered here as soon as the manager returns, while file and folder requests are
 * handed over together with the family, through which the manager answers. RegisterHandlers has to
 * run before the manager asks for the inbox.
 */
#include "services/RestoreServices.h"

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"

namespace {

constexpr char kRestoreSource[] = "RestoreServices";

// The restore manager of the service role; null where none was made (the request is then refused).
CRestoreManager* Manager() { return CRestoreManager::Instance(); }

}  // namespace

CRestoreServices::CRestoreServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher) {}

// After OnStop this does nothing; without an OnStop it keeps the manager from calling a family
// that is gone.
CRestoreServices::~CRestoreServices() { Withdraw(); }

void CRestoreServices::RegisterHandlers() {
  IProtocolDispatcherInterfaceCallback* dispatcher = GetDispatcher();
  dispatcher->RegisterHandler(srv_notify_restore_start, &m_start);
  dispatcher->RegisterHandler(srv_req_restore_Status, &m_status);
  dispatcher->RegisterHandler(srv_req_restore_file, &m_file);
  dispatcher->RegisterHandler(srv_notify_restore_resume, &m_resume);
  dispatcher->RegisterHandler(srv_req_query_restore, &m_query);
  dispatcher->RegisterHandler(srv_notify_restore_end, &m_end);
  dispatcher->RegisterHandler(srv_req_restore_folder, &m_folder);
  // Every family exists by now. Found once, so that the manager's calls, made under its own lock,
  // never wait for the dispatcher's.
  m_pInbox = ::GetFileInbox(GetService(L"fileInbox"));
}

void CRestoreServices::OnStart() {
  CRestoreManager* manager = Manager();
  if (!manager) return;
  manager->SetRestoreServices(this);
  m_pInstalled = manager;
}

void CRestoreServices::OnStop() {
  if (CRestoreManager* manager = Manager()) manager->SaveIfChanged();
  Withdraw();
}

void CRestoreServices::Withdraw() {
  if (!m_pInstalled) return;
  // The remembered pointer is only compared, not followed, until it proves to be the current
  // manager: one that was replaced or destroyed since OnStart must not be touched.
  if (m_pInstalled == Manager()) m_pInstalled->SetRestoreServices(nullptr);
  m_pInstalled = nullptr;
}

// The family stays installed while disconnected; only OnStop or the destructor withdraws it.
void CRestoreServices::OnDisconnected() {
  if (CRestoreManager* manager = Manager()) manager->Deactivate();
}

void CRestoreServices::OnConnected() {
  if (CRestoreManager* manager = Manager()) manager->Activate();
}

// ---------------------------------------------------------------------------------------------------
// The manager's answers

void CRestoreServices::SendRestoreOk(int32_t messageId) {
  if (ServerCtrl* control = GetControl()) control->GetStorageHandler().MarkSharesTouched();
  SendOk(messageId, std::wstring());
}

void CRestoreServices::SendRestoreError(const std::wstring& text, int32_t messageId) {
  // The invalid-request text is what the handlers below start from; an error that the manager
  // sends itself is expected to say something else.
  Check(text != RESTORE_ERROR_INVALID_REQUEST, "message != RESTORE_ERROR_INVALID_REQUEST", __LINE__, kRestoreSource);
  SendError(text, messageId);
}

IFileInbox* CRestoreServices::GetFileInbox() {
  Check(m_pInbox != nullptr, "pI != NULL", __LINE__, kRestoreSource);
  return m_pInbox;
}

// ---------------------------------------------------------------------------------------------------
// The handlers

void CRestoreServices::Answer(bool ok, const std::wstring& error, int32_t messageId) {
  if (ok)
    SendOk(messageId, std::wstring());
  else
    SendError(error, messageId);
}

void CRestoreServices::OnRestoreStart(CTarvoMessage& message) {
  const CParameterList list(message.GetPayloadText());
  CRestoreManager* manager = Manager();
  // This default stands when there is no manager, as the && then skips the call; otherwise the
  // manager can replace it.
  std::wstring error = RESTORE_ERROR_INVALID_REQUEST;
  const bool ok = manager && manager->RestoreStart(list.GetInt(L"restore-id"), message.GetMessageId(),
                                                   list.GetString(L"path"), list.GetInt64(L"byte-count"),
                                                   list.GetInt(L"file-count"), error);
  Answer(ok, error, message.GetMessageId());
}

void CRestoreServices::OnRestoreResume(CTarvoMessage& message) {
  const CParameterList list(message.GetPayloadText());
  CRestoreManager* manager = Manager();
  std::wstring error = RESTORE_ERROR_INVALID_REQUEST;
  // Resume takes what start takes and the progress reached before. Byte counts are read as 64
  // bits: 5000000000, for one, is beyond the 2147483647 that a 32-bit integer can hold.
  const bool ok =
      manager && manager->RestoreResume(list.GetInt(L"restore-id"), message.GetMessageId(), list.GetString(L"path"),
                                        list.GetInt64(L"byte-count"), list.GetInt(L"file-count"),
                                        list.GetInt(L"transfers-completed"), list.GetInt64(L"bytes-completed"), error);
  Answer(ok, error, message.GetMessageId());
}

void CRestoreServices::OnRestoreEnd(CTarvoMessage& message) {
  const CParameterList list(message.GetPayloadText());
  CRestoreManager* manager = Manager();
  std::wstring error = RESTORE_ERROR_INVALID_REQUEST;
  const bool ok = manager && manager->RestoreEnd(list.GetInt(L"restore-id"), list.GetInt(L"end-reason"), error);
  Answer(ok, error, message.GetMessageId());
}

void CRestoreServices::OnRestoreStatus(CTarvoMessage& message) {
  const CParameterList list(message.GetPayloadText());
  bool exists = false;
  int64_t bytes = 0;
  // There is no error answer here: without a manager the defaults stand and the server is told
  // exists=0. A file with 1500 bytes gives exists=1 and bytes-transferred=1500; the byte count is
  // left out when the file does not exist.
  if (CRestoreManager* manager = Manager()) manager->QueryFileStatus(list.GetString(L"path"), exists, bytes);
  std::map<std::wstring, std::wstring> values;
  values[L"exists"] = exists ? L"1" : L"0";
  if (exists) values[L"bytes-transferred"] = Int64ToWString(bytes);
  SendValues(cl_resp_restore_status, L"cl_resp_restore_status", values, message);
}

void CRestoreServices::OnQueryRestore(CTarvoMessage& message) {
  const CParameterList list(message.GetPayloadText());
  CRestoreManager* manager = Manager();
  std::map<std::wstring, std::wstring> values;
  std::wstring error = RESTORE_ERROR_INVALID_REQUEST;
  // Three outcomes: a refusal with the error text, a bare cl_ok when the manager has nothing to
  // report, or a values file.
  if (!manager || !manager->QueryRestore(list.GetString(L"path"), list.GetInt64(L"byte-count"), values, error)) {
    SendError(error, message.GetMessageId());
  } else if (values.empty()) {
    SendOk(message.GetMessageId(), std::wstring());
  } else {
    SendValues(cl_resp_query_restore, L"cl_resp_query_status", values, message);
  }
}

void CRestoreServices::OnRestoreFile(CTarvoMessage& message) {
  CRestoreManager* manager = Manager();
  if (!manager) {
    SendError(RESTORE_ERROR_INVALID_REQUEST, message.GetMessageId());
    return;
  }
  // The manager gets the payload unparsed and answers through the family it is given, so nothing
  // is sent after this call; an answer added here would be a second one under the same id.
  manager->RestoreFile(this, message.GetPayloadText(), message.GetMessageId());
}

void CRestoreServices::OnRestoreFolder(CTarvoMessage& message) {
  CRestoreManager* manager = Manager();
  if (!manager) {
    SendError(RESTORE_ERROR_INVALID_REQUEST, message.GetMessageId());
    return;
  }
  manager->RestoreFolder(this, message.GetPayloadText(), message.GetMessageId());
}

// ---------------------------------------------------------------------------------------------------
// Values answers

std::wstring CRestoreServices::MakeValuesResponse(const std::wstring& replyName,
                                                  const std::map<std::wstring, std::wstring>& values) {
  return WriteValuesFile(replyName, values, L"response", L"values");
}

void CRestoreServices::SendValues(int32_t type, const std::wstring& replyName,
                                  const std::map<std::wstring, std::wstring>& values, const CTarvoMessage& request) {
  const std::wstring file = MakeValuesResponse(replyName, values);
  CTarvoMessage answer(type);
  answer.SetMessageId(request.GetMessageId());
  answer.SetPriority(request.GetPriority());
  // The answer's content lies in the file, which has to last until the message is sent. Once
  // SendMessage accepts the answer, this method must not delete it.
  answer.AssociateTemporaryFile(file);
  answer.Validate();
  if (!SendMessage(answer)) DeleteOwnerOnlyFile(file);  // nobody will send and delete it
}
