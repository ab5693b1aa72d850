// The sync trash: files the engine takes off the disk are kept for a while in the hidden trash folder
// inside the master project folder instead of being deleted. A file the server deleted goes there
// (MoveToTrash), and so does the old content of a file a download replaces (ReplaceFile). Each one lies
// there under a random 16-character name and is recorded in the table deleted_files with the path it
// had and the time and size the engine believed it to have.
//
// A trash file whose time or size differs from its record was changed by the user before the engine
// took it (or in the trash): the client gets it back to its place (undelete), and the record goes. A
// file leaves the trash for good at the check (every 300 s while records exist) once no program holds it
// open, or after a day when the system cannot tell which files are open; when the user deletes it
// there; or when a scan of the trash (every 600 s) finds it without a record; a record whose
// file a scan misses goes too. A changed file is never purged at the check: it is an edit that nothing
// else holds, so the check tries its undelete again and keeps it while that fails.
//
//   trash.Init(&db, "C:\\Projects\\.trash", &client, "C:\\Projects");   // the engine's start
//   trash.MoveToTrash("C:\\Projects\\P\\a.txt", item.GetMtime(), item.GetSize());
//   trash.Shutdown();                                   // the engine's stop
//
// A link in the trash folder's place is never used (nothing is moved into it or deleted there).
//
// Engine thread only: the timers fire there and the engine routes the trash folder's watcher events
// and scans there.
#pragma once

#include <cstdint>
#include <string>

#include "base/ReferenceCounted.h"
#include "windows/StatusCode.h"
#include "windows/Timers.h"

namespace sqlite3x {
class sqlite3_connection;
}

namespace tarvo {
class CDirectoryScannerResult;
}

namespace tarvo::sync {

class CDeletedFile;
struct SFileEntry;

// What the trash asks of the engine.
class CTrashFolderClient {
 public:
  // A scan of the trash folder itself (not recursive); its result comes back to ProcessScan.
  virtual void RequestScanTrashFolder(const std::string& trashFolder) = 0;
  // The trash file was changed: it is to go back to the original path. True when it did (the record
  // then goes).
  virtual bool OnDeletedFileModified(const std::string& trashFile, const std::string& originalPath) = 0;
  // True when a file of that path's name is synchronised (the name filter accepts it).
  virtual bool IsFiltered(const std::string& path) = 0;

 protected:
  ~CTrashFolderClient() = default;
};

class CTrashFolder {
 public:
  // The rescan: first this long after Init, then every period; again this soon after a delete event
  // below the trash folder that was no file of it.
  static constexpr double kFirstRescan = 5;
  static constexpr double kRescanPeriod = 600;
  // The check of the records: first after this long when no check time is remembered, after kSoonCheck
  // when the remembered one has passed, then every period.
  static constexpr double kFirstCheck = 120;
  static constexpr double kSoonCheck = 5;
  static constexpr double kCheckPeriod = 300;
  // A file older than this (seconds since its record was written) leaves the trash at a check.
  static constexpr int64_t kKeepSeconds = 86400;

  CTrashFolder() = default;
  // Shuts the trash down and takes its timers out of the table.
  ~CTrashFolder();
  CTrashFolder(const CTrashFolder&) = delete;
  CTrashFolder& operator=(const CTrashFolder&) = delete;

  // Keeps the connection, the folder and the client (borrowed until Shutdown), arms the rescan and the
  // check. below: the folder that holds the trash folder (the master project folder, which other users
  // may change), below which files are moved into, out of and deleted from the trash without following a
  // link (empty: the trash folder's drive root). True; an initialised trash stays as it is.
  bool Init(sqlite3x::sqlite3_connection* db, const std::string& folder, CTrashFolderClient* client,
            const std::string& below = std::string());
  // Cancels both timers and forgets the connection, the client and the folder.
  void Shutdown();
  bool IsInitialised() const { return m_Db != nullptr; }
  const std::string& Folder() const { return m_Folder; }

  // Moves the file into the trash and records it with the time and size it is expected to have; a
  // file that differs from them comes straight back through the client. FILE_NOT_FOUND (silently) when
  // nothing is at the path, INVALID_PATH for a folder, the trash folder's creation failure, FAILURE
  // when no free name was found, else the status of the move.
  os::EStatusCode MoveToTrash(const std::string& path, int64_t mtime, int64_t size);
  // The cached file takes the target's place; an old file at the target goes into the trash first and
  // is recorded with the expected time and size (and checked as MoveToTrash does). SUCCESS exactly when
  // the cached file now stands at the target; it never lands on a file that appeared there meanwhile,
  // and when it cannot be placed the old file goes back. With oldExpected, a target without a file is
  // left alone (FILE_NOT_FOUND, the cached file kept): the old file moved away since the caller looked.
  os::EStatusCode ReplaceFile(const std::string& target, int64_t mtime, int64_t size, const std::string& cachedFile,
                              bool oldExpected = false);

  // The watcher's events for paths in or below the trash folder.
  void NotifyItemChanged(const std::string& path, const SFileEntry& entry);
  void NotifyItemDeleted(const std::string& path);
  // The listing of the trash folder: each record meets its file (names compared without case), a
  // record without file goes, a file without record is deleted (a folder is left alone).
  void ProcessScan(CDirectoryScannerResult& result);

  // The check of the records (the open-files timer's job): records older than a day go with their
  // files; the timer stops when no record is left.
  void CheckOpenFiles(CTarget&);
  // The rescan timer's job.
  void OnRescanTimer(CTarget&);
  CTarget& RescanTimer() { return m_RescanTimer; }
  CTarget& CheckTimer() { return m_CheckTimer; }

 private:
  // Creates the hidden trash folder when it is missing; its failure logged.
  os::EStatusCode CreateTrashFolder();
  // A free name in the trash folder, empty when none was found (logged for the path).
  std::string TakeName(const std::string& path);
  // Records the file now in the trash under the name (a record of that name before it is replaced).
  CSmartPtr<CDeletedFile> Record(const std::string& originalPath, const std::string& name, int64_t mtime,
                                 int64_t size);
  std::string TrashPath(const std::string& name) const { return m_Folder + "\\" + name; }
  // Whether the file of the entry differs from the record (and would be synchronised): the user changed
  // it after the engine last saw it.
  bool IsChanged(const CDeletedFile& record, const SFileEntry& entry);
  // The state of the file just moved to the trash path (what was looked at before the move when it
  // cannot be read): the user may have written it between the look and the move.
  static SFileEntry MovedEntry(const std::string& trashPath, const SFileEntry& before);
  // A changed file goes back through the client; true when it did (its record is then gone).
  bool CheckModified(CDeletedFile& record, const SFileEntry& entry);
  // Deletes the record's file (also a read-only one) and, when it is gone, the record; false when the
  // file stays (and with it the record).
  bool DeleteTrashFile(CDeletedFile& record);
  void ScheduleOpenFilesCheck();

  sqlite3x::sqlite3_connection* m_Db = nullptr;
  std::string m_Folder;
  std::string m_Below;  // the folder the trash's moves and deletions stay below
  CTrashFolderClient* m_Client = nullptr;
  CTarget m_RescanTimer{this, &CTrashFolder::OnRescanTimer};
  CTarget m_CheckTimer{this, &CTrashFolder::CheckOpenFiles};
  int64_t m_NextCheck = 0;  // seconds since 1970 of the next check, 0 when none is remembered
};

}  // namespace tarvo::sync
