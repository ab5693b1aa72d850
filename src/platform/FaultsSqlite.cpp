// The step plan of the fault injection (Faults.cpp) inside SQLite: a file system (VFS) over the default
// one whose writes, syncs, truncations and deletions of a database's files are steps. Registered as the
// default only when a test makes a step plan; nothing of it exists in system use.
#include <sqlite3.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "FaultsInternal.h"

namespace platform {
namespace {

// The forwarding calls below go through this pointer, so it must be set before SQLite can reach
// StepsOpen. It stays null until the first step plan is made.
sqlite3_vfs* g_stepsBase = nullptr;  // the file system below, set once before the registration

// An open file of the file system: its name, then the file of the one below (szOsFile bytes).
struct StepsFile {
  // Must stay the first member: SQLite sees only a sqlite3_file pointer, and the casts back to
  // StepsFile rely on both having the same address.
  sqlite3_file base;
  // Points just behind this struct, into the same block that SQLite allocates, so it is never
  // freed on its own.
  sqlite3_file* real;
  std::string* name;  // null for a temporary file without a name
};

sqlite3_file* RealOf(sqlite3_file* file) { return reinterpret_cast<StepsFile*>(file)->real; }

// The SQLite code of a failed step (ENOSPC: the disk is full).
int StepsFailure(int error, int ioError) { return error == ENOSPC ? SQLITE_FULL : ioError; }

// Asks the step plan about one step on this file and gives SQLITE_OK or the code to return. A file
// without a name has no path to match, so its writes are neither counted nor failed.
int StepsFileError(sqlite3_file* file, int ioError) {
  const std::string* name = reinterpret_cast<StepsFile*>(file)->name;
  if (!name) return SQLITE_OK;
  const int error = InjectedStepError(*name);
  return error == 0 ? SQLITE_OK : StepsFailure(error, ioError);
}

// SQLite frees the block of an open file without running destructors, so the name is a raw pointer
// deleted here by hand.
int StepsClose(sqlite3_file* file) {
  StepsFile* f = reinterpret_cast<StepsFile*>(file);
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  delete f->name;
  f->name = nullptr;
  return rc;
}
// Reads, sizes, locks and shared memory change nothing the plan counts, so they go straight to the
// file below.
int StepsRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return RealOf(file)->pMethods->xRead(RealOf(file), buffer, amount, offset);
}
// The plan is asked before the write is passed on, so a step that fails leaves the file as it was.
// Truncate and sync keep the same order.
int StepsWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (int rc = StepsFileError(file, SQLITE_IOERR_WRITE)) return rc;
  return RealOf(file)->pMethods->xWrite(RealOf(file), buffer, amount, offset);
}
int StepsTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = StepsFileError(file, SQLITE_IOERR_TRUNCATE)) return rc;
  return RealOf(file)->pMethods->xTruncate(RealOf(file), size);
}
int StepsSync(sqlite3_file* file, int flags) {
  if (int rc = StepsFileError(file, SQLITE_IOERR_FSYNC)) return rc;
  return RealOf(file)->pMethods->xSync(RealOf(file), flags);
}
int StepsFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return RealOf(file)->pMethods->xFileSize(RealOf(file), size);
}
int StepsLock(sqlite3_file* file, int level) { return RealOf(file)->pMethods->xLock(RealOf(file), level); }
int StepsUnlock(sqlite3_file* file, int level) { return RealOf(file)->pMethods->xUnlock(RealOf(file), level); }
int StepsCheckReservedLock(sqlite3_file* file, int* out) {
  return RealOf(file)->pMethods->xCheckReservedLock(RealOf(file), out);
}
int StepsFileControl(sqlite3_file* file, int op, void* arg) {
  return RealOf(file)->pMethods->xFileControl(RealOf(file), op, arg);
}
int StepsSectorSize(sqlite3_file* file) { return RealOf(file)->pMethods->xSectorSize(RealOf(file)); }
int StepsDeviceCharacteristics(sqlite3_file* file) {
  return RealOf(file)->pMethods->xDeviceCharacteristics(RealOf(file));
}
int StepsShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return RealOf(file)->pMethods->xShmMap(RealOf(file), region, size, extend, out);
}
int StepsShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return RealOf(file)->pMethods->xShmLock(RealOf(file), offset, n, flags);
}
void StepsShmBarrier(sqlite3_file* file) { RealOf(file)->pMethods->xShmBarrier(RealOf(file)); }
int StepsShmUnmap(sqlite3_file* file, int deleteFlag) {
  return RealOf(file)->pMethods->xShmUnmap(RealOf(file), deleteFlag);
}
int StepsFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return RealOf(file)->pMethods->xFetch(RealOf(file), offset, amount, out);
}
int StepsUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  return RealOf(file)->pMethods->xUnfetch(RealOf(file), offset, p);
}

// The initializer is positional: the order must match sqlite3_io_methods, and version 3 promises
// SQLite that the shared memory and fetch entries are filled.
const sqlite3_io_methods kStepsMethods = {
    3,         StepsClose,         StepsRead,          StepsWrite,    StepsTruncate,
    StepsSync, StepsFileSize,      StepsLock,          StepsUnlock,   StepsCheckReservedLock,
    StepsFileControl, StepsSectorSize, StepsDeviceCharacteristics, StepsShmMap, StepsShmLock,
    StepsShmBarrier,  StepsShmUnmap,   StepsFetch,                 StepsUnfetch};

// Opens the file below in the space behind the StepsFile. base.pMethods stays null until all has
// worked, because SQLite calls xClose exactly when it finds methods there, whatever code is
// returned.
int StepsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  StepsFile* f = reinterpret_cast<StepsFile*>(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->name = nullptr;
  f->base.pMethods = nullptr;
  const int rc = g_stepsBase->xOpen(g_stepsBase, name, f->real, flags, outFlags);
  // Without methods the file below was not opened, so there is nothing to close.
  if (f->real->pMethods == nullptr) return rc;
  // The methods are only those the file below has; a file of an older version gets its own.
  if (f->real->pMethods->iVersion < 3) {
    // A table older than version 3 has no xFetch and xUnfetch, which the forwarding calls would
    // use. The file is closed here because SQLite will not close one whose methods are null.
    f->real->pMethods->xClose(f->real);
    return SQLITE_CANTOPEN;
  }
  // No exception may pass through SQLite's C code. If memory runs out the name stays null and the
  // file works on without being counted.
  if (name) f->name = new (std::nothrow) std::string(name);
  f->base.pMethods = &kStepsMethods;
  return rc;
}
// Deleting a file is a step under the file's own name; the sync of its folder (syncDir) is not
// counted separately.
int StepsDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (name)
    if (int error = InjectedStepError(name)) return StepsFailure(error, SQLITE_IOERR_DELETE);
  return g_stepsBase->xDelete(g_stepsBase, name, syncDir);
}
int StepsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_stepsBase->xAccess(g_stepsBase, name, flags, out);
}
int StepsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_stepsBase->xFullPathname(g_stepsBase, name, size, out);
}
void* StepsDlOpen(sqlite3_vfs*, const char* name) { return g_stepsBase->xDlOpen(g_stepsBase, name); }
void StepsDlError(sqlite3_vfs*, int size, char* out) { g_stepsBase->xDlError(g_stepsBase, size, out); }
void (*StepsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_stepsBase->xDlSym(g_stepsBase, handle, symbol);
}
void StepsDlClose(sqlite3_vfs*, void* handle) { g_stepsBase->xDlClose(g_stepsBase, handle); }
int StepsRandomness(sqlite3_vfs*, int size, char* out) { return g_stepsBase->xRandomness(g_stepsBase, size, out); }
int StepsSleep(sqlite3_vfs*, int microseconds) { return g_stepsBase->xSleep(g_stepsBase, microseconds); }
int StepsCurrentTime(sqlite3_vfs*, double* out) { return g_stepsBase->xCurrentTime(g_stepsBase, out); }
int StepsGetLastError(sqlite3_vfs*, int size, char* out) { return g_stepsBase->xGetLastError(g_stepsBase, size, out); }
int StepsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_stepsBase->xCurrentTimeInt64(g_stepsBase, out);
}

}  // namespace

// Databases opened before this call keep the file system they were opened with, since SQLite picks
// it at open time.
void InstallStepFaultsInDatabases() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_stepsBase = sqlite3_vfs_find(nullptr);
    // xCurrentTimeInt64 exists from version 2 on, and it is forwarded without a check.
    if (!g_stepsBase || g_stepsBase->iVersion < 2) return;
    // Static because SQLite keeps the pointer to a registered file system and does not copy the
    // structure.
    static sqlite3_vfs vfs{};
    // Version 2 leaves out the system call entries that version 3 adds, so they need no
    // forwarding.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, so both structures must fit: with 24 bytes for
    // StepsFile and 120 for the file below, it is 144.
    vfs.szOsFile = static_cast<int>(sizeof(StepsFile)) + g_stepsBase->szOsFile;
    vfs.mxPathname = g_stepsBase->mxPathname;
    vfs.zName = "tarvo-steps";
    vfs.xOpen = StepsOpen;
    vfs.xDelete = StepsDelete;
    vfs.xAccess = StepsAccess;
    vfs.xFullPathname = StepsFullPathname;
    vfs.xDlOpen = StepsDlOpen;
    vfs.xDlError = StepsDlError;
    vfs.xDlSym = StepsDlSym;
    vfs.xDlClose = StepsDlClose;
    vfs.xRandomness = StepsRandomness;
    vfs.xSleep = StepsSleep;
    vfs.xCurrentTime = StepsCurrentTime;
    vfs.xGetLastError = StepsGetLastError;
    vfs.xCurrentTimeInt64 = StepsCurrentTimeInt64;
    // The 1 makes it the default, so a database opened without naming a file system gets it.
    sqlite3_vfs_register(&vfs, 1);
  });
}

}  // namespace platform
