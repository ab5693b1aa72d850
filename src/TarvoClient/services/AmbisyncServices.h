// CAmbisyncServices, the family "Ambisync", relays the two-way sync protocol: every server message of
// it goes to the sync-engine host as its sync kind (1 to 22) with the message id and the message's
// parameters, and the server's answers to the library's requests go back to the host. It keeps nothing
// of a message. Without a loaded library every message is answered "SYNC_NOT_AVAILABLE".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/ProtocolHandlerBase.h"
#include "synchost/AmbisyncEngine.h"

class CAmbisyncServices : public CProtocolHandlerBase, public IAmbisyncServices {
 public:
  explicit CAmbisyncServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  ~CAmbisyncServices() override;
  void RegisterHandlers() override;
  void OnStart() override;
  void OnStop() override;

  // Relays one server message as the kind; answers cl_ok (empty text) on success when okAnswer is set.
  bool Relay(int32_t kind, bool okAnswer, CTarvoMessage& message);

  // IAmbisyncServices: downloads go through the dispatcher's file inbox.
  bool BeginDownload(FileInboxRequest& request) override;
  bool OnTransferDone(uint32_t transferId, uint32_t unused) override;
  bool SendTransferError(const std::wstring& error, int32_t messageId) override;
  // The dispatcher's file inbox, or null (after a failed check) when there is none.
  IFileInbox* GetFileInbox();

 private:
  // The handler of one server message type: its kind and whether the relay answers it itself.
  class c_m_SyncMessage : public IProtocolHandler {
   public:
    c_m_SyncMessage(CAmbisyncServices* family, int32_t kind, bool okAnswer)
        : m_pFamily(family), m_kind(kind), m_okAnswer(okAnswer) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->Relay(m_kind, m_okAnswer, message); }

   private:
    CAmbisyncServices* m_pFamily;
    int32_t m_kind;
    bool m_okAnswer;
  };
  // The srv_ok and srv_error answering the library's requests.
  class c_m_ResponseHandler : public IProtocolErrorHandler {
   public:
    explicit c_m_ResponseHandler(CAmbisyncServices* family) : m_pFamily(family) {}
    bool HandleOk(CTarvoMessage& reply, const CMessageEnvelope& request) override;
    bool HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) override;

   private:
    bool Answer(CTarvoMessage& reply, const CMessageEnvelope& request, bool failed);
    CAmbisyncServices* m_pFamily;
  };

  std::vector<std::unique_ptr<c_m_SyncMessage>> m_handlers;
  c_m_ResponseHandler m_response{this};
};
