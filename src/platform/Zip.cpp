// The zip component on libzip. The added files are listed through the layer's own folder listing (so
// names match as FindFirstFileW matches them), their folder reached and each file opened without
// following a link, and read by libzip when the archive is closed; libzip writes the archive under a
// temporary name beside the target and renames it into place, in the archive's folder as held open
// (reached without following a link) through its descriptor's path in /proc.
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "ErrorsInternal.h"
#include "FilesInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_file.h"
#include "win_handle.h"
#include "win_zip.h"

namespace platform {
namespace {

struct ZipEntry {
  std::string posix;  // the file to read
  std::string name;   // its name inside the archive (UTF-8)
  FILE* file = nullptr;  // open on it, without following a link, from the moment it is listed
};

void CloseEntries(std::vector<ZipEntry>& entries) {
  for (ZipEntry& entry : entries)
    if (entry.file) std::fclose(entry.file);
  entries.clear();
}

// The files one added path or pattern names, appended in listing order. The folder that holds them is
// listed and opened from its volume's root without following a link on the way, and each file is opened
// in that folder without following a link: a folder swapped for a link, on the way or at the end, adds
// nothing. False with the error of a path that cannot be mapped or reached so.
bool CollectEntries(const std::wstring& pattern, std::vector<ZipEntry>& entries, DWORD& error) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileBelowW(nullptr, pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A pattern that matches nothing adds nothing; a path that cannot be mapped is an error.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    error = code;
    return false;
  }
  ResolvedPath resolved;
  BelowFolder below;
  int folder = -1;
  if (ResolveWindowsPath(pattern, PathIntent::FindPattern, resolved) && VolumeRootPosix(resolved, below.root)) {
    below.folder = below.root;
    folder = OpenBelow(below, resolved.posixParent, O_PATH | O_DIRECTORY);
    if (folder < 0) error = BelowError(errno, resolved.posixParent);
  } else {
    error = GetLastError();
  }
  DWORD failure = ERROR_SUCCESS;
  if (folder < 0) {
    FindClose(find);
    return false;
  }
  do {
    // A link is left out: it may lead anywhere, another user's planting included.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    ZipEntry entry;
    const std::string name = WideToUtf8(data.cFileName, std::wcslen(data.cFileName));
    entry.posix = JoinPosix(resolved.posixParent, name);
    // Opened now and without following a link, so that a link put in its place after the listing is
    // not read either.
    int fd = OpenBeneath(folder, name, O_RDONLY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      continue;
    }
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;  // made a link, or gone, since the listing
      failure = ErrorFromErrno(errno, &entry.posix);
      break;
    }
    entry.file = fdopen(fd, "rb");
    if (!entry.file) {
      close(fd);
      failure = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    entry.name = name;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  close(folder);
  FindClose(find);
  if (failure != ERROR_SUCCESS) error = failure;
  return failure == ERROR_SUCCESS;
}

// The Windows code of libzip's error: a system error through the errno table, a name added twice as
// ERROR_ALREADY_EXISTS, anything else as a general failure.
DWORD ErrorOfZip(zip_error_t* zipError, const std::string& posixPath) {
  if (zip_error_system_type(zipError) == ZIP_ET_SYS && zip_error_code_system(zipError) != 0) {
    return ErrorFromErrno(zip_error_code_system(zipError), &posixPath);
  }
  switch (zip_error_code_zip(zipError)) {
    case ZIP_ER_EXISTS:
      return ERROR_ALREADY_EXISTS;
    case ZIP_ER_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ZIP_ER_NOENT:
      return ERROR_FILE_NOT_FOUND;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD Finish(DWORD error) {
  SetLastError(error);
  return error;
}

// The folder of the archive, held open while it is written.
struct ArchiveFolder {
  int fd = -1;
  std::string name;  // the archive's name in it
  bool made = false;  // the name was made here (and goes again if the archive is not written)
  ~ArchiveFolder() {
    if (made) unlinkat(fd, name.c_str(), 0);
    if (fd >= 0) close(fd);
  }
};

// Opens the archive's folder from its volume's root without following a link on the way (a folder
// swapped for one, the folder itself included, gives ERROR_ACCESS_DENIED) and, when no file has the
// name, makes it there empty and its owner's alone: libzip gives its new copy the rights of the file it
// replaces. ERROR_SUCCESS or the error.
DWORD OpenArchiveFolder(const std::wstring& archivePath, ArchiveFolder& folder) {
  ResolvedPath resolved;
  BelowFolder below;
  if (!ResolveWindowsPath(archivePath, PathIntent::Open, resolved)) return GetLastError();
  if (resolved.isVolumeRoot || !VolumeRootPosix(resolved, below.root)) return ERROR_ACCESS_DENIED;
  below.folder = below.root;
  folder.fd = OpenBelow(below, resolved.posixParent, O_PATH | O_DIRECTORY);
  if (folder.fd < 0) return BelowError(errno, resolved.posixParent);
  folder.name = resolved.posix.substr(resolved.posix.rfind('/') + 1);
  const int made = openat(folder.fd, folder.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made < 0) return errno == EEXIST ? ERROR_SUCCESS : ErrorFromErrno(errno, &resolved.posix);
  close(made);
  folder.made = true;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace platform

ZipArchiveW::ZipArchiveW(std::wstring archivePath) : m_archivePath(std::move(archivePath)) {}

void ZipArchiveW::AddFiles(const std::wstring& pathOrPattern) { m_patterns.push_back(pathOrPattern); }

void ZipArchiveW::SetCompressionLevel(int level) { m_level = std::clamp(level, 0, 9); }

void ZipArchiveW::SetPassword(const std::wstring& password) { m_password = password; }

DWORD ZipArchiveW::Compress() {
  using namespace platform;
  std::string archive;
  if (!ToPosixPath(m_archivePath, archive)) return Finish(GetLastError());
  std::vector<ZipEntry> entries;
  DWORD error = ERROR_SUCCESS;
  for (const std::wstring& pattern : m_patterns) {
    if (!CollectEntries(pattern, entries, error)) {
      CloseEntries(entries);
      return Finish(error);
    }
  }
  // libzip would remove an existing archive when closing one without entries.
  if (entries.empty()) return Finish(ERROR_FILE_NOT_FOUND);

  ArchiveFolder folder;
  if (DWORD reached = OpenArchiveFolder(m_archivePath, folder); reached != ERROR_SUCCESS) {
    CloseEntries(entries);
    return Finish(reached);
  }
  // Each name libzip makes or renames is looked up in the folder held open, never along its path again.
  const std::string held = DescriptorPath(folder.fd) + "/" + folder.name;
  int openError = 0;
  zip_t* zip = zip_open(held.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
  if (zip == nullptr) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, openError);
    error = ErrorOfZip(&reason, archive);
    zip_error_fini(&reason);
    CloseEntries(entries);
    return Finish(error);
  }
  const std::string password = WideToUtf8(m_password.data(), m_password.size());
  for (ZipEntry& entry : entries) {
    // The source takes the stream over (and closes it with the archive) once it is made.
    zip_source_t* source = zip_source_filep(zip, entry.file, 0, -1);
    if (source) entry.file = nullptr;
    zip_int64_t index = source ? zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      error = ErrorOfZip(zip_get_error(zip), entry.posix);
      zip_discard(zip);
      CloseEntries(entries);
      return Finish(error);
    }
    auto at = static_cast<zip_uint64_t>(index);
    bool set = m_level == 0 ? zip_set_file_compression(zip, at, ZIP_CM_STORE, 0) == 0
                            : zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(m_level)) == 0;
    if (set && !password.empty()) set = zip_file_set_encryption(zip, at, ZIP_EM_AES_256, password.c_str()) == 0;
    if (!set) {
      error = ErrorOfZip(zip_get_error(zip), archive);
      zip_discard(zip);
      CloseEntries(entries);
      return Finish(error);
    }
  }
  // The files are read now; a failure leaves no archive and an earlier one untouched.
  if (zip_close(zip) != 0) {
    error = ErrorOfZip(zip_get_error(zip), archive);
    zip_discard(zip);
    return Finish(error);
  }
  folder.made = false;  // the archive now
  return Finish(ERROR_SUCCESS);
}
