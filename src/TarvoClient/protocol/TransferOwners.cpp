#include "protocol/TransferOwners.h"

#include <atomic>

#include "protocol/TarvoMessage.h"

namespace {
std::atomic<IChunkedTransferOwners*> s_owners{nullptr};
}

IChunkedTransferOwners* SetChunkedTransferOwners(IChunkedTransferOwners* owners) { return s_owners.exchange(owners); }

IChunkedTransferOwners* ChunkedTransferOwners() { return s_owners.load(); }

void ReportTransferError(uint32_t flags, const std::wstring& memo, const std::wstring& reason) {
  IChunkedTransferOwners* owners = s_owners.load();
  if (owners == nullptr) return;
  if (flags & MFLAG_STORE_NOTIFY) owners->ReportBackupError(memo, reason);
  if (flags & MFLAG_SYNC_NOTIFY) owners->NotifyFileError(memo, reason);
}
