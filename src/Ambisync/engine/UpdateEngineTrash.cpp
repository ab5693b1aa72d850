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

bool CUpdateEngine::UndeleteFile(const std::string& trashFile, const std::string& originalPath) {
  const SPathSplit split(originalPath);
  if (!os::IsFolder(split.folder)) {
    const os::EStatusCode created = os::CreateFolder(split.folder);
    if (created != os::SUCCESS) {
      LogCritical("Sync cannot undelete file " + originalPath + ": cannot create folder " + split.folder + " (" +
                  os::StatusNameOrUnknown(created) + ")");
      return false;
    }
  }
  SFileEntry entry;
  if (entry.Load(trashFile) != os::SUCCESS) {
    LogCritical("Sync cannot undelete file " + originalPath + ": cannot get file info " + trashFile);
    return false;
  }
  const CSmartPtr<CSyncItem> item = m_pStore->FindItem(originalPath, 0, 0);
  if (item && (item->GetStatus() == AGENT_OBSOLETE || item->GetStatus() == PENDING_DELETE) &&
      os::RenameFile(trashFile, originalPath) == os::SUCCESS) {
    LogCritical("Sync undelete file: " + originalPath);
    return true;
  }
  const std::string fullName = DisplayName();
  for (int number = 0; number < kUndeleteNames; ++number) {
    // The user's name is of the user's choosing: whatever it holds, the copy gets a plain name.
    const std::string candidate = MakeValidFileName(MakeFileName(split.name, number, fullName));
    const os::EStatusCode moved = os::RenameFile(trashFile, split.folder + "\\" + candidate);
    if (moved == os::FILE_EXISTS_ERROR) continue;
    if (moved != os::SUCCESS) {
      LogCritical("Sync undelete file " + originalPath + " failed: " + os::StatusNameOrUnknown(moved));
      return false;
    }
    LogCritical("Sync undelete file: " + originalPath + " -> " + candidate);
    NotifyConflict(originalPath, candidate);
    return true;
  }
  return false;
}

}  // namespace tarvo::sync
