// The sync relay and directory families: what they handle, and the requests whose answers they are
// told of.
#include "ProtocolServices.h"
#include "TarvoMessageTypes.h"

CAmbisyncServices::CAmbisyncServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(
          dispatcher,
          {srv_sync_push_file, srv_sync_delete_file, srv_sync_delete_folder, srv_sync_create_folder,
           srv_sync_rename_file, srv_sync_rename_folder, srv_sync_create_project, srv_sync_delete_project,
           srv_sync_req_file, srv_sync_req_init, srv_sync_get_partialinfo, srv_sync_notify_updates,
           srv_sync_notify_updates_complete, srv_sync_notify_new_project, srv_sync_move_file, srv_sync_move_folder,
           srv_sync_req_reset, srv_sync_lock_file, srv_sync_unlock_file, srv_sync_req_syncfilelist,
           srv_sync_initiate_database_status, srv_sync_update_permissions},
          {cl_sync_delete_file, cl_sync_delete_folder, cl_sync_create_folder, cl_sync_rename_file,
           cl_sync_rename_folder, cl_sync_create_project, cl_sync_delete_project, cl_sync_resp_init,
           cl_sync_push_file, cl_sync_get_partialinfo, cl_sync_req_updateinfo, cl_sync_req_projects,
           cl_sync_change_acceptmode, cl_sync_subscribe, cl_sync_req_file_info, cl_sync_req_file,
           cl_sync_lock_file, cl_sync_unlock_file, cl_sync_move_file, cl_sync_move_folder,
           cl_sync_req_database_status, cl_sync_req_reset, cl_sync_notify_syncstate, cl_sync_push_file_check}) {}

CActiveDirectoryServices::CActiveDirectoryServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CPlaceholderServices(dispatcher, {srv_ad_find_results_xml, srv_ad_get_child_items_xml, srv_ad_is_authenticated},
                           {}) {}
