// The service families that are not built yet: each registers the handlers and error handlers of the
// message types it serves, so that the dispatcher's table of types is whole, and answers a server
// request with cl_error "NOT_YET_IMPLEMENTED" under the request's id (and leaves any other message
// alone); its error handler declines every answer, so the session's general handling sees it. The
// family table (ServiceFamilies.h) makes one for each such key.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/ProtocolHandlerBase.h"

class CPlaceholderServices : public CProtocolHandlerBase {
 public:
  // The types whose messages the family handles, and the types of its requests whose srv_ok / srv_error
  // it is to be told of.
  CPlaceholderServices(IProtocolDispatcherInterfaceCallback* dispatcher, std::vector<int32_t> handledTypes,
                       std::vector<int32_t> requestTypes);
  void RegisterHandlers() override;

 private:
  class c_m_NotImplemented : public IProtocolHandler {
   public:
    explicit c_m_NotImplemented(CProtocolHandlerBase* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CProtocolHandlerBase* m_pFamily;  // the enclosing family
  };
  class c_m_Declined : public IProtocolErrorHandler {
   public:
    bool HandleOk(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
    bool HandleError(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
  };

  std::vector<int32_t> m_handledTypes;
  std::vector<int32_t> m_requestTypes;
  c_m_NotImplemented m_handler{this};
  c_m_Declined m_errorHandler;
};
