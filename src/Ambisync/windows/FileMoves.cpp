// Moving files over existing targets and into the recycle bin.
#include <vector>

#include "base/PathParts.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "windows.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"
#include "windows/LongPath.h"

namespace tarvo::os {

namespace {

// The shell's answer for a path that is not there.
constexpr int kShellMissing = 2;

// The shell's recycle request for one path: the path and the two terminating zeros the list needs,
// whatever its length. Given a folder in below, the path's folder is reached below it without following
// a link.
int RecycleWithShell(const std::wstring& path, const std::wstring* below = nullptr) {
  std::vector<wchar_t> list(path.begin(), path.end());
  list.push_back(L'\0');
  list.push_back(L'\0');
  SHFILEOPSTRUCTW request{};
  request.wFunc = FO_DELETE;
  request.pFrom = list.data();
  request.fFlags = FOF_SILENT | FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION | FOF_ALLOWUNDO;
  SetLastError(0);
  return below ? platform::SHFileOperationBelowW(below->c_str(), &request) : SHFileOperationW(&request);
}

// A folder of the user's temporary folder that this call made and no one else can have taken: a
// random name created without replacing anything. Empty when none could be made.
std::string MakePrivateTempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::string();
  std::string temp = WideToUtf8(buffer);
  if (!temp.empty() && temp.back() == '\\') temp.pop_back();
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string name = MakeUniqueName(temp);
    if (name.empty()) break;
    const std::string folder = temp + "\\" + name;
    if (CreateDirectoryLong(Utf8ToWide(folder))) return folder;
  }
  return std::string();
}

// MoveFile, below the folder below when one is given (with the DACL read and written there too).
EStatusCode MoveFileConfined(const std::string* below, const std::string& from, const std::string& to) {
  const std::wstring wideFrom = Utf8ToWide(from);
  const std::wstring wideTo = Utf8ToWide(to);
  const std::wstring wideBelow = below ? Utf8ToWide(*below) : std::wstring();
  sync::SFileEntry source;
  if (source.Load(from) != SUCCESS) return FILE_NOT_FOUND;
  SetLastError(0);
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!(below ? MoveFileExBelowLong(wideBelow, wideFrom, wideTo, kFlags) : MoveFileExLong(wideFrom, wideTo, kFlags))) {
    sync::NotifyAlert(true, "moveFile failed " + std::to_string(GetLastError()));
    return LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  }
  sync::SFileEntry target;
  if (target.Load(to) != SUCCESS) target.mtime = 0;
  if (target.mtime != source.mtime) {
    sync::NotifyAlert(true, "timestamp mismatch -- moving from cache" + std::to_string(source.mtime - target.mtime));
  }
  // The moved file takes the permissions of the folder it now lies in.
  std::string folder, name;
  SplitPath(to, folder, name);
  CFileDacl dacl;
  DWORD error = below ? GetFileDacl(wideBelow, Utf8ToWide(folder), dacl) : GetFileDacl(Utf8ToWide(folder), dacl);
  if (error == ERROR_SUCCESS)
    error = below ? SetFileDacl(wideBelow, wideTo, dacl.Dacl()) : SetFileDacl(wideTo, dacl.Dacl());
  if (error != ERROR_SUCCESS) sync::NotifyAlert(true, "Unable to update security permissions on " + to);
  return SUCCESS;
}

}  // namespace

EStatusCode MoveFile(const std::string& from, const std::string& to) { return MoveFileConfined(nullptr, from, to); }

EStatusCode MoveFile(const std::string& below, const std::string& from, const std::string& to) {
  return MoveFileConfined(&below, from, to);
}

EStatusCode MoveToTrash(const std::string& path) { return MoveToTrash(std::string(), path); }

EStatusCode MoveToTrash(const std::string& below, const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring wideBelow = Utf8ToWide(below);
  const int recycled = RecycleWithShell(wide, below.empty() ? nullptr : &wideBelow);
  if (recycled == 0) return SUCCESS;
  // A link on the way below the folder: nothing is moved anywhere.
  if (!below.empty() && !platform::HasNoLinkBelow(wideBelow.c_str(), wide.c_str())) return PERMISSION_NOT_ALLOWED;

  // The bin refused the path where it is: recycle it from a folder of our own in the temporary folder,
  // so that nothing another process put there is deleted or followed.
  std::string folder, name;
  if (!SplitPath(path, folder, name) || name.empty()) return INVALID_PATH;
  const std::string detourFolder = MakePrivateTempFolder();
  if (detourFolder.empty()) return PERMISSION_NOT_ALLOWED;
  const std::string detour = detourFolder + "\\" + name;
  EStatusCode status = MoveFile(path, detour);
  if (status == SUCCESS) {
    const int shell = RecycleWithShell(Utf8ToWide(detour));
    if (shell == 0) {
      status = SUCCESS;
    } else {
      status = shell == kShellMissing ? FILE_NOT_FOUND : PERMISSION_NOT_ALLOWED;
      // Not recycled: the file goes back where the user had it.
      if (!MoveFileExLong(Utf8ToWide(detour), wide, MOVEFILE_WRITE_THROUGH)) {
        sync::LogCritical("Move to trash left " + path + " at " + detour);
        return status;
      }
    }
  }
  RemoveDirectoryLong(Utf8ToWide(detourFolder));
  return status;
}

}  // namespace tarvo::os
