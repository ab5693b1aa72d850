// The MSVC C run time's wide file functions. Streams are glibc FILEs over a cookie that holds the file
// object (so share modes and the read-only check apply) and, in text mode, turns LF into CR LF on the
// way out and CR LF into LF on the way in.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConsoleInternal.h"
#include "CrtInternal.h"
#include "FilesInternal.h"
#include "PathsInternal.h"
#include "win_console.h"
#include "win_crt.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_path.h"

namespace platform {
namespace {

// The MSVC number is kept apart from errno, since the two systems number some errors differently.
// One per thread, like errno itself.
thread_local int t_msvcErrno = 0;

// The Linux errno closest to an MSVC number, so errno tells the same story in Linux's words.
int LinuxErrnoFromMsvc(int msvc) {
  // The higher numbers differ: MSVC's ENOTEMPTY is 41, for example, and Linux's is 39.
  switch (msvc) {
    case _MSVC_ENAMETOOLONG: return ENAMETOOLONG;
    case _MSVC_ENOTEMPTY: return ENOTEMPTY;
    case _MSVC_EILSEQ: return EILSEQ;
    default: return msvc;  // 1-34 are the same numbers
  }
}

void SetCrtErrorFromWin(DWORD code) {
  t_msvcErrno = MsvcErrnoFromWinError(code);
  errno = LinuxErrnoFromMsvc(t_msvcErrno);
}

void SetCrtErrorFromErrno(int err) {
  t_msvcErrno = MsvcErrnoFromErrno(err);
  errno = err;
}

// The cookie behind one FILE. In text mode the descriptor's offset runs ahead of the reader by
// raw.size() - rawPos bytes, which StreamWrite and StreamSeek must take back before they use the
// current position.
struct Stream {
  std::shared_ptr<FileObject> file;
  HANDLE osHandle = nullptr;  // a stream on a run-time descriptor owns its handle: closing it closes both
  bool text = true;
  bool commit = false;
  bool append = false;
  std::vector<char> raw;  // read ahead from the file, not yet handed out (text mode)
  size_t rawPos = 0;
};

// Replaces the whole read-ahead, so it may be called only when raw has been handed out completely.
// At end of file and on an error raw is left empty with rawPos 0, which keeps the count of unread
// bytes at 0.
ssize_t FillRaw(Stream* s) {
  if (s->raw.size() < 65536) s->raw.resize(65536);
  for (;;) {
    ssize_t n = read(s->file->fd, s->raw.data(), s->raw.size());
    if (n < 0 && errno == EINTR) continue;
    s->rawPos = 0;
    if (n < 0) {
      s->raw.clear();
      return -1;
    }
    s->raw.resize(static_cast<size_t>(n));
    return n;
  }
}

// Gives glibc up to size bytes, 0 at the end of the file and -1 on an error. In text mode the
// bytes pass through raw: "a\r\nb" in the file is handed out as the three bytes "a\nb".
ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  if (!s->text) {
    for (;;) {
      ssize_t n = read(s->file->fd, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  size_t out = 0;
  while (out < size) {
    if (s->rawPos >= s->raw.size()) {
      // Hands out what there is instead of reading again, which could block on a terminal although
      // data is ready.
      if (out > 0) break;
      ssize_t n = FillRaw(s);
      if (n <= 0) return n < 0 ? -1 : 0;
    }
    char c = s->raw[s->rawPos++];
    if (c == '\r') {
      // CR LF becomes LF; a CR before anything else (or at the end) stays.
      if (s->rawPos >= s->raw.size()) {
        // The CR was the last byte read ahead, so only another read can tell whether an LF
        // follows. At the end of the file raw comes back empty and the CR is kept.
        ssize_t n = FillRaw(s);
        if (n < 0) return out > 0 ? static_cast<ssize_t>(out) : -1;
      }
      if (s->rawPos < s->raw.size() && s->raw[s->rawPos] == '\n') {
        ++s->rawPos;
        c = '\n';
      }
    }
    buffer[out++] = c;
  }
  return static_cast<ssize_t>(out);
}

// Repeats after partial writes and interrupts until everything is out. On failure, part of the
// data may already be in the file.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  // With 10 bytes read ahead and 4 handed out, the offset is 6 too far and moves back by 6. In
  // append mode the position is left alone, as writes go to the end. The read-ahead is dropped
  // either way, since the write makes it stale.
  if (s->rawPos < s->raw.size()) {
    // Data read ahead but not handed out: the write goes where the reader stopped.
    if (!s->append) lseek(s->file->fd, -static_cast<off_t>(s->raw.size() - s->rawPos), SEEK_CUR);
    s->raw.clear();
    s->rawPos = 0;
  }
  bool ok;
  if (s->text) {
    // Every LF goes out as CR LF: the pieces between line feeds are copied whole.
    size_t feeds = static_cast<size_t>(std::count(buffer, buffer + size, '\n'));
    // Counting the feeds first gives the exact size: "a\nb\n" has 4 bytes and 2 feeds, so 6 bytes
    // go out as "a\r\nb\r\n".
    std::string translated(size + feeds, '\0');
    char* out = translated.data();
    for (const char* at = buffer; at < buffer + size;) {
      const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(buffer + size - at)));
      const char* end = feed ? feed : buffer + size;
      std::memcpy(out, at, static_cast<size_t>(end - at));
      out += end - at;
      if (!feed) break;
      *out++ = '\r';
      *out++ = '\n';
      // A feed in the last place moves this to the end of the buffer and ends the loop.
      at = feed + 1;
    }
    ok = WriteAll(s->file->fd, translated.data(), translated.size());
  } else {
    ok = WriteAll(s->file->fd, buffer, size);
  }
  if (!ok) return -1;
  // Mode letter c: the data must reach the disk before the write counts as done.
  if (s->commit) fsync(s->file->fd);
  // The count is of the caller's bytes, not of the translated ones: glibc would take a larger
  // number for more than it passed in.
  return static_cast<ssize_t>(size);
}

// Moves the file and reports the new position through offset. Positions count bytes in the file,
// so the CR of each CR LF counts too.
int StreamSeek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<Stream*>(cookie);
  off64_t base = 0;
  if (whence == SEEK_CUR) {
    base = lseek(s->file->fd, 0, SEEK_CUR);
    if (base < 0) return -1;
    // The reader's position, not the descriptor's: with the offset at 100 and 40 bytes unread the
    // base is 60, and a relative move of 5 becomes an absolute seek to 65.
    base -= static_cast<off64_t>(s->raw.size() - s->rawPos);
    whence = SEEK_SET;
  }
  off64_t at = lseek(s->file->fd, whence == SEEK_SET ? base + *offset : *offset, whence);
  if (at < 0) return -1;
  // Dropped only after the seek worked. A failed seek moved nothing, so the read-ahead is still
  // good then.
  s->raw.clear();
  s->rawPos = 0;
  *offset = at;
  return 0;
}

int StreamClose(void* cookie) {
  auto* s = static_cast<Stream*>(cookie);
  // Must come before the delete, because the handle is stored in the cookie. A stream opened by
  // name has no handle and just drops its reference to the file object.
  const bool closed = s->osHandle == nullptr || CloseHandle(s->osHandle);
  delete s;
  return closed ? 0 : -1;
}

// Makes every write of the descriptor go to the end of its file; false with errno.
bool AppendToEnd(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // F_SETFL replaces the status flags, so the old ones are passed along. The flag belongs to the
  // open file, so duplicates of the descriptor append as well.
  return (flags & O_APPEND) || fcntl(fd, F_SETFL, flags | O_APPEND) == 0;
}

// The run time's descriptors that _open_osfhandle made, each with the handle it owns.
std::mutex g_descriptorLock;
// The keys are numbers given out here, not the kernel's descriptors, so passing one to read or
// close would hit something else. Guarded by g_descriptorLock.
std::map<int, HANDLE> g_descriptors;
// Only counts up, so a closed number is not given out again and its later use fails with EBADF.
int g_nextDescriptor = 3;  // 0 to 2 are the standard streams

struct OpenMode {
  DWORD access = 0;
  DWORD disposition = 0;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  bool text = true;
  bool commit = false;
  bool append = false;
  const char* glibcMode = "r";
};

// Splits an fopen mode into CreateFile arguments, stream options and the mode for glibc. L"a+b",
// for example, gives read and append access, OPEN_ALWAYS, append, "a+" and no translation. On
// false, out may be partly filled and must not be used.
bool ParseMode(const std::wstring& mode, OpenMode& out) {
  if (mode.empty()) return false;
  // Looked up in the whole string first, because the access chosen by the first letter depends on
  // it and the plus may come after other letters, as in "rb+".
  bool plus = mode.find(L'+') != std::wstring::npos;
  switch (mode[0]) {
    case L'r':
      out.access = plus ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
      out.disposition = OPEN_EXISTING;
      out.glibcMode = plus ? "r+" : "r";
      break;
    case L'w':
      out.access = plus ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_WRITE;
      out.disposition = CREATE_ALWAYS;
      out.glibcMode = plus ? "w+" : "w";
      break;
    case L'a':
      out.access = plus ? (GENERIC_READ | FILE_APPEND_DATA) : FILE_APPEND_DATA;
      out.disposition = OPEN_ALWAYS;
      out.append = true;
      out.glibcMode = plus ? "a+" : "a";
      break;
    default:
      return false;
  }
  bool sawText = false;
  bool sawBinary = false;
  for (size_t i = 1; i < mode.size(); ++i) {
    switch (mode[i]) {
      case L'+':
        break;
      case L'b':
        sawBinary = true;
        break;
      // Case matters in these letters: t is text mode, T a temporary file.
      case L't':
        sawText = true;
        break;
      case L'c':
        out.commit = true;
        break;
      case L'n':
      case L'N':
      case L' ':
        break;
      case L'S':
        out.flags |= FILE_FLAG_SEQUENTIAL_SCAN;
        break;
      case L'R':
        out.flags |= FILE_FLAG_RANDOM_ACCESS;
        break;
      case L'T':
        out.flags |= FILE_ATTRIBUTE_TEMPORARY;
        break;
      case L'D':
        out.flags |= FILE_FLAG_DELETE_ON_CLOSE;
        break;
      case L'x':
        // Exclusive creation makes sense only for w: "wx" fails when the file exists, "rx" is
        // refused.
        if (mode[0] != L'w') return false;
        out.disposition = CREATE_NEW;
        break;
      default:
        // Includes ",ccs=": encoded streams are not offered.
        return false;
    }
  }
  if (sawText && sawBinary) return false;
  // Text is the default when neither b nor t is given.
  out.text = !sawBinary;
  return true;
}

// The flag names what others are denied, the Windows mask what they are allowed: denying writes
// leaves FILE_SHARE_READ. No case allows deletion by others while the file is open.
DWORD ShareFromFlag(int shareFlag) {
  switch (shareFlag) {
    case _SH_DENYRW: return 0;
    case _SH_DENYWR: return FILE_SHARE_READ;
    case _SH_DENYRD: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// The arguments are checked before anything is opened, so a bad mode or share flag cannot create
// or empty a file. A null result means that the CRT error is already set.
std::shared_ptr<FileObject> OpenForStream(const wchar_t* fileName, const wchar_t* mode, int shareFlag,
                                          OpenMode& parsed) {
  if (!fileName || !mode || !ParseMode(mode, parsed) ||
      (shareFlag != _SH_DENYRW && shareFlag != _SH_DENYWR && shareFlag != _SH_DENYRD && shareFlag != _SH_DENYNO)) {
    SetCrtErrorFromErrno(EINVAL);
    return nullptr;
  }
  if (IsConsoleDeviceName(fileName)) {
    // The console's own names open the terminal (or the standard stream), never a file of that name.
    bool write = WantsWrite(parsed.access);
    // The access asked for decides the direction. The name chooses between stdout and stdin only
    // when there is no terminal to open.
    int fd = OpenConsoleDevice(fileName, write);
    if (fd < 0) {
      SetCrtErrorFromErrno(errno);
      return nullptr;
    }
    auto console = std::make_shared<FileObject>();
    console->fd = fd;
    console->canRead = !write;
    console->canWrite = write;
    return console;
  }
  auto file = OpenFileObject(fileName, parsed.access, ShareFromFlag(shareFlag), parsed.disposition, parsed.flags);
  if (!file) {
    SetCrtErrorFromWin(GetLastError());
    return nullptr;
  }
  return file;
}

// Wraps an open file in a FILE. After success the FILE owns the cookie, and StreamClose frees it.
// On failure osHandle is left open, so the caller still owns it.
FILE* StreamOver(std::shared_ptr<FileObject> file, const OpenMode& parsed, HANDLE osHandle, bool console) {
  auto* s = new Stream;
  s->file = std::move(file);
  s->osHandle = osHandle;
  s->text = parsed.text;
  s->commit = parsed.commit;
  s->append = parsed.append;
  cookie_io_functions_t functions;
  functions.read = StreamRead;
  functions.write = StreamWrite;
  functions.seek = StreamSeek;
  functions.close = StreamClose;
  FILE* stream = fopencookie(s, parsed.glibcMode, functions);
  if (!stream) {
    delete s;
    SetCrtErrorFromErrno(ENOMEM);
  } else if (console) {
    setvbuf(stream, nullptr, _IONBF, 0);  // console output shows at once
  }
  return stream;
}

FILE* OpenStream(const wchar_t* fileName, const wchar_t* mode, int shareFlag) {
  OpenMode parsed;
  auto file = OpenForStream(fileName, mode, shareFlag, parsed);
  if (!file) return nullptr;
  return StreamOver(std::move(file), parsed, nullptr, IsConsoleDeviceName(fileName));
}

// Maps a Windows path and runs a POSIX call on it, recording the CRT error on failure.
template <class Call>
int OnPosixPath(const wchar_t* path, Call call) {
  // The call runs only with a mapped path, and it must record its own errors.
  std::string posix;
  if (!path) {
    SetCrtErrorFromErrno(EINVAL);
    return -1;
  }
  if (!ToPosixPath(path, posix)) {
    SetCrtErrorFromWin(GetLastError());
    return -1;
  }
  return call(posix);
}

}  // namespace

// Some numbers up to 34 are changed too, to match what Windows reports: opening a folder as a file
// is EISDIR on Linux but EACCES here. Unlisted numbers above 34, such as ETIMEDOUT (110), become
// EINVAL.
int MsvcErrnoFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EPERM:
    case EISDIR:
    case EROFS: return _MSVC_EACCES;
    case ENOTDIR:
    case ELOOP: return _MSVC_ENOENT;
    case ENAMETOOLONG: return _MSVC_ENAMETOOLONG;
    case ENOTEMPTY: return _MSVC_ENOTEMPTY;
    case EDQUOT: return _MSVC_ENOSPC;
    case EILSEQ: return _MSVC_EILSEQ;
    default: return err <= 34 ? err : _MSVC_EINVAL;
  }
}

// Many codes share one number, so the cause cannot be told from it: a sharing violation and a
// read-only disk both give EACCES. Codes not listed give EINVAL.
int MsvcErrnoFromWinError(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return _MSVC_ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return _MSVC_EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return _MSVC_EACCES;
    case ERROR_INVALID_HANDLE: return _MSVC_EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return _MSVC_ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return _MSVC_EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return _MSVC_EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED: return _MSVC_ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return _MSVC_ENOTEMPTY;
    default: return _MSVC_EINVAL;
  }
}

}  // namespace platform

using namespace platform;

errno_t _get_errno(int* value) {
  if (!value) return _MSVC_EINVAL;
  *value = t_msvcErrno;
  return 0;
}

errno_t _set_errno(int value) {
  // Sets the MSVC number alone; the Linux errno keeps its value.
  t_msvcErrno = value;
  return 0;
}

FILE* _wfopen(const wchar_t* fileName, const wchar_t* mode) { return OpenStream(fileName, mode, _SH_DENYNO); }

// On success the descriptor owns the handle, and _close or the stream's fclose closes it. On
// failure the handle stays with the caller.
int _open_osfhandle(intptr_t osHandle, int flags) {
  HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
  auto file = LookupHandleAs<FileObject>(handle, HandleKind::File);
  if (!file || file->fd < 0 || file->isDirectory) {
    SetCrtErrorFromErrno(EBADF);
    return -1;
  }
  // Every write of an append descriptor goes to the end, as the run time seeks there before each.
  if ((flags & _O_APPEND) && !AppendToEnd(file->fd)) {
    SetCrtErrorFromErrno(errno);
    return -1;
  }
  std::lock_guard<std::mutex> guard(g_descriptorLock);
  int descriptor = g_nextDescriptor++;
  g_descriptors[descriptor] = handle;
  return descriptor;
}

// Turns a descriptor into a stream, which then owns the handle. The mode's disposition plays no
// part, as the file is already open: "w" does not empty it.
FILE* _wfdopen(int descriptor, const wchar_t* mode) {
  OpenMode parsed;
  if (!mode || !ParseMode(mode, parsed)) {
    SetCrtErrorFromErrno(EINVAL);
    return nullptr;
  }
  HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_descriptorLock);
    auto found = g_descriptors.find(descriptor);
    if (found == g_descriptors.end()) {
      SetCrtErrorFromErrno(EBADF);
      return nullptr;
    }
    handle = found->second;
  }
  auto file = LookupHandleAs<FileObject>(handle, HandleKind::File);
  // The mode may not ask for more than the handle was opened with: "r+" on a read-only handle
  // gives EINVAL. A handle that no longer names a file gives EBADF.
  if (!file || (WantsWrite(parsed.access) && !file->canWrite) || (WantsRead(parsed.access) && !file->canRead)) {
    SetCrtErrorFromErrno(file ? EINVAL : EBADF);
    return nullptr;
  }
  if (parsed.append && !AppendToEnd(file->fd)) {
    SetCrtErrorFromErrno(errno);
    return nullptr;
  }
  FILE* stream = StreamOver(std::move(file), parsed, handle, false);
  if (stream) {
    // The stream owns the handle now: its fclose closes it.
    std::lock_guard<std::mutex> guard(g_descriptorLock);
    // Erased only on success, so after a failure the descriptor still works and can be closed.
    g_descriptors.erase(descriptor);
  }
  return stream;
}

int _close(int descriptor) {
  HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_descriptorLock);
    auto found = g_descriptors.find(descriptor);
    if (found == g_descriptors.end()) {
      SetCrtErrorFromErrno(EBADF);
      return -1;
    }
    handle = found->second;
    // Forgotten before the handle is closed, so the number is gone even when CloseHandle fails,
    // and a second _close gets EBADF.
    g_descriptors.erase(found);
  }
  if (CloseHandle(handle)) return 0;
  SetCrtErrorFromWin(GetLastError());
  return -1;
}

FILE* _wfsopen(const wchar_t* fileName, const wchar_t* mode, int shareFlag) {
  return OpenStream(fileName, mode, shareFlag);
}

FILE* _wfreopen(const wchar_t* fileName, const wchar_t* mode, FILE* stream) {
  if (stream == stdin || stream == stdout || stream == stderr) {
    // The standard streams keep their FILE: the descriptor beneath them is replaced.
    OpenMode parsed;
    auto file = OpenForStream(fileName, mode, _SH_DENYNO, parsed);
    if (!file) return nullptr;
    // Buffered output belongs to the old target and must leave before dup2 switches the
    // descriptor.
    fflush(stream);
    // The duplicate keeps the file open after the local file object goes. Because the new file is
    // opened first, a failed open leaves the stream as it was.
    if (dup2(file->fd, fileno(stream)) < 0) {
      SetCrtErrorFromErrno(errno);
      return nullptr;
    }
    clearerr(stream);
    return stream;
  }
  // Closed before the new open, so the old stream is gone even when that open fails.
  if (stream) fclose(stream);
  return OpenStream(fileName, mode, _SH_DENYNO);
}

namespace {
// Must run straight after the Windows call, before anything else can change the last error.
int FromWinResult(BOOL ok) {
  if (ok) return 0;
  SetCrtErrorFromWin(GetLastError());
  return -1;
}
}  // namespace

int _wunlink(const wchar_t* fileName) {
  // The comma expression sets the last error before FromWinResult reads it, so a null name ends as
  // EINVAL. The functions below do the same.
  if (!fileName) return FromWinResult((SetLastError(ERROR_INVALID_PARAMETER), FALSE));
  return FromWinResult(DeleteFileW(fileName));
}

int _wremove(const wchar_t* fileName) { return _wunlink(fileName); }

int _wrmdir(const wchar_t* dirName) {
  if (!dirName) return FromWinResult((SetLastError(ERROR_INVALID_PARAMETER), FALSE));
  return FromWinResult(RemoveDirectoryW(dirName));
}

int _wmkdir(const wchar_t* dirName) {
  if (!dirName) return FromWinResult((SetLastError(ERROR_INVALID_PARAMETER), FALSE));
  return FromWinResult(CreateDirectoryW(dirName, nullptr));
}

int _wrename(const wchar_t* oldName, const wchar_t* newName) {
  if (!oldName || !newName) return FromWinResult((SetLastError(ERROR_INVALID_PARAMETER), FALSE));
  // A move to another volume may copy and delete. An existing target makes the call fail, since
  // replacing it is not asked for.
  return FromWinResult(MoveFileExW(oldName, newName, MOVEFILE_COPY_ALLOWED));
}

int _waccess(const wchar_t* path, int mode) {
  // Only 4 (read) and 2 (write) and their sum are accepted, so 1 gives EINVAL. Read alone just
  // tests that the path exists.
  if (!path || (mode & ~6)) {
    SetCrtErrorFromErrno(EINVAL);
    return -1;
  }
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FromWinResult(FALSE);
  if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetCrtErrorFromErrno(EACCES);
    return -1;
  }
  return 0;
}

int _wchmod(const wchar_t* fileName, int mode) {
  return OnPosixPath(fileName, [mode](const std::string& posix) {
    struct stat st;
    if (stat(posix.c_str(), &st) != 0) {
      SetCrtErrorFromErrno(errno);
      return -1;
    }
    mode_t bits = st.st_mode & 07777;
    // Taking write access away clears it for everyone, but giving it back restores the owner's bit
    // only: 0664 becomes 0444 and then 0644.
    mode_t wanted = (mode & _S_IWRITE) ? (bits | S_IWUSR) : (bits & ~static_cast<mode_t>(0222));
    // No chmod when nothing changes, so a caller who may not change the file's mode still
    // succeeds.
    if (wanted != bits && chmod(posix.c_str(), wanted) != 0) {
      SetCrtErrorFromErrno(errno);
      return -1;
    }
    return 0;
  });
}

int _wstat64(const wchar_t* path, struct _stat64* buffer) {
  if (!buffer) {
    SetCrtErrorFromErrno(EINVAL);
    return -1;
  }
  ResolvedPath resolved;
  if (!path) {
    SetCrtErrorFromErrno(EINVAL);
    return -1;
  }
  // The resolved path also yields the volume and the last name, which the drive number and the
  // program check below need.
  if (!ResolveWindowsPath(path, PathIntent::Open, resolved)) {
    SetCrtErrorFromWin(GetLastError());
    return -1;
  }
  struct stat st;
  if (stat(resolved.posix.c_str(), &st) != 0) {
    SetCrtErrorFromErrno(errno);
    return -1;
  }
  std::memset(buffer, 0, sizeof(*buffer));
  // As MSVC: read for everyone, write unless read-only, execute for folders and programs.
  unsigned short mode = _S_IREAD;
  if (st.st_mode & S_IWUSR) mode |= _S_IWRITE;
  if (S_ISDIR(st.st_mode)) {
    mode |= _S_IFDIR | _S_IEXEC;
  } else {
    mode |= _S_IFREG;
    std::wstring name = resolved.lastName;
    size_t dot = name.rfind(L'.');
    // The part from the last dot on: "setup.EXE" gives ".EXE" and matches, "a.tar.gz" gives ".gz"
    // and does not. A name without a dot gives an empty string, which matches none.
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    for (const wchar_t* program : {L".exe", L".com", L".bat", L".cmd"})
      if (NamesEqualIgnoringCase(ext, program)) mode |= _S_IEXEC;
  }
  // Copies the owner's bits to group and others: read and write, 0600, becomes 0666, and a
  // folder's 0700 becomes 0777.
  mode |= static_cast<unsigned short>((mode & 0700) >> 3) | static_cast<unsigned short>((mode & 0700) >> 6);
  buffer->st_mode = mode;
  buffer->st_nlink = static_cast<short>(st.st_nlink);
  // Drives count from A as 0, so "C:" gives 2. A volume that is not a letter and a colon gives 0.
  _dev_t drive = resolved.volume.size() == 2 ? static_cast<_dev_t>(resolved.volume[0] - L'A') : 0;
  buffer->st_dev = drive;
  buffer->st_rdev = drive;
  // Folders report 0 here, not the size that Linux gives for the directory itself.
  buffer->st_size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  buffer->st_atim.tv_sec = st.st_atim.tv_sec;
  buffer->st_atim.tv_nsec = st.st_atim.tv_nsec;
  buffer->st_mtim.tv_sec = st.st_mtim.tv_sec;
  buffer->st_mtim.tv_nsec = st.st_mtim.tv_nsec;
  buffer->st_ctim.tv_sec = st.st_ctim.tv_sec;
  buffer->st_ctim.tv_nsec = st.st_ctim.tv_nsec;
  return 0;
}
