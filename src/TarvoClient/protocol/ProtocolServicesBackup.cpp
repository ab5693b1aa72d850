// The backup data families: what they handle, and the requests whose answers they are told of.
#include "ProtocolServices.h"
#include "ServerCtrl.h"
#include "ServerStorageHandler.h"
#include "TarvoMessageTypes.h"

CBookmarkServices::CBookmarkServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {}, {}) {}

CRestoreServices::CRestoreServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher,
                           {srv_req_query_restore, srv_notify_restore_start, srv_notify_restore_resume,
                            srv_notify_restore_end, srv_req_restore_folder, srv_req_restore_Status,
                            srv_req_restore_file},
                           {}) {}

CStorageServices::CStorageServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher,
                           {srv_notify_store_status, srv_resp_quota, srv_resp_folder_storage,
                            srv_notify_shareinfo_filter, srv_notify_backup_configuration},
                           {}) {}

void CStorageServices::OnTimer() {
  if (ServerCtrl* control = GetControl()) control->GetStorageHandler().VerifySendShareInfo();
}
