// What a component that wants a file from the server (its owner: a restore, a sync download, a print,
// a transfer to the PC) gives the file inbox and gets back from it. The owner announces the transfer
// under the server's file id before the server sends the file's chunks (srv_post_file_chunk, ending
// with an empty chunk); the inbox writes the file to the target path as the chunks arrive, checks its
// MD5 and size at the end, stamps it and tells the owner exactly once how the transfer ended.
//
//   IFileInbox* inbox = GetFileInbox(dispatcher->GetService(L"fileInbox"));
//   FileInboxRequest request;
//   request.targetPath = partialPath;   // empty: the inbox picks a new temporary file
//   request.contextId = restoreId;      // the owner's id, also the key of CancelTransfer
//   request.fileId = fileId;            // the server's id in the chunk header
//   request.expectedMd5 = md5;          // 32 lower-case hex digits, or empty / "null"
//   request.pNotification = this;
//   if (inbox == nullptr || !inbox->BeginFileTransfer(request)) ... answer the server with an error
//
//   void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) override {
//     *keepFile = true;   // or move transfer.m_Request.targetPath away; else the inbox deletes it
//   }
//
// The file: the inbox deletes the target file after either callback unless the owner sets the keep-file
// flag, but only a file the transfer made itself (a new transfer's target). A continued file
// (startOffset > 0) is the owner's: the inbox never deletes it, whatever the flag says.
//
// Threads: the callbacks come from the inbox's threads (the connection's inbound thread, the timer
// thread, a worker of the global request queue, the thread that begins a transfer under a file id that
// was still in use). OnFileTransferProgress runs while the inbox holds its lock, so a progress receiver
// must neither call into the inbox nor wait for a thread that does; the end callbacks run outside it.
#pragma once

#include <cstdint>
#include <string>

class IFileInboxNotification;
class IFileInboxStatusNotification;
class IProtocolDispatcherInterface;

// The announcement of one file the server will send; the inbox keeps a copy.
struct FileInboxRequest {
  // The file to write; when empty, a new temporary file in the data folder ("~...-incoming.transfer"),
  // whose name the owner reads from the transfer's m_Request.
  std::wstring targetPath;
  // The owner's id of the transfer (a restore id, a sync request id): shown in log lines, key of
  // IFileInbox::CancelTransfer.
  int64_t contextId = 0;
  // The server's file id: the chunks carry its low 32 bits (an unsigned number), so an id must fit in
  // 32 bits, as unsigned or as signed; a larger one is refused.
  int64_t fileId = 0;
  // Bytes of the target file kept from an earlier transfer (the file must be at least that long);
  // 0 or less: a new file, created (emptied when it exists).
  int64_t startOffset = 0;
  // Key of the MD5 resume history (saved points of the digest, so that a continued file is read from
  // the last point before its start offset); usually the target path or the server's file name.
  std::wstring historyKey;
  // The size the finished file must have; 0 or less: not checked.
  int64_t expectedSize = -1;
  // Seconds since 1970 set as the file's creation, access and write time when all data has come;
  // 0: none.
  int64_t timestamp = 0;
  // The MD5 the finished file must have, as 32 lower-case hexadecimal digits (compared as they are);
  // empty or "null": not checked.
  std::wstring expectedMd5;
  // Kept with the request for the owner; the inbox never reads it.
  std::wstring ownerText;
  // Told of the end of the transfer; must be set. Borrowed: it must outlive the transfer.
  IFileInboxNotification* pNotification = nullptr;
  // Told of every block written; may be null. Borrowed as pNotification.
  IFileInboxStatusNotification* pStatusNotification = nullptr;
};

// One transfer as its owner sees it in the callbacks.
class CFileInboxTransfer {
 public:
  virtual ~CFileInboxTransfer() = default;
  CFileInboxTransfer(const CFileInboxTransfer&) = delete;
  CFileInboxTransfer& operator=(const CFileInboxTransfer&) = delete;

  // The owner's request, with targetPath filled in when it was empty.
  FileInboxRequest m_Request;
  // Bytes of the target file covered so far: the start offset and every byte written since.
  uint64_t m_BytesCopied = 0;
  // The system's error of the write that failed (ERROR_DISK_FULL for a full volume), 0 while none did.
  DWORD m_WriteError = 0;

 protected:
  explicit CFileInboxTransfer(const FileInboxRequest& request) : m_Request(request) {}
};

// The owner of a transfer. Each transfer that began calls exactly one of the two, once, unless the
// owner took it back with IFileInbox::CancelTransfer first.
class IFileInboxNotification {
 public:
  // The file is complete: all data came, and the MD5 and size matched where they were given.
  virtual void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) = 0;
  // The transfer failed (MD5 or size wrong, a write failed, the file vanished, the connection was lost,
  // or a new transfer was begun under the same file id); bytesReceived is m_BytesCopied.
  virtual void OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool* keepFile) = 0;

 protected:
  ~IFileInboxNotification() = default;
};

// Told of the progress of a transfer, under the inbox's lock (see above).
class IFileInboxStatusNotification {
 public:
  virtual void OnFileTransferProgress(CFileInboxTransfer& transfer, uint32_t bytesWritten) = 0;

 protected:
  ~IFileInboxStatusNotification() = default;
};

// The file inbox as owners use it. Safe on any thread.
class IFileInbox {
 public:
  // Registers a transfer under request.fileId: true when its target file is open and the inbox waits
  // for its chunks. A transfer still registered under that file id is failed first (its owner gets
  // OnFileTransferFailed). False when the file cannot be made, the file to continue is missing or
  // shorter than startOffset, the file id does not fit in the chunk header, or no owner is set: nothing
  // is registered and no callback comes.
  virtual bool BeginFileTransfer(const FileInboxRequest& request) = 0;
  // Takes back the transfer whose contextId is the id: it stops keeping its file (also a new one), its
  // target path goes to path, and its owner is not told. False, with path untouched, when no transfer
  // has that id.
  virtual bool CancelTransfer(int32_t contextId, std::wstring& path) = 0;

 protected:
  ~IFileInbox() = default;
};

// The inbox behind the dispatcher's service "fileInbox" (IProtocolDispatcherInterfaceCallback::GetService),
// or null when the service is none or not the inbox.
IFileInbox* GetFileInbox(IProtocolDispatcherInterface* service);
