// The table of the service families that answer the server: each key with the family the dispatcher
// creates under it, in the order of creation. The program hands it to its session controller:
//
//   auto ctrl = std::make_unique<ServerCtrl>(ServiceFamilies());
//
// Each family is a class of its own; adding one is one line of the table. (PlaceholderServices.h
// answers a family's requests with "NOT_YET_IMPLEMENTED", for a family that is declared but not yet
// written.)
#pragma once

#include "protocol/ProtocolInterfaces.h"

// The twenty families: "commconfig", "configuration", "fileInbox", "fileServices", "image", "ping",
// "printfile", "thumbnail", "transferfile", "bookmarks", "messaging", "restore", "folder", "storage",
// "bandwidth", "support", "upgrade", "premium", "Ambisync", "ActiveDirectory".
const ServiceFamilyTable& ServiceFamilies();
