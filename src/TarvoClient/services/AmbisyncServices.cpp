/*
 * Passes sync messages both ways between the server connection and the sync-engine host. A server
 * message goes from the dispatcher through the handler of its type to Relay and on to the host,
 * while replies to the library's own requests arrive at one shared response handler. Two static
 * tables decide which types are registered, and the handler vector runs parallel to the first. The
 * host is looked up anew at each use and may be null. Downloads asked for through
 * IAmbisyncServices go to the dispatcher's file inbox.
 */
#include "services/AmbisyncServices.h"

#include <string>

#include "Core/Check.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// The server messages in registration order, each with its sync kind and whether the relay itself
// answers cl_ok when the host took it.
struct SRelayRow {
  int32_t type;
  int32_t kind;
  // When false, Relay sends nothing after the host took the message; a refusal is answered with an
  // error in either case.
  bool okAnswer;
};

// Row order is free, since the kind is stored with its type, but each type may stand here only
// once to have one handler. For example, srv_sync_lock_file reaches the host as kind 18 and is
// acknowledged by the relay, while srv_sync_push_file arrives as kind 6 without an
// acknowledgement.
const SRelayRow kRelayTable[] = {
    {srv_sync_push_file, 6, false},          {srv_sync_delete_file, 8, false},
    {srv_sync_delete_folder, 4, false},      {srv_sync_create_folder, 3, false},
    {srv_sync_rename_file, 9, false},        {srv_sync_rename_folder, 5, false},
    {srv_sync_create_project, 1, false},     {srv_sync_delete_project, 2, false},
    {srv_sync_req_file, 7, false},           {srv_sync_req_init, 10, false},
    {srv_sync_get_partialinfo, 11, false},   {srv_sync_notify_updates, 12, true},
    {srv_sync_notify_updates_complete, 13, true}, {srv_sync_notify_new_project, 14, true},
    {srv_sync_move_file, 15, true},          {srv_sync_move_folder, 16, true},
    {srv_sync_req_reset, 17, true},          {srv_sync_lock_file, 18, true},
    {srv_sync_unlock_file, 19, true},        {srv_sync_req_syncfilelist, 20, false},
    {srv_sync_initiate_database_status, 21, false}, {srv_sync_update_permissions, 22, false},
};

// The library's requests whose answers the relay hands back.
const int32_t kAnsweredRequests[] = {
    cl_sync_delete_file,       cl_sync_delete_folder,  cl_sync_create_folder,       cl_sync_rename_file,
    cl_sync_rename_folder,     cl_sync_create_project, cl_sync_delete_project,      cl_sync_resp_init,
    cl_sync_push_file,         cl_sync_get_partialinfo, cl_sync_req_updateinfo,     cl_sync_req_projects,
    cl_sync_change_acceptmode, cl_sync_subscribe,      cl_sync_req_file_info,       cl_sync_req_file,
    cl_sync_lock_file,         cl_sync_unlock_file,    cl_sync_move_file,           cl_sync_move_folder,
    cl_sync_req_database_status, cl_sync_req_reset,    cl_sync_notify_syncstate,    cl_sync_push_file_check,
};

// A parameter list whose values the relay reads in name order.
class CReadableParameters : public CParameterList {
 public:
  explicit CReadableParameters(const std::wstring& xml) : CParameterList(xml) {}
  // The reference points into this list, so the list must outlive its use; Relay keeps it as a
  // local for the whole loop.
  const ParameterMap& Values() const { return m_Parameters; }
};

}  // namespace

CAmbisyncServices::CAmbisyncServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher) {
  // Builds one handler per table row, in table order, because RegisterHandlers pairs the two by
  // index. The handlers are held by pointer, so the addresses given to the dispatcher stay the
  // same when the vector grows.
  for (const SRelayRow& row : kRelayTable)
    m_handlers.push_back(std::make_unique<c_m_SyncMessage>(this, row.kind, row.okAnswer));
}

CAmbisyncServices::~CAmbisyncServices() = default;

void CAmbisyncServices::RegisterHandlers() {
  for (size_t i = 0; i < m_handlers.size(); ++i) GetDispatcher()->RegisterHandler(kRelayTable[i].type, m_handlers[i].get());
  for (int32_t type : kAnsweredRequests) GetDispatcher()->RegisterErrorHandler(type, &m_response);
}

void CAmbisyncServices::OnStart() {
  // The host gets a plain pointer to this family, which OnStop takes back; without a host there is
  // nothing to attach.
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->AttachServices(this);
}

void CAmbisyncServices::OnStop() {
  if (CAmbisyncEngine* host = g_pAmbisyncEngine()) host->DetachServices();
}

// Turns the payload into narrow name and value pairs and offers them to the host under the given
// kind. The message id goes along so that a later answer can name the message it belongs to.
bool CAmbisyncServices::Relay(int32_t kind, bool okAnswer, CTarvoMessage& message) {
  tarvo::sync::ParameterMap parameters;
  const CReadableParameters list(message.GetPayloadText());
  // Values are still escaped in the list and are unescaped before the conversion; names are
  // converted as they stand.
  for (const auto& [name, value] : list.Values()) parameters[_W2S(name)] = _W2S(UnescapeSpecialChars(value));
  // A process without a host has no engine either.
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  const bool taken = host != nullptr &&
                     host->ForwardIncomingMessage(kind, static_cast<uint32_t>(message.GetMessageId()), 0, parameters);
  // A null host and a host that declines the message end in the same error, so the server cannot
  // tell the two apart.
  if (!taken) return SendError(L"SYNC_NOT_AVAILABLE", message.GetMessageId());
  if (okAnswer) SendOk(message.GetMessageId(), L"");
  return true;
}

bool CAmbisyncServices::c_m_ResponseHandler::HandleOk(CTarvoMessage& reply, const CMessageEnvelope& request) {
  return Answer(reply, request, false);
}

// The journal entry is written only under developer debugging and pairs the request's description
// with the reply. The host is told of the failure whether or not it was written.
bool CAmbisyncServices::c_m_ResponseHandler::HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings != nullptr && settings->IsDeveloperDebug())
    if (CTarvoScoreboard* board = g_ServiceScoreboard())
      board->PostJournalItem(L"Sync Error", L"*SEND:" + request.m_Description + L" *RECV:" + reply.Describe(true, true));
  return Answer(reply, request, true);
}

// Routes a reply by the type of the request it answers. A push reply goes to its own callback with
// the failed flag; for the other requests the flag is unused, and the host sees success or failure
// from the reply's type.
bool CAmbisyncServices::c_m_ResponseHandler::Answer(CTarvoMessage& reply, const CMessageEnvelope& request,
                                                    bool failed) {
  CAmbisyncEngine* host = g_pAmbisyncEngine();
  // Without a host the reply is dropped but still counts as handled.
  if (host == nullptr) return true;
  // The payload is passed on with its length, so it may contain zero bytes and needs no
  // terminator.
  const char* data = reinterpret_cast<const char*>(reply.GetPayload());
  if (request.m_MessageType == cl_sync_push_file) {
    // The push carries the synchronised file's path as its memo; the attached file is its cached copy.
    host->OnSyncPushReply(request.m_Context, request.m_Memo.empty() ? request.GetFileName() : request.m_Memo, failed,
                          std::string(data ? data : "", reply.GetPayloadLength()));
  } else {
    host->ForwardResponse(static_cast<uint32_t>(reply.GetType()), static_cast<uint64_t>(reply.GetMessageId()), data,
                          reply.GetPayloadLength());
  }
  return true;
}

IFileInbox* CAmbisyncServices::GetFileInbox() {
  // The leading :: is needed: the member of the same name would otherwise hide the free function
  // that turns the service into an inbox.
  IFileInbox* inbox = ::GetFileInbox(GetService(L"fileInbox"));
  Check(inbox != nullptr, "GetFileInbox() != NULL", __LINE__, "AmbisyncServices");
  return inbox;
}

// False means either that there is no inbox or that the inbox refused the request. CFileInbox
// refuses one without pNotification or with a file id that does not fit 32 bits.
bool CAmbisyncServices::BeginDownload(FileInboxRequest& request) {
  IFileInbox* inbox = GetFileInbox();
  return inbox != nullptr && inbox->BeginFileTransfer(request);
}

// Not a working path: each call fails the check and returns false. The inbox reports the end of a
// transfer to the request's pNotification instead.
bool CAmbisyncServices::OnTransferDone(uint32_t, uint32_t) {
  Check(false, "FALSE", __LINE__, "AmbisyncServices");
  return false;
}

bool CAmbisyncServices::SendTransferError(const std::wstring& error, int32_t messageId) {
  return SendError(error, messageId);
}
