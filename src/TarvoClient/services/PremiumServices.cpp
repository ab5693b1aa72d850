/*
 * Answers both premium message types through one handler class, sending an empty cl_ok under the
 * incoming message's own id.
 */
#include "services/PremiumServices.h"

#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"

void CPremiumServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_notify_service, &m_notify);
  GetDispatcher()->RegisterHandler(srv_resp_service, &m_response);
}

bool CPremiumServices::c_m_Acknowledge::Handle(CTarvoMessage& message) {
  return m_pFamily->SendOk(message.GetMessageId(), L"");
}
