// The file inbox: it receives the files the server sends in chunks (srv_post_file_chunk) for the owners
// that announced them (protocol/FileInboxRequest.h says what an owner gives and gets).
// CFileInboxReceiver does the work: each announced transfer is kept under the 32-bit file id its chunks
// carry; each chunk is written at the end of what came before and added to the file's MD5 (with saved
// points in the resume history every 10 MiB, so that a continued file is read again only from the last
// point); an empty chunk ends the file, which is then closed, stamped, checked and handed to its owner
// at once on a worker of the global request queue (or by the next timer pass). CFileInbox is the
// service family "fileInbox" of a session that hands it the chunks and the session's events.
//
// The chunk payload: file id, chunk id and chunk size (unsigned 32-bit, big-endian), then the data.
// The file id is an unsigned 32-bit number on both sides: an owner's 64-bit fileId is taken by its
// low 32 bits, whether the owner read the server's id as signed or unsigned.
//
// Locks: the inbox lock guards the table and every write into a transfer (progress callbacks run under
// it); owners' end callbacks run outside it. Beginning transfers is serialised by a lock of its own, so
// that a file id's earlier transfer is failed (and its file removed) before the new one opens its file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/CSMultiLockable.h"
#include "protocol/FileInboxRequest.h"
#include "protocol/ProtocolHandlerBase.h"
#include "windows.h"

class CIncomingFile;
class CTarvoMessage;

// Made shared (std::make_shared): the check that an empty chunk posts holds it weakly.
class CFileInboxReceiver : public IFileInbox, public std::enable_shared_from_this<CFileInboxReceiver> {
 public:
  CFileInboxReceiver();
  // Destroys every transfer left: files the transfers made are deleted; no owner is told.
  ~CFileInboxReceiver();
  CFileInboxReceiver(const CFileInboxReceiver&) = delete;
  CFileInboxReceiver& operator=(const CFileInboxReceiver&) = delete;

  // IFileInbox (see FileInboxRequest.h).
  bool BeginFileTransfer(const FileInboxRequest& request) override;
  bool CancelTransfer(int32_t contextId, std::wstring& path) override;

  // Reads the chunk header; a payload shorter than the header is ignored, one whose data is not as long
  // as its size says is reported (Check) and dropped. An empty chunk also posts the check of the
  // finished transfer to the global request queue. Nothing is answered.
  void HandleChunkMessage(const CTarvoMessage& message);
  // Writes one chunk into the transfer of the file id (size 0: the file's end); false, with the log line
  // "Incoming Chunk lost: fileid=...", when no transfer has the id.
  bool DepositChunk(uint32_t fileId, uint32_t chunkId, uint32_t chunkSize, const BYTE* data);
  // Finishes the transfers whose data has all come or whose writing failed: each owner is told, outside
  // the lock, in file-id order.
  void OnTimer();
  // Every transfer fails (its owner is told, outside the lock) and leaves the table.
  void OnDisconnected();

  // The number of transfers in the table.
  size_t GetTransferCount();

 private:
  // Takes the file id's transfer out of the table; null when there is none.
  std::unique_ptr<CIncomingFile> TakeTransfer(uint32_t key);

  CSMultiLockable m_beginLock;  // serialises BeginFileTransfer (re-entrant: an owner's callback may begin)
  CSLockable m_lock;            // guards m_transfers and writes into its transfers
  std::map<uint32_t, std::unique_ptr<CIncomingFile>> m_transfers;  // by the chunks' file id
};

// The service family "fileInbox": the inbox of one session.
class CFileInbox : public CProtocolHandlerBase, public IFileInbox {
 public:
  explicit CFileInbox(IProtocolDispatcherInterfaceCallback* dispatcher);
  // srv_post_file_chunk (71) to the inbox; no error handler.
  void RegisterHandlers() override;
  // The timer pass; also run by the check an empty chunk posts.
  void OnTimer() override;
  // Every transfer fails.
  void OnDisconnected() override;
  bool BeginFileTransfer(const FileInboxRequest& request) override;
  bool CancelTransfer(int32_t contextId, std::wstring& path) override;

  CFileInboxReceiver& GetReceiver() { return *m_receiver; }

 private:
  class c_m_HandleChunkRequest : public IProtocolHandler {
   public:
    explicit c_m_HandleChunkRequest(CFileInbox* family) : m_pFamily(family) {}
    // Nothing is sent to the server for a chunk.
    bool Handle(CTarvoMessage& message) override;

   private:
    CFileInbox* m_pFamily;  // the enclosing family
  };

  const std::shared_ptr<CFileInboxReceiver> m_receiver;
  c_m_HandleChunkRequest m_chunkHandler{this};
};
