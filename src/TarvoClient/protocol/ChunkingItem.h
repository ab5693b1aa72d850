// One file sent in chunks: the message itself, then cl_post_file_chunk packets of at most one chunk
// of file data, then a cl_post_file_chunk_end packet with the file's MD5 digest, or with an error
// ("DISCONNECT", "FILE_CHANGED", "OPEN_FILE_FAILED", "SHARING_VIOLATION"). The item owns the open
// file and the digest, reads ahead of the sender within a prefetch window (512 KiB, growing by 512
// KiB to 5 MiB while the sender finds it empty; at most 25 packets) and tells the transfer's owners
// (TransferOwners.h) how it ended.
//
// Items live in a CChunkingQueue, under whose lock every operation runs but RefillChunks on a work
// copy: the prefetch thread checks a copy out (the file handle, digest and state move into it),
// refills it without the lock and checks it in again; what arrives meanwhile (abort, termination,
// release of the hold) waits as a command and is applied to the state that came back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/FileTools.h"
#include "config/ResumableMD5.h"
#include "protocol/EnvelopeQueue.h"
#include "protocol/TarvoMessage.h"
#include "win_types.h"

class CChunkingItem {
 public:
  enum Compression { csUnknown = 0, csCompress = 1, csNoCompress = 2 };

  class ICheckInCommand {
   public:
    virtual ~ICheckInCommand() = default;
    virtual void Apply(CChunkingItem& item) = 0;
  };

  // The event (borrowed) is signalled when the session's queues are torn down.
  explicit CChunkingItem(HANDLE disconnectEvent);
  // How long a refill waits for the disconnect event before it starts and before each chunk (10 ms),
  // for every item; a benchmark sets it to 0 to measure the rest of the send path.
  static void SetDisconnectWaitForTests(DWORD milliseconds);
  // Finalises an item that started a session (closes the file, drops the resume history of a finished
  // transfer, tells the storage manager the send is over); a work copy or an unstarted item does nothing.
  virtual ~CChunkingItem();
  CChunkingItem(const CChunkingItem&) = delete;
  CChunkingItem& operator=(const CChunkingItem&) = delete;

  // Starts the session with the open file (owned from now on): queues the message and the first
  // chunks. False when the file's information cannot be read (the first refill then terminates it).
  bool Init(const CTarvoMessage& message, HANDLE file, uint32_t serial);
  // Reads more chunks; true while file data remains to be read.
  bool RefillChunks(uint64_t queuedBytes, size_t queuedPackets, bool initial);
  // The next packet (owned by the caller), or null: none queued, or held before a chunk packet.
  CMessageEnvelope* PopChunk();
  bool IsDone() const { return m_Completed && m_Queue.GetCount() == 0; }
  // Cancels the session when the name is the memo or the file name (exact); false otherwise.
  bool Abort(const std::wstring& fileName);
  // Releases the hold when the message answers this session's message.
  void Continue(const CTarvoMessage& message);
  // Ends the session with an error end packet and tells the owners.
  void TerminateUpload(const std::wstring& reason);
  // The server session goes away: the packets not sent yet are dropped, and the requests among them
  // whose senders wait for an answer (the file's own message, while it has not gone out) are moved out.
  void DropUnsent(std::vector<CMessageEnvelope>& unsentRequests) { m_Queue.Clear(unsentRequests); }
  // The prefetch protocol (see above): the state moves into the empty copy and back.
  void CheckOut(CChunkingItem& copy, uint64_t& queuedBytes, size_t& queuedPackets);
  void CheckIn(CChunkingItem& copy);
  void CloseFile(bool normalEnd);

  uint32_t GetSerial() const { return m_Serial; }
  bool IsCheckedOut() const { return m_CheckOutFlag; }
  bool IsCompleted() const { return m_Completed; }
  bool IsFailed() const { return m_Failed; }
  const std::wstring& GetTerminationReason() const { return m_TerminationReason; }
  uint32_t GetPrefetchWindow() const { return m_PrefetchWindow; }

 private:
  friend class ContinueCommand;
  void ProcessTerminateUploadAtCheckin(const std::wstring& reason);
  void ProcessContinueAtCheckIn();
  void ProcessAbortAtCheckIn(const std::wstring& fileName);
  bool Disconnected() const;
  // Moves the session's state (file, digest, counters, flags) from the other item.
  void TakeStateFrom(CChunkingItem& other);
  void QueueEndPacket(const std::wstring& error);

  CTarvoMessage m_SrcMessage;
  CEnvelopeQueue m_Queue;
  uint32_t m_Serial = 0;
  std::wstring m_Filename;
  std::wstring m_TerminationReason;
  FolderBrowser::FileInfo m_StartInfo;
  HANDLE m_File;
  uint32_t m_ChunkIndex = 0;
  bool m_Completed = false;
  bool m_Failed = false;
  uint64_t m_StartOffset = 0;
  int m_Compression = csUnknown;
  CResumableMD5 m_MD5;
  uint32_t m_PrefetchWindow;
  bool m_CheckOutFlag = false;
  HANDLE m_DisconnectEvent;  // borrowed from the chunking queue
  bool m_MovedOut = true;
  bool m_Hold = false;
  std::vector<std::unique_ptr<ICheckInCommand>> m_Commands;
};
