#include "services/ServiceFamilies.h"

#include <utility>
#include <vector>

#include "protocol/TarvoMessageTypes.h"
#include "services/AmbisyncServices.h"
#include "services/BandwidthServices.h"
#include "services/ConfigurationServices.h"
#include "services/FileInbox.h"
#include "services/FileServices.h"
#include "services/FolderServices.h"
#include "services/ImageServices.h"
#include "services/MessageServices.h"
#include "services/PingServices.h"
#include "services/PlaceholderServices.h"
#include "services/RestoreServices.h"
#include "services/StorageServices.h"
#include "services/SupportServices.h"
#include "services/TransferServices.h"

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
      Built<CCommConfigServices>(L"commconfig"),
      Built<CConfigurationServices>(L"configuration"),
      Built<CFileInbox>(L"fileInbox"),
      Built<CFileServices>(L"fileServices"),
      Built<CImageServices>(L"image"),
      Built<CPingServices>(L"ping"),
      Placeholder(L"printfile", {srv_req_print_file}, {}),
      Built<CThumbnailServices>(L"thumbnail"),
      Built<CTransferServices>(L"transferfile"),
      Built<CBookmarkServices>(L"bookmarks"),
      Built<CMessageServices>(L"messaging"),
      Built<CRestoreServices>(L"restore"),
      Built<CFolderServices>(L"folder"),
      Built<CStorageServices>(L"storage"),
      Built<CBandwidthProtocolServices>(L"bandwidth"),
      Built<CSupportServices>(L"support"),
      Built<CUpgradeServices>(L"upgrade"),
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
