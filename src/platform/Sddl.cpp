// Security descriptors in the string form, as named pipes and new files take them: the descriptor is one
// block (a magic word, the granted groups, the DACL in mode bits and the granted uids) that LocalFree
// releases.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unistd.h>

#include "SecurityInternal.h"
#include "win_error.h"
#include "win_security.h"

namespace platform {
namespace {

// Turns the text form of a security descriptor into a set of granted accounts, and answers whom
// that set lets in. Parse collects group bits and uids from the text, and the conversion function
// at the end copies them into the block. PipeGrantOf reads such a block back into a PipeGrant, on
// which Admits and GrantsOthers decide. The conversion uses that same path on its own block to
// choose the file mode, so the magic, groups, count and uids must be filled in before the DACL is.
constexpr uint32_t kSddlMagic = 0x4C444453;  // "SDDL"
constexpr uint32_t kWorld = 1, kUsers = 2, kRoot = 4, kOwner = 8;

// The block's head; count uids follow it.
struct DescriptorBlock {
  uint32_t magic;
  uint32_t groups;
  uint32_t count;
  ModeAcl dacl;
};

// The uids begin directly behind the head, so the conversion must write them at block + 1 too, and
// count alone says where they end.
const uint32_t* UidsOf(const DescriptorBlock* block) { return reinterpret_cast<const uint32_t*>(block + 1); }

// Reads an account at text[pos] (a two-letter alias or an S-1-... string) into the grant.
bool ReadAccount(const std::wstring& text, size_t& pos, uint32_t& groups, std::vector<uint32_t>& uids) {
  if (text.compare(pos, 2, L"S-") == 0) {
    size_t end = pos;
    while (end < text.size() && (text[end] == L'S' || text[end] == L'-' || (text[end] >= L'0' && text[end] <= L'9')))
      ++end;
    std::wstring sid = text.substr(pos, end - pos);
    pos = end;
    if (sid == L"S-1-5-18" || sid == L"S-1-5-32-544") return (groups |= kRoot), true;
    if (sid == L"S-1-5-4") return (groups |= kUsers), true;
    if (sid == L"S-1-1-0") return (groups |= kWorld), true;
    if (sid == L"S-1-3-4") return (groups |= kOwner), true;
    const std::wstring user = L"S-1-22-1-";
    // At most ten digits may follow the prefix, as many as the largest 32-bit uid has; this also
    // keeps the 64-bit sum below from overflowing.
    if (sid.compare(0, user.size(), user) != 0 || sid.size() == user.size() || sid.size() > user.size() + 10)
      return false;
    uint64_t uid = 0;
    // S-1-22-1-1000 builds 1, 10, 100, 1000. 4294967296 also has ten digits, and is turned away by
    // the range check after the loop.
    for (size_t i = user.size(); i < sid.size(); ++i) {
      if (sid[i] < L'0' || sid[i] > L'9') return false;
      uid = uid * 10 + static_cast<uint64_t>(sid[i] - L'0');
    }
    if (uid > 0xFFFFFFFFu) return false;
    uids.push_back(static_cast<uint32_t>(uid));
    return true;
  }
  // Near the end of the text the alias comes out shorter than two characters and matches nothing,
  // so pos running past the end is followed by a refusal.
  std::wstring alias = text.substr(pos, 2);
  pos += 2;
  if (alias == L"SY" || alias == L"BA") return (groups |= kRoot), true;
  if (alias == L"IU") return (groups |= kUsers), true;
  if (alias == L"WD") return (groups |= kWorld), true;
  if (alias == L"OW") return (groups |= kOwner), true;
  return false;
}

// One entry "(A;flags;rights;guid;guid;account)", pos at its "(".
bool ReadEntry(const std::wstring& text, size_t& pos, uint32_t& groups, std::vector<uint32_t>& uids) {
  size_t close = text.find(L')', pos);
  if (close == std::wstring::npos) return false;
  std::wstring entry = text.substr(pos + 1, close - pos - 1);
  pos = close + 1;
  std::vector<std::wstring> fields;
  // Empty fields are kept, since the position gives a field its meaning: "A;;GA;;;SY" splits into
  // six fields, of which the second, fourth and fifth are empty.
  for (size_t start = 0;;) {
    size_t semi = entry.find(L';', start);
    fields.push_back(entry.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start));
    if (semi == std::wstring::npos) break;
    start = semi + 1;
  }
  // Allow entries only, with some rights, for the whole object.
  if (fields.size() != 6 || fields[0] != L"A" || fields[2].empty() || !fields[3].empty() || !fields[4].empty())
    return false;
  size_t at = 0;
  // The account must fill its field to the end, so "SYX" is refused although it begins with a
  // known alias.
  return ReadAccount(fields[5], at, groups, uids) && at == fields[5].size();
}

// Walks the sections from left to right and fails on anything it does not know. A second "D:" is
// refused through sawDacl. A "D:" with no entries succeeds and adds no group and no uid, so Admits
// then lets nobody in, not even root or the owner.
bool Parse(const std::wstring& text, uint32_t& groups, std::vector<uint32_t>& uids) {
  size_t pos = 0;
  bool sawDacl = false;
  while (pos < text.size()) {
    if (text.compare(pos, 2, L"O:") == 0 || text.compare(pos, 2, L"G:") == 0) {
      pos += 2;
      // Owner and group must be well formed but grant nothing, so what they name goes into
      // throwaway variables.
      uint32_t ignoredGroups = 0;
      std::vector<uint32_t> ignoredUids;
      if (!ReadAccount(text, pos, ignoredGroups, ignoredUids)) return false;
    } else if (text.compare(pos, 2, L"D:") == 0 && !sawDacl) {
      sawDacl = true;
      pos += 2;
      if (text.compare(pos, 17, L"NO_ACCESS_CONTROL") == 0) {
        groups |= kWorld;
        pos += 17;
        continue;
      }
      while (pos < text.size() && text[pos] != L'(' && text[pos] != L':') {
        // The list's flags are accepted and have no effect on the grant.
        if (text.compare(pos, 2, L"AI") == 0 || text.compare(pos, 2, L"AR") == 0)
          pos += 2;
        else if (text[pos] == L'P')
          pos += 1;
        else
          return false;
      }
      while (pos < text.size() && text[pos] == L'(')
        if (!ReadEntry(text, pos, groups, uids)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// The root and owner flags are separate: uid 0 is not let in by the owner flag unless the server
// itself runs as 0. A uid listed by number is admitted whatever the flags say.
bool PipeGrant::Admits(uint32_t uid, uint32_t ownerUid) const {
  if (world || users) return true;
  if (uid == 0 && root) return true;
  if (owner && uid == ownerUid) return true;
  for (uint32_t granted : uids)
    if (granted == uid) return true;
  return false;
}

// With ownerUid 1000, the uids 0 and 1000 give false, while 1001 gives true. The root and owner
// flags are not consulted, as they can only stand for those two accounts.
bool PipeGrant::GrantsOthers(uint32_t ownerUid) const {
  if (world || users) return true;
  for (uint32_t granted : uids)
    if (granted != 0 && granted != ownerUid) return true;
  return false;
}

bool PipeGrantOf(PSECURITY_DESCRIPTOR descriptor, PipeGrant& grant) {
  // Clears what a reused grant held before, also when the call then fails.
  grant = PipeGrant();
  if (descriptor == nullptr) {
    grant.root = true;
    grant.owner = true;
    return true;
  }
  const auto* block = static_cast<const DescriptorBlock*>(descriptor);
  if (block->magic != kSddlMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  grant.world = block->groups & kWorld;
  grant.users = block->groups & kUsers;
  grant.root = block->groups & kRoot;
  grant.owner = block->groups & kOwner;
  // The uids are copied, so the grant stays usable after the block is released.
  grant.uids.assign(UidsOf(block), UidsOf(block) + block->count);
  return true;
}

}  // namespace platform

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, ULONG* size) {
  if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t groups = 0;
  std::vector<uint32_t> uids;
  if (!platform::Parse(text, groups, uids)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t bytes = sizeof(platform::DescriptorBlock) + uids.size() * sizeof(uint32_t);
  // Zeroed memory leaves fromDirectory at 0, so the list counts as a file's. When ApplySecurity
  // puts it on a folder, 0600 therefore becomes 0700 and 0666 becomes 0777.
  auto* block = static_cast<platform::DescriptorBlock*>(std::calloc(1, bytes));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  block->magic = platform::kSddlMagic;
  block->groups = groups;
  block->count = static_cast<uint32_t>(uids.size());
  if (!uids.empty()) std::memcpy(block + 1, uids.data(), uids.size() * sizeof(uint32_t));
  // On a file the list stands for the owner's read and write alone when it grants no one else (root
  // reads and writes anything), else for everyone's.
  platform::PipeGrant grant;
  platform::PipeGrantOf(block, grant);
  block->dacl.header.AclRevision = platform::kModeAclRevision;
  block->dacl.header.AclSize = sizeof(platform::ModeAcl);
  // The process's effective user counts as the owner. Run as uid 1000, "D:(A;;GA;;;OW)" gives 0600
  // and "D:(A;;GA;;;WD)" gives 0666.
  block->dacl.mode = grant.GrantsOthers(static_cast<uint32_t>(geteuid())) ? 0666 : 0600;
  *descriptor = block;
  if (size) *size = static_cast<ULONG>(bytes);
  return TRUE;
}

// The list handed out lies inside the descriptor's block, so it must not be freed by itself or
// used after the descriptor is released.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted) {
  auto* block = static_cast<platform::DescriptorBlock*>(descriptor);
  if (block == nullptr || present == nullptr || dacl == nullptr || defaulted == nullptr ||
      block->magic != platform::kSddlMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *present = TRUE;
  *dacl = &block->dacl.header;
  *defaulted = FALSE;
  return TRUE;
}
