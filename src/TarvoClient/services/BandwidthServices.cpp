/*
 * Puts the server's bandwidth notice on the scoreboard and has the configured limits applied again
 * from the timer pass.
 */
#include "services/BandwidthServices.h"

#include "protocol/TarvoMessageTypes.h"
#include "protocol/network/BandwidthController.h"
#include "scoreboard/TarvoScoreboard.h"

CBandwidthProtocolServices::CBandwidthProtocolServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher) {
  // The timer already runs when the family is built, so the limits are first reapplied after a
  // full interval, not on the first pass.
  m_reapplyTimer.SetTimeout(1);
  m_reapplyTimer.Start();
}

void CBandwidthProtocolServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_resp_bandwidth_fileblock, &m_fileBlock);
}

bool CBandwidthProtocolServices::c_m_SrvRespBandwidthFileblock::Handle(CTarvoMessage&) {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->NotifyBandwidthBlock();
  return true;  // a notice: nothing goes back to the server
}

void CBandwidthProtocolServices::OnTimer() {
  if (!m_reapplyTimer.IsExpired()) return;
  if (CBandwidthController* controller = CBandwidthController::Instance()) controller->ApplyLimitsUnlessSuspended();
  // Restarted even without a controller, and counted from this pass, so a late pass is not
  // followed by a second one to catch up.
  m_reapplyTimer.Start();
}
