// The restore manager: the service-role engine that carries out the restores the server drives on this
// computer. The server asks whether a destination can take a restore, opens it with its totals, asks
// for each folder and file, sends every file through the file inbox, and ends the restore. The manager
// sanitises every path, confines it to the restore's destination, keeps the restore table and answers
// refusals with numbered error texts ("8:Err_InvalidRequest"); partial downloads go to the restore
// asset cache so that a later request can resume them, and the cache is saved in
// "restore_manager.xml" of the restore folder. Progress is published on the service scoreboard.
//
// The restore family of the protocol (above this library) implements IRestoreServices, hands its
// messages to the operations below and makes itself the manager's answering family with
// SetRestoreServices; it withdraws itself (SetRestoreServices(nullptr)) when it stops. File and folder
// requests are answered by the manager, later and from other threads, through that family.
//
// Path policy: a restored file or folder is written only below the destination its restore names, once
// that path is in its plain absolute form (no "." or ".." component, no alternate data stream), never
// through a link below the destination, and an existing file is never replaced: the move into place
// refuses a taken name ("10:Err_FileBusy").
//
// Threads: server messages arrive on the protocol's thread, inbox callbacks on the inbox's threads,
// the maintenance tick on the maintenance thread, the user's cancel on the scoreboard's thread. The
// table and the cache serialise themselves; the manager's own lock guards the family pointer and is
// held while the family or its inbox is called through it, so that a withdrawn family is called no
// more. The inbox's progress call, made under the inbox's lock, takes only the table's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/EngineForServices.h"
#include "backup/RestoreCache.h"
#include "backup/RestoreTable.h"
#include "protocol/FileInboxRequest.h"
#include "scoreboard/Scoreboard.h"

// The restore error texts, sent as cl_error texts.
inline constexpr wchar_t RESTORE_ERROR_FOLDER_EXISTS[] = L"2:Err_FolderExists";
inline constexpr wchar_t RESTORE_ERROR_INVALID_PATH[] = L"3:Err_InvalidPath";
inline constexpr wchar_t RESTORE_ERROR_OUT_OF_DISK[] = L"4:Err_OutOfDisk";
inline constexpr wchar_t RESTORE_ERROR_IO_ERROR[] = L"6:Err_IOError";
inline constexpr wchar_t RESTORE_ERROR_FILE_DOESNT_EXIST[] = L"7:Err_FileDoesntExist";
inline constexpr wchar_t RESTORE_ERROR_INVALID_REQUEST[] = L"8:Err_InvalidRequest";
inline constexpr wchar_t RESTORE_ERROR_CANCELLED_BY_USER[] = L"9:Err_CancelledByUser";
inline constexpr wchar_t RESTORE_ERROR_FILE_BUSY[] = L"10:Err_FileBusy";

// What the manager uses of the restore family.
class IRestoreServices {
 public:
  // Answers the server message with cl_ok.
  virtual void SendRestoreOk(int32_t messageId) = 0;
  // Answers the server message with cl_error and the text.
  virtual void SendRestoreError(const std::wstring& text, int32_t messageId) = 0;
  // The file inbox; null when the session has none.
  virtual IFileInbox* GetFileInbox() = 0;

 protected:
  ~IRestoreServices() = default;
};

// One component made safe: a device name (CON, PRN, AUX, CLOCK$, NUL, COM1-9, LPT1-9, any case) gets
// "_" in front; a leading and a trailing blank, control characters and " * / : < > ? \ | become "_".
std::wstring SanitizePathComponent(const std::wstring& component);
// Every component of the path sanitised, the root kept. A folder's result ends with "\" only when the
// path did.
std::wstring SanitizeRestorePath(const std::wstring& path, bool isFile);
// Whether the restore with this destination may write the path: both in plain absolute form (a drive
// "X:\" or a share "\\server\share", no "." or ".." component, no ":" after the root), the path below
// the destination (or, for a folder, the destination itself; letter case ignored), and no existing
// component below the destination, the path included, a link. With an empty destination only the
// path's form is checked.
bool IsRestorePathConfined(const std::wstring& destination, const std::wstring& path, bool isFile);

class CRestoreManager : public IFileInboxNotification,
                        public IFileInboxStatusNotification,
                        public CTarvoEngineForServices,
                        public IScoreboardNotificationHandler {
 public:
  // (root "X:\" or "\\server\share\", out bytes free to the caller) -> whether they could be read.
  using FreeSpaceSource = std::function<bool(const std::wstring& root, uint64_t& freeBytes)>;

  // owner: the service engine (borrowed). A second manager is reported ("m_pSingleton == NULL").
  explicit CRestoreManager(CServiceEngineBase* owner);
  ~CRestoreManager() override;
  // The manager the request handlers reach; null when none was made.
  static CRestoreManager* Instance();

  // Subscribes to the service scoreboard; OnShutdown unsubscribes.
  void Start() override;
  void OnShutdown() override;
  // Posts every record, saves a changed cache and publishes the restore scores.
  void OnMaintenanceTimer() override;
  void OnScoreChanged(const CScoreboardScore&) override {}
  // "notify.restore.user_cancel" ("id"): CancelRestore.
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;

  // The answering family (borrowed); null withdraws it, waiting for a reply in progress.
  void SetRestoreServices(IRestoreServices* services);

  // The operations of the request handlers; each fills the error text when it returns false.
  // srv_req_query_restore: the path "?" chooses a folder under "default_restore_folder", returned as
  // values["destination-folder"].
  bool QueryRestore(const std::wstring& path, int64_t byteCount, std::map<std::wstring, std::wstring>& values,
                    std::wstring& error);
  bool RestoreStart(int32_t restoreId, int32_t startMessageId, const std::wstring& path, int64_t byteCount,
                    int64_t fileCount, std::wstring& error);
  bool RestoreResume(int32_t restoreId, int32_t startMessageId, const std::wstring& path, int64_t byteCount,
                     int64_t fileCount, int64_t filesCompleted, int64_t bytesCompleted, std::wstring& error);
  bool RestoreEnd(int32_t restoreId, int32_t endReason, std::wstring& error);
  // srv_req_restore_Status: a kept partial file of the path, else an active transfer of it. Always true.
  bool QueryFileStatus(const std::wstring& path, bool& exists, int64_t& bytes);
  // srv_req_restore_file and srv_req_restore_folder: the message's parameter text, answered through
  // the family (at once when refused, else when the download ends).
  void RestoreFile(IRestoreServices* services, const std::wstring& parameters, int32_t messageId);
  void RestoreFolder(IRestoreServices* services, const std::wstring& parameters, int32_t messageId);
  // The connection is made: loads the cache from the state file and deletes the restore folder's strays.
  void Activate();
  // The connection is lost (and once when the protocol starts): every open restore is dropped, the
  // partial files of its transfers kept in the cache.
  void Deactivate();
  // The protocol stops: saves a changed cache.
  void SaveIfChanged();
  // The user cancelled: the restore stays in the table as cancelled, its open file requests are refused.
  void CancelRestore(int32_t restoreId);
  // Records a folder created for the restore.
  void AddCompletedFolder(int32_t restoreId, const std::wstring& folderPath);

  // The file inbox's calls for the transfers the manager began (their contextId is the message id).
  void OnFileTransferProgress(CFileInboxTransfer& transfer, uint32_t bytesWritten) override;
  void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) override;
  void OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool* keepFile) override;

  // Tests: the free space source (null: the volume's own figure).
  void SetFreeSpaceSourceForTests(FreeSpaceSource source);
  CRestoreTable& GetTable() { return m_table; }
  CRestoreCache& GetCache() { return m_cache; }

 private:
  void ReplyOk(int32_t messageId);
  void ReplyError(const std::wstring& text, int32_t messageId);
  // Begins the transfer of the entry into the partial file (empty: a new temporary file).
  bool BeginTransfer(IFileInbox* inbox, const RestoreFileEntry& entry, const std::wstring& partialPath);
  // Lets go of a partial file the manager does not keep: the inbox deletes the files it made, a
  // continued file (start offset above 0) is the manager's own to delete.
  static void Release(CFileInboxTransfer& transfer, bool* keepFile);
  void SaveStateFile();

  static CRestoreManager* m_pSingleton;

  CRestoreTable m_table;
  CRestoreCache m_cache;
  EventObject m_started{true};  // signalled at the first connection, never cleared
  CSLockable m_servicesLock;
  IRestoreServices* m_pServices = nullptr;  // under m_servicesLock; borrowed
  CScoreboard* m_pScoreboard = nullptr;     // subscribed to at Start
  FreeSpaceSource m_freeSpace;
};
