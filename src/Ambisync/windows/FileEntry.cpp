#include "windows/FileEntry.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "windows/FileOps.h"
#include "windows/LongPath.h"

namespace tarvo::sync {

namespace {

// The seconds from 1601-01-01, where Windows file times start, to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

}  // namespace

SFileEntry::SFileEntry(const std::string& path) {
  if (!path.empty()) Load(path);
}

os::EStatusCode SFileEntry::Load(const std::string& path) {
  WIN32_FIND_DATAW data;
  HANDLE found = os::FindFirstFileLong(Utf8ToWide(path), &data);
  if (found == INVALID_HANDLE_VALUE) return os::FILE_NOT_FOUND;
  Fill(path, data);
  // The change time of the same look at the entry the find took: a file opened again for it would only
  // be looked up once more.
  if (!IsFolder() && !link) changeTime = os::ListedChangeTime(found);
  FindClose(found);
  return os::SUCCESS;
}

void SFileEntry::Fill(const std::string& path, const WIN32_FIND_DATAW& data) {
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  mode = folder ? kFolderMode : 0;
  const uint64_t written =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  mtime = static_cast<int64_t>(written / 10000000ULL) - kSecondsFrom1601To1970;
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  fileId = folder && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ? os::GetFileId(path) : 0;
  hiddenOrSystem = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  changeTime = 0;
  // The host may know a better time for files it wrote itself; its answer is otherwise of no interest.
  if (!folder && !hiddenOrSystem && !link) HostGetFileInfo(path, &mtime);
}

}  // namespace tarvo::sync
