// The update engine's side of the sync trash: its rescans, the name filter it asks about, and the way
// back of a file the user changed before the engine took it. Engine thread only.
#include "base/SyncLog.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"
#include "windows/FileNames.h"
#include "windows/FileOps.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace {

// The conflict names an undeleted file may take beside the file now at its path.
constexpr int kUndeleteNames = 100;

}  // namespace

void CUpdateEngine::RequestScanTrashFolder(const std::string& trashFolder) {
  Guarded("RequestScanTrashFolder", [&] {
    if (IsRunning()) RequestScan(trashFolder, false);
  });
}

bool CUpdateEngine::OnDeletedFileModified(const std::string& trashFile, const std::string& originalPath) {
  bool undeleted = false;
  Guarded("OnDeletedFileModified", [&] {
    if (IsRunning()) undeleted = UndeleteFile(trashFile, originalPath);
  });
  return undeleted;
}

bool CUpdateEngine::IsFiltered(const std::string& path) { return IsFileNameAccepted(SPathSplit(path).name); }

os::EStatusCode CUpdateEngine::PlaceUnderConflictName(const std::string& file, const std::string& folder,
                                                      const std::string& name, std::string& placed) {
  const std::string fullName = DisplayName();
  const size_t limit = os::MaxNameLength(folder);
  for (int number = 0; number < kUndeleteNames; ++number) {
    // The user's name is of the user's choosing: whatever it holds, the copy gets a plain name, short
    // enough for the file system however long the original's is.
    const std::string candidate = MakeConflictCopyName(name, false, number, fullName, limit);
    const os::EStatusCode moved = os::RenameFile(MasterProjectFolder(), file, folder + "\\" + candidate);
    if (moved == os::FILE_EXISTS_ERROR) continue;
    if (moved == os::SUCCESS) placed = candidate;
    return moved;
  }
  return os::FILE_EXISTS_ERROR;
}

bool CUpdateEngine::UndeleteFile(const std::string& trashFile, const std::string& originalPath) {
  const SPathSplit split(originalPath);
  os::EStatusCode folderStatus = os::SUCCESS;
  if (!os::IsFolder(split.folder)) {
    folderStatus = os::CreateFolder(MasterProjectFolder(), split.folder);
    if (folderStatus != os::SUCCESS) {
      LogCritical("Sync cannot undelete file " + originalPath + ": cannot create folder " + split.folder + " (" +
                  os::StatusNameOrUnknown(folderStatus) + ")");
    }
  }
  SFileEntry entry;
  if (entry.Load(trashFile) != os::SUCCESS) {
    LogCritical("Sync cannot undelete file " + originalPath + ": cannot get file info " + trashFile);
    return false;
  }
  std::string placed;
  if (folderStatus == os::SUCCESS) {
    const CSmartPtr<CSyncItem> item = m_pStore->FindItem(originalPath, 0, 0);
    if (item && (item->GetStatus() == AGENT_OBSOLETE || item->GetStatus() == PENDING_DELETE) &&
        os::RenameFile(MasterProjectFolder(), trashFile, originalPath) == os::SUCCESS) {
      LogCritical("Sync undelete file: " + originalPath);
      return true;
    }
    const os::EStatusCode moved = PlaceUnderConflictName(trashFile, split.folder, split.name, placed);
    if (moved == os::SUCCESS) {
      LogCritical("Sync undelete file: " + originalPath + " -> " + placed);
      NotifyConflict(originalPath, placed);
      return true;
    }
    LogCritical("Sync undelete file " + originalPath + " failed: " + os::StatusNameOrUnknown(moved));
  }
  // The edit is never left in the hidden trash alone, where it would go for good: it goes into the
  // master project folder, in the user's view, and the user is told where.
  const std::string& master = m_pConfig->Folders().projectFolder;
  if (PlaceUnderConflictName(trashFile, master, split.name, placed) == os::SUCCESS) {
    const std::string path = MakeAbsolutePath(master, placed);
    LogCritical("Sync undelete file: " + originalPath + " -> " + path);
    NotifyConflict(originalPath, path);
    return true;
  }
  LogCritical("Sync cannot undelete file " + originalPath + ": kept in the sync trash as " + trashFile);
  NotifyConflict(originalPath, trashFile);
  return false;
}

}  // namespace tarvo::sync
