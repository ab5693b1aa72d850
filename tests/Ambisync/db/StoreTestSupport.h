// A store over a database filled with plain SQL, for the tests of its item operations: one project
// "Plans" (root 1, server id p-1) in C:\Projects with a folder Docs (10, f-10). Results are read back
// with plain SQL as one line per row, and the store's lists as their ids.
#pragma once

#include <string>
#include <vector>

#include "LogCapture.h"
#include "RecordingStatusClient.h"
#include "store/ProgressManager.h"
#include "base/SyncConfig.h"
#include "SyncTreeTestSupport.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace tarvo::sync::test {

class StoreTest : public SyncTreeTest {
 protected:
  void SetUp() override {
    SyncTreeTest::SetUp();
    Project(1, "Plans", "C:\\Projects");
    m_Db.executenonquery("update sync_items set srv_file_id='p-1' where id=1");
    Item(10, 1, ITEM_FOLDER, "'Docs'", "null", ",srv_file_id", ",'f-10'");
    m_Config->SetFolders("C:\\Projects", "C:\\Projects\\.cache", "C:\\Projects\\.trash");
    m_Config->SetUserName("me@example.com");
    m_Store.SetConfiguration(m_Config);
    m_Store.ResetCaches();
  }

  // A row given as SQL values after id and parent: "type, name, server_name, status, flags" and the
  // server file id ("null" for NULL).
  void Row(int64_t id, int64_t parentId, int32_t type, const std::string& name, const std::string& serverName,
           int32_t status, uint32_t flags, const std::string& fileId = "null", const std::string& more = "",
           const std::string& moreValues = "") {
    Item(id, parentId, type, name, serverName, ",srv_file_id" + more, "," + fileId + moreValues);
    m_Db.executenonquery("update sync_items set status=" + std::to_string(status) +
                         ",flags=" + std::to_string(flags) + " where id=" + std::to_string(id));
  }
  // "status flags name server_name srv_file_id" of the row, NULL columns as "-"; "<no row>" when gone.
  std::string State(int64_t id) {
    return Text("select status||' '||flags||' '||ifnull(name,'-')||' '||ifnull(server_name,'-')||' '||"
                "ifnull(srv_file_id,'-') from sync_items where id=" + std::to_string(id));
  }
  // The first column of the first row as text; "NULL" or "<no row>".
  std::string Text(const std::string& sql) {
    sqlite3x::sqlite3_command select(m_Db, sql);
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) return "<no row>";
    return row.isnull(0) ? "NULL" : row.getstring(0);
  }
  int64_t Count(const std::string& sql) { return m_Db.executeint64(sql); }
  static int64_t IdOf(const CSmartPtr<CSyncItem>& item) { return item ? item->GetId() : 0; }
  // A project row added after set-up reaches the store's path cache.
  void AddProject(int64_t rootId, const std::string& name) {
    Project(rootId, name, "C:\\Projects");
    m_Store.PathCache().ReloadProjects();
  }
  // The ids of the list in order, blank-separated.
  static std::string Ids(const CSyncItemList& list) {
    std::string text;
    for (CSyncItem* item = list.Head().Get(); item; item = item->Next().Get()) {
      text += (text.empty() ? "" : " ") + std::to_string(item->GetId());
    }
    return text;
  }
  // An item the server announces under a folder.
  static CSmartPtr<CSyncItem> Announced(int64_t parentId, int32_t type, const std::string& name,
                                        const std::string& fileId, int64_t size = 0, int64_t mtime = 0) {
    CSmartPtr<CSyncItem> item = new CSyncItem(parentId, type, name, fileId, "lut-1", 60, 0);
    item->SetSize(size);
    item->SetMtime(mtime);
    return item;
  }
  // The id of the row with that server file id (0 when none).
  int64_t IdOfFileId(const std::string& fileId) {
    const std::string id = Text("select id from sync_items where srv_file_id='" + fileId + "'");
    return id == "<no row>" ? 0 : std::stoll(id);
  }

  LogCapture m_Log;
  RecordingStatusClient m_Client;
  CProgressManager m_Progress;
  CSmartPtr<CSyncConfig> m_Config = new CSyncConfig;
  CSyncStore m_Store{&m_Db, &m_Progress, &m_Client};
};

}  // namespace tarvo::sync::test
