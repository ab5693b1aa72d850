// Three small families of the service role:
//
// CThumbnailServices ("thumbnail") answers the server's requests to invalidate thumbnails with an empty
// cl_ok and accepts the server's srv_ok and srv_error for the agent's cl_thumb and cl_thumb2 silently.
//
// CTransferServices ("transferfile") receives a file the server sends to this PC (srv_req_transfer_file
// with "file-id", "filename" and "file-date" in milliseconds since 1970): it announces the transfer to
// the file inbox, and when the inbox has the whole file it moves it to the named path, stamps its times
// with the file date in seconds and answers cl_ok; the shares are marked touched and the user interface
// told ("notify.download_complete"). A failed transfer is answered
// "NotifyDownloadFailure(<context>,<received file>,fileid=<id>,bytes=<count>".
//
// The server writes a file on the PC here, so the named path passes the policy of remote changes
// (RemoteAccess.h: remote access on, absolute and canonical, the folders on the way resolved, never a
// volume root) when the request comes and again when the file is placed; the file goes exactly there,
// the missing folders made, and never replaces a file or a link of that name ("File download failed,
// file exists:<path>"). A request refused so is answered at once, and its file is not received.
//
// CUpgradeServices ("upgrade") passes the server's upgrade message and upgrade action to the user
// interface ("notify.upgrade.message", "notify.upgrade.action") and answers cl_ok.
//
// Threads: handlers run on the inbound thread, the inbox's end callbacks on its threads (the timer
// pass, or the connection's thread when it is lost, under the inbox's lock: the failure callback only
// answers and logs). The transfer table is guarded by the family's lock, under which no other lock is
// taken.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Core/CSLockable.h"
#include "protocol/FileInboxRequest.h"
#include "protocol/ProtocolHandlerBase.h"

class CThumbnailServices : public CProtocolHandlerBase {
 public:
  explicit CThumbnailServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}
  void RegisterHandlers() override;

 private:
  class c_m_SrvReqInvalidateThumbs : public IProtocolHandler {
   public:
    explicit c_m_SrvReqInvalidateThumbs(CThumbnailServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CThumbnailServices* m_pFamily;
  };
  using c_m_SrvReqInvalidateThumbs2 = c_m_SrvReqInvalidateThumbs;
  class c_m_ThumbnailHandler : public IProtocolErrorHandler {
   public:
    bool HandleOk(CTarvoMessage&, const CMessageEnvelope&) override { return true; }
    bool HandleError(CTarvoMessage&, const CMessageEnvelope&) override { return true; }
  };

  c_m_SrvReqInvalidateThumbs m_invalidate{this};
  c_m_SrvReqInvalidateThumbs2 m_invalidate2{this};
  c_m_ThumbnailHandler m_thumbAnswers;
};

class CTransferServices : public CProtocolHandlerBase, public IFileInboxNotification {
 public:
  explicit CTransferServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;
  // Drops the records of transfers that never ended.
  void OnConnected() override;

  void OnTransferFile(CTarvoMessage& message);

  // The transfer table: a record under the request's message id (replacing one there), and taking it
  // out again (false, logged, when there is none).
  void StoreTransferData(int32_t messageId, int64_t fileId, const std::wstring& fileName, int64_t fileDate);
  bool FetchTransferData(int32_t messageId, int64_t& fileId, std::wstring& fileName, int64_t& fileDate);
  size_t GetTransferCount();

  void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) override;
  void OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool* keepFile) override;

 private:
  struct TransferData {
    std::wstring fileName;  // the full destination path
    int64_t fileDate = 0;   // milliseconds since 1970
    int64_t fileId = 0;
  };
  class c_m_SrvReqTransferFile : public IProtocolHandler {
   public:
    explicit c_m_SrvReqTransferFile(CTransferServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override {
      m_pFamily->OnTransferFile(message);
      return true;
    }

   private:
    CTransferServices* m_pFamily;
  };

  // The destination checked as a remote change that places a new file; false with the answer's text.
  static bool CheckDestination(const std::wstring& fileName, std::wstring& destination, std::wstring& error);

  CSLockable m_lock;
  std::map<int32_t, std::unique_ptr<TransferData>> m_transfers;  // by message id, under m_lock
  IFileInbox* m_pInbox = nullptr;  // the session's "fileInbox", found at registration (borrowed)
  c_m_SrvReqTransferFile m_transferFile{this};
};

class CUpgradeServices : public CProtocolHandlerBase {
 public:
  explicit CUpgradeServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}
  void RegisterHandlers() override;

  void OnUpgradeMessage(CTarvoMessage& message);
  void OnUpgradeAction(CTarvoMessage& message);

 private:
  template <void (CUpgradeServices::*Method)(CTarvoMessage&)>
  class c_m_Forward : public IProtocolHandler {
   public:
    explicit c_m_Forward(CUpgradeServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override {
      (m_pFamily->*Method)(message);
      return true;
    }

   private:
    CUpgradeServices* m_pFamily;
  };
  using c_m_SrvReqUpgradeMessage = c_m_Forward<&CUpgradeServices::OnUpgradeMessage>;
  using c_m_SrvReqUpgradeAction = c_m_Forward<&CUpgradeServices::OnUpgradeAction>;

  c_m_SrvReqUpgradeMessage m_message{this};
  c_m_SrvReqUpgradeAction m_action{this};
};
