#include "engine/TrashFolder.h"

#include <exception>
#include <set>
#include <vector>

#include "base/PathParts.h"
#include "base/SyncLog.h"
#include "command/CommandEngine.h"
#include "db/Sqlite3x.h"
#include "db/TableRecords.h"
#include "engine/DirectoryScanner.h"
#include "engine/ScanEntryIndex.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

int64_t TrashNow() { return static_cast<int64_t>(SyncNow()); }

// Every record of the table, read before any of them is changed.
std::vector<CSmartPtr<CDeletedFile>> AllTrashRecords(sqlite3x::sqlite3_connection& db) {
  std::vector<CSmartPtr<CDeletedFile>> records;
  sqlite3x::sqlite3_command select(db, "select * from deleted_files");
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) records.push_back(new CDeletedFile(row));
  return records;
}

}  // namespace

CTrashFolder::~CTrashFolder() {
  Shutdown();
  CancelTimer(&m_RescanTimer);
  CancelTimer(&m_CheckTimer);
}

bool CTrashFolder::Init(sqlite3x::sqlite3_connection* db, const std::string& folder, CTrashFolderClient* client,
                        const std::string& below) {
  if (IsInitialised()) return true;
  m_Db = db;
  m_Folder = folder;
  m_Below = below;
  m_Client = client;
  SetTimer(&m_RescanTimer, kFirstRescan, kRescanPeriod);
  ScheduleOpenFilesCheck();
  return true;
}

void CTrashFolder::Shutdown() {
  if (!IsInitialised()) return;
  CancelTimer(&m_RescanTimer);
  CancelTimer(&m_CheckTimer);
  m_Db = nullptr;
  m_Client = nullptr;
  m_Folder.clear();
  m_Below.clear();
}

os::EStatusCode CTrashFolder::CreateTrashFolder() {
  // A link in the trash folder's place would take the files somewhere else, where a scan deletes what
  // has no record.
  const os::EStatusCode status = os::IsLinkAt(m_Folder) ? os::INVALID_PATH : os::CreateHiddenFolder(m_Below, m_Folder);
  if (status != os::SUCCESS) {
    LogCritical("Cannot create sync trash folder " + m_Folder + ": " + os::StatusNameOrUnknown(status));
  }
  return status;
}

std::string CTrashFolder::TakeName(const std::string& path) {
  std::string name = os::MakeUniqueName(m_Folder);
  if (name.empty()) LogCritical("Cannot move to sync trash " + path + ": cannot generate filename");
  return name;
}

CSmartPtr<CDeletedFile> CTrashFolder::Record(const std::string& originalPath, const std::string& name, int64_t mtime,
                                             int64_t size) {
  CDeletedFile::DeleteByName(*m_Db, name);
  CSmartPtr<CDeletedFile> record = new CDeletedFile;
  record->SetOriginalPath(originalPath);
  record->SetName(name);
  record->SetMtime(mtime);
  record->SetSize(size);
  record->SetLastUpdate(TrashNow());
  record->Create(*m_Db);
  return record;
}

SFileEntry CTrashFolder::MovedEntry(const std::string& trashPath, const SFileEntry& before) {
  SFileEntry moved;
  return moved.Load(trashPath) == os::SUCCESS ? moved : before;
}

os::EStatusCode CTrashFolder::MoveToTrash(const std::string& path, int64_t mtime, int64_t size) {
  if (!IsInitialised()) {
    LogError("Cannot move to sync trash " + path + ": the sync trash is not started");
    return os::RESOURCE_UNAVAILABLE;
  }
  const os::EStatusCode created = CreateTrashFolder();
  if (created != os::SUCCESS) return created;
  SFileEntry entry;
  if (entry.Load(path) != os::SUCCESS) return os::FILE_NOT_FOUND;
  if (entry.IsFolder()) {
    LogCritical("Cannot move to sync trash " + path + ": have to be file");
    return os::INVALID_PATH;
  }
  const std::string name = TakeName(path);
  if (name.empty()) return os::FAILURE;
  const std::string trashPath = TrashPath(name);
  const os::EStatusCode moved = os::MoveFile(m_Below, path, trashPath);
  if (moved != os::SUCCESS) {
    LogCritical("Cannot move to sync trash " + path + "->" + trashPath + ": " + os::StatusNameOrUnknown(moved));
    return moved;
  }
  LogCritical("File moved to sync trash: " + path + " [" + name + "]");
  CSmartPtr<CDeletedFile> record = Record(path, name, mtime, size);
  CheckModified(*record, MovedEntry(trashPath, entry));
  ScheduleOpenFilesCheck();
  return moved;
}

os::EStatusCode CTrashFolder::ReplaceFile(const std::string& target, int64_t mtime, int64_t size,
                                          const std::string& cachedFile, bool oldExpected) {
  if (!IsInitialised()) {
    LogError("Cannot update sync file " + target + ": the sync trash is not started");
    return os::RESOURCE_UNAVAILABLE;
  }
  const os::EStatusCode created = CreateTrashFolder();
  if (created != os::SUCCESS) return created;
  SFileEntry old;
  const bool hadFile = old.Load(target) == os::SUCCESS;
  if (hadFile && old.IsFolder()) {
    LogCritical("Cannot move to sync trash " + target + ": have to be file");
    return os::INVALID_PATH;
  }
  const std::string name = TakeName(target);
  if (name.empty()) return os::FAILURE;
  // No file at the target a moment ago: there is nothing to move aside (the move would only look for it
  // once more); one that appeared meanwhile is the user's, and the placement below leaves it alone.
  const os::EStatusCode aside = hadFile ? os::MoveFile(m_Below, target, TrashPath(name)) : os::FILE_NOT_FOUND;
  if (aside != os::SUCCESS && aside != os::FILE_NOT_FOUND) {
    LogCritical("Cannot update sync file " + target + ": move original to trash failed: " +
                os::StatusNameOrUnknown(aside));
    return aside;
  }
  if (aside == os::FILE_NOT_FOUND && oldExpected) {
    // Renamed or deleted a moment ago, its watcher event still on the way: a copy placed here would stand
    // beside the moved file under the old name.
    LogCritical("Cannot update sync file " + target + ": the local file is no longer at its path");
    return aside;
  }
  // Never over a file that appeared at the target meanwhile: that one is the user's.
  const os::EStatusCode placed = os::RenameFile(m_Below, cachedFile, target);
  if (aside == os::FILE_NOT_FOUND) {
    if (placed == os::SUCCESS) {
      LogCritical("Sync file updated <new>: " + target);
    } else {
      LogCritical("Cannot update sync file " + target + ": cannot place file from cache: " +
                  os::StatusNameOrUnknown(placed));
    }
    return placed;
  }
  if (placed == os::SUCCESS) {
    CSmartPtr<CDeletedFile> record = Record(target, name, mtime, size);
    LogCritical("Sync file updated: " + target + " [" + name + "]");
    CheckModified(*record, MovedEntry(TrashPath(name), old));
    ScheduleOpenFilesCheck();
    return placed;
  }
  LogCritical("Cannot update sync file " + target + ": cannot place file from cache: " +
              os::StatusNameOrUnknown(placed));
  // The old file goes back to its place rather than wait in the trash for a copy that may never come;
  // when it cannot (a file appeared there), its record keeps it found.
  if (os::RenameFile(m_Below, TrashPath(name), target) != os::SUCCESS) {
    Record(target, name, mtime, size);
    ScheduleOpenFilesCheck();
  }
  return placed;
}

bool CTrashFolder::IsChanged(const CDeletedFile& record, const SFileEntry& entry) {
  if (entry.mtime == record.GetMtime() && static_cast<int64_t>(entry.size) == record.GetSize()) return false;
  // A file that would not be synchronised has nothing to come back to.
  if (m_Client && !m_Client->IsFiltered(record.GetOriginalPath())) return false;
  if (entry.size == 0) {
    // An empty size may be the event's, not the file's: the file on disk decides.
    SFileEntry real;
    if (real.Load(TrashPath(record.GetName())) != os::SUCCESS) return false;
    if (real.mtime == record.GetMtime() && static_cast<int64_t>(real.size) == record.GetSize()) return false;
  }
  return true;
}

bool CTrashFolder::CheckModified(CDeletedFile& record, const SFileEntry& entry) {
  if (!IsChanged(record, entry)) return false;
  const std::string trashPath = TrashPath(record.GetName());
  LogCritical("Sync trash modification detected: " + record.GetName() + " [" + record.GetOriginalPath() +
              "] expected (mtime " + std::to_string(record.GetMtime()) + " size " + std::to_string(record.GetSize()) +
              ") real (mtime " + std::to_string(entry.mtime) + " size " + std::to_string(entry.size) + ")");
  if (m_Client && m_Client->OnDeletedFileModified(trashPath, record.GetOriginalPath())) {
    record.Delete(*m_Db);
    return true;
  }
  return false;
}

void CTrashFolder::NotifyItemChanged(const std::string& path, const SFileEntry& entry) {
  if (!IsInitialised()) return;
  std::string folder, name;
  SplitPath(path, folder, name);
  if (folder != m_Folder) {
    LogError("CTrashFolder::NotifyItemChanged: not in trash: " + folder);
    return;
  }
  if (CSmartPtr<CDeletedFile> record = CDeletedFile::FindByName(*m_Db, name)) CheckModified(*record, entry);
}

void CTrashFolder::NotifyItemDeleted(const std::string& path) {
  if (!IsInitialised()) return;
  std::string folder, name;
  SplitPath(path, folder, name);
  if (folder != m_Folder) {
    LogError("CTrashFolder::NotifyItemDeleted: not in trash: " + folder);
    RestartTimer(&m_RescanTimer, kFirstRescan);
    return;
  }
  if (CSmartPtr<CDeletedFile> record = CDeletedFile::FindByName(*m_Db, name)) DeleteTrashFile(*record);
}

void CTrashFolder::ProcessScan(CDirectoryScannerResult& result) {
  if (!IsInitialised()) return;
  LogError("Trash process scan " + result.path);
  if (os::IsLinkAt(m_Folder)) {
    // What the link points to is no trash: nothing there is deleted.
    LogCritical("Sync trash folder is a link, not processed: " + m_Folder);
    return;
  }
  CScanEntryIndex index(result);
  sqlite3x::sqlite3_transaction transaction(*m_Db);
  for (const CSmartPtr<CDeletedFile>& record : AllTrashRecords(*m_Db)) {
    if (SFileEntry* entry = index.FindByName(record->GetName())) {
      index.SetMatched(entry);
      CheckModified(*record, *entry);
      // An error on the way back may have restarted the engine, which shut the trash down.
      if (!IsInitialised()) return;
    } else {
      LogError("Sync trash file not found: " + record->ToString());
      DeleteTrashFile(*record);
    }
  }
  transaction.commit();
  for (const SFileEntry* entry = result.entries.First(); entry != nullptr; entry = entry->next) {
    if (index.IsMatched(entry) || entry->IsFolder()) continue;
    // A second entry of a name that differs only in case from a matched one is no file of a record
    // either: the index finds the first of a name only.
    LogInfo("Sync trash delete file: " + entry->name + " [unknown]");
    os::DeleteFileClearingAttributes(m_Below, TrashPath(entry->name));
  }
}

bool CTrashFolder::DeleteTrashFile(CDeletedFile& record) {
  LogCritical("Sync trash delete file: " + record.GetName() + " [" + record.GetOriginalPath() + "]");
  const os::EStatusCode status = os::DeleteFileClearingAttributes(m_Below, TrashPath(record.GetName()));
  if (status == os::SUCCESS || status == os::FILE_NOT_FOUND || status == os::INVALID_PATH) {
    record.Delete(*m_Db);
    return true;
  }
  LogCritical(std::string("Cannot delete: ") + os::StatusNameOrUnknown(status));
  return false;
}

void CTrashFolder::OnRescanTimer(CTarget&) {
  if (!IsInitialised()) return;
  LogInfo("Request rescan trash folder " + m_Folder);
  if (m_Client) m_Client->RequestScanTrashFolder(m_Folder);
}

void CTrashFolder::ScheduleOpenFilesCheck() {
  if (IsTimerActive(&m_CheckTimer)) return;
  double first = kFirstCheck;
  if (m_NextCheck != 0) {
    const int64_t left = m_NextCheck - TrashNow();
    first = left > 0 ? static_cast<double>(left) : kSoonCheck;
  }
  SetTimer(&m_CheckTimer, first, kCheckPeriod);
}

void CTrashFolder::CheckOpenFiles(CTarget&) {
  if (!IsInitialised()) return;
  try {
    LogInfo("Sync check open files for trash " + m_Folder);
    // A file another program holds open stays; when the system cannot tell, every file stays a day.
    std::set<std::string> openFiles;
    const bool known = os::GetOpenFileNames(m_Folder, openFiles);
    const int64_t now = TrashNow();
    const int64_t cutOff = now - kKeepSeconds;
    bool kept = false;
    sqlite3x::sqlite3_transaction transaction(*m_Db);
    for (const CSmartPtr<CDeletedFile>& record : AllTrashRecords(*m_Db)) {
      if (known ? openFiles.count(record->GetName()) != 0 : record->GetLastUpdate() >= cutOff) {
        kept = true;
        continue;
      }
      // A file the user changed is an edit that nothing else holds: it is put back, never purged.
      SFileEntry entry;
      if (entry.Load(TrashPath(record->GetName())) == os::SUCCESS && IsChanged(*record, entry)) {
        if (!CheckModified(*record, entry)) kept = true;
        continue;
      }
      // A record whose file could not be deleted stays, and so does the check that tries again.
      if (!DeleteTrashFile(*record)) kept = true;
    }
    transaction.commit();
    m_NextCheck = now + static_cast<int64_t>(kCheckPeriod);
    if (!kept) CancelTimer(&m_CheckTimer);
  } catch (const std::exception& error) {
    LogError(std::string("Trash Folder check open files exception: ") + error.what());
  } catch (...) {
    LogError("Trash Folder check open files exception: unknown");
  }
}

}  // namespace tarvo::sync
