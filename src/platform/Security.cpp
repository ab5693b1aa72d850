#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "FilesInternal.h"
#include "HandlesInternal.h"
#include "PathsInternal.h"
#include "SecurityInternal.h"
#include "win_error.h"
#include "win_path.h"
#include "win_security.h"

namespace platform {
namespace {

constexpr BYTE kAclRevision = kModeAclRevision;
// S-1-22: the authority of Unix users (sub-authority 1) and groups (2).
constexpr BYTE kUnixAuthority = 22;
constexpr DWORD kUnixUser = 1;
constexpr DWORD kUnixGroup = 2;

// One block, so LocalFree releases the descriptor and everything the out pointers point into.
struct Descriptor {
  SID owner;
  SID group;
  ModeAcl dacl;
};

SID MakeSid(DWORD kind, DWORD id) {
  SID sid;
  std::memset(&sid, 0, sizeof(sid));
  sid.Revision = 1;
  sid.SubAuthorityCount = 2;
  sid.IdentifierAuthority[5] = kUnixAuthority;
  sid.SubAuthority[0] = kind;
  sid.SubAuthority[1] = id;
  return sid;
}

bool UnixId(PSID psid, DWORD kind, DWORD& id) {
  if (!IsValidSid(psid)) return false;
  const SID* sid = static_cast<const SID*>(psid);
  if (sid->IdentifierAuthority[5] != kUnixAuthority || sid->SubAuthorityCount != 2 || sid->SubAuthority[0] != kind)
    return false;
  id = sid->SubAuthority[1];
  return true;
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

DWORD CheckGetArguments(SE_OBJECT_TYPE objectType, SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
                        PSECURITY_DESCRIPTOR* descriptor) {
  if (objectType != SE_FILE_OBJECT || !descriptor) return ERROR_INVALID_PARAMETER;
  if (((info & OWNER_SECURITY_INFORMATION) && !owner) || ((info & GROUP_SECURITY_INFORMATION) && !group) ||
      ((info & DACL_SECURITY_INFORMATION) && !dacl))
    return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The descriptor of an object whose metadata is st.
DWORD DescribeObject(const struct stat& st, SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
                     PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  auto* block = static_cast<Descriptor*>(std::calloc(1, sizeof(Descriptor)));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  block->owner = MakeSid(kUnixUser, st.st_uid);
  block->group = MakeSid(kUnixGroup, st.st_gid);
  block->dacl.header.AclRevision = kAclRevision;
  block->dacl.header.AclSize = sizeof(ModeAcl);
  block->dacl.header.AceCount = 0;
  block->dacl.mode = st.st_mode & 07777;
  block->dacl.fromDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  if (owner) *owner = (info & OWNER_SECURITY_INFORMATION) ? &block->owner : nullptr;
  if (group) *group = (info & GROUP_SECURITY_INFORMATION) ? &block->group : nullptr;
  if (dacl) *dacl = (info & DACL_SECURITY_INFORMATION) ? &block->dacl.header : nullptr;
  if (sacl) *sacl = nullptr;
  *descriptor = block;
  return ERROR_SUCCESS;
}

// Sets owner, group and mode of the object whose metadata is st through the calls given (on a path or
// on a descriptor); each returns 0 or -1 with errno.
template <class Chown, class Chmod>
DWORD ApplySecurity(const struct stat& st, SECURITY_INFORMATION info, PSID owner, PSID group, PACL dacl,
                    Chown changeOwner, Chmod changeMode, const std::string* posix) {
  DWORD uid = st.st_uid;
  DWORD gid = st.st_gid;
  if (info & OWNER_SECURITY_INFORMATION) {
    if (!UnixId(owner, kUnixUser, uid)) return ERROR_INVALID_PARAMETER;
    if (uid != st.st_uid && !IsProcessElevated()) return ERROR_ACCESS_DENIED;
  }
  if ((info & GROUP_SECURITY_INFORMATION) && !UnixId(group, kUnixGroup, gid)) return ERROR_INVALID_PARAMETER;
  const bool newOwner = uid != st.st_uid || gid != st.st_gid;
  if (newOwner && changeOwner(uid, gid) != 0) return SetLastErrorFromErrno(errno, posix);
  if (info & DACL_SECURITY_INFORMATION) {
    mode_t mode;
    bool isDirectory = S_ISDIR(st.st_mode);
    if (!dacl) {
      // No DACL grants everyone everything.
      mode = isDirectory ? 0777 : ((st.st_mode & 0111) | 0666);
    } else {
      if (dacl->AclRevision != kAclRevision || dacl->AclSize < sizeof(ModeAcl)) return ERROR_INVALID_PARAMETER;
      const auto* modeAcl = reinterpret_cast<const ModeAcl*>(dacl);
      mode = modeAcl->mode & 07777;
      // A folder's list on a file gives it the read and write rights, not the folder's search right; a
      // file's list on a folder gives the search right with the read right, as a grant of everything on
      // a Windows folder includes passing through it.
      if (!isDirectory && modeAcl->fromDirectory) mode = (st.st_mode & 07111) | (mode & 0666);
      if (isDirectory && !modeAcl->fromDirectory) mode = (st.st_mode & 07000) | (mode & 0666) | ((mode & 0444) >> 2);
    }
    // A mode already in place is not set again (each save of a log line would write the inode); after a
    // change of owner it is, as the change may have cleared the set-id bits.
    if ((newOwner || mode != (st.st_mode & 07777)) && changeMode(mode) != 0)
      return SetLastErrorFromErrno(errno, posix);
  }
  return ERROR_SUCCESS;
}

// Sets the parts on the object open as the name-only descriptor fd (O_PATH | O_NOFOLLOW), known by the
// path posix: a link is refused, and the owner and mode are changed on the open object itself, so a name
// swapped for a link meanwhile changes nothing elsewhere.
DWORD SetSecurityOfOpened(int fd, const std::string& posix, SECURITY_INFORMATION info, PSID owner, PSID group,
                          PACL dacl) {
  struct stat st;
  if (fstat(fd, &st) != 0) return SetLastErrorFromErrno(errno, &posix);
  if (S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;
  return ApplySecurity(
      st, info, owner, group, dacl, [&](uid_t uid, gid_t gid) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); },
      [&](mode_t mode) { return chmod(DescriptorPath(fd).c_str(), mode); }, &posix);
}

// The object below the folder opened without following a link (OpenBelow, O_PATH), with its path; -1
// with the error (also set as the last error) when it cannot be reached so.
int OpenObjectBelow(LPCWSTR folder, LPCWSTR objectName, std::string& posix, DWORD& error) {
  BelowFolder base;
  ResolvedPath resolved;
  if (!ResolveBelow(folder, objectName, base, resolved)) {
    error = GetLastError();
    return -1;
  }
  posix = resolved.posix;
  const int fd = OpenBelow(base, posix, O_PATH);
  if (fd < 0) {
    error = BelowError(errno, posix);
    SetLastError(error);
  }
  return fd;
}

// The descriptor of an open file or folder handle (not a pipe's or a console's).
int DescriptorOf(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle, HandleKind::File);
  return file && file->fd >= 0 ? file->fd : -1;
}

}  // namespace
}  // namespace platform

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION info, PSID* owner,
                            PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  using namespace platform;
  if (!objectName) return ERROR_INVALID_PARAMETER;
  if (DWORD bad = CheckGetArguments(objectType, info, owner, group, dacl, descriptor)) return bad;
  std::string posix;
  if (!ToPosixPath(objectName, posix)) return GetLastError();
  struct stat st;
  if (stat(posix.c_str(), &st) != 0) return SetLastErrorFromErrno(errno, &posix);
  return DescribeObject(st, info, owner, group, dacl, sacl, descriptor);
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  using namespace platform;
  if (DWORD bad = CheckGetArguments(objectType, info, owner, group, dacl, descriptor)) return bad;
  int fd = DescriptorOf(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(fd, &st) != 0) return SetLastErrorFromErrno(errno);
  return DescribeObject(st, info, owner, group, dacl, sacl, descriptor);
}

DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION info, PSID owner,
                            PSID group, PACL dacl, PACL) {
  using namespace platform;
  if (!objectName || objectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  std::string posix;
  if (!ToPosixPath(objectName, posix)) return GetLastError();
  const int fd = open(posix.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SetLastErrorFromErrno(errno, &posix);
  const DWORD result = SetSecurityOfOpened(fd, posix, info, owner, group, dacl);
  close(fd);
  return result;
}

DWORD platform::GetNamedSecurityInfoBelowW(LPCWSTR folder, LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                           SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl,
                                           PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (!objectName) return ERROR_INVALID_PARAMETER;
  if (DWORD bad = CheckGetArguments(objectType, info, owner, group, dacl, descriptor)) return bad;
  std::string posix;
  DWORD error = ERROR_SUCCESS;
  const int fd = OpenObjectBelow(folder, objectName, posix, error);
  if (fd < 0) return error;
  struct stat st;
  const DWORD result = fstat(fd, &st) == 0 ? DescribeObject(st, info, owner, group, dacl, sacl, descriptor)
                                           : SetLastErrorFromErrno(errno, &posix);
  close(fd);
  return result;
}

DWORD platform::SetNamedSecurityInfoBelowW(LPCWSTR folder, LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                           SECURITY_INFORMATION info, PSID owner, PSID group, PACL dacl, PACL) {
  if (!objectName || objectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  std::string posix;
  DWORD error = ERROR_SUCCESS;
  const int fd = OpenObjectBelow(folder, objectName, posix, error);
  if (fd < 0) return error;
  const DWORD result = SetSecurityOfOpened(fd, posix, info, owner, group, dacl);
  close(fd);
  return result;
}

DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION info, PSID owner, PSID group,
                      PACL dacl, PACL) {
  using namespace platform;
  if (objectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  int fd = DescriptorOf(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(fd, &st) != 0) return SetLastErrorFromErrno(errno);
  return ApplySecurity(
      st, info, owner, group, dacl, [&](uid_t uid, gid_t gid) { return fchown(fd, uid, gid); },
      [&](mode_t mode) { return fchmod(fd, mode); }, nullptr);
}

BOOL IsValidSid(PSID psid) {
  if (!psid) return FALSE;
  const SID* sid = static_cast<const SID*>(psid);
  return sid->Revision == 1 && sid->SubAuthorityCount <= 2 ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID psid) {
  if (!IsValidSid(psid)) return 0;
  return 8 + 4 * static_cast<const SID*>(psid)->SubAuthorityCount;
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return FALSE;
  DWORD length = GetLengthSid(a);
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0 ? TRUE : FALSE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (text == nullptr || !IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SID* value = static_cast<const SID*>(sid);
  uint64_t authority = 0;
  for (BYTE part : value->IdentifierAuthority) authority = (authority << 8) | part;
  std::wstring form = L"S-" + std::to_wstring(value->Revision) + L"-" + std::to_wstring(authority);
  for (BYTE i = 0; i < value->SubAuthorityCount && i < 2; ++i) form += L"-" + std::to_wstring(value->SubAuthority[i]);
  auto* out = static_cast<wchar_t*>(std::malloc((form.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::wmemcpy(out, form.c_str(), form.size() + 1);
  *text = out;
  return TRUE;
}
