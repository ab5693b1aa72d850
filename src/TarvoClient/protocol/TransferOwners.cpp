/*
 * Keeps two process-wide owner pointers, one general and one for sync, and routes transfer errors
 * to them by message flags. Each setter swaps atomically and returns the previous pointer.
 */
#include "protocol/TransferOwners.h"

#include <atomic>

#include "protocol/TarvoMessage.h"

namespace {
std::atomic<IChunkedTransferOwners*> s_owners{nullptr};
std::atomic<IChunkedTransferOwners*> s_syncOwners{nullptr};
}

IChunkedTransferOwners* SetSyncTransferOwners(IChunkedTransferOwners* owners) { return s_syncOwners.exchange(owners); }

IChunkedTransferOwners* SyncTransferOwners() {
  IChunkedTransferOwners* sync = s_syncOwners.load();
  // Without a sync owner the general one stands in.
  return sync ? sync : s_owners.load();
}

IChunkedTransferOwners* SetChunkedTransferOwners(IChunkedTransferOwners* owners) { return s_owners.exchange(owners); }

IChunkedTransferOwners* ChunkedTransferOwners() { return s_owners.load(); }

void ReportTransferError(uint32_t flags, const std::wstring& memo, const std::wstring& reason) {
  IChunkedTransferOwners* owners = s_owners.load();
  if (owners != nullptr && (flags & MFLAG_STORE_NOTIFY)) owners->ReportBackupError(memo, reason);
  // With both flags set both reports can be made, to the same object if no sync owner is set.
  IChunkedTransferOwners* sync = SyncTransferOwners();
  if (sync != nullptr && (flags & MFLAG_SYNC_NOTIFY)) sync->NotifyFileError(memo, reason);
}
