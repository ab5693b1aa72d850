#include "services/PlaceholderServices.h"

#include <utility>

#include "Core/ParameterList.h"
#include "backup/TarvoBackupConfiguration.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "transfer/push/StorageManager.h"

CPlaceholderServices::CPlaceholderServices(IProtocolDispatcherInterfaceCallback* dispatcher,
                                           std::vector<int32_t> handledTypes, std::vector<int32_t> requestTypes)
    : CProtocolHandlerBase(dispatcher), m_handledTypes(std::move(handledTypes)), m_requestTypes(std::move(requestTypes)) {}

void CPlaceholderServices::RegisterHandlers() {
  for (int32_t type : m_handledTypes) GetDispatcher()->RegisterHandler(type, &m_handler);
  for (int32_t type : m_requestTypes) GetDispatcher()->RegisterErrorHandler(type, &m_errorHandler);
}

bool CPlaceholderServices::c_m_NotImplemented::Handle(CTarvoMessage& message) {
  // A server request waits for an answer; an answer or notification (ping_response) needs none.
  if (!CProtocolHelper::IsServerRequest(message.GetType())) return true;
  return m_pFamily->SendNotImplemented(message.GetMessageId());
}

CStorageServices::CStorageServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher,
                           {srv_resp_quota, srv_resp_folder_storage, srv_notify_shareinfo_filter,
                            srv_notify_backup_configuration},
                           {}) {}

void CStorageServices::RegisterHandlers() {
  CPlaceholderServices::RegisterHandlers();
  GetDispatcher()->RegisterHandler(srv_notify_store_status, &m_storeStatus);
}

bool CStorageServices::c_m_SrvNotifyStoreStatus::Handle(CTarvoMessage& message) {
  CTarvoBackupConfiguration* backup = ServiceBackupConfiguration();
  QuotaRecord quota;
  if (backup) backup->GetQuota(quota);
  const CParameterList parameters(message.GetPayloadText());
  CStorageParams status;
  status.bytesTotal = parameters.GetInt64(L"total-bytes", 0);
  status.bytesTotalOffline = parameters.GetInt64(L"total-bytes-offline", 0);
  status.bytesStored = parameters.GetInt64(L"stored-bytes", 0);
  status.bytesStoredOffline = parameters.GetInt64(L"stored-bytes-offline", 0);
  status.filesTotal = parameters.GetInt64(L"total-files", 0);
  status.filesTotalOffline = parameters.GetInt64(L"total-files-offline", 0);
  status.filesStored = parameters.GetInt64(L"stored-files", 0);
  status.filesStoredOffline = parameters.GetInt64(L"stored-files-offline", 0);
  status.secsToNextUpload = parameters.GetInt64(L"secs-to-next-upload", 0);
  status.filesBanned = parameters.GetInt64(L"banned-files", 0);
  status.infoUrl = parameters.GetString(L"info-url");
  status.warningUrl = parameters.GetString(L"warn-url");
  status.warningMessage = parameters.GetString(L"warn-mesg");
  if (CStorageManager* storage = CStorageManager::Instance()) storage->OnStoreStatus(status);
  if (backup) {
    quota.totalThisComputer = status.bytesTotal;
    quota.storedThisComputer = status.bytesStored;
    backup->SetQuota(quota);
  }
  return m_pFamily->SendOk(message.GetMessageId(), L"");
}

void CStorageServices::OnTimer() {
  if (ServerCtrl* control = GetControl()) control->GetStorageHandler().VerifySendShareInfo();
}
