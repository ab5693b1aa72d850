/*
 * Turns the server's storage messages into calls on the storage manager, the backup configuration
 * and the share storage, and drives a periodic share check. Each handler reads the payload into
 * local values and passes them on, so the check timer is the only changing state kept here.
 * OnConnected starts that timer and OnTimer restarts it after each check. An engine whose pointer
 * is null is skipped, and the message is otherwise handled as usual.
 */
#include "services/StorageServices.h"

#include <cwchar>
#include <vector>

#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "FileSystem/share/ShareStorage.h"
#include "backup/TarvoBackupConfiguration.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "transfer/push/StorageManager.h"

CStorageServices::CStorageServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

// The dispatcher receives pointers to members of this object, so the family must outlive every
// call made through them.
void CStorageServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_notify_store_status, &m_SrvNotifyStoreStatus);
  GetDispatcher()->RegisterHandler(srv_resp_quota, &m_SrvRespQuota);
  GetDispatcher()->RegisterHandler(srv_resp_folder_storage, &m_SrvRespFolderStorage);
  GetDispatcher()->RegisterHandler(srv_notify_shareinfo_filter, &m_SrvNotifyShareinfoFilter);
  GetDispatcher()->RegisterHandler(srv_notify_backup_configuration, &m_SrvNotifyBackupConfiguration);
}

// ---- Session events

void CStorageServices::OnConnected() {
  // Starting the timer here puts the first check at least three seconds after the connection, not
  // at its first tick.
  m_checkTimer.SetTimeout(kShareCheckSeconds);
  m_checkTimer.Start();
  if (CTarvoBackupConfiguration* backup = ServiceBackupConfiguration()) backup->RequestStorageInfo(false);
}

// OnConnected asks again on the next connection, so requests still pending from this one are
// dropped.
void CStorageServices::OnDisconnected() {
  if (CTarvoBackupConfiguration* backup = ServiceBackupConfiguration()) backup->ClearPendingStorageRequests();
}

void CStorageServices::OnTimer() {
  if (!m_checkTimer.IsExpired()) return;
  // This second timer only measures: it does not cut a slow check short, but a check that outlasts
  // it leaves an error line in the log.
  TimeTool took;
  took.SetTimeout(5);
  took.Start();
  if (ServerCtrl* control = GetControl()) control->GetStorageHandler().VerifySendShareInfo();
  if (took.IsExpired()) {
    LogClient(L"STO").Error(L"{TIMER}Storage - VerifySendShareInfo took " + std::to_wstring(took.GetElapsed()) +
                            L" to complete");
  }
  // Restarted after the check, so the pause counts from its end: a check that takes 6 seconds is
  // followed by the next one no sooner than 9 seconds after it began.
  m_checkTimer.Start();
}

// ---- Handlers

void CStorageServices::OnStoreStatus(CTarvoMessage& message) {
  // The message carries only this computer's two quota figures, while SetQuota takes a whole
  // record. The current record is therefore read first, so that the account's total and the other
  // computers' figures go back as they were.
  CTarvoBackupConfiguration* backup = ServiceBackupConfiguration();
  QuotaRecord quota;
  if (backup) backup->GetQuota(quota);
  const CParameterList parameters(message.GetPayloadText());
  CStorageParams status;
  // The second argument is the value used when the server leaves the number out.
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
    // With total-bytes 1000 and stored-bytes 400, this computer's share becomes 1000 and 400; the
    // offline counts do not enter the quota.
    quota.totalThisComputer = status.bytesTotal;
    quota.storedThisComputer = status.bytesStored;
    backup->SetQuota(quota);
  }
  // The answer confirms receipt: it is the same whether or not the engines were there to take the
  // status.
  SendOk(message.GetMessageId(), L"");
}

// Fills a fresh record instead of updating the current one, so a figure missing from the payload
// becomes 0 and does not keep its earlier value. The message is itself a response, and no answer
// is sent.
void CStorageServices::OnQuota(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  QuotaRecord quota;
  quota.totalQuota = parameters.GetInt64(L"total-quota", 0);
  quota.storedThisComputer = parameters.GetInt64(L"stored-this-computer", 0);
  quota.totalThisComputer = parameters.GetInt64(L"total-this-computer", 0);
  quota.storedOtherComputers = parameters.GetInt64(L"stored-other-computers", 0);
  quota.totalOtherComputers = parameters.GetInt64(L"total-other-computers", 0);
  if (CTarvoBackupConfiguration* backup = ServiceBackupConfiguration()) backup->SetQuota(quota);
}

void CStorageServices::OnFolderStorage(CTarvoMessage& message) {
  XMLElement root;
  // A payload that does not parse, or has another root, leaves the folder figures already held
  // untouched.
  if (!XMLServices::LoadFromString(message.GetPayloadText(), root) || root.NodeName() != L"stores") return;
  std::vector<FolderStorageRecord> records;
  for (XMLElement store = root.ChildrenBegin(), end = root.ChildrenEnd(); store != end; store.Next()) {
    // Elements with other names are passed over, here and among the fields below, so additions to
    // the format do no harm.
    if (store.NodeName() != L"store") continue;
    FolderStorageRecord record;
    for (XMLElement field = store.ChildrenBegin(), last = store.ChildrenEnd(); field != last; field.Next()) {
      const std::wstring name = field.NodeName();
      // wcstoll reads the leading digits and never throws: "2048" gives 2048, text without a
      // number gives 0, and a number too large is held at the type's limit.
      if (name == L"total")
        record.bytesTotal = std::wcstoll(field.GetText().c_str(), nullptr, 10);
      else if (name == L"stored")
        record.bytesStored = std::wcstoll(field.GetText().c_str(), nullptr, 10);
      else if (name == L"path")
        record.folderPath = field.GetText();
    }
    records.push_back(record);
  }
  // The whole list goes over in one call. An empty "stores" element gets this far too and hands
  // over an empty list, unlike a payload that fails to parse.
  if (CTarvoBackupConfiguration* backup = ServiceBackupConfiguration()) backup->SetFolderStorage(records);
}

void CStorageServices::OnShareinfoFilter(CTarvoMessage& message) {
  // The rules are passed on as the raw payload text; nothing here parses or checks them.
  if (ShareStorage* shares = ShareStorage::Instance()) shares->SetShareInfoFilter(message.GetPayloadText());
  SendOk(message.GetMessageId(), L"");
}

void CStorageServices::OnBackupConfiguration(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  const std::wstring command = parameters.GetString(L"command");
  const std::wstring folder = parameters.GetString(L"folder");
  if (CTarvoBackupConfiguration* backup = ServiceBackupConfiguration()) {
    // The comparison is exact and case-sensitive.
    if (command == L"includeFolder")
      backup->IncludeFolder(folder);
    else
      backup->ExcludeFolder(folder);
  }
  SendOk(message.GetMessageId(), L"");
}
