/*
 * Answers a request for a project's state by walking its rows in sync_items depth first from the
 * root folder and building the XML text in memory, so nothing of the document is sent until it is
 * complete. ShouldWrite decides item by item what goes in; with purging on it first lets PurgeItem
 * change the item, so choosing what to write can also change the store. Rows to be deleted are
 * only noted during the walk and removed after it. The purge flag therefore has to be set before
 * Generate runs.
 */
#include "engine/GenerateInitXml.h"

#include <exception>

#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "db/ConsistencyError.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "engine/UpdateEngine.h"
#include "store/SyncOperation.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

namespace {

constexpr const char* kOperation = "CGenerateInitXml";

bool IsExactlyTrue(const ParameterMap& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found != parameters.end() && found->second == "true";
}

bool IsDirtyStatus(int32_t status) { return status == AGENT_DIRTY || status == DIRTY_REJECTED; }

}  // namespace

CGenerateInitXml::CGenerateInitXml(CUpdateEngine& engine) : m_Engine(engine), m_Writer(m_Stream) {}

void CGenerateInitXml::HandleRequest(uint32_t messageId, const ParameterMap& parameters) {
  LogCritical("Sync init xml request: " + ParametersToString(parameters));
  // Set while the exception is still current, then sent after Guarded has dealt with the rethrown
  // error. Failures inside Generate don't come this way: its own Guarded turns them into false,
  // answered as FILE_NOT_FOUND.
  const char* answer = nullptr;
  m_Engine.Guarded(kOperation, [&] {
    try {
      const auto projectId = parameters.find("projectid");
      if (projectId == parameters.end()) {
        m_Engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
        return;
      }
      const bool fullScan = IsExactlyTrue(parameters, "fullscan");
      m_PurgeInput = IsExactlyTrue(parameters, "purge-input");
      CSyncStore& store = *m_Engine.Store();
      const CSmartPtr<CSyncItem> root = store.GetItemByFileId(projectId->second);
      if (!root || !Generate(*root)) {
        m_Engine.SendErrorResponse(messageId, codes::FILE_NOT_FOUND);
        return;
      }
      m_Engine.SendCommitResponse(messageId);
      m_Engine.SendServerRequest(kInitResponseType, m_Stream.str());
      // Queued last, so the document shows the store as it was before the rescan.
      if (fullScan) {
        std::string path;
        store.GetItemPath(*root, path);
        LogCritical("Starting full scan of projectid " + projectId->second + ": " + path);
        m_Engine.QueueRescan(path);
      }
    } catch (...) {
      answer = CUpdateEngine::ServerRequestErrorCode(std::current_exception());
      throw;
    }
  });
  if (answer != nullptr) m_Engine.SendErrorResponse(messageId, answer);
}

// The flag is set as the last step, so a missing project, or an exception anywhere in the writing
// or the purge, leaves it false.
bool CGenerateInitXml::Generate(const CSyncItem& root) {
  LogCritical("Sync init xml request: " + root.ToString());
  bool written = false;
  m_Engine.Guarded(kOperation, [&] {
    const CSmartPtr<CSyncProject> project = m_Engine.Store()->GetProjectByFolderId(root.GetId());
    if (!project) return;
    m_Writer.StartElement("request", false);
    m_Writer.WriteAttribute("id", "cl_sync_resp_init");
    m_Writer.CloseStartTag();
    m_Writer.StartElement("parameters", true);
    WriteProject(*project);
    m_Writer.EndElement();
    m_Writer.EndElement();
    written = true;
  });
  return written;
}

void CGenerateInitXml::WriteProject(const CSyncProject& project) {
  const CSmartPtr<CSyncItem> root = project.GetRootFolder(*m_Engine.Database());
  // The root passes the same test as its descendants. If it is left out, nothing below it is
  // visited and "parameters" stays empty, yet the purge list is still worked off, as the root
  // itself may be on it.
  if (ShouldWrite(*root)) {
    m_Writer.StartElement("projectid", true);
    m_Writer.WriteText(root->GetSrvFileId());
    m_Writer.EndElement();
    m_Writer.StartElement("project", false);
    m_Writer.WriteAttribute("id", root->GetSrvFileId());
    m_Writer.WriteAttribute("name", project.GetName());
    m_Writer.WriteAttribute("perm", std::to_string(root->GetPermissions()));
    m_Writer.CloseStartTag();
    WriteChildren(*root);
    m_Writer.EndElement();
  }
  Purge();
}

void CGenerateInitXml::Purge() {
  if (m_PurgeList.empty()) return;
  CSyncStore& store = *m_Engine.Store();
  sqlite3x::sqlite3_transaction transaction(*m_Engine.Database());
  for (const int64_t id : m_PurgeList) {
    // A folder deleted earlier in the list took its rows with it.
    if (CSmartPtr<CSyncItem> item = store.GetItem(id)) store.DeleteItem(*item);
  }
  transaction.commit();
}

void CGenerateInitXml::WriteChildren(const CSyncItem& folder) {
  std::vector<CSmartPtr<CSyncItem>> children;
  {
    // The inner block ends the reader and its statement before the recursion, so no select stays
    // open while deeper levels read or update the same table.
    sqlite3x::sqlite3_command select(*m_Engine.Database(), "select * from sync_items where parent_id=?");
    select.bind(1, folder.GetId());
    sqlite3x::sqlite3_reader reader = select.executereader();
    while (reader.read()) children.push_back(new CSyncItem(reader));
  }
  // The rows are read whole before any is written back by the purge.
  for (const CSmartPtr<CSyncItem>& child : children) {
    // ShouldWrite may alter the child first, so WriteItem sees its state after the purge.
    if (ShouldWrite(*child)) WriteItem(*child);
  }
}

void CGenerateInitXml::WriteDirtyMark(const CSyncItem& item) {
  if (IsDirtyStatus(item.GetStatus()) || !item.HasSrvFileId()) m_Writer.WriteAttribute("dirty", "Y");
}

void CGenerateInitXml::WriteItem(const CSyncItem& item) {
  // Tested here and not in ShouldWrite so that it can be counted. A folder adds one, however many
  // items lie below it.
  if (item.GetStatus() == AGENT_OBSOLETE && item.HasFlag(FLAG_RECOVERY)) {
    ++m_LeftOutRecoveryItems;
    return;
  }
  // The name the server knows the item by.
  const std::string& name = item.GetNameOnServer();
  if (item.IsFolder()) {
    m_Writer.StartElement("folder", false);
    if (item.HasSrvFileId()) m_Writer.WriteAttribute("id", item.GetSrvFileId());
    m_Writer.WriteAttribute("name", name);
    m_Writer.WriteAttribute("date", std::to_string(item.GetMtime()));
    m_Writer.WriteAttribute("perm", std::to_string(item.GetPermissions()));
    if (item.HasLockId()) m_Writer.WriteAttribute("lid", std::to_string(item.GetLockId()));
    WriteDirtyMark(item);
    m_Writer.CloseStartTag();
    WriteChildren(item);
    m_Writer.EndElement();
    return;
  }
  m_Writer.StartElement("file", false);
  if (item.HasSrvFileId()) m_Writer.WriteAttribute("id", item.GetSrvFileId());
  m_Writer.WriteAttribute("name", name);
  m_Writer.WriteAttribute("size", std::to_string(item.GetSize()));
  m_Writer.WriteAttribute("date", std::to_string(item.GetMtime()));
  if (item.HasMd5()) m_Writer.WriteAttribute("md5", item.GetMd5());
  if (item.HasSrvLut()) m_Writer.WriteAttribute("lut", item.GetSrvLut());
  if (item.HasLockId()) m_Writer.WriteAttribute("lid", std::to_string(item.GetLockId()));
  WriteDirtyMark(item);
  SFileEntry copy;
  // The regular size and date stay those of the item: with 3 bytes recorded and a cached copy of
  // 5, the file gets size="3" and unapplied_size="5".
  if (item.GetStatus() == PENDING_UPDATE && m_Engine.FileCache().FindCachedCopy(item, copy)) {
    m_Writer.WriteAttribute("unapplied_size", std::to_string(copy.size));
    m_Writer.WriteAttribute("unapplied_date", std::to_string(copy.mtime));
  }
  m_Writer.CloseEmptyElement();
}

// The status must be read after PurgeItem. A PENDING_DELETE item with a server id is left out
// normally, but with purging it has become IN_SYNC by then and is written.
bool CGenerateInitXml::ShouldWrite(CSyncItem& item) {
  if (m_PurgeInput && PurgeItem(item)) return false;
  const int32_t status = item.GetStatus();
  if (status == NEW_PLACEHOLDER || status == PENDING_DELETE) return false;
  if (status == AGENT_OBSOLETE && m_Engine.Scheduler().HasPendingRequest(item.GetId())) return false;
  if (IsDirtyStatus(status) && item.HasFlag(FLAG_CONFLICT)) return false;
  // Server-dirty folders are still written, since their children could not be reached otherwise.
  if (item.GetItemType() == ITEM_FILE && status == SERVER_DIRTY && !item.HasFlag(FLAG_REQ_RENAME)) return false;
  return true;
}

// Deletion is deferred through the list, while resets are stored at once. True also keeps the walk
// out of a purged folder.
bool CGenerateInitXml::PurgeItem(CSyncItem& item) {
  CSyncStore& store = *m_Engine.Store();
  switch (item.GetStatus()) {
    case SERVER_DIRTY:
      if (item.HasFlag(FLAG_REQ_RENAME)) {
        item.RemoveFlags(FLAG_REQ_RENAME);
        // Drops the requested name: local "a.txt" with server name "b.txt" gets server name
        // "a.txt". This matters when a running download keeps the item from the full reset below.
        if (item.HasName()) item.SetServerName(item.GetName());
      }
      // Only a file whose download is running keeps waiting for its content.
      if (item.IsFolder() || !m_Engine.FileCache().IsDownloading(item)) item.RemoveFlags(FLAG_REQ_UPDATE);
      // A file still downloading keeps its flag and stays SERVER_DIRTY, so with the rename flag
      // gone ShouldWrite leaves it out.
      if (!item.HasFlag(FLAG_REQ_UPDATE)) {
        // Without a local name the item exists only on the server: reset, it would have no name at all.
        if (!item.HasName()) {
          m_PurgeList.push_back(item.GetId());
          return true;
        }
        item.ClearServerName();
        item.SetStatusAndFlags(IN_SYNC, 0);
      }
      store.UpdateItem(item, NO_SYNC_OPERATION);
      return false;
    case PENDING_DELETE:
      // An item the server has no id for has no server state to return to, so its row goes.
      if (!item.HasSrvFileId()) {
        m_PurgeList.push_back(item.GetId());
        return true;
      }
      item.SetStatusAndFlags(IN_SYNC, 0);
      store.UpdateItem(item, NO_SYNC_OPERATION);
      return false;
    default:
      return false;
  }
}

}  // namespace tarvo::sync
