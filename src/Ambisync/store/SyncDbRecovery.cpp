// The rebuild of a project's rows from the server's listing, and the request of locally removed items.
#include "store/SyncDbRecovery.h"

#include <ctime>
#include <map>
#include <unordered_set>
#include <vector>

#include "base/PathParts.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace {

// Assigns a column only when it is NULL or holds another value, so that only what changed is written
// (and a status reported only when it changed).
template <typename Record, typename T, typename V, typename Setter>
void Assign(Record& record, int column, const T& current, const V& value, Setter set) {
  // The validity test comes first, so a NULL column is written even when its getter returns
  // something equal to the value, and a listed 0 is stored as a real 0.
  if (!record.IsColumnValid(column) || current != value) (record.*set)(value);
}

// Whether the text starts with a decimal number (white space, an optional sign, a digit), and its value.
bool ParseInt64Text(const std::string& text, int64_t& value) {
  // " -12x" passes, since a digit follows the sign; "+", "abc" and blank text fail. On failure the
  // value is left untouched, which NumberOr relies on to keep its fallback.
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  value = ParseInt64(text);
  return true;
}

int64_t NumberOr(const std::string& text, int64_t fallback) {
  int64_t value = fallback;
  return ParseInt64Text(text, value) ? value : fallback;
}

int32_t PermissionsOf(const CXmlElement& element) {
  return static_cast<int32_t>(NumberOr(element.GetAttribute("perm"), 0));
}

// A listed folder or file name as a local name: the attribute's value holds escaped text once more,
// and what it decodes to ("%2E;%2E;" is "..", "%5C;" a backslash) is made a plain name of the folder,
// never a path component that climbs out of it or a path of its own.
std::string ListedName(const CXmlElement& element) {
  return MakeValidFileName(XmlUnescape(element.GetAttribute("name")));
}

[[noreturn]] void RefuseTag(const std::string& tag) {
  LogInfo("Unrecognized tag: " + tag);
  throw CSyncDbRecoveryError("Unknown tag " + tag);
}

// The recovery's writes as one unit inside whatever transaction the caller holds (a savepoint nests
// where "begin" would fail). Released by Release; rolled back when it goes without.
class CRecoverySavepoint {
 public:
  // The name is fixed, and SQLite resolves a repeated savepoint name to the innermost one, so
  // release and rollback reach this object's own savepoint as long as such objects end in reverse
  // order.
  explicit CRecoverySavepoint(sqlite3x::sqlite3_connection& db) : m_Db(db) {
    m_Db.executenonquery("savepoint sync_db_recovery");
  }
  ~CRecoverySavepoint() { RollBack(); }
  CRecoverySavepoint(const CRecoverySavepoint&) = delete;
  CRecoverySavepoint& operator=(const CRecoverySavepoint&) = delete;

  // The flag is cleared only after the release went through; if that throws, RollBack still has
  // its work to do.
  void Release() {
    m_Db.executenonquery("release sync_db_recovery");
    m_Open = false;
  }
  // Also runs from the destructor while an exception is under way, so database errors end here.
  // The flag is cleared first, which makes the second call, from the destructor after
  // RecoverProject's handler, do nothing.
  void RollBack() noexcept {
    if (!m_Open) return;
    m_Open = false;
    try {
      // "rollback to" undoes the writes but leaves the savepoint open, so it has to be released as
      // well.
      m_Db.executenonquery("rollback to sync_db_recovery");
      m_Db.executenonquery("release sync_db_recovery");
    } catch (const sqlite3x::database_error& error) {
      // The database has ended the transaction itself (a full disk, an I/O error): nothing is left.
      LogError(std::string("Sync db recovery rollback failed: ") + error.what());
    }
  }

 private:
  sqlite3x::sqlite3_connection& m_Db;
  bool m_Open = true;
};

}  // namespace

CSyncDbRecovery::CSyncDbRecovery(IEngine& engine, const std::string& projectPath, const std::string& projectId,
                                 bool fullRebuild)
    : m_Engine(engine), m_ProjectPath(projectPath), m_ProjectId(projectId), m_FullRebuild(fullRebuild),
      m_Store(engine.Store()), m_Db(engine.Database()) {}

// Enough for RequestMissingItems, which uses neither the project's path and id nor the rebuild
// flag.
CSyncDbRecovery::CSyncDbRecovery(IEngine& engine) : CSyncDbRecovery(engine, std::string(), std::string(), false) {}

CSyncDbRecovery::~CSyncDbRecovery() = default;

// Walks the whole listing before any row is touched, so an unknown tag deep in the tree refuses
// the recovery without a rollback. Folders are queued instead of recursed into, so the depth of
// the listing does not use up the stack.
void CSyncDbRecovery::CheckListing(const CXmlElement& project) {
  std::deque<CXmlElement> folders{project};
  while (!folders.empty()) {
    for (CXmlElement child = folders.front().GetFirstChildElement(); child; child.MoveToNextElement()) {
      const std::string tag = child.GetTagName();
      if (tag == "folder") {
        folders.push_back(child);
      } else if (tag != "file") {
        RefuseTag(tag);
      }
    }
    folders.pop_front();
  }
}

// Rebuilds the rows of one project from its listing: either all of the changes stay or none, and
// on failure the exception reaches the caller after the store's caches were reset. The listing
// must be a "project" element carrying the id given to the constructor.
void CSyncDbRecovery::RecoverProject(CXmlElement project) {
  if (!project || project.GetTagName() != "project") throw CSyncDbRecoveryError("Could not found project tag");
  if (project.GetAttribute("id") != m_ProjectId) throw CSyncDbRecoveryError("Project ID mismatch");
  CheckListing(project);

  CSmartPtr<CSyncItem> root;
  {
    // The inner block ends the savepoint before the engine reloads its folders, so the reload sees
    // only rows that were kept.
    CRecoverySavepoint savepoint(*m_Db);
    try {
      RebuildRows(project, root);
      savepoint.Release();
    } catch (...) {
      // Rolled back here and not left to the destructor, because the caches reset below must be
      // filled from the restored rows.
      savepoint.RollBack();
      // Entries still waiting hold ids of rows that the rollback may have taken back.
      m_Folders.clear();
      // The path cache and the folder status manager may hold what the rollback took back (a rolled-back
      // row's id is given out again by the next insert).
      try {
        m_Store->ResetCaches();
      } catch (const std::exception& error) {
        // A failure here is only logged, so that the caller gets the error that stopped the
        // recovery and not this one.
        LogError(std::string("Sync db recovery: reloading the store's caches failed: ") + error.what());
      }
      throw;
    }
  }
  m_Engine.ReloadFolderHierarchy(*root);
}

void CSyncDbRecovery::RebuildRows(const CXmlElement& project, CSmartPtr<CSyncItem>& root) {
  if (m_FullRebuild) {
    LogCritical("Full rebuild of project, deleting all project records...");
    // With the old root gone, RecoverFolder cannot find it by its server file id.
    if (CSmartPtr<CSyncItem> old = m_Store->GetItemByFileId(m_ProjectId)) m_Store->DeleteItem(*old);
  }
  LogCritical("Starting project recovery: ID " + m_ProjectId + " path " + m_ProjectPath);
  const int32_t permissions = PermissionsOf(project);
  // The root's row is named after the last part of the local path; the name in the listing goes to
  // the project record instead.
  root = RecoverFolder(0, m_ProjectId, GetFileName(m_ProjectPath), permissions);
  // Has to come before the children: a new root is inserted past the store, and its caches learn
  // of it only when this call reloads the projects.
  UpdateProjectRecord(*root, XmlUnescape(project.GetAttribute("name")));
  ProcessFolderChildren(root->GetId(), permissions, project);
  // Sub-folders join at the back: the tree is walked level by level, without recursion.
  while (!m_Folders.empty()) {
    // Taken out of the queue before it is processed, since that call appends the entry's own
    // sub-folders. For a root with A and B the order is A's children, B's children, then theirs,
    // so a parent's row exists before its children need its id.
    SFolderEntry entry = std::move(m_Folders.front());
    m_Folders.pop_front();
    ProcessFolderChildren(entry.id, entry.permissions, entry.element);
  }
}

// Looks for the row by server file id first and by server name within the parent only if no row
// has that id. Null tells the caller to create a row.
CSmartPtr<CSyncItem> CSyncDbRecovery::FindListedItem(int32_t itemType, int64_t parentId, const std::string& fileId,
                                                     const std::string& name) {
  if (CSmartPtr<CSyncItem> item = m_Store->GetItemByFileId(fileId)) {
    LogInfo("Found: " + item->ToString());
    if (item->GetItemType() != itemType) {
      LogInfo("Item type mismatch");
    } else if (item->GetParentId() != parentId) {
      const std::string text = " belongs to different parent folder: found " + std::to_string(item->GetParentId()) +
                               ", should be " + std::to_string(parentId);
      if (itemType == ITEM_FOLDER) {
        LogInfo("Folder" + text);
      } else {
        LogCritical("File" + text);
      }
    } else {
      return item;
    }
    // A row found by its server file id that cannot stand for the listed item goes; a new one is made.
    m_Store->DeleteItem(*item);
    return nullptr;
  }
  CSmartPtr<CSyncItem> item = m_Store->GetItemByServerName(parentId, name);
  if (!item) return nullptr;
  if (itemType == ITEM_FILE) LogInfo("Found by name: " + item->ToString());
  if (item->GetItemType() != itemType) {
    // That row stays: the missing-item pass decides about it.
    LogInfo("Item type mismatch");
    return nullptr;
  }
  return item;
}

CSmartPtr<CSyncItem> CSyncDbRecovery::RecoverFolder(int64_t parentId, const std::string& fileId,
                                                    const std::string& name, int32_t permissions) {
  CSmartPtr<CSyncItem> item = FindListedItem(ITEM_FOLDER, parentId, fileId, name);
  if (!item) return CreateFolder(parentId, fileId, name, permissions);
  UpdateFolder(item, fileId, name, permissions);
  return item;
}

// Brings an existing folder row in line with the listing. The changes gather in memory and are
// written once at the end; what happens to status and flags depends on the status the row had.
void CSyncDbRecovery::UpdateFolder(const CSmartPtr<CSyncItem>& item, const std::string& fileId,
                                   const std::string& name, int32_t permissions) {
  item->RemoveFlags(FLAG_DISABLED);
  Assign(*item, CSyncItem::COL_SRV_FILE_ID, item->GetSrvFileId(), fileId, &CSyncItem::SetSrvFileId);
  Assign(*item, CSyncItem::COL_PERMISSIONS, item->GetPermissions(), permissions, &CSyncItem::SetPermissions);
  // A project root's name is the local folder's; any other folder's listed name is the server's.
  const bool root = item->GetParentId() == 0;
  // Each kind is compared by the name it will be given below: the local one for a root, the
  // server's for other folders.
  const std::string current = root ? item->GetEffectiveName() : item->GetServerSideName();
  if (current != name) {
    LogInfo("Folder name mismatch: found " + current + " should be " + name);
    if (root) {
      item->SetName(name);
    } else {
      item->SetServerName(name);
    }
  }
  switch (item->GetStatus()) {
    case IN_SYNC:
      item->AddFlags(FLAG_RECOVERY);
      break;
    // Folder content is nothing to send, so only flags outside that set, such as a waiting rename,
    // can keep the folder dirty.
    case AGENT_DIRTY:
      ResetDirtyFlags(*item);
      break;
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      item->AddFlags(FLAG_RECOVERY);
      // A folder already on disk needs no creating, so it settles and all flags go, including the
      // one just added. If its local name "Docs" still differs from the server's "Papers",
      // NormalizeNames below makes it SERVER_DIRTY again with FLAG_REQ_RENAME.
      if (FolderExistsOnDisk(*item)) {
        Assign(*item, CSyncItem::COL_STATUS, item->GetStatus(), int32_t{IN_SYNC}, &CSyncItem::SetStatus);
        Assign(*item, CSyncItem::COL_FLAGS, item->GetFlags(), uint32_t{0}, &CSyncItem::SetFlags);
      } else {
        // Not found under its present path: it may already carry the server's name on disk.
        ConfirmServerRename(item);
      }
      break;
    // The folder was removed locally; that status is kept and not overwritten by the listing.
    case AGENT_OBSOLETE:
      break;
    // The remaining statuses, PENDING_DELETE and DIRTY_REJECTED among them, give way to the
    // listing.
    default:
      Assign(*item, CSyncItem::COL_STATUS, item->GetStatus(), int32_t{IN_SYNC}, &CSyncItem::SetStatus);
      Assign(*item, CSyncItem::COL_FLAGS, item->GetFlags(), uint32_t{FLAG_RECOVERY}, &CSyncItem::SetFlags);
      break;
  }
  // Must follow the switch, because it decides by the status set there.
  NormalizeNames(*item);
  m_Store->UpdateItem(*item, NO_SYNC_OPERATION);
}

CSmartPtr<CSyncItem> CSyncDbRecovery::CreateFolder(int64_t parentId, const std::string& fileId,
                                                   const std::string& name, int32_t permissions) {
  CSmartPtr<CSyncItem> item = new CSyncItem(ITEM_FOLDER, name);
  item->SetParentId(parentId);
  // Folders are listed without time and size.
  item->SetMtime(0);
  item->SetSize(0);
  item->SetStatusAndFlags(IN_SYNC, FLAG_RECOVERY);
  item->SetSrvFileId(fileId);
  item->SetPermissions(permissions);
  if (parentId == 0) {
    // A root without its project yet: the store's caches learn of it with the project row.
    item->Insert(*m_Db);
  } else {
    m_Store->CreateItem(*item);
  }
  return item;
}

CSmartPtr<CSyncItem> CSyncDbRecovery::RecoverFile(int64_t parentId, const std::string& fileId,
                                                  const std::string& name, int64_t size, int64_t mtime,
                                                  const std::string& lut, const std::string& md5,
                                                  const std::string& changedBy, int32_t permissions) {
  CSmartPtr<CSyncItem> item = FindListedItem(ITEM_FILE, parentId, fileId, name);
  if (!item) return CreateFile(parentId, fileId, name, size, mtime, lut, md5, changedBy, permissions);
  UpdateFile(item, fileId, name, size, mtime, lut, md5, changedBy, permissions);
  return item;
}

// The file counterpart of UpdateFolder. User, permissions and server name are taken in every
// status; the server file id and the version only where the switch below says so.
void CSyncDbRecovery::UpdateFile(const CSmartPtr<CSyncItem>& item, const std::string& fileId,
                                 const std::string& name, int64_t size, int64_t mtime, const std::string& lut,
                                 const std::string& md5, const std::string& changedBy, int32_t permissions) {
  CSyncItem& file = *item;
  file.RemoveFlags(FLAG_DISABLED);
  // An empty user keeps the one on record.
  if (!changedBy.empty()) {
    Assign(file, CSyncItem::COL_SRV_LAST_MOD_USER, file.GetSrvLastModUser(), changedBy, &CSyncItem::SetSrvLastModUser);
  }
  Assign(file, CSyncItem::COL_PERMISSIONS, file.GetPermissions(), permissions, &CSyncItem::SetPermissions);
  const std::string current = file.GetServerSideName();
  if (current != name) {
    LogCritical("File name mismatch: found " + current + " should be " + name);
    // Only the server name changes here; NormalizeNames later drops it if it equals the local name
    // or asks for the rename.
    file.SetServerName(name);
  }
  const auto setFileId = [&] {
    Assign(file, CSyncItem::COL_SRV_FILE_ID, file.GetSrvFileId(), fileId, &CSyncItem::SetSrvFileId);
  };
  // An empty checksum never replaces a stored one. withMd5 is false for a file about to be marked
  // missing, so the listed checksum is not recorded for content that is not there.
  const auto setVersion = [&](bool withMd5) {
    Assign(file, CSyncItem::COL_SIZE, file.GetSize(), size, &CSyncItem::SetSize);
    Assign(file, CSyncItem::COL_MTIME, file.GetMtime(), mtime, &CSyncItem::SetMtime);
    Assign(file, CSyncItem::COL_SRV_LUT, file.GetSrvLut(), lut, &CSyncItem::SetSrvLut);
    if (withMd5 && !md5.empty()) Assign(file, CSyncItem::COL_MD5, file.GetMd5(), md5, &CSyncItem::SetMd5);
  };
  switch (file.GetStatus()) {
    case IN_SYNC:
      file.AddFlags(FLAG_RECOVERY);
      setFileId();
      setVersion(true);
      break;
    // The local change or removal is still to be sent, so size, time and server version stay as
    // the agent recorded them.
    case AGENT_DIRTY:
    case AGENT_OBSOLETE:
      break;
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      file.AddFlags(FLAG_RECOVERY);
      setFileId();
      // The checks run from the cheapest outcome to the dearest: the listed version is on disk, or
      // it is in a cached copy, or its transfer is under way, or else it has to be requested
      // again.
      if (FileMatchesOnDisk(file, size, mtime)) {
        // The disk holds the listed version already: nothing to fetch.
        setVersion(true);
        Assign(file, CSyncItem::COL_STATUS, file.GetStatus(), int32_t{IN_SYNC}, &CSyncItem::SetStatus);
        Assign(file, CSyncItem::COL_FLAGS, file.GetFlags(), uint32_t{0}, &CSyncItem::SetFlags);
      } else if (m_Engine.CheckCachedCopy(file, size, mtime, lut)) {
        // Set before SetPendingUpdate, which writes the row itself, so that the pending status and
        // the version it refers to are stored together.
        Assign(file, CSyncItem::COL_SRV_LUT, file.GetSrvLut(), lut, &CSyncItem::SetSrvLut);
        m_Store->SetPendingUpdate(file);
      } else if (!m_Engine.IsTransferInProgress(file, lut)) {
        setVersion(false);
        MarkMissing(file);
      } else {
        // The transfer goes on undisturbed: status, size and version stay, and only a rename that
        // already happened on disk is taken over.
        ConfirmServerRename(item);
      }
      break;
    default:
      setFileId();
      setVersion(true);
      Assign(file, CSyncItem::COL_STATUS, file.GetStatus(), int32_t{IN_SYNC}, &CSyncItem::SetStatus);
      Assign(file, CSyncItem::COL_FLAGS, file.GetFlags(), uint32_t{FLAG_RECOVERY}, &CSyncItem::SetFlags);
      break;
  }
  NormalizeNames(file);
  m_Store->UpdateItem(file, NO_SYNC_OPERATION);
}

CSmartPtr<CSyncItem> CSyncDbRecovery::CreateFile(int64_t parentId, const std::string& fileId,
                                                 const std::string& name, int64_t size, int64_t mtime,
                                                 const std::string& lut, const std::string& md5,
                                                 const std::string& changedBy, int32_t permissions) {
  CSmartPtr<CSyncItem> item = new CSyncItem(ITEM_FILE, name);
  item->SetParentId(parentId);
  item->SetMtime(mtime);
  item->SetSize(size);
  item->SetSrvLut(lut);
  // FLAG_RECOVERY accompanies the settled status, since so far only the listing vouches for the
  // file and nobody has looked at the disk.
  item->SetStatusAndFlags(IN_SYNC, FLAG_RECOVERY);
  item->SetSrvFileId(fileId);
  item->SetPermissions(permissions);
  // Values the listing leaves empty stay unset in the new row.
  if (!md5.empty()) item->SetMd5(md5);
  if (!changedBy.empty()) item->SetSrvLastModUser(changedBy);
  m_Store->CreateItem(*item);
  return item;
}

// Handles one level: recovers a row for each listed child, queues the sub-folders for RebuildRows
// and then removes the rows the listing did not account for.
void CSyncDbRecovery::ProcessFolderChildren(int64_t folderId, int32_t permissions, const CXmlElement& folder) {
  std::unordered_set<int64_t> seen;
  for (CXmlElement child = folder.GetFirstChildElement(); child; child.MoveToNextElement()) {
    const std::string tag = child.GetTagName();
    if (tag == "folder") {
      const int32_t folderPermissions = PermissionsOf(child);
      CSmartPtr<CSyncItem> item =
          RecoverFolder(folderId, child.GetAttribute("id"), ListedName(child), folderPermissions);
      // Collected by row id and not by server file id, so rows that never had a server file id are
      // covered by the comparison below too.
      seen.insert(item->GetId());
      m_Folders.push_back({item->GetId(), folderPermissions, child});
    } else if (tag == "file") {
      // A file has no level of its own: it takes its folder's.
      CSmartPtr<CSyncItem> item =
          RecoverFile(folderId, child.GetAttribute("id"), ListedName(child), NumberOr(child.GetAttribute("size"), 0),
                      NumberOr(child.GetAttribute("date"), 0), child.GetAttribute("lut"), child.GetAttribute("md5"),
                      child.GetAttribute("changedby"), permissions);
      seen.insert(item->GetId());
      // Needs the row, so it follows RecoverFile.
      RecoverLock(*item, child);
    } else {
      RefuseTag(tag);
    }
  }

  // What the folder holds and the listing does not is gone on the server.
  std::vector<int64_t> missing;
  {
    // The ids are collected first and the reader is closed before anything is deleted, so the
    // table does not change under the running query.
    sqlite3x::sqlite3_command select(*m_Db, "select id from sync_items where parent_id=?");
    select.bind(1, folderId);
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      const int64_t id = row.getint64(0);
      // With rows 3, 4 and 5 in the folder and a listing that matched 3 and created 9, this leaves
      // 4 and 5 as missing. A row passed over for its item type ends up here as well.
      if (seen.count(id) == 0) missing.push_back(id);
    }
  }
  for (int64_t id : missing) {
    // Fetched anew, because an earlier delete in this loop may have changed or removed the row.
    // One already waiting for its delete is left to finish.
    CSmartPtr<CSyncItem> item = m_Store->GetItem(id);
    if (item && item->GetStatus() != PENDING_DELETE) m_Store->DeleteItem(*item);
  }
}

// Takes over a lock named in the listing. Without a lock id, or with 0, it returns at once and
// leaves any lock on record as it is.
void CSyncDbRecovery::RecoverLock(CSyncItem& item, const CXmlElement& file) {
  int64_t lockId = 0;
  if (!ParseInt64Text(file.GetAttribute("lockid"), lockId) || lockId == 0) return;
  const int64_t holderId = NumberOr(file.GetAttribute("lockuserid"), 0);
  const std::string holder = file.GetAttribute("lockusername");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t keepFor = 0;
  // The listing gives a duration, the store wants a point in time: at 1000 with a keepfor of 300
  // the lock expires at 1300. Without a number the expiry is 0.
  const int64_t expires = ParseInt64Text(file.GetAttribute("lockkeepfor"), keepFor) ? now + keepFor : 0;
  // A lock listed without a time counts as taken now.
  const int64_t lockTime = NumberOr(file.GetAttribute("locktime"), now);
  try {
    // A database error costs this one lock only and does not roll back the whole recovery; other
    // exceptions still do.
    m_Store->SetLock(item, true, lockId, holderId, holder, lockTime, expires);
  } catch (const sqlite3x::database_error&) {
    LogInfo("Failed to create lock: file ID " + item.GetSrvFileId() + " lock ID " + std::to_string(lockId) + " user " +
            holder + " locktime " + std::to_string(lockTime) + " keepfor " + std::to_string(expires));
  }
}

// Ties the project record to its root folder's row. The record holds the folder that contains the
// project, so the path is split and its last part is left out.
void CSyncDbRecovery::UpdateProjectRecord(const CSyncItem& root, const std::string& projectName) {
  CSmartPtr<CSyncProject> project = m_Store->GetProjectByFolderId(root.GetId());
  std::string folder;
  std::string name;
  SplitPath(m_ProjectPath, folder, name);
  if (project) {
    Assign(*project, CSyncProject::COL_NAME, project->GetName(), projectName, &CSyncProject::SetName);
    Assign(*project, CSyncProject::COL_PATH, project->GetPath(), folder, &CSyncProject::SetPath);
    // The stored permissions are reset for an existing record too, so no earlier value outlives
    // the recovery.
    Assign(*project, CSyncProject::COL_PERMISSIONS, project->GetPermissions(), int32_t{INVALID_PERMISSIONS},
           &CSyncProject::SetPermissions);
    // Assign leaves equal values alone, so a record that already matches is neither logged nor
    // written.
    if (project->IsModified()) {
      LogCritical("Update project: " + project->ToString());
      project->Update(*m_Db);
    }
  } else {
    CSmartPtr<CSyncProject> created = new CSyncProject;
    created->SetFolderId(root.GetId());
    created->SetName(name);
    created->SetPath(folder);
    created->SetPermissions(INVALID_PERMISSIONS);
    LogCritical("Create project: " + created->ToString());
    created->Insert(*m_Db);
  }
  // Needed even if the record did not change, since the root's row may be new and was then
  // inserted without the caches knowing.
  m_Store->PathCache().ReloadProjects();
}

// An entry that cannot be loaded and a file in the folder's place both count as absent.
bool CSyncDbRecovery::FolderExistsOnDisk(const CSyncItem& item) {
  std::string path;
  m_Store->GetItemPath(item, path);
  SFileEntry entry;
  if (entry.Load(path) != os::SUCCESS || !entry.IsFolder()) return false;
  LogInfo(item.ToString() + ": path " + path + ": found on fs");
  return true;
}

// Compares size and modification time only; the content is not read. Both must match exactly.
bool CSyncDbRecovery::FileMatchesOnDisk(const CSyncItem& item, int64_t size, int64_t mtime) {
  std::string path;
  m_Store->GetItemPath(item, path);
  SFileEntry entry;
  if (entry.Load(path) != os::SUCCESS || entry.IsFolder()) return false;
  if (static_cast<int64_t>(entry.size) != size || entry.mtime != mtime) return false;
  LogInfo(item.ToString() + ": path " + path + ": found on fs");
  return true;
}

// Finishes a requested rename that the disk shows as done: the new name exists, the old one does
// not, and the entry is of the item's type. In all other cases it returns false and changes
// nothing. Both callers ignore the result, as the rename request then simply stays.
bool CSyncDbRecovery::ConfirmServerRename(const CSmartPtr<CSyncItem>& item) {
  if (!item->HasFlag(FLAG_REQ_RENAME)) return false;
  std::string oldPath;
  m_Store->GetItemPath(*item, oldPath);
  std::string newPath;
  m_Store->GetParentFolderPath(*item, newPath);
  newPath += '\\';
  newPath += item->GetServerSideName();
  SFileEntry entry;
  if (entry.Load(newPath) != os::SUCCESS) return false;
  SFileEntry old;
  // While the old name still exists, the entry under the new name may be something else, so the
  // rename does not count as done.
  if (old.Load(oldPath) == os::SUCCESS) return false;
  if ((entry.IsFolder() ? ITEM_FOLDER : ITEM_FILE) != item->GetItemType()) return false;
  // The rename happened on disk already: the item takes the entry as a local change would bring it.
  entry.name = item->GetServerSideName();
  m_Store->ApplyLocalEntry(item, 0, entry);
  return true;
}

// Settles a row that has both a local and a server name, according to its status; with only one of
// them there is nothing to settle. It changes the item in memory, and the caller writes it.
void CSyncDbRecovery::NormalizeNames(CSyncItem& item) {
  if (!item.HasName() || !item.HasServerName()) return;
  // An exact comparison: "Doc" and "doc" are different names here and lead to a rename.
  const bool equal = item.GetName() == item.GetServerName();
  switch (item.GetStatus()) {
    case IN_SYNC:
      if (equal) {
        item.ClearServerName();
      } else {
        // The server's name is to be given to the local item.
        item.SetStatusAndFlags(SERVER_DIRTY, FLAG_RECOVERY | FLAG_REQ_RENAME);
      }
      break;
    case AGENT_DIRTY:
      if (equal) {
        item.ClearServerName();
      } else if (!item.HasFlag(FLAG_NOTIFY_RENAME)) {
        item.AddFlags(FLAG_REQ_RENAME);
      }
      break;
    case AGENT_OBSOLETE:
      // The item is gone locally, so only the server's name is left to identify it.
      item.ClearName();
      break;
    default:
      break;
  }
}

// FLAG_RECOVERY is taken off before the test so that it does not count as a remaining change, and
// is put back afterwards. With only FLAG_NOTIFY_DIRTY set, the item becomes IN_SYNC; with
// FLAG_NOTIFY_RENAME as well, it stays AGENT_DIRTY.
void CSyncDbRecovery::ResetDirtyFlags(CSyncItem& item) {
  item.RemoveFlags(FLAG_NOTIFY_DIRTY | FLAG_UPLOAD | FLAG_RECOVERY);
  if (item.GetFlags() == 0) {
    Assign(item, CSyncItem::COL_STATUS, item.GetStatus(), int32_t{IN_SYNC}, &CSyncItem::SetStatus);
  }
  item.AddFlags(FLAG_RECOVERY);
}

// Replaces all flags, so an earlier FLAG_RECOVERY or FLAG_REQ_RENAME goes too. The row is written
// by UpdateFile.
void CSyncDbRecovery::MarkMissing(CSyncItem& item) {
  item.DetachLocal();
  item.SetStatusAndFlags(SERVER_DIRTY, FLAG_MISSING);
}

// Flags each locally removed item, and the root of its project, for recovery. With readOnlyOnly
// set, only items in read-only projects are taken. All writes form one transaction, so an error
// partway leaves no item flagged without its root.
void CSyncDbRecovery::RequestMissingItems(bool readOnlyOnly) {
  LogCritical("Sync request missing items");
  sqlite3x::sqlite3_transaction transaction(*m_Db);
  std::vector<CSmartPtr<CSyncItem>> items;
  {
    // Read completely before the loop, which updates rows of the same table.
    sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where status=?");
    select.bind(1, int32_t{AGENT_OBSOLETE});
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) items.push_back(new CSyncItem(row));
  }
  // Whether the project of a root is read-only, looked up once per root.
  std::map<int64_t, bool> readOnlyRoots;
  for (const CSmartPtr<CSyncItem>& item : items) {
    // Already requested by an earlier run, so a repeated call adds nothing.
    if (item->HasFlag(FLAG_RECOVERY)) continue;
    // Read anew for every item: a root written for an earlier item carries the flag already.
    CSmartPtr<CSyncItem> root = m_Store->GetProjectRoot(item);
    // An item whose project root cannot be found is passed over and keeps its status.
    if (!root) continue;
    if (readOnlyOnly) {
      auto known = readOnlyRoots.find(root->GetId());
      if (known == readOnlyRoots.end()) {
        // A root without its project row has no permissions to tell: not read-only.
        CSmartPtr<CSyncProject> project = m_Store->GetProjectByFolderId(root->GetId());
        known = readOnlyRoots.emplace(root->GetId(), project && project->GetPermissions() == READ_ONLY).first;
      }
      if (!known->second) continue;
    }
    item->AddFlags(FLAG_RECOVERY);
    item->Update(*m_Db);
    // The engine is told once per project: of three removed items under one root, the first flags
    // the root, and the other two find the flag set.
    if (!root->HasFlag(FLAG_RECOVERY)) {
      root->AddFlags(FLAG_RECOVERY);
      root->Update(*m_Db);
      m_Engine.UpdateItemCommands(root);
    }
  }
  transaction.commit();
}

}  // namespace tarvo::sync
