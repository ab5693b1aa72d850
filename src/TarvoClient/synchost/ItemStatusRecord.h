// ItemStatusRecord: the sync engine's status of one item (a file or folder of a project) as the sync host
// builds it from the library's report and hands it to the desktop integration: the item's sync state,
// its lock, who changed it last, its server id and the user's permission on it, with the overlay state
// the shell extension draws for it.
#pragma once

#include <cstdint>
#include <string>

struct ItemStatusRecord {
  // Carried with the record for the sync host; the desktop integration does not read it.
  int64_t reserved = 0;
  // 1 in sync, 2 changed here, 3 changed on the server, 4 obsolete here, 5 change rejected, 6 new
  // placeholder, 7 delete pending, 8 any other state (a newer server version waits to be placed).
  int32_t stat = 1;
  std::string lockHolder;  // UTF-8 user name of the lock's holder
  int64_t lockTime = 0;
  std::string changedBy;  // UTF-8 user who changed the file last
  // 0 not locked, 1 locked by this user, 2 locked by another user.
  int32_t locktype = 0;
  std::string id;  // UTF-8 server file id
  // 0, 5, 10, 20, 30, 40, 50, 60, 70 or 100.
  int32_t permission = 0;
  // 1 no error, 2 to 6 the kinds of error.
  int32_t permError = 0;
  // The overlay: 0 in sync, 1 pending, 2 not synchronised, 3 locked by this user, 4 locked by another.
  int32_t statusCode = 0;
};
