// The rebuild of one project's rows from the server's listing of it, and the request of the items that
// were removed locally.
//
// RecoverProject takes the server's answer to the database-status request (a "project" document of
// "folder" and "file" elements) and makes the project's rows agree with it: its root folder, every
// folder and file below it, its sync_projects row and the server locks of its files. It transfers
// nothing and changes nothing on disk (it reads the disk only to confirm what it finds there): the rows
// it creates or confirms carry the flag recovery, and the scheduler then re-evaluates the whole project
// tree, so that the ordinary commands do the work.
//
//   CSyncDbRecovery recovery(engine, "C:\\Projects\\Plans", "p-1", false);
//   recovery.RecoverProject(CXmlDocument::Load(answer).DocumentElement());
//
// The whole listing is checked before the first row changes, and the rows change in one savepoint of
// the connection, so a listing that cannot be applied, a failed write or a process killed half-way
// leave the project's rows as they were (a half-rebuilt project would make the next scan upload the
// files whose rows are missing as new ones).
//
// RequestMissingItems marks the AgentObsolete items with the flag recovery, and their project roots
// too, each root handed once to the scheduler; all in one transaction.
//
// One object per run, on the engine thread; no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <utility>

#include "base/ReferenceCounted.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync {

class CSyncDatabase;
class CSyncItem;
class CSyncStore;

// A project listing that cannot be applied. The message is the member, what() is the base's.
class CSyncDbRecoveryError : public std::exception {
 public:
  explicit CSyncDbRecoveryError(std::string text) : message(std::move(text)) {}

  std::string message;
};

class CSyncDbRecovery {
 public:
  // What the recovery needs of the update engine. Store and Database have the signatures of the
  // command engine's, so one engine object serves both.
  class IEngine {
   public:
    // The engine's store and its connection; not null while a recovery runs.
    virtual CSyncStore* Store() = 0;
    virtual CSyncDatabase* Database() = 0;
    // The scheduler re-evaluates the folder and everything below it that is not settled.
    virtual void ReloadFolderHierarchy(CSyncItem& folder) = 0;
    // The scheduler re-evaluates the item's commands.
    virtual void UpdateItemCommands(const CSmartPtr<CSyncItem>& item) = 0;
    // The download file cache holds a copy of the item's version lut with exactly this size and time.
    virtual bool CheckCachedCopy(const CSyncItem& item, int64_t size, int64_t mtime, const std::string& lut) = 0;
    // The download file cache has a download of the item's version lut under way.
    virtual bool IsTransferInProgress(const CSyncItem& item, const std::string& lut) = 0;

   protected:
    ~IEngine() = default;
  };

  // A recovery of the project whose root folder lies at projectPath (a local path) and whose server file
  // id is projectId; fullRebuild deletes the project's rows first. The engine is borrowed.
  CSyncDbRecovery(IEngine& engine, const std::string& projectPath, const std::string& projectId, bool fullRebuild);
  // For RequestMissingItems alone.
  explicit CSyncDbRecovery(IEngine& engine);
  ~CSyncDbRecovery();
  CSyncDbRecovery(const CSyncDbRecovery&) = delete;
  CSyncDbRecovery& operator=(const CSyncDbRecovery&) = delete;

  // Rebuilds the project's rows from the listing's document element (empty when the answer did not
  // parse). CSyncDbRecoveryError "Could not found project tag" when it is not a "project" element,
  // "Project ID mismatch" when its id is not the project's, "Unknown tag " and the tag for an element
  // other than "folder" or "file" anywhere in the tree: all before anything is written. A database or
  // store error of a write goes on to the caller. After any error the rows are as they were and the
  // store's caches are reloaded.
  void RecoverProject(CXmlElement project);

  // Gives every AgentObsolete item without the flag recovery that flag (of read-only projects only,
  // when asked), then its project root, which is handed to the scheduler the first time. An error
  // rolls the whole run back and goes on to the caller.
  void RequestMissingItems(bool readOnlyOnly);

 private:
  struct SFolderEntry {
    int64_t id;
    int32_t permissions;
    CXmlElement element;
  };

  // Refuses the listing when an element below the project or one of its folders is neither "folder"
  // nor "file"; the tree is walked level by level, as RecoverProject walks it.
  static void CheckListing(const CXmlElement& project);
  void RebuildRows(const CXmlElement& project, CSmartPtr<CSyncItem>& root);

  // The row of a listed item: by server file id (deleted when of another type or under another
  // parent), else by server name in the parent; null when a new row is to be made.
  CSmartPtr<CSyncItem> FindListedItem(int32_t itemType, int64_t parentId, const std::string& fileId,
                                      const std::string& name);
  CSmartPtr<CSyncItem> RecoverFolder(int64_t parentId, const std::string& fileId, const std::string& name,
                                     int32_t permissions);
  void UpdateFolder(const CSmartPtr<CSyncItem>& item, const std::string& fileId, const std::string& name,
                    int32_t permissions);
  CSmartPtr<CSyncItem> CreateFolder(int64_t parentId, const std::string& fileId, const std::string& name,
                                    int32_t permissions);
  CSmartPtr<CSyncItem> RecoverFile(int64_t parentId, const std::string& fileId, const std::string& name,
                                   int64_t size, int64_t mtime, const std::string& lut, const std::string& md5,
                                   const std::string& changedBy, int32_t permissions);
  void UpdateFile(const CSmartPtr<CSyncItem>& item, const std::string& fileId, const std::string& name, int64_t size,
                  int64_t mtime, const std::string& lut, const std::string& md5, const std::string& changedBy,
                  int32_t permissions);
  CSmartPtr<CSyncItem> CreateFile(int64_t parentId, const std::string& fileId, const std::string& name, int64_t size,
                                  int64_t mtime, const std::string& lut, const std::string& md5,
                                  const std::string& changedBy, int32_t permissions);
  void ProcessFolderChildren(int64_t folderId, int32_t permissions, const CXmlElement& folder);
  // The server's lock of the file, when the element names one; a database error is logged and skipped.
  void RecoverLock(CSyncItem& item, const CXmlElement& file);
  void UpdateProjectRecord(const CSyncItem& root, const std::string& projectName);

  bool FolderExistsOnDisk(const CSyncItem& item);
  bool FileMatchesOnDisk(const CSyncItem& item, int64_t size, int64_t mtime);
  bool ConfirmServerRename(const CSmartPtr<CSyncItem>& item);
  static void NormalizeNames(CSyncItem& item);
  static void ResetDirtyFlags(CSyncItem& item);
  static void MarkMissing(CSyncItem& item);

  IEngine& m_Engine;
  std::string m_ProjectPath;
  std::string m_ProjectId;
  bool m_FullRebuild = false;
  CSyncStore* m_Store;
  CSyncDatabase* m_Db;
  std::deque<SFolderEntry> m_Folders;
};

}  // namespace tarvo::sync
