// Inside the Windows layer only: whether the process runs elevated, and who a named pipe's (or a new
// file's) security descriptor lets in.
#pragma once

#include <cstdint>
#include <vector>

#include "win_security.h"

namespace platform {

// The accounts a pipe descriptor grants.
struct PipeGrant {
  bool world = false;   // WD, or no access control
  bool users = false;   // IU: any local user
  bool root = false;    // SY, BA
  bool owner = false;   // OW: the server's user
  std::vector<uint32_t> uids;  // S-1-22-1-<uid>
  // Whether a client of the uid may connect to a server run by ownerUid.
  bool Admits(uint32_t uid, uint32_t ownerUid) const;
  // Whether anyone but root and ownerUid is admitted.
  bool GrantsOthers(uint32_t ownerUid) const;
};

// The grant of a descriptor made by ConvertStringSecurityDescriptorToSecurityDescriptorW; false with
// ERROR_INVALID_PARAMETER for anything else. Without a descriptor (null) the server's user and root are
// granted.
bool PipeGrantOf(PSECURITY_DESCRIPTOR descriptor, PipeGrant& grant);

// The DACL as this layer makes it: the header, then the mode bits it stands for (read from an object, or
// from the accounts a descriptor in the string form grants) and whether they are a folder's.
constexpr BYTE kModeAclRevision = 2;
struct ModeAcl {
  ACL header;
  DWORD mode;
  DWORD fromDirectory;
};

// Whether the process is elevated: TARVO_ELEVATED = 1/0 when set, else euid 0.
bool IsProcessElevated();
}  // namespace platform
