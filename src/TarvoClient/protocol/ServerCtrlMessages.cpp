// The session controller's handling of server messages that are not login answers, and the account
// settings the server pushes.
#include "Core/LogFile.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "protocol/LoginReply.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/ShareReportTarget.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "protocol/TarvoQueueOperator.h"
#include "protocol/TransferOwners.h"

bool ServerCtrl::HandleServerMessage(CTarvoMessage& message) {
  const int32_t id = message.GetMessageId();
  switch (message.GetType()) {
    case srv_ok:
      m_storageHandler->OnServerOk(id, message.GetPayloadString());
      break;
    case srv_error:
      m_storageHandler->OnServerError(id);
      break;
    case srv_req_shareinfo:
      m_log.Info(L"Server requested full shareinfo");
      SendOk(id, L"");
      if (IShareReportTarget* shares = GetShareReportTarget()) shares->RequestSyncState(SS_SYNC_FAILED, L"external");
      break;
    case srv_notify_account_settings:
      m_log.Info(L"Server notify account info");
      ApplyAccountSettings(message);
      SendOk(id, L"");
      if (m_loginHooks.requestStorageInfo) m_loginHooks.requestStorageInfo();
      break;
    case srv_continue_chunking:
      // Runs on the queue operator's thread, so the operator is there.
      if (m_pQueue) m_pQueue->ContinueChunking(message);
      // The sync-engine host counts the releases down before its pushes go out without the hold.
      if (IChunkedTransferOwners* owners = SyncTransferOwners()) owners->OnContinueChunking();
      break;
    default:
      SendError(L"NOT_SUPPORTED", id);
      break;
  }
  return true;
}

bool ServerCtrl::ApplyAccountSettings(CTarvoMessage& message) {
  CServerAccountInfo account;
  CLoginReplyParser(message.GetPayloadText(), account).Parse();
  CFeatureManager* features = g_FeatureManager();
  if (features) features->SetFromCapabilities(account);
  if (CClientConfiguration* configuration = g_Settings()) {
    if (configuration->GetUnlimitedBandwidth()) {
      configuration->SetAccountBandwidth(10240, 10240);
    } else {
      configuration->SetAccountBandwidth(account.GetUploadSpeedKbps(), account.GetDownloadSpeedKbps());
    }
    if (const std::wstring name = account.GetRemoteName(); !name.empty()) configuration->SetDesktopName(name);
  }
  if (m_loginHooks.enableSharing) m_loginHooks.enableSharing(features && features->IsEnabled(L'B'));
  return true;
}
