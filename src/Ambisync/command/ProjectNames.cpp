/*
 * Finds a free numbered project name by trying candidates against the local sync_projects table.
 */
#include "command/ProjectNames.h"

#include <cstdlib>

#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"

namespace tarvo::sync {

std::string MakeUniqueProjectName(int32_t& counter, CCommandContext& context, const std::string& baseName) {
  CSyncDatabase* db = context.Engine().Database();
  for (;;) {
    // Stored in the caller's counter at each try: 9 gives 10, and 10 then gives a random number.
    counter = counter < 10 ? counter + 1 : std::rand() % 990 + 10;
    const std::string candidate = baseName + " " + std::to_string(counter);
    // Without a database the first candidate is returned unchecked.
    if (db == nullptr) return candidate;
    sqlite3x::sqlite3_command count(*db, "select count() from sync_projects where name=?");
    count.bind(1, candidate);
    if (count.executeint64() == 0) return candidate;
  }
}

}  // namespace tarvo::sync
