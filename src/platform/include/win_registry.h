// Stands in for the Windows registry (winreg.h): keys and typed values kept in SQLite, one database for the
// machine roots (<state>/machine/registry.db) and one per user (<state>/users/<name>/registry.db).
// Writes under the machine roots need elevation (else 5); HKCU belongs to the caller. Under
// HKLM\SOFTWARE (not Classes) the default view lives below SOFTWARE\WOW6432Node, as for a 32-bit program.
#pragma once

#include "win_types.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005)
#define HKEY_DYN_DATA ((HKEY)(ULONG_PTR)0x80000006)

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x00000000;
constexpr DWORD REG_OPTION_VOLATILE = 0x00000001;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Every call below gives 1016 when its database cannot be opened, read or written (a full disk, say),
// and 1015 when the database is damaged (its header, length or pages are not SQLite's); the first
// damage seen in a database is written to stderr once per process.

// Opens the sub-key, creating it and every missing parent; disposition 1 (new) or 2 (existing). Creating
// under a machine root, or asking for write access there, needs elevation (else 5).
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
// A missing key gives 2.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// As RegCreateKeyExW and RegOpenKeyExW, for a key whose calls belong to the transaction (win_transaction.h);
// a handle that is not an active transaction gives 6 (6701 once it ended). extended must be null.
LSTATUS RegCreateKeyTransactedW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                                LPDWORD disposition, HANDLE transaction, PVOID extended);
LSTATUS RegOpenKeyTransactedW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result,
                              HANDLE transaction, PVOID extended);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegFlushKey(HKEY key);

// The data as written (a REG_SZ stored without terminator reads back without one). Null data: only the
// size; a short buffer: 234 with the size needed in *dataSize; a missing value 2. Names ignore case.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
// String data is counted in bytes of WCHAR units (sizeof(WCHAR) x characters).
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// A key that still has sub-keys gives 5; a missing one 2.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved);
// Deletes the sub-key with everything below it; a null sub-key empties the key itself (values and sub-keys).
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Deletes the sub-key and everything below it.
DWORD SHDeleteKeyW(HKEY key, LPCWSTR subKey);

// Sub-keys by index in the order of their upper-cased names; values by index in creation order. A name
// that does not fit *nameSize characters (terminator included) gives 234; past the end 259.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classSize, PFILETIME lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWriteTime);

namespace platform {
// A mark of what the registry database of a predefined root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...)
// holds: two equal marks, taken at different times, mean that no value there changed between them -
// neither a write of this process nor a commit of another one. A caller may keep a value it read after
// taking a mark for as long as the marks it takes stay equal to that one. False when no mark can be had
// now: a write of this process is in progress, or the database's files were written in the last two
// seconds (their times could not show a change made in the same clock tick); read the value then.
struct RegistryMark {
  struct File {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const File&) const = default;
  };
  uint64_t generation = 0;  // the state folders' settings
  uint64_t writes = 0;      // this process's writes ended
  File database;
  File log;  // the database's write-ahead log
  bool operator==(const RegistryMark&) const = default;
};
constexpr int64_t kRegistryMarkSettleNs = 2000000000;
bool GetRegistryMark(HKEY root, RegistryMark& mark);
}  // namespace platform

namespace platform::test {
// Closes this process's connections to the registry databases (a transaction in progress keeps its
// own), so that a test may change the files; the next call opens them again, and the next write makes
// the database's verified copy, as a new process would.
void CloseRegistryDatabases();
}  // namespace platform::test
