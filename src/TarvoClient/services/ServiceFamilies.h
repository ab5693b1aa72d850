// The table of the service families that answer the server: each key with the family the dispatcher
// creates under it, in the order of creation. The program hands it to its session controller:
//
//   auto ctrl = std::make_unique<ServerCtrl>(ServiceFamilies());
//
// A family that is built gets its own class; one that is not yet answers its server requests with
// "NOT_YET_IMPLEMENTED" (PlaceholderServices.h). Adding a family is one line of the table.
#pragma once

#include "protocol/ProtocolInterfaces.h"

// The twenty families: "commconfig", "configuration", "fileInbox", "fileServices", "image", "ping",
// "printfile", "thumbnail", "transferfile", "bookmarks", "messaging", "restore", "folder", "storage",
// "bandwidth", "support", "upgrade", "premium", "Ambisync", "ActiveDirectory".
const ServiceFamilyTable& ServiceFamilies();
