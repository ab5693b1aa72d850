// CPremiumServices: the service family "premium". It acknowledges the server's premium-service notices
// (srv_notify_service, srv_resp_service) with an empty cl_ok, whatever they carry, and keeps no state.
#pragma once

#include "protocol/ProtocolHandlerBase.h"

class CPremiumServices : public CProtocolHandlerBase {
 public:
  explicit CPremiumServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}
  void RegisterHandlers() override;

 private:
  class c_m_Acknowledge : public IProtocolHandler {
   public:
    explicit c_m_Acknowledge(CPremiumServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CPremiumServices* m_pFamily;
  };
  using c_m_NotifyServiceHandler = c_m_Acknowledge;
  using c_m_ResponseHandler = c_m_Acknowledge;

  c_m_NotifyServiceHandler m_notify{this};
  c_m_ResponseHandler m_response{this};
};
