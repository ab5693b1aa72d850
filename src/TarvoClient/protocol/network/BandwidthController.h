// CBandwidthController, an engine of the service engine (created before the communications thread, so
// the controls exist whenever the socket runs): owns the inbound and outbound controls, computes their
// limits from the account's bandwidth, the current network's upload limit and its daily speed-boost
// window, answers the settings page's notifications while the user tries out a speed, publishes the
// measured rates at each maintenance tick and writes its debug section.
//
// The current network is the session controller's: it hands its state in through
// IBandwidthNetworkSource (borrowed, may be none).
#pragma once

#include <cstdint>

#include "Core/RFThread.h"
#include "Core/engine/EngineForServices.h"
#include "Core/engine/ServerDebugSupport.h"
#include "protocol/network/BandwidthControl.h"
#include "protocol/network/NetworkConfiguration.h"
#include "scoreboard/Scoreboard.h"

class CXmlWriter;

// The network the session runs over, as the session controller knows it.
struct CBandwidthNetwork {
  CNetworkConfigurationItem item;  // the network's settings: speed-boost window
  bool isMobileBroadband = false;  // of the routing adapter
  int32_t uploadLimit = 0;         // kilobytes per second
};

class IBandwidthNetworkSource {
 public:
  virtual ~IBandwidthNetworkSource() = default;
  // False while there is no current network.
  virtual bool GetCurrentNetwork(CBandwidthNetwork& network) = 0;
};

class CBandwidthController : public CTarvoEngineForServices,
                             public IServerDebugSupport,
                             public IScoreboardNotificationHandler {
 public:
  // owner: the service engine (borrowed). Becomes the process-wide controller.
  explicit CBandwidthController(CServiceEngineBase* owner);
  ~CBandwidthController() override;
  static CBandwidthController* Instance();

  // Registers the debug section "CBandwidthController" and subscribes to the service engine's scoreboard
  // (again after a new network: nothing doubles).
  void Start() override;
  // Withdraws both.
  void OnShutdown() override;
  // Publishes "int.outbound.socket.usage" and "int.inbound.socket.usage", bytes per second over the whole
  // window.
  void OnMaintenanceTimer() override;
  void OnScoreChanged(const CScoreboardScore&) override {}
  // "BandwidthControllerSuspend", "BandwidthControllerResume" (which applies the configured limits
  // again) and "BandwidthControllerSetSpeedLimit" (parameter "speed", bytes per second); other names are
  // ignored.
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;
  // The inbound control's element, then the outbound control's.
  void WriteDebugXml(CXmlWriter& writer);
  void WriteDebugXml(const std::wstring&, CXmlWriter& writer) override { WriteDebugXml(writer); }

  void SetLimits(uint32_t outbound, uint32_t inbound);
  // Out: the account's up speed, or in the speed-boost window (off mobile broadband) the smaller of it
  // and the network's upload limit; in: the account's down speed. Kilobytes times 1024; below 10 kB/s
  // becomes 1000 kB/s.
  void ApplyLimits();
  // ApplyLimits unless suspended by the settings page.
  void ApplyLimitsUnlessSuspended();
  // Stores the account's speeds (kilobytes per second) in the configuration, then ApplyLimits.
  void SetAccountBandwidth(int up, int down);
  bool IsBoostWindowActive();
  // Whether a time of day (seconds after local midnight) lies in the item's boost window; false when the
  // item has the boost off.
  static bool IsInBoostWindow(const CNetworkConfigurationItem& item, int64_t secondsOfDay);

  void SetNetworkSource(IBandwidthNetworkSource* source) { m_pNetworkSource = source; }
  CInboundBandwidthControl& Inbound() { return m_Inbound; }
  COutboundBandwidthControl& Outbound() { return m_Outbound; }

 private:
  CInboundBandwidthControl m_Inbound;
  COutboundBandwidthControl m_Outbound;
  EventObject m_Suspended{true};
  std::atomic<IBandwidthNetworkSource*> m_pNetworkSource{nullptr};
};
