#include "services/ServiceFamilies.h"

#include <utility>
#include <vector>

#include "protocol/TarvoMessageTypes.h"
#include "services/AmbisyncServices.h"
#include "services/FileInbox.h"
#include "services/FileServices.h"
#include "services/PlaceholderServices.h"

namespace {

template <class Family>
ServiceFamilyEntry Built(const wchar_t* key) {
  return {key, [](IProtocolDispatcherInterfaceCallback* dispatcher) -> IProtocolDispatcherInterface* {
            return new Family(dispatcher);
          }};
}

// A family still to be built: the types it handles and the request types whose answers it is told of.
ServiceFamilyEntry Placeholder(const wchar_t* key, std::vector<int32_t> handled, std::vector<int32_t> answered) {
  return {key, [handled = std::move(handled), answered = std::move(answered)](
                   IProtocolDispatcherInterfaceCallback* dispatcher) -> IProtocolDispatcherInterface* {
            return new CPlaceholderServices(dispatcher, handled, answered);
          }};
}

ServiceFamilyTable MakeTable() {
  return {
      Placeholder(L"commconfig", {srv_notify_comm_config}, {}),
      Placeholder(L"configuration", {}, {}),
      Built<CFileInbox>(L"fileInbox"),
      Built<CFileServices>(L"fileServices"),
      Placeholder(L"image", {srv_req_image, srv_req_image2}, {}),
      Placeholder(L"ping", {ping_response}, {}),
      Placeholder(L"printfile", {srv_req_print_file}, {}),
      Placeholder(L"thumbnail", {srv_req_invalidate_thumbs, srv_req_invalidate_thumbs2}, {cl_thumb, cl_thumb2}),
      Placeholder(L"transferfile", {srv_req_transfer_file}, {}),
      Placeholder(L"bookmarks", {}, {}),
      Placeholder(L"messaging", {srv_notify_user_message, srv_close_connection, srv_execute_command}, {}),
      Placeholder(L"restore",
                  {srv_req_query_restore, srv_notify_restore_start, srv_notify_restore_resume, srv_notify_restore_end,
                   srv_req_restore_folder, srv_req_restore_Status, srv_req_restore_file},
                  {}),
      Placeholder(L"folder", {srv_req_folder_list}, {}),
      Built<CStorageServices>(L"storage"),
      Placeholder(L"bandwidth", {srv_resp_bandwidth_fileblock}, {}),
      Placeholder(L"support", {srv_notify_configuration, srv_request_systemfile, srv_notify_configuration2}, {}),
      Placeholder(L"upgrade", {srv_notify_upgrade_message, srv_notify_update_action}, {}),
      Placeholder(L"premium", {srv_notify_service, srv_resp_service}, {}),
      Built<CAmbisyncServices>(L"Ambisync"),
      Placeholder(L"ActiveDirectory", {srv_ad_find_results_xml, srv_ad_get_child_items_xml, srv_ad_is_authenticated},
                  {}),
  };
}

}  // namespace

const ServiceFamilyTable& ServiceFamilies() {
  static const ServiceFamilyTable table = MakeTable();
  return table;
}
