// What the commands and their scheduler need of the update engine, and the engine's clock.
//
// The update engine implements ICommandEngine; tests give a recording stand-in. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/ParameterMap.h"
#include "command/RequestCodec.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

class CAmbisyncCoreClient;
class CCachingErrorList;
class CProgressManager;
class CSyncDatabase;
class CSyncItem;
class CSyncStore;
class CUpdateScheduler;
class TransferMonitor;

class ICommandEngine {
 public:
  // The sync store (null while the engine has none).
  virtual CSyncStore* Store() = 0;
  // The sync database the store works on (null while there is none).
  virtual CSyncDatabase* Database() = 0;
  // The obsolete-items pass has work: AgentObsolete items exist.
  virtual void NoteObsoleteItems() = 0;
  virtual CUpdateScheduler& Scheduler() = 0;
  // Requests sent whose answer has not come yet.
  virtual uint32_t OutstandingRequests() const = 0;
  // Counts one more outstanding request and hands the type and body to the host (flags 0); the host's
  // message id.
  virtual uint32_t SendRequest(uint32_t messageType, const std::string& body) = 0;
  // The request will not be answered any more (it timed out): its slot is free again.
  virtual void ForgetRequest(uint32_t messageId) = 0;
  // Adds the command that rebuilds the project's items from the server.
  virtual void RebuildProject(const std::string& projectId, bool rebuild, const std::string& reason) = 0;
  // Schedules a forced recovery check of the project root folder.
  virtual void CheckRecovery(int64_t rootId) = 0;
  // Whether the directory scanner still has a folder at or below the path to list.
  virtual bool IsScanning(const std::string& path) = 0;
  // The init document of the project whose root folder has the id, with the number of recovery items
  // it leaves out; false when it could not be written (no such project, an error reported).
  virtual bool GenerateInitXml(int64_t rootId, std::string& document, uint32_t& leftOutRecoveryItems) = 0;
  // Whether the server's project list, as last received, has the project subscribed.
  virtual bool IsProjectSubscribed(const std::string& projectId) = 0;
  // The download file cache drops every cached file of the item.
  virtual void DropCachedDownloads(int64_t itemId) = 0;
  // Whether the download file cache has a download of the item under way.
  virtual bool HasPendingDownload(int64_t itemId) = 0;
  // The user's name as conflict copies carry it (the engine configuration's display name).
  virtual std::string DisplayName() = 0;
  // The engine is about to change the item on disk itself: the change it will see is its own (for the
  // next 300 s).
  virtual void ExpectLocalChange(int64_t itemId, int64_t first, int64_t second) = 0;
  // Queues a recursive scan of the folder (no-op without a directory scanner).
  virtual void QueueRescan(const std::string& folderPath) = 0;
  // Tells the host that the item at the old path was renamed aside to the new name.
  virtual void NotifyConflict(const std::string& oldPath, const std::string& newName) = 0;
  // The server took the announcement of a sync reset: the projects it lists as subscribed here come
  // back (the engine asks for the list and makes each missing one again).
  virtual void OnSyncResetAnnounced() {}
  // Seconds a local deletion of the item must still wait before it goes to the server (the obsolete
  // items' quiet period or the host's confirmation); 0 when it may go now.
  virtual double ComputeDeleteDelay(const CSyncItem& item) = 0;
  // The local projects changed (one was deleted): the project list is read and reported again.
  virtual void ProjectsChanged() = 0;
  // The engine's link to the host (null while there is none).
  virtual CAmbisyncCoreClient* CoreClient() const = 0;
  virtual CProgressManager& ProgressManager() = 0;
  virtual TransferMonitor& Transfers() = 0;
  // The files whose cache copy the host refused, reported to the host.
  virtual CCachingErrorList& CachingErrors() = 0;
  // Whether the cached project list marks the project out of quota (false for an unknown project).
  virtual bool IsProjectOutOfQuota(const std::string& projectId) = 0;
  // The master project folder, which every synchronised path lies in and other users may change: what
  // the commands delete, rename or change there is reached below it without following a link (empty: the
  // drive's root).
  virtual std::string MasterProjectFolder() = 0;

  // The sync trash keeps the file instead of its deletion (CTrashFolder::MoveToTrash): the file the
  // server deleted, expected to have the time and size the item holds; one that differs comes back.
  virtual os::EStatusCode MoveToTrash(const std::string& path, int64_t mtime, int64_t size) = 0;

  // ---- downloads
  // Moves the item's downloaded copy from the download file cache onto its path: 0 placed (the item's
  // mtime, size and node id follow the file, not saved), 1 the parent folder is not valid yet, 2 the
  // copy is not in the cache, 3 it must wait (a conflict, a locked file, a failed move), 4 the item's
  // local file is no longer at its path (unless evenIfMoved: then it is placed there all the same).
  virtual int32_t PlaceDownloadedFile(CSyncItem& item, bool evenIfMoved) = 0;
  // The file response could not be recorded for a passing reason: after a short pause of the engine
  // thread, the same response is queued again behind the calls waiting there.
  virtual void RequeueFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                                   const ParameterMap& parameters) = 0;
  // The item's download failed for want of room on the volume it was written to.
  virtual void NoteDownloadOutOfRoom(int64_t /*itemId*/) {}
  // Whether the server may be asked for the item's file now: a download of its size fits (the drive of
  // the projects folder keeps its reserve after it, as the server's download request is judged, and the
  // volume of the download file cache holds it), and its last download that found no room failed long
  // enough ago.
  virtual bool HasRoomForDownload(const CSyncItem& /*item*/) { return true; }
  // Seconds a download that found no room waits before room is looked for again (also between two looks
  // while there is none).
  virtual double RoomWait() const { return 30; }
  // The seconds a trial run's configuration gives the recovery check's waits for the scanner; 0 when it
  // gives none (the command's own waits).
  virtual double RecoveryWait() const { return 0; }

 protected:
  ~ICommandEngine() = default;
};

// The engine's clock: whole seconds since 1970 as a double.
double SyncNow();
// Replaces the clock (seconds since 1970); an empty function restores the system clock. Tests only.
void SetSyncClock(std::function<int64_t()> clock);

}  // namespace tarvo::sync
