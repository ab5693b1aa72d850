#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utf8proc.h>

#include "ErrorsInternal.h"
#include "FilesInternal.h"
#include "PathsInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "VssInternal.h"
#include "win_error.h"
#include "win_path.h"
#include "win_string.h"

namespace platform {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

bool StartsWithIgnoringCase(const std::wstring& text, size_t pos, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (pos + i >= text.size() || UpperChar(text[pos + i]) != UpperChar(prefix[i])) return false;
  return true;
}

namespace {

constexpr size_t kMaxPath = 260;
constexpr size_t kMaxDirectoryPath = 248;
constexpr size_t kMaxExtendedPath = 32767;

std::mutex g_driveLock;
uint64_t g_driveGeneration = 0;
// In letter order. Never destroyed: the layer's watch of the mount table reads it on a thread of its own,
// which may still run while the process exits.
std::vector<DriveInfo>& g_drives = *new std::vector<DriveInfo>;

std::string StripTrailingSlashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

DriveInfo ParseDrive(wchar_t letter, const std::string& value) {
  DriveInfo drive;
  drive.letter = letter;
  size_t pos = value.find(';');
  drive.root = StripTrailingSlashes(value.substr(0, pos));
  while (pos != std::string::npos) {
    size_t next = value.find(';', pos + 1);
    std::string item = value.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = item.substr(0, eq);
    std::string val = item.substr(eq + 1);
    if (key == "type") {
      drive.type = val;
    } else if (key == "label") {
      drive.label = Utf8ToWide(val.data(), val.size());
    } else if (key == "serial") {
      drive.hasSerial = true;
      drive.serial = static_cast<DWORD>(std::strtoul(val.c_str(), nullptr, 16));
    } else if (key == "fs") {
      drive.fs = val;
    } else if (key == "bus") {
      drive.bus = val;
    } else if (key == "unc") {
      drive.unc = Utf8ToWide(val.data(), val.size());
    } else if (key == "free") {
      drive.hasFree = true;
      drive.freeBytes = std::strtoull(val.c_str(), nullptr, 10);
    }
  }
  return drive;
}

// Re-reads the TARVO_DRIVE_<L> settings when they may have changed. Caller holds g_driveLock.
void LoadDrivesLocked() {
  uint64_t generation = SettingsGeneration();
  if (generation == g_driveGeneration) return;
  g_drives.clear();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("TARVO_DRIVE_") + letter;
    std::string value = Setting(name.c_str());
    if (!value.empty() && value[0] != ';') {
      g_drives.push_back(ParseDrive(static_cast<wchar_t>(letter), value));
    } else if (letter == 'C' || letter == 'Z') {
      DriveInfo drive;
      drive.letter = static_cast<wchar_t>(letter);
      drive.root = "/";
      drive.listed = letter == 'C';
      g_drives.push_back(drive);
    }
  }
  g_driveGeneration = generation;
}

bool IsDriveLetter(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); }

std::wstring JoinWide(const std::vector<std::wstring>& parts, wchar_t sep) {
  std::wstring out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string JoinPosix(const std::string& folder, const std::string& name) {
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

namespace {

bool IsValidComponent(const std::wstring& name, bool allowWildcards) {
  for (wchar_t ch : name) {
    if (ch < 32) return false;
    switch (ch) {
      case L'<':
      case L'>':
      case L':':
      case L'"':
      case L'|':
      case L'/':  // only a "\\?\" path can still hold one
        return false;
      case L'*':
      case L'?':
        if (!allowWildcards) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// The Windows path taken apart: the volume prefix and the components below it.
// What precedes a snapshot's device name in its device object, after "\\?\".
constexpr wchar_t kShadowCopyRoot[] = L"GLOBALROOT\\Device\\";

struct ParsedPath {
  bool extended = false;
  bool unc = false;
  wchar_t letter = 0;
  std::wstring shadowCopy;  // a snapshot's device name ("HarddiskVolumeShadowCopy3") for its device object
  std::vector<std::wstring> components;  // for UNC, the first two are server and share
  bool trailingSeparator = false;
};

std::wstring CurrentDirectory();

// Makes an absolute Windows path from one relative to the current folder or drive.
std::wstring MakeAbsolute(const std::wstring& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return path;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
    if (path.size() >= 3 && IsSeparator(path[2])) return path;
    // "X:rest" is relative to the current folder when that is on X:, else to X:'s root.
    std::wstring cwd = CurrentDirectory();
    std::wstring rest = path.substr(2);
    if (cwd.size() >= 2 && UpperChar(cwd[0]) == UpperChar(path[0]) && cwd[1] == L':')
      return rest.empty() ? cwd : cwd + L"\\" + rest;
    return path.substr(0, 2) + L"\\" + rest;
  }
  std::wstring cwd = CurrentDirectory();
  if (!path.empty() && IsSeparator(path[0])) {
    // Rooted on the current drive or share.
    if (cwd.size() >= 2 && cwd[1] == L':') return cwd.substr(0, 2) + path;
    return cwd + path;
  }
  return cwd + L"\\" + path;
}

// Splits and, without "\\?\", normalises the path. False with the last error on bad syntax (with
// checkNames, a name holding a character no name may hold too).
bool ParseWindowsPath(const std::wstring& input, PathIntent intent, ParsedPath& out, bool checkNames = true) {
  if (input.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::wstring rest;
  if (input.size() >= 4 && input[0] == L'\\' && input[1] == L'\\' && input[2] == L'?' && input[3] == L'\\') {
    out.extended = true;
    rest = input.substr(4);
    if (StartsWithIgnoringCase(rest, 0, L"UNC\\")) {
      out.unc = true;
      rest = rest.substr(4);
    } else if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == L':' &&
               (rest.size() == 2 || rest[2] == L'\\')) {
      out.letter = static_cast<wchar_t>(UpperChar(rest[0]));
      rest = rest.substr(2);
    } else if (StartsWithIgnoringCase(rest, 0, kShadowCopyRoot)) {
      // A snapshot's device object, "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN": its files
      // lie under it as under a drive root.
      rest = rest.substr(std::wcslen(kShadowCopyRoot));
      size_t end = rest.find(L'\\');
      out.shadowCopy = rest.substr(0, end);
      rest = end == std::wstring::npos ? std::wstring() : rest.substr(end);
    } else {
      // Other device namespaces (volumes) are not files.
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  } else {
    if (input.size() >= 4 && IsSeparator(input[0]) && IsSeparator(input[1]) && input[2] == L'.' &&
        IsSeparator(input[3])) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    std::wstring full = MakeAbsolute(input);
    for (wchar_t& ch : full)
      if (ch == L'/') ch = L'\\';
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
      out.unc = true;
      rest = full.substr(2);
    } else if (full.size() >= 2 && IsDriveLetter(full[0]) && full[1] == L':') {
      out.letter = static_cast<wchar_t>(UpperChar(full[0]));
      rest = full.substr(2);
    } else {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  out.trailingSeparator = !rest.empty() && rest.back() == L'\\';
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (!out.extended) {
      if (part == L".") continue;
      if (part == L"..") {
        // Lexically, never above the volume root (nor above server and share).
        size_t floor = out.unc ? 2 : 0;
        if (out.components.size() > floor) out.components.pop_back();
        continue;
      }
    }
    out.components.push_back(part);
  }
  if (out.unc && out.components.size() < 2) {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  if (!out.extended && !out.components.empty() && !(out.unc && out.components.size() <= 2)) {
    std::wstring& last = out.components.back();
    while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.pop_back();
    if (last.empty()) out.components.pop_back();
  }
  for (size_t i = 0; checkNames && i < out.components.size(); ++i) {
    bool isLast = i + 1 == out.components.size();
    if (!IsValidComponent(out.components[i], isLast && intent == PathIntent::FindPattern)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
  }
  return true;
}

std::wstring VolumePrefix(const ParsedPath& parsed) {
  if (!parsed.shadowCopy.empty()) return std::wstring(L"\\\\?\\") + kShadowCopyRoot + parsed.shadowCopy;
  if (parsed.unc) return L"\\\\" + parsed.components[0] + L"\\" + parsed.components[1];
  return std::wstring(1, parsed.letter) + L":";
}

// The normalised full Windows path (without "\\?\").
std::wstring FullWindowsPath(const ParsedPath& parsed) {
  if (!parsed.shadowCopy.empty()) return VolumePrefix(parsed) + L"\\" + JoinWide(parsed.components, L'\\');
  if (parsed.unc) return L"\\\\" + JoinWide(parsed.components, L'\\');
  return std::wstring(1, parsed.letter) + L":\\" + JoinWide(parsed.components, L'\\');
}

// The entry of the folder equal to the name ignoring case; the first in byte order of several.
// The same search in the open folder fd, which it closes.
bool FindCaseVariantIn(int fd, const std::wstring& name, std::string& found) {
  // In a case-folding folder the exact lookup has already ignored case: nothing to scan for.
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL)) {
    close(fd);
    return false;
  }
  bool any = false;
  FolderReader::ForEachName(fd, [&](const char* entryName, size_t length) {
    std::wstring wide = Utf8ToWide(entryName, length);
    if (!NamesEqualIgnoringCase(wide, name)) return;
    if (!any || std::strcmp(entryName, found.c_str()) < 0) found = entryName;
    any = true;
  });
  close(fd);
  return any;
}

bool FindCaseVariant(const std::string& folder, const std::wstring& name, std::string& found) {
  // A name missing from a folder is looked for often (every file about to be made): read without a
  // directory stream, which would also look at the folder each time.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return FindCaseVariantIn(fd, name, found);
}

}  // namespace

namespace {
constexpr size_t kFolderBufferSize = 32768;
thread_local std::unique_ptr<char[]> t_folderBuffer;  // new[] aligns for the records
thread_local bool t_folderBufferInUse = false;
}  // namespace

FolderReader::FolderReader() : m_own(t_folderBufferInUse) {
  if (m_own) {
    m_buffer = new char[kFolderBufferSize];
    return;
  }
  if (!t_folderBuffer) t_folderBuffer.reset(new char[kFolderBufferSize]);
  m_buffer = t_folderBuffer.get();
  t_folderBufferInUse = true;
}

FolderReader::~FolderReader() {
  if (m_own)
    delete[] m_buffer;
  else
    t_folderBufferInUse = false;
}

ssize_t FolderReader::Read(int fd) {
  ssize_t length;
  do {
    length = getdents64(fd, m_buffer, kFolderBufferSize);
  } while (length < 0 && errno == EINTR);
  return length;
}

const char* FolderReader::NameAt(ssize_t& at) const {
  const auto* entry = reinterpret_cast<const dirent64*>(m_buffer + at);
  at += entry->d_reclen;
  return entry->d_name;
}

namespace {

std::wstring CurrentDirectory() {
  std::string cwd;
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer))) cwd = buffer;
  if (cwd.empty()) cwd = "/";
  std::wstring win = ToWindowsPath(cwd);
  if (win.empty()) win = L"C:\\";
  // Callers append "\" + name; a root keeps its own "\" only when it is the whole path.
  if (win.size() > 3 && win.back() == L'\\') win.pop_back();
  if (win.size() == 3 && win.back() == L'\\') win.pop_back();
  return win;
}

DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace

wchar_t UpperChar(wchar_t ch) {
  if (static_cast<uint32_t>(ch) < 0x80) return (ch >= L'a' && ch <= L'z') ? static_cast<wchar_t>(ch - 32) : ch;
  return static_cast<wchar_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(ch)));
}

bool NamesEqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool IsValidWindowsName(std::wstring_view name) {
  if (name.empty()) return false;
  // Every listed name passes here: one test per character, not a search of the refused ones.
  for (wchar_t ch : name) {
    if (ch >= 0x80) continue;
    if (ch < 32) return false;
    switch (ch) {
      case L'<': case L'>': case L':': case L'"': case L'/': case L'\\': case L'|': case L'?': case L'*':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool GetDriveInfo(wchar_t letter, DriveInfo& out) {
  letter = UpperChar(letter);
  std::lock_guard<std::mutex> guard(g_driveLock);
  LoadDrivesLocked();
  for (const auto& drive : g_drives)
    if (drive.letter == letter) {
      out = drive;
      return true;
    }
  return false;
}

std::vector<DriveInfo> MappedDrives() {
  std::lock_guard<std::mutex> guard(g_driveLock);
  LoadDrivesLocked();
  return g_drives;
}

namespace {

// Resolutions of absolute drive paths whose every component was found as written. Such a resolution
// holds as long as its POSIX path exists: then every folder on the way exists as written too, and a
// fresh resolution would find the same names. So one lstat of the whole path replaces one per
// component (a file opened again and again, as the log is for every line, resolves once). Per thread,
// so no lock; emptied when the settings (the drive roots) change.
struct CachedResolution {
  std::wstring win;
  PathIntent intent = PathIntent::Open;
  ResolvedPath resolved;
};

struct ResolutionCache {
  static constexpr size_t kEntries = 4;
  uint64_t generation = 0;
  CachedResolution entries[kEntries];
  size_t next = 0;  // the entry replaced next
};

thread_local ResolutionCache t_resolutions;

// "X:\..." or "\\?\X:\...": independent of the current folder and of the UNC root.
bool IsAbsoluteDrivePath(const std::wstring& win) {
  size_t at = win.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
  return win.size() > at + 3 && IsDriveLetter(win[at]) && win[at + 1] == L':' && IsSeparator(win[at + 2]);
}

ResolutionCache& Resolutions() {
  ResolutionCache& cache = t_resolutions;
  uint64_t generation = SettingsGeneration();
  if (cache.generation != generation) {
    for (auto& entry : cache.entries) entry = CachedResolution();
    cache.generation = generation;
  }
  return cache;
}

// The cached resolution of the path when it still holds; its metadata in last (known: not a link).
bool FindResolution(const std::wstring& win, PathIntent intent, ResolvedPath& out, struct stat* last, bool* known) {
  for (auto& entry : Resolutions().entries) {
    if (entry.intent != intent || entry.win != win) continue;
    struct stat st;
    if (lstat(entry.resolved.posix.c_str(), &st) != 0) {
      entry = CachedResolution();
      return false;
    }
    out = entry.resolved;
    if (last && !S_ISLNK(st.st_mode)) {
      *last = st;
      *known = true;
    }
    return true;
  }
  return false;
}

void RememberResolution(const std::wstring& win, PathIntent intent, const ResolvedPath& resolved) {
  ResolutionCache& cache = Resolutions();
  CachedResolution& entry = cache.entries[cache.next];
  cache.next = (cache.next + 1) % ResolutionCache::kEntries;
  entry.win = win;
  entry.intent = intent;
  entry.resolved = resolved;
}

}  // namespace

namespace {

// The lstat form of a statx (the fields lstat fills).
void StatFromStatx(const struct statx& sx, struct stat& st) {
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
}

// The common path, "X:\dir\name" in printable ASCII with nothing to normalise (no "." or "..", no empty
// component, no "/", no wildcard, no dot or blank ending the name) on a listed drive, resolved without
// taking it apart: the same result as the walk in ResolveWindowsPathStat when the last component is
// there as written (one look, a statx, handed to the caller in lastx), or is missing from a folder that
// is there as written (then only that folder is searched for the name in another case). False for
// anything else, which the walk then resolves (and reports).
bool ResolveCommonPath(const std::wstring& win, PathIntent intent, bool cacheable, ResolvedPath& out,
                       struct stat* last, bool* known, struct statx* lastx) {
  const size_t length = win.size();
  if (length < 4 || !IsDriveLetter(win[0]) || win[1] != L':' || win[2] != L'\\') return false;
  const size_t limit = intent == PathIntent::CreateDirectory ? kMaxDirectoryPath : kMaxPath;
  if (length >= limit) return false;
  size_t components = 0;
  size_t lastStart = 3;
  for (size_t start = 3; start <= length;) {
    size_t end = start;
    for (; end < length && win[end] != L'\\'; ++end) {
      const wchar_t ch = win[end];
      if (ch < 0x20 || ch > 0x7E) return false;
      switch (ch) {
        case L'<': case L'>': case L':': case L'"': case L'|': case L'/': case L'*': case L'?':
          return false;
        default:
          break;
      }
    }
    const size_t size = end - start;
    if (size == 0 || (win[start] == L'.' && (size == 1 || (size == 2 && win[start + 1] == L'.')))) return false;
    ++components;
    lastStart = start;
    start = end + 1;
  }
  if (win[length - 1] == L'.' || win[length - 1] == L' ') return false;
  const wchar_t letter = UpperChar(win[0]);
  DriveInfo drive;
  if (!GetDriveInfo(letter, drive) || !drive.listed) return false;

  // The POSIX path as the walk joins it (JoinPosix), and the folder that holds the last component.
  std::string posix;
  posix.reserve(drive.root.size() + length);
  if (drive.root != "/") posix = drive.root;
  for (size_t i = 2; i < length; ++i) posix += win[i] == L'\\' ? '/' : static_cast<char>(win[i]);
  const size_t nameLength = length - lastStart;
  std::string folder = components == 1 ? drive.root : posix.substr(0, posix.size() - nameLength - 1);

  struct statx sx;
  int lookup = statx(AT_FDCWD, posix.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
                     &sx) == 0
                   ? 0
                   : errno;
  std::wstring windows = win;
  windows[0] = letter;
  if (lookup != 0) {
    if (lookup != ENOENT) return false;
    // The folder must be there as written; one that is not is the walk's to find in another case. A
    // real folder (no link) opens at once for the search; anything else is looked at first.
    bool folderIsDirectory = false;
    int folderFd = -1;
    if (components > 1) {
      folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folderFd >= 0) {
        folderIsDirectory = true;
      } else {
        struct stat folderStat;
        if (lstat(folder.c_str(), &folderStat) != 0) return false;
        folderIsDirectory = S_ISDIR(folderStat.st_mode);
      }
    }
    const std::wstring name = win.substr(lastStart);
    std::string variant;
    out = ResolvedPath();
    if (folderFd >= 0 ? FindCaseVariantIn(folderFd, name, variant) : FindCaseVariant(folder, name, variant)) {
      posix = JoinPosix(folder, variant);
      windows.resize(lastStart);
      windows += Utf8ToWide(variant.data(), variant.size());
    } else {
      out.lastMissing = folderIsDirectory;
    }
    out.posix = std::move(posix);
    out.windows = std::move(windows);
    out.volume = std::wstring{letter, L':'};
    out.posixParent = std::move(folder);
    out.lastName = name;
    out.parentIsVolumeRoot = components == 1;
    return true;
  }
  out = ResolvedPath();
  out.posix = std::move(posix);
  out.windows = std::move(windows);
  out.volume = std::wstring{letter, L':'};
  out.posixParent = std::move(folder);
  out.lastName = win.substr(lastStart);
  out.parentIsVolumeRoot = components == 1;
  if (cacheable) RememberResolution(win, intent, out);
  if (last && !S_ISLNK(sx.stx_mode)) {
    StatFromStatx(sx, *last);
    *known = true;
    if (lastx) *lastx = sx;
  }
  return true;
}

}  // namespace

bool ResolveWindowsPath(const std::wstring& win, PathIntent intent, ResolvedPath& out) {
  return ResolveWindowsPathStat(win, intent, out, nullptr, nullptr);
}

bool LstatResolved(const ResolvedPath& resolved, bool known, struct stat& st) {
  if (known) return true;
  if (resolved.lastMissing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (lstat(resolved.posix.c_str(), &st) == 0) return true;
  SetLastErrorFromErrno(errno, &resolved.posix);
  return false;
}

bool ResolveWindowsPathStat(const std::wstring& win, PathIntent intent, ResolvedPath& out, struct stat* last,
                            bool* known, struct statx* lastx) {
  if (known) *known = false;
  if (lastx) lastx->stx_mask = 0;
  const bool cacheable = intent != PathIntent::FindPattern && IsAbsoluteDrivePath(win);
  if (cacheable && FindResolution(win, intent, out, last, known)) return true;
  if (ResolveCommonPath(win, intent, cacheable, out, last, known, lastx)) return true;

  ParsedPath parsed;
  if (!ParseWindowsPath(win, intent, parsed)) return false;
  std::wstring full = FullWindowsPath(parsed);
  size_t limit = parsed.extended ? kMaxExtendedPath
                                 : (intent == PathIntent::CreateDirectory ? kMaxDirectoryPath : kMaxPath);
  if (full.size() >= limit) {
    SetLastError(parsed.extended ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND);
    return false;
  }

  std::string root;
  std::string snapshotSource;  // the drive folder a snapshot copies its files from as they are asked for
  size_t first = 0;  // index of the first component below the root
  if (!parsed.shadowCopy.empty()) {
    if (!ShadowCopyFolder(parsed.shadowCopy, root, &snapshotSource)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  } else if (parsed.unc) {
    std::string uncRoot = StripTrailingSlashes(Setting("TARVO_UNC_ROOT"));
    if (uncRoot.empty()) {
      SetLastError(ERROR_BAD_NETPATH);
      return false;
    }
    root = uncRoot;
  } else {
    DriveInfo drive;
    if (!GetDriveInfo(parsed.letter, drive) || !drive.listed) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    root = drive.root;
  }

  out = ResolvedPath();
  out.extended = parsed.extended;
  out.volume = VolumePrefix(parsed);
  std::string current = root;
  std::wstring windows = !parsed.shadowCopy.empty() ? VolumePrefix(parsed)
                         : parsed.unc              ? L"\\"
                                                   : std::wstring(1, parsed.letter) + L":";
  bool missing = false;
  bool asWritten = true;  // every component found by its own name
  std::string relative;   // below the root, in on-disk names
  struct stat st;
  // Most paths name what is there as written. Then one look at the whole path finds what the walk
  // below would find one component at a time (each folder on the way is there by its own name), and a
  // name missing from a folder that is there as written needs only its own search. The walk from the
  // root remains for the rest. Not for snapshots, which bring their entries in as they are walked.
  int lastLookup = -1;  // the look at the last component done here: 0 found (st), else its errno
  if (parsed.shadowCopy.empty() && !parsed.components.empty()) {
    const size_t count = parsed.components.size();
    std::string folder = current;
    std::wstring folderWindows = windows;
    for (size_t i = 0; i + 1 < count; ++i) {
      const std::wstring& component = parsed.components[i];
      folder = JoinPosix(folder, WideToUtf8(component.data(), component.size()));
      folderWindows += L"\\" + component;
    }
    const std::wstring& lastComponent = parsed.components.back();
    bool folderThere = false;
    if (lastComponent.find_first_of(L"*?") == std::wstring::npos) {
      const std::string whole = JoinPosix(folder, WideToUtf8(lastComponent.data(), lastComponent.size()));
      if (lstat(whole.c_str(), &st) == 0) {
        lastLookup = 0;
        folderThere = true;
      } else {
        lastLookup = errno;
      }
    }
    struct stat folderStat;
    if (!folderThere && (lastLookup == -1 || lastLookup == ENOENT))
      folderThere = count == 1 || lstat(folder.c_str(), &folderStat) == 0;
    if (folderThere) {
      first = count - 1;
      current = std::move(folder);
      windows = std::move(folderWindows);
    } else {
      lastLookup = -1;
    }
  }
  for (size_t i = first; i < parsed.components.size(); ++i) {
    const std::wstring& component = parsed.components[i];
    std::string name = WideToUtf8(component.data(), component.size());
    std::string actual = name;
    bool wildcard = component.find_first_of(L"*?") != std::wstring::npos;
    if (!missing && !wildcard) {
      std::string candidate = JoinPosix(current, name);
      const int lookup = lastLookup >= 0 && i + 1 == parsed.components.size() ? lastLookup
                         : lstat(candidate.c_str(), &st) == 0                 ? 0
                                                                              : errno;
      if (lookup != 0) {
        const bool foundBefore = asWritten;
        asWritten = false;
        std::string variant;
        if (lookup == ENOENT && FindCaseVariant(current, component, variant)) {
          actual = variant;
        } else if (lookup == ENOENT && !snapshotSource.empty()) {
          // A snapshot that copies files as they are asked for: the entry of the drive by this name
          // (or ignoring case), brought into the snapshot now.
          std::string source = relative.empty() ? snapshotSource : JoinPosix(snapshotSource, relative);
          struct stat live;
          if (lstat(JoinPosix(source, name).c_str(), &live) == 0 || !FindCaseVariant(source, component, variant))
            variant = name;
          switch (BringIntoShadowCopy(parsed.shadowCopy, snapshotSource, relative, variant, current)) {
            case ShadowCopyEntry::Brought:
              actual = variant;
              asWritten = foundBefore && variant == name && lstat(JoinPosix(current, actual).c_str(), &st) == 0;
              break;
            case ShadowCopyEntry::Missing:
              missing = true;
              break;
            case ShadowCopyEntry::Refused:
              SetLastError(ERROR_DISK_FULL);
              return false;
          }
        } else {
          missing = true;
        }
      }
    } else {
      asWritten = false;
    }
    if (i + 1 == parsed.components.size()) {
      out.posixParent = current;
      out.lastName = component;
    }
    current = JoinPosix(current, actual);
    relative = relative.empty() ? actual : relative + "/" + actual;
    windows += L"\\" + Utf8ToWide(actual.data(), actual.size());
  }
  size_t rootDepth = parsed.unc ? 2 : 0;
  out.isVolumeRoot = parsed.components.size() <= rootDepth;
  out.parentIsVolumeRoot = parsed.components.size() == rootDepth + 1;
  if (out.isVolumeRoot) {
    out.posixParent = current;
    windows += L"\\";
  }
  out.posix = current;
  out.windows = windows;
  if (asWritten && !parsed.components.empty()) {
    if (cacheable) RememberResolution(win, intent, out);
    if (last && !S_ISLNK(st.st_mode)) {
      *last = st;
      *known = true;
    }
  }
  return true;
}

namespace {

std::atomic<bool> g_beneathWalkForced{false};

// ELOOP when the name is a link (O_DIRECTORY with O_NOFOLLOW reports one as ENOTDIR), else error.
int LinkErrorOr(int folder, const std::string& name, int error) {
  struct stat st;
  if (error == ELOOP || error == ENOTDIR)
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return error;
}

// One component at a time, each opened relative to the one before without following a link; ".." and
// "." are refused (the paths given here are made canonical before).
int WalkBeneath(int folderFd, const std::string& relative, int flags, mode_t mode) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    std::string name = relative.substr(at, end - at);
    if (name == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    at = end + 1;
  }
  if (names.empty()) return openat(folderFd, ".", flags | O_CLOEXEC, mode);
  int current = folderFd;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int next = openat(current, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (next >= 0) {
      struct stat st;
      if (fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        close(next);
        next = -1;
      }
    } else {
      error = LinkErrorOr(current, names[i], error);
    }
    if (current != folderFd) close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
  }
  int fd = openat(current, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int error = fd < 0 ? LinkErrorOr(current, names.back(), errno) : 0;
  if (fd >= 0 && (flags & O_PATH)) {
    // O_PATH with O_NOFOLLOW names a link itself instead of refusing it.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      close(fd);
      fd = -1;
      error = ELOOP;
    }
  }
  if (current != folderFd) close(current);
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace

int OpenBeneath(int folderFd, const std::string& relative, int flags, mode_t mode) {
  if (!g_beneathWalkForced.load()) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* name = relative.empty() ? "." : relative.c_str();
    for (int attempt = 0; attempt < 8; ++attempt) {
      long fd = syscall(SYS_openat2, folderFd, name, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename raced the lookup; ENOSYS (or EPERM from a filter): no openat2 here.
      if (errno != EAGAIN) break;
    }
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  return WalkBeneath(folderFd, relative, flags, mode);
}

bool RelativeBelow(const std::string& folder, const std::string& posix, std::string& relative) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (posix == base) {
    relative.clear();
  } else if (base == "/" && posix.size() > 1 && posix[0] == '/') {
    relative = posix.substr(1);
  } else if (posix.size() > base.size() && posix.compare(0, base.size(), base) == 0 && posix[base.size()] == '/') {
    relative = posix.substr(base.size() + 1);
  } else {
    return false;
  }
  return true;
}

int OpenBelow(const BelowFolder& below, const std::string& posix, int flags, mode_t mode) {
  // The folder itself is walked from its volume's root like every step below it: its owner may rename
  // it and put a link in its place, and that link must not take the open elsewhere.
  std::string unused, relative;
  if (!RelativeBelow(below.folder, posix, unused) || !RelativeBelow(below.root, posix, relative)) {
    errno = EXDEV;
    return -1;
  }
  int rootFd = open(below.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  int fd = OpenBeneath(rootFd, relative, flags, mode);
  const int error = errno;
  close(rootFd);
  errno = error;
  return fd;
}

bool VolumeRootPosix(const ResolvedPath& resolved, std::string& root) {
  return ToPosixPath(resolved.volume + L"\\", root);
}

namespace test {
void SetBeneathWalkForced(bool forced) { g_beneathWalkForced = forced; }
}  // namespace test

bool ToPosixPath(const std::wstring& win, std::string& posix, PathIntent intent) {
  ResolvedPath resolved;
  if (!ResolveWindowsPath(win, intent, resolved)) return false;
  posix = resolved.posix;
  return true;
}

namespace {

// The path taken apart for a containment test: false for one that is not absolute (a relative one would
// depend on the current folder), does not parse, or is a "\\?\" path with a dot step.
bool ParseForContainment(const std::wstring& path, ParsedPath& parsed) {
  const bool absolute = (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) ||
                        (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
  if (!absolute || !ParseWindowsPath(path, PathIntent::Open, parsed, false)) return false;
  if (parsed.extended)
    for (const std::wstring& component : parsed.components)
      if (component == L"." || component == L"..") return false;
  return true;
}

}  // namespace

Containment ContainmentOf(const std::wstring& path, const std::wstring& folder, std::wstring* relative) {
  if (relative) relative->clear();
  const DWORD lastError = GetLastError();
  ParsedPath inner, outer;
  const bool parsed = ParseForContainment(path, inner) && ParseForContainment(folder, outer);
  SetLastError(lastError);
  if (!parsed || inner.unc != outer.unc || inner.letter != outer.letter ||
      !NamesEqualIgnoringCase(inner.shadowCopy, outer.shadowCopy) || inner.components.size() < outer.components.size())
    return Containment::Outside;
  for (size_t i = 0; i < outer.components.size(); ++i)
    if (!NamesEqualIgnoringCase(inner.components[i], outer.components[i])) return Containment::Outside;
  if (inner.components.size() == outer.components.size()) return Containment::Same;
  if (relative) {
    for (size_t i = outer.components.size(); i < inner.components.size(); ++i) {
      if (!relative->empty()) *relative += L'\\';
      *relative += inner.components[i];
    }
  }
  return Containment::Inside;
}

bool MapToPosixPath(LPCWSTR path, std::string& posix) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ToPosixPath(path, posix);
}

std::wstring ToWindowsPath(const std::string& posixIn) {
  std::string posix = posixIn;
  if (posix.empty() || posix[0] != '/') {
    char buffer[4096];
    std::string cwd = getcwd(buffer, sizeof(buffer)) ? buffer : "/";
    posix = JoinPosix(cwd, posix);
  }
  // Lexical normalisation of the POSIX path.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= posix.size()) {
    size_t end = posix.find('/', start);
    if (end == std::string::npos) end = posix.size();
    std::string part = posix.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal = "/";
  for (size_t i = 0; i < parts.size(); ++i) normal += (i ? "/" : "") + parts[i];

  std::vector<DriveInfo> drives = MappedDrives();
  // C: first, so that it wins ties.
  std::stable_partition(drives.begin(), drives.end(), [](const DriveInfo& d) { return d.letter == L'C'; });
  const DriveInfo* best = nullptr;
  size_t bestLength = 0;
  for (const auto& drive : drives) {
    const std::string root = drive.root;
    if (root.empty() || root[0] != '/') continue;
    size_t length;
    if (root == "/") {
      length = 0;
    } else if (normal == root || (normal.size() > root.size() && normal.compare(0, root.size(), root) == 0 &&
                                  normal[root.size()] == '/')) {
      length = root.size();
    } else {
      continue;
    }
    if (!best || length > bestLength) {
      best = &drive;
      bestLength = length;
    }
  }
  if (!best) return std::wstring();
  std::string rest = normal.substr(bestLength);
  std::wstring result(1, best->letter);
  result += L":";
  if (rest.empty() || rest == "/") return result + L"\\";
  for (char& ch : rest)
    if (ch == '/') ch = '\\';
  return result + Utf8ToWide(rest.data(), rest.size());
}

}  // namespace platform

using platform::CopyOut;

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring input = fileName;
  std::wstring full;
  if (input.size() >= 4 && input.compare(0, 4, L"\\\\?\\") == 0) {
    full = input;
  } else {
    platform::ParsedPath parsed;
    if (!platform::ParseWindowsPath(input, platform::PathIntent::FindPattern, parsed)) return 0;
    full = platform::FullWindowsPath(parsed);
    if (parsed.trailingSeparator && full.back() != L'\\') full += L'\\';
  }
  DWORD result = CopyOut(full, buffer, bufferLength);
  if (filePart && result == full.size()) {
    size_t slash = full.rfind(L'\\');
    *filePart = (slash == std::wstring::npos || slash + 1 == full.size()) ? nullptr : buffer + slash + 1;
  }
  return result;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
  if (!shortPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  platform::ResolvedPath resolved;
  if (!platform::ResolveWindowsPath(shortPath, platform::PathIntent::Open, resolved)) return 0;
  struct stat st;
  if (lstat(resolved.posix.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, &resolved.posix);
    return 0;
  }
  std::wstring result = resolved.windows;
  if (resolved.extended) result = (result.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + result.substr(1) : L"\\\\?\\" + result);
  return CopyOut(result, longPath, bufferLength);
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string posix;
  if (!platform::ToPosixPath(longPath, posix)) return 0;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, &posix);
    return 0;
  }
  return CopyOut(longPath, shortPath, bufferLength);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::wstring cwd = platform::CurrentDirectory();
  if (cwd.size() == 2) cwd += L'\\';
  return CopyOut(cwd, buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
  if (!pathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string posix;
  if (!platform::ToPosixPath(pathName, posix)) return FALSE;
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) {
    platform::SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (chdir(posix.c_str()) != 0) {
    platform::SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::string tmp = platform::Setting("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::wstring win = platform::ToWindowsPath(tmp);
  if (win.empty()) win = L"C:\\";
  if (win.back() != L'\\') win += L'\\';
  return CopyOut(win, buffer, bufferLength);
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::ResolvedPath resolved;
  struct stat st;
  bool known = false;
  if (!platform::ResolveWindowsPathStat(path, platform::PathIntent::Open, resolved, &st, &known)) return FALSE;
  return platform::LstatResolved(resolved, known, st) ? TRUE : FALSE;
}
