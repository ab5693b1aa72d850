// Stands in for the MSVC C run time's wide file functions: _wfopen text mode (CR LF on disk, LF in memory)
// over fopencookie, and _wunlink & co. recording MSVC errno numbers for _get_errno; errno keeps Linux's.
// Also the run time's number reading (_wtoi & co., clamping as MSVC does) and _localtime64_s.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

#include "win_types.h"

typedef int errno_t;
typedef int64_t __time64_t;
typedef unsigned int _dev_t;
typedef unsigned short _ino_t;

// The MSVC numbers (not Linux's): read them through _get_errno.
constexpr int _MSVC_EPERM = 1;
constexpr int _MSVC_ENOENT = 2;
constexpr int _MSVC_EIO = 5;
constexpr int _MSVC_EBADF = 9;
constexpr int _MSVC_ENOMEM = 12;
constexpr int _MSVC_EACCES = 13;
constexpr int _MSVC_EBUSY = 16;
constexpr int _MSVC_EEXIST = 17;
constexpr int _MSVC_EXDEV = 18;
constexpr int _MSVC_ENOTDIR = 20;
constexpr int _MSVC_EISDIR = 21;
constexpr int _MSVC_EINVAL = 22;
constexpr int _MSVC_EMFILE = 24;
constexpr int _MSVC_ENOSPC = 28;
constexpr int _MSVC_EROFS = 30;
constexpr int _MSVC_EMLINK = 31;
constexpr int _MSVC_ERANGE = 34;
constexpr int _MSVC_ENAMETOOLONG = 38;
constexpr int _MSVC_ENOTEMPTY = 41;
constexpr int _MSVC_EILSEQ = 42;

// The handler of a pure virtual call (an object's pure function called while it is being made or
// destroyed); the process aborts when it returns, so the crash report follows. Returns the previous one.
typedef void (*_purecall_handler)();
_purecall_handler _set_purecall_handler(_purecall_handler handler);
_purecall_handler _get_purecall_handler();

// The thread's MSVC errno, set by the functions below.
errno_t _get_errno(int* value);
errno_t _set_errno(int value);

// Share flags of _wfsopen.
constexpr int _SH_DENYRW = 0x10;
constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;

// Modes r w a r+ w+ a+, with "b" (binary), "t" (text, the default), "c" (fflush also syncs), "x"
// (fail if it exists), "n", "N", "S", "R", "T"; "ccs=" gives EINVAL. Text mode stores each LF as CR LF
// and reads CR LF as LF; a lone CR and 0x1A are data. fclose, fread, fwrite ... are the ordinary calls.
FILE* _wfopen(const wchar_t* fileName, const wchar_t* mode);
FILE* _wfsopen(const wchar_t* fileName, const wchar_t* mode, int shareFlag);
// Closes the stream and opens the file; returns the new stream (for stdin, stdout and stderr the same
// stream, redirected to the file in binary mode).
FILE* _wfreopen(const wchar_t* fileName, const wchar_t* mode, FILE* stream);

// The run time's descriptor flags that _open_osfhandle takes (only _O_APPEND changes anything: every
// write then goes to the end).
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;

// A run-time descriptor that owns an open file's handle (not a folder's, pipe's or console's: -1 and
// EBADF); _wfdopen makes a stream of it (mode as _wfopen's, the disposition letters aside; a mode the
// handle's access does not allow gives EINVAL), which then owns the handle: fclose closes both. _close
// closes a descriptor that has no stream, and its handle. A program makes a stream on a file it
// created with a security descriptor this way.
int _open_osfhandle(intptr_t osHandle, int flags);
FILE* _wfdopen(int descriptor, const wchar_t* mode);
int _close(int descriptor);

int _wunlink(const wchar_t* fileName);
int _wremove(const wchar_t* fileName);
int _wrmdir(const wchar_t* dirName);
int _wmkdir(const wchar_t* dirName);
int _wrename(const wchar_t* oldName, const wchar_t* newName);
int _waccess(const wchar_t* path, int mode);

constexpr int _S_IFMT = 0xF000;
constexpr int _S_IFDIR = 0x4000;
constexpr int _S_IFCHR = 0x2000;
constexpr int _S_IFIFO = 0x1000;
constexpr int _S_IFREG = 0x8000;
constexpr int _S_IREAD = 0x0100;
constexpr int _S_IWRITE = 0x0080;
constexpr int _S_IEXEC = 0x0040;

// _S_IWRITE clears the read-only state (u+w), its absence sets it (a-w).
int _wchmod(const wchar_t* fileName, int mode);

// The C library's <sys/stat.h> defines st_atime, st_mtime and st_ctime as the seconds of st_atim & co.,
// so the fields are named that way and st.st_mtime reads as on Windows.
struct _stat64_time {
  __time64_t tv_sec;
  long tv_nsec;
};
struct _stat64 {
  _dev_t st_dev;
  _ino_t st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  _dev_t st_rdev;
  int64_t st_size;
  _stat64_time st_atim;
  _stat64_time st_mtim;
  _stat64_time st_ctim;
};
int _wstat64(const wchar_t* path, struct _stat64* buffer);

// Decimal text to a number as the MSVC run time reads it: leading white space, an optional sign, then
// the decimal digits up to the first other character; no digits give 0. A value beyond the type gives
// the type's maximum or minimum and records ERANGE for _get_errno; a null text gives 0 and EINVAL.
// _wtol returns a Windows long (32 bits); _ttoi is _wtoi, the program being built for wide text.
int _wtoi(const wchar_t* text);
LONG _wtol(const wchar_t* text);
int64_t _wtoi64(const wchar_t* text);
inline int _ttoi(const wchar_t* text) { return _wtoi(text); }

// The local time (per TZ) of seconds since 1970. 0 on success; EINVAL for a null argument or a time
// outside 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC, and then every field of *result is -1.
errno_t _localtime64_s(struct tm* result, const __time64_t* time);
