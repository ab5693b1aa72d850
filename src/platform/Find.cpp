#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FilesInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "WildcardInternal.h"
#include "shlwapi.h"
#include "win_error.h"
#include "win_path.h"
#include "win_string.h"

namespace platform {
namespace {

// Room made for a listing's entries before the folder is read: most folders hold fewer, so their
// lists grow no more.
constexpr size_t kListingReserve = 128;

// One entry of a listing, kept small: a WIN32_FIND_DATAW is over 1 KB, most of it the name's room. The
// names of a listing lie one after another in one text (FindObject::names), so an entry holds no string.
struct FoundEntry {
  DWORD attributes = 0;
  FILETIME creation{};
  FILETIME access{};
  FILETIME write{};
  uint64_t change = 0;  // the inode's change time (FILE_BASIC_INFO's units), handed out by FindChangeTime
  uint64_t size = 0;
  DWORD reserved0 = 0;
  uint32_t nameStart = 0;  // in FindObject::names
  uint32_t nameLength = 0;
  uint32_t diskStart = 0;  // the name as the disk spells it, in FindObject::diskNames
  uint32_t diskLength = 0;
};

// How many listings hold their folder open at most (the rest are listed by their paths): a deep tree
// walked with a listing open at every level must not take every descriptor of the process.
constexpr int kMostHeldFolders = 128;
std::atomic<int> g_heldFolders{0};

// A listing taken when it starts; FindNextFileW hands out the entries in order.
class FindObject : public HandleObject {
 public:
  ~FindObject() override {
    if (heldFd >= 0) {
      close(heldFd);
      g_heldFolders.fetch_sub(1);
    }
  }
  HandleKind Kind() const override { return HandleKind::Find; }
  // The folder read, kept open for the listings of its sub-folders (FindFirstSubfolderW): a listing of
  // every name, reached below a folder, while fewer than kMostHeldFolders are held; else -1.
  int heldFd = -1;
  std::vector<FoundEntry> entries;
  std::wstring names;
  std::string diskNames;
  size_t next = 0;
  bool folderKnown = false;  // the listing looked at "."; folderDevice and folderIndex are its identity
  uint64_t folderDevice = 0;
  uint64_t folderIndex = 0;
};

void CopyOut(const FoundEntry& entry, const std::wstring& names, WIN32_FIND_DATAW& data) {
  std::memset(&data, 0, offsetof(WIN32_FIND_DATAW, cFileName));
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = entry.creation;
  data.ftLastAccessTime = entry.access;
  data.ftLastWriteTime = entry.write;
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size);
  data.dwReserved0 = entry.reserved0;
  std::wmemcpy(data.cFileName, names.data() + entry.nameStart, entry.nameLength);
  data.cFileName[entry.nameLength] = L'\0';
  data.cAlternateFileName[0] = L'\0';
}

// NTFS orders names by their upper-cased UTF-16 code units. Appends the name's sort key to keys: those
// units, each as two bytes with the high byte first, so that comparing keys byte by byte (memcmp) orders
// them as their units; or, with narrow (for a listing whose names are all ASCII), each as its one byte.
void AppendSortKey(std::wstring_view name, std::string& keys, bool narrow = false) {
  size_t at = keys.size();
  keys.resize(at + (narrow ? 1 : 4) * name.size());  // a unit gives at most two (a surrogate pair)
  if (narrow) {
    for (wchar_t ch : name) keys[at++] = static_cast<char>(ch >= L'a' && ch <= L'z' ? ch - 32 : ch);
    return;
  }
  auto put = [&](uint32_t unit) {
    keys[at++] = static_cast<char>(unit >> 8);
    keys[at++] = static_cast<char>(unit & 0xFF);
  };
  for (wchar_t ch : name) {
    // Most names are ASCII: their units are upper-cased here, the rest by the table.
    uint32_t cp = static_cast<uint32_t>(ch) < 0x80 ? static_cast<uint32_t>(ch >= L'a' && ch <= L'z' ? ch - 32 : ch)
                                                   : static_cast<uint32_t>(UpperChar(ch));
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp & 0xFFFF);
    }
  }
  keys.resize(at);
}

// The entry `entry` of the open folder (AT_FDCWD: entry is a whole path), listed as name: every field
// but the names'. looked, when given, is the entry's statx already taken. seen, when given, receives the
// whole look at the entry.
bool LookAtEntry(int folder, const char* entry, std::wstring_view name, FoundEntry& data,
                 const struct statx* looked = nullptr, ListedEntry* seen = nullptr) {
  ListedEntry listed;
  if (!ListedEntryOf(folder, entry, name, listed, looked)) return false;
  if (seen) *seen = listed;
  data.attributes = listed.attributes;
  data.creation = FileTimeFromUnits(listed.times.creation);
  data.access = FileTimeFromUnits(listed.times.access);
  data.write = FileTimeFromUnits(listed.times.write);
  data.change = listed.change;
  data.size = listed.size;
  data.reserved0 = listed.isLink ? IO_REPARSE_TAG_SYMLINK : 0;
  return true;
}

// LookAtEntry, with the name appended to the listing's names.
bool FillEntry(int folder, const char* entry, const std::wstring& name, FoundEntry& data, std::wstring& names,
               const struct statx* looked = nullptr, ListedEntry* seen = nullptr) {
  if (name.size() >= MAX_PATH || !LookAtEntry(folder, entry, name, data, looked, seen)) return false;
  data.nameStart = static_cast<uint32_t>(names.size());
  data.nameLength = static_cast<uint32_t>(name.size());
  names += name;
  return true;
}

// The folder's descriptor, closed when it goes (AT_FDCWD stays).
struct FolderFd {
  int fd = AT_FDCWD;
  ~FolderFd() {
    if (fd >= 0) close(fd);
  }
};

// "*" and "*.*" take every name.
bool IsEveryName(const std::wstring& pattern) {
  return pattern.find_first_not_of(L'*') == std::wstring::npos || pattern == L"*.*";
}

// The entries of the folder open as folderFd that the pattern takes, each looked at relative to the
// folder, sorted by their keys and positions, not moved around whole; the names and the keys lie one
// after another in a text each, so no entry costs a string of its own. The folder's records are read
// first, each name taken or refused while they are at hand; then the taken names are looked at one after
// another, so that the calls on the disk follow each other with little work between them.
void ListFolder(int folderFd, const std::wstring& pattern, bool withDots, FindObject& find) {
  // A taken name: where its disk form (NUL-ended), its wide form and its sort key lie.
  struct Named {
    uint32_t disk, diskLength;
    uint32_t wide, wideLength;
    uint32_t key, keyLength;
  };
  if (withDots) {
    // The folder itself and the one above it as the descriptor reaches them, not by their paths. The
    // look at "." is the identity of the folder read.
    for (const wchar_t* dots : {L".", L".."}) {
      FoundEntry data;
      ListedEntry seen;
      if (WildcardMatch(pattern, dots) &&
          FillEntry(folderFd, dots[1] ? ".." : ".", dots, data, find.names, nullptr, &seen)) {
        data.diskStart = static_cast<uint32_t>(find.diskNames.size());
        data.diskLength = dots[1] ? 2 : 1;
        find.diskNames += dots[1] ? ".." : ".";
        find.entries.push_back(data);
        if (!dots[1]) {
          find.folderKnown = true;
          find.folderDevice = seen.device;
          find.folderIndex = seen.index;
        }
      }
    }
  }
  // The names are kept where the listing keeps them, after those of "." and "..".
  std::wstring& names = find.names;
  std::string& diskNames = find.diskNames;
  std::vector<Named> named;
  std::string keys;
  const bool everyName = IsEveryName(pattern);
  bool allAscii = true;
  named.reserve(kListingReserve);
  names.reserve(names.size() + kListingReserve * 16);
  diskNames.reserve(diskNames.size() + kListingReserve * 16);
  FolderReader::ForEachName(folderFd, [&](const char* raw, size_t length) {
    // Names that cannot be Windows names (or are not UTF-8) are not listed. An ASCII name is its own
    // UTF-8 form and is widened unit by unit where the names lie; only others are decoded, and encoded
    // again to compare.
    const size_t wide = names.size();
    const bool ascii = std::all_of(raw, raw + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      names.resize(wide + length);
      for (size_t i = 0; i < length; ++i) names[wide + i] = static_cast<wchar_t>(raw[i]);
    } else {
      const std::wstring decoded = Utf8ToWide(raw, length);
      if (WideToUtf8(decoded.data(), decoded.size()) != std::string_view(raw, length)) return;
      names += decoded;
    }
    const std::wstring_view name = std::wstring_view(names).substr(wide);
    if (name.size() >= MAX_PATH || !IsValidWindowsName(name) || (!everyName && !WildcardMatch(pattern, name))) {
      names.resize(wide);
      return;
    }
    allAscii = allAscii && ascii;
    Named& taken = named.emplace_back();
    taken.disk = static_cast<uint32_t>(diskNames.size());
    taken.diskLength = static_cast<uint32_t>(length);
    diskNames.append(raw, length).push_back('\0');
    taken.wide = static_cast<uint32_t>(wide);
    taken.wideLength = static_cast<uint32_t>(name.size());
  });
  keys.reserve(names.size() * (allAscii ? 1 : 2));
  for (Named& taken : named) {
    taken.key = static_cast<uint32_t>(keys.size());
    AppendSortKey(std::wstring_view(names).substr(taken.wide, taken.wideLength), keys, allAscii);
    taken.keyLength = static_cast<uint32_t>(keys.size() - taken.key);
  }
  std::vector<FoundEntry> found(named.size());
  // The entries looked at, in the order of their keys (then of their places in named): first by the keys'
  // first eight bytes as one number (big-endian, a shorter key padded with zero bytes, which no key holds
  // where a unit of its own lies), which most pairs differ in, then by the whole keys.
  struct Sorted {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Sorted> order;
  order.reserve(named.size());
  auto key = [&](uint32_t i) { return std::string_view(keys.data() + named[i].key, named[i].keyLength); };
  for (size_t i = 0; i < named.size(); ++i) {
    const Named& taken = named[i];
    if (!LookAtEntry(folderFd, diskNames.data() + taken.disk,
                     std::wstring_view(names).substr(taken.wide, taken.wideLength), found[i]))
      continue;
    uint64_t head = 0;
    const std::string_view bytes = key(static_cast<uint32_t>(i));
    for (size_t at = 0; at < 8; ++at)
      head = (head << 8) | (at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u);
    order.push_back({head, static_cast<uint32_t>(i)});
  }
  std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.head != b.head) return a.head < b.head;
    const int compared = key(a.index).compare(key(b.index));
    return compared < 0 || (compared == 0 && a.index < b.index);
  });
  find.entries.reserve(find.entries.size() + order.size());
  for (const Sorted& sorted : order) {
    const uint32_t i = sorted.index;
    FoundEntry& entry = find.entries.emplace_back(found[i]);
    entry.nameStart = named[i].wide;
    entry.nameLength = named[i].wideLength;
    entry.diskStart = named[i].disk;
    entry.diskLength = named[i].diskLength;
  }
}

void HoldFolder(int& fd, FindObject& find);

// The listing's first entry copied out and its handle; ERROR_FILE_NOT_FOUND for a listing of nothing.
HANDLE HandOut(const std::shared_ptr<FindObject>& find, LPWIN32_FIND_DATAW findData) {
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  CopyOut(find->entries[0], find->names, *findData);
  find->next = 1;
  return InsertHandle(find);
}

// FindFirstFileW, and with below its form that reaches the listed folder below the folder belowFolder
// (the path's volume root when null or empty) without following a link: the two differ only in how the
// folder is opened.
HANDLE FindFirst(LPCWSTR fileName, LPWIN32_FIND_DATAW findData, bool below, LPCWSTR belowFolder) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring path = fileName;
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath resolved;
  struct stat named;
  struct statx looked;  // the resolution's look at the one name, when it had one
  bool known = false;  // the one name looked for is there (then so is its folder)
  if (!ResolveWindowsPathStat(path, PathIntent::FindPattern, resolved, &named, &known, &looked))
    return INVALID_HANDLE_VALUE;
  if (resolved.isVolumeRoot || resolved.lastName.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A name the resolution found missing from its folder (by any case) is not there; below a folder, the
  // way to that folder is looked at first.
  if (resolved.lastMissing && !below) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  BelowFolder base;
  if (below && !BelowFolderPosix(belowFolder, resolved, base)) return INVALID_HANDLE_VALUE;
  const std::wstring& pattern = resolved.lastName;
  const bool oneName = pattern.find_first_of(L"*?") == std::wstring::npos;
  // The folder stays open while it is read: each entry is looked at relative to it. One name that the
  // lookup already found, where links may be followed, is looked at by its whole path instead.
  FolderFd folder;
  if (below || !oneName || !known) {
    folder.fd = OpenPosix(below ? &base : nullptr, resolved.posixParent,
                          (oneName ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR)
        SetLastError(ERROR_PATH_NOT_FOUND);
      else if (below)
        SetLastError(BelowError(error, resolved.posixParent));
      else  // a folder that cannot be read lists nothing
        SetLastError(error == ELOOP ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto find = std::make_shared<FindObject>();
  if (oneName) {
    // The lookup already found its on-disk case.
    const size_t slash = resolved.posix.rfind('/');
    const std::string onDisk = resolved.posix.substr(slash + 1);
    FoundEntry data;
    if (FillEntry(folder.fd, folder.fd == AT_FDCWD ? resolved.posix.c_str() : onDisk.c_str(),
                  Utf8ToWide(onDisk.data(), onDisk.size()), data, find->names,
                  folder.fd == AT_FDCWD && known ? &looked : nullptr)) {
      data.diskStart = 0;
      data.diskLength = static_cast<uint32_t>(onDisk.size());
      find->diskNames = onDisk;
      find->entries.push_back(data);
    }
  } else {
    ListFolder(folder.fd, pattern, !resolved.parentIsVolumeRoot, *find);
    if (below && IsEveryName(pattern)) HoldFolder(folder.fd, *find);
  }
  return HandOut(find, findData);
}

// The folder's descriptor given to the listing to hold (fd then is AT_FDCWD, nothing to close), unless
// enough are held.
void HoldFolder(int& fd, FindObject& find) {
  if (fd < 0 || g_heldFolders.fetch_add(1) >= kMostHeldFolders) {
    if (fd >= 0) g_heldFolders.fetch_sub(1);
    return;
  }
  find.heldFd = fd;
  fd = AT_FDCWD;
}

}  // namespace
}  // namespace platform

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  return platform::FindFirst(fileName, findData, false, nullptr);
}

HANDLE platform::FindFirstFileBelowW(LPCWSTR folder, LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  return FindFirst(fileName, findData, true, folder);
}

bool platform::FindHoldsFolder(HANDLE parent) {
  auto find = platform::LookupHandleAs<platform::FindObject>(parent, platform::HandleKind::Find);
  return find && find->heldFd >= 0;
}

HANDLE platform::FindFirstSubfolderW(HANDLE parent, LPCWSTR name, LPWIN32_FIND_DATAW findData) {
  auto above = LookupHandleAs<FindObject>(parent, HandleKind::Find);
  if (!above || above->heldFd < 0 || !name || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // One name of the folder, as its listing gave it: no separator, no step up or in place.
  const std::wstring wide = name;
  if (wide.empty() || wide == L"." || wide == L".." || wide.find_first_of(L"\\/") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const std::string onDisk = WideToUtf8(wide.data(), wide.size());
  // Opened beneath the held folder without following a link, the name's own step included.
  FolderFd folder;
  folder.fd = OpenBeneath(above->heldFd, onDisk, O_RDONLY | O_DIRECTORY);
  if (folder.fd < 0) {
    const int error = errno;
    SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : BelowError(error, onDisk));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  ListFolder(folder.fd, L"*.*", true, *find);
  HoldFolder(folder.fd, *find);
  return HandOut(find, findData);
}

bool platform::FindAllEntries(HANDLE handle, std::vector<FindEntryView>& entries) {
  auto find = platform::LookupHandleAs<platform::FindObject>(handle, platform::HandleKind::Find);
  if (!find) return false;
  entries.reserve(entries.size() + find->entries.size());
  for (const FoundEntry& entry : find->entries) {
    FindEntryView& view = entries.emplace_back();
    view.attributes = entry.attributes;
    view.creation = entry.creation;
    view.access = entry.access;
    view.write = entry.write;
    view.size = entry.size;
    view.reserved0 = entry.reserved0;
    view.name = std::wstring_view(find->names.data() + entry.nameStart, entry.nameLength);
    view.diskName = std::string_view(find->diskNames.data() + entry.diskStart, entry.diskLength);
  }
  find->next = find->entries.size();
  return true;
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW findData) {
  auto find = platform::LookupHandleAs<platform::FindObject>(handle, platform::HandleKind::Find);
  if (!find) return FALSE;
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (findData) CopyOut(find->entries[find->next], find->names, *findData);
  ++find->next;
  return TRUE;
}

bool platform::FindFolderIdentity(HANDLE handle, DWORD& volumeSerial, uint64_t& fileIndex) {
  auto find = platform::LookupHandleAs<platform::FindObject>(handle, platform::HandleKind::Find);
  if (!find || !find->folderKnown) return false;
  volumeSerial = static_cast<DWORD>(find->folderDevice);
  fileIndex = find->folderIndex;
  return true;
}

bool platform::FindChangeTime(HANDLE handle, LARGE_INTEGER& changeTime) {
  auto find = platform::LookupHandleAs<platform::FindObject>(handle, platform::HandleKind::Find);
  if (!find || find->next == 0 || find->next > find->entries.size()) return false;
  changeTime.QuadPart = static_cast<LONGLONG>(find->entries[find->next - 1].change);
  return true;
}

BOOL FindClose(HANDLE handle) {
  return platform::RemoveHandle(handle, {platform::HandleKind::Find}) ? TRUE : FALSE;
}
