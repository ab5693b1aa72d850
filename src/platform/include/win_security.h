// Stands in for the Windows named-object security calls (aclapi.h) on files: owners and groups are
// SIDs S-1-22-1-<uid> and S-1-22-2-<gid>, the DACL carries the POSIX mode bits. Descriptors in the
// string form (sddl.h) are read for named pipes and for the files CreateFileW makes.
#pragma once

#include "win_types.h"

enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
  SE_WINDOW_OBJECT,
};

typedef DWORD SECURITY_INFORMATION;
typedef DWORD* PSECURITY_INFORMATION;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;
constexpr SECURITY_INFORMATION UNPROTECTED_SACL_SECURITY_INFORMATION = 0x10000000;
constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
constexpr SECURITY_INFORMATION PROTECTED_SACL_SECURITY_INFORMATION = 0x40000000;
constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

// A security identifier; this layer makes only S-1-22-1-<uid> (users) and S-1-22-2-<gid> (groups).
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  BYTE IdentifierAuthority[6];
  DWORD SubAuthority[2];
};
typedef void* PSID;

// What GetTokenInformation (win_sysinfo.h) gives for TokenUser: the SID points behind the record.
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

// The access control list header; the layer's lists carry the mode bits after it (see the .cpp).
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
typedef ACL* PACL;
typedef void* PSECURITY_DESCRIPTOR;

// Fills the parts asked for; owner, group and DACL point into *securityDescriptor, which the caller
// releases with LocalFree. Returns ERROR_SUCCESS or the error code (2, 3, 87 for other object types).
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* securityDescriptor);
// Sets the owner (elevated only, else 5), group and DACL (mode bits; a folder's DACL on a file copies the
// read and write bits). A symbolic link gives 5. The SACL is ignored.
DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID owner, PSID group, PACL dacl, PACL sacl);

// The same on an open file's or folder's handle (not a pipe's or console's: ERROR_INVALID_HANDLE): read
// from and set on the open file itself, so a name swapped meanwhile changes nothing.
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo, PSID* owner,
                      PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo, PSID owner,
                      PSID group, PACL dacl, PACL sacl);

namespace platform {
// The same below a folder that other users can write: the object is reached as CreateFileBelowW
// (win_file.h) reaches a file, no step below the folder (null or empty: the drive or share root) a link,
// the object itself included, and read from or set on the opened object; a link or a path not below the
// folder gives ERROR_ACCESS_DENIED.
DWORD GetNamedSecurityInfoBelowW(LPCWSTR folder, LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                 SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group, PACL* dacl,
                                 PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);
DWORD SetNamedSecurityInfoBelowW(LPCWSTR folder, LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                 SECURITY_INFORMATION securityInfo, PSID owner, PSID group, PACL dacl, PACL sacl);
}  // namespace platform

BOOL IsValidSid(PSID sid);
// The SID in its string form ("S-1-22-1-1000"), released by the caller with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
BOOL EqualSid(PSID a, PSID b);
DWORD GetLengthSid(PSID sid);

constexpr DWORD SDDL_REVISION_1 = 1;

// Reads a descriptor in the string form for CreateNamedPipeW: optional "O:" and "G:" parts (read, not
// used) and a "D:" list (flags P, AI, AR, or NO_ACCESS_CONTROL for everyone) of allow entries
// "(A;flags;rights;;;account)" with any rights, whose accounts may be SY, BA, IU, WD, OW, their
// S-1-5/S-1-1/S-1-3 forms, or S-1-22-1-<uid>. Anything else (deny entries, other accounts, other
// parts) gives ERROR_INVALID_PARAMETER. The caller releases the descriptor with LocalFree; size, when
// given, receives its length.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size);
// The DACL of a descriptor in the string form, for SetSecurityInfo on a file: the owner's read and
// write alone (0600) when it grants no one but the owner and root, else everyone's (0666). It points
// into the descriptor. FALSE with ERROR_INVALID_PARAMETER for any other descriptor.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL daclPresent, PACL* dacl,
                               LPBOOL daclDefaulted);
