// The owners of chunked uploads, as the protocol sees them: the storage manager (backups, messages with
// MFLAG_STORE_NOTIFY) and the sync-engine host (sync uploads, MFLAG_SYNC_NOTIFY). They live above the
// protocol, so each registers itself here while it runs; until one does, nobody is told.
#pragma once

#include <cstdint>
#include <string>

class IChunkedTransferOwners {
 public:
  virtual ~IChunkedTransferOwners() = default;
  // The storage manager: a backup file could not be sent / its send is over.
  virtual void ReportBackupError(const std::wstring& memo, const std::wstring& reason) = 0;
  virtual void PostSendComplete(const std::wstring& memo) = 0;
  // The bytes of an upload that went out (the storage manager / the sync-engine host); nothing by default.
  virtual void AddSentBytes(const std::wstring&, uint64_t) {}
  virtual void OnPushProgress(const std::wstring&, uint64_t) {}
  // The sync-engine host: an upload failed / its push ended (aborted: true).
  virtual void NotifyFileError(const std::wstring& memo, const std::wstring& reason) = 0;
  virtual void OnPushDone(const std::wstring& memo, bool aborted) = 0;
  // The server released the chunks it had held back (srv_continue_chunking); nothing by default.
  virtual void OnContinueChunking() {}
};

// The registered owners (borrowed until replaced; null: none); returns the previous ones.
IChunkedTransferOwners* SetChunkedTransferOwners(IChunkedTransferOwners* owners);
IChunkedTransferOwners* ChunkedTransferOwners();
// The sync-engine host registers itself apart, so that it and the storage manager both hear of their
// uploads: SyncTransferOwners is the host while it is registered, else the owners above.
IChunkedTransferOwners* SetSyncTransferOwners(IChunkedTransferOwners* owners);
IChunkedTransferOwners* SyncTransferOwners();

// The failure told to the owners the message's flags name.
void ReportTransferError(uint32_t flags, const std::wstring& memo, const std::wstring& reason);
