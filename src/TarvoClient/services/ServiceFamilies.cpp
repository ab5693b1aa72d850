/*
 * Pairs service keys with functions that create the matching family, and hands the finished table
 * out by reference. Built turns a family class into an entry, MakeTable lists the entries, and
 * ServiceFamilies holds the one table that callers share. No family exists until a caller runs an
 * entry's function with a dispatcher.
 */
#include "services/ServiceFamilies.h"

#include <utility>
#include <vector>

#include "protocol/TarvoMessageTypes.h"
#include "services/ActiveDirectory.h"
#include "services/AmbisyncServices.h"
#include "services/BandwidthServices.h"
#include "services/ConfigurationServices.h"
#include "services/FileInbox.h"
#include "services/FileServices.h"
#include "services/FolderServices.h"
#include "services/ImageServices.h"
#include "services/MessageServices.h"
#include "services/PingServices.h"
#include "services/PremiumServices.h"
#include "services/PrintServices.h"
#include "services/RestoreServices.h"
#include "services/StorageServices.h"
#include "services/SupportServices.h"
#include "services/TransferServices.h"

namespace {

template <class Family>
ServiceFamilyEntry Built(const wchar_t* key) {
  // The lambda captures nothing: the template argument alone fixes the class. Nothing here keeps
  // the new object, so it belongs to whoever calls the function.
  return {key, [](IProtocolDispatcherInterfaceCallback* dispatcher) -> IProtocolDispatcherInterface* {
            return new Family(dispatcher);
          }};
}

ServiceFamilyTable MakeTable() {
  // The restore family looks up "fileInbox" when it registers, so keep that entry ahead of
  // "restore" when lines are moved.
  return {
      Built<CCommConfigServices>(L"commconfig"),
      Built<CConfigurationServices>(L"configuration"),
      Built<CFileInbox>(L"fileInbox"),
      Built<CFileServices>(L"fileServices"),
      Built<CImageServices>(L"image"),
      Built<CPingServices>(L"ping"),
      Built<CPrintServices>(L"printfile"),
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
      Built<CPremiumServices>(L"premium"),
      Built<CAmbisyncServices>(L"Ambisync"),
      Built<CActiveDirectoryServices>(L"ActiveDirectory"),
  };
}

}  // namespace

const ServiceFamilyTable& ServiceFamilies() {
  // Built on the first call and exactly once, even when threads race for it; later calls return
  // the same table.
  static const ServiceFamilyTable table = MakeTable();
  return table;
}
