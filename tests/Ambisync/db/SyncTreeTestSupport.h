// A store database opened for a test and filled with plain SQL: projects with their root folders, and
// the folders and files below them.
#pragma once

#include <string>

#include "SyncDbTestSupport.h"
#include "db/ConsistencyError.h"
#include "db/SyncItemStatus.h"

namespace tarvo::sync::test {

class SyncTreeTest : public SyncDbTest {
 protected:
  void SetUp() override {
    SyncDbTest::SetUp();
    m_Db.Open(DbPath(), false, false);
  }
  // A project with its root folder item (parent 0).
  void Project(int64_t rootId, const std::string& name, const std::string& path) {
    Item(rootId, 0, ITEM_FOLDER, "'" + name + "'", "'" + name + "'");
    sqlite3x::sqlite3_command insert(m_Db, "insert into sync_projects (folder_id,name,path) values (?,?,?)");
    insert.bind(1, rootId);
    insert.bind(2, name);
    insert.bind(3, path);
    insert.executenonquery();
  }
  // One row of sync_items; the names and the extra columns are SQL ("null" for a NULL column).
  void Item(int64_t id, int64_t parentId, int32_t type, const std::string& name, const std::string& serverName,
            const std::string& extraColumns = "", const std::string& extraValues = "") {
    m_Db.executenonquery("insert into sync_items (id,parent_id,item_type,name,server_name,mtime,size,status,"
                         "permissions" + extraColumns + ") values (" + std::to_string(id) + "," +
                         std::to_string(parentId) + "," + std::to_string(type) + "," + name + "," + serverName +
                         ",0,0,0,60" + extraValues + ")");
  }
  template <typename Call>
  static std::string ConsistencyErrorOf(Call call) {
    try {
      call();
    } catch (const CConsistencyError& error) {
      return std::string(error.what()) + " #" + std::to_string(error.ItemId());
    }
    return "<nothing thrown>";
  }

  CSyncDatabase m_Db;
};

}  // namespace tarvo::sync::test
