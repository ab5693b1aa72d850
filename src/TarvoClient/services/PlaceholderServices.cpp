/*
 * Serves a whole family through one handler object and one error handler object, registered again
 * for each type in the two lists given to the constructor. Those lists alone set one family apart
 * from another.
 */
#include "services/PlaceholderServices.h"

#include <utility>

#include "protocol/ProtocolHelper.h"
#include "protocol/TarvoMessage.h"

// The family owns its lists: they come by value and are moved in.
CPlaceholderServices::CPlaceholderServices(IProtocolDispatcherInterfaceCallback* dispatcher,
                                           std::vector<int32_t> handledTypes, std::vector<int32_t> requestTypes)
    : CProtocolHandlerBase(dispatcher), m_handledTypes(std::move(handledTypes)), m_requestTypes(std::move(requestTypes)) {}

void CPlaceholderServices::RegisterHandlers() {
  for (int32_t type : m_handledTypes) GetDispatcher()->RegisterHandler(type, &m_handler);
  for (int32_t type : m_requestTypes) GetDispatcher()->RegisterErrorHandler(type, &m_errorHandler);
}

bool CPlaceholderServices::c_m_NotImplemented::Handle(CTarvoMessage& message) {
  // A server request waits for an answer; an answer or notification (ping_response) needs none.
  if (!CProtocolHelper::IsServerRequest(message.GetType())) return true;
  return m_pFamily->SendNotImplemented(message.GetMessageId());
}
