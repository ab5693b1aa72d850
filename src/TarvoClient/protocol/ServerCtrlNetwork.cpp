// The session controller's current network: the adapter that routes to the server, the settings of
// that network (proxy, speed, speed boost, backup setting), and the user's answers to the warning
// about a metered connection.
#include <algorithm>

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "protocol/ServerCtrl.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// NDIS physical medium of a wireless WAN adapter.
constexpr uint32_t kMediumWirelessWan = 8;
// Connection status of a connected adapter.
constexpr uint16_t kAdapterConnected = 2;
// The highest speed (KB/s) of the current network while a mobile-broadband adapter carries the route.
constexpr int32_t kMobileBroadbandSpeed = 100;
// The end of the speed-boost window when the configuration has none (seconds after midnight).
constexpr int64_t kDefaultBoostEnd = 28800;

int SettingFromUsage(uint32_t usage) { return CNetworkConfiguration::BackupSettingFromUsage(static_cast<int>(usage)); }

}  // namespace

// Finds the adapter that routes to the server, takes the network item stored for it or builds one
// from the configuration, and then sets backup setting, proxy and bandwidth source. Without a host
// or a route the previous m_currentAdapter stays in place, so the later steps may still see its
// id.
void ServerCtrl::CheckRoutingAdapter() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ServiceSettings();
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  CNetworkConfiguration* networks = g_ServiceNetworkConfiguration();
  const std::wstring host = settings && configuration ? GetConnectHost(*settings, *configuration) : std::wstring();

  CNetworkAdapterInfo adapter;
  bool found = false;
  CNetworkConfigurationItem item;
  if (!host.empty() && GetRoutingAdapter(host, adapter)) {
    // Compared before m_currentAdapter is overwritten below; afterwards the two ids would always
    // match.
    const bool changed = m_currentAdapter.id.empty() || m_currentAdapter.id != adapter.id;
    {
      CSLockGuard guard(m_networkLock);
      m_currentAdapter = adapter;
    }
    if (changed) {
      // Decided only when the adapter changed: a warning the user has answered is not raised again
      // by the next check on the same adapter, and a change to an adapter that needs none
      // withdraws a pending one.
      if (configuration && configuration->Get3GWarning() && adapter.isMobileBroadband && adapter.configuredUsage == 1) {
        m_wirelessWarningEvent.Set();
        if (scoreboard) scoreboard->NotifyBackupWarning();
      } else {
        m_wirelessWarningEvent.Reset();
      }
    }
    found = networks && networks->FindItem(_S2W(adapter.id), item);
    m_log.Trace(L"Current routing adapter: " + _S2W(adapter.description));
  } else {
    LogClient(" :(").Info(L"No routing adapter detected!");
  }
  const bool metered = m_wirelessWarningEvent.IsSet();

  if (found) {
    {
      CSLockGuard guard(m_networkLock);
      m_currentNetwork = item;
      m_hasCurrentNetwork = true;
    }
    SetBackupSetting(SettingFromUsage(m_currentAdapter.configuredUsage), metered);
  } else {
    // This replaces the whole of m_currentNetwork, so it has to run before dontuseOnRoaming is set
    // below, or that flag would be lost.
    LoadNetworkFromConfiguration();
    if (!m_currentAdapter.id.empty()) {
      if (IsGlobeTrotterRoute(host)) {
        SetBackupSetting(1, metered);
        CSLockGuard guard(m_networkLock);
        m_currentNetwork.dontuseOnRoaming = true;
      } else {
        Check(m_currentAdapter.defaultUsage == m_currentAdapter.configuredUsage,
              "currentAdapterInfo.defaultUsage == currentAdapterInfo.configuredUsage", __LINE__, "ServerCtrlNetwork");
        SetBackupSetting(SettingFromUsage(m_currentAdapter.defaultUsage), metered);
      }
    } else {
      // With no adapter known, the override that RejectWirelessAdapter may have left decides: any
      // nonzero value gives 1, otherwise 0.
      SetBackupSetting(configuration && configuration->GetLimitedBackupOverride() != 0 ? 1 : 0, metered);
    }
  }

  // A virtual adapter may carry the route of a mobile connection: that connection's usage decides.
  if (m_currentAdapter.isVirtual && m_backupSetting == 0)
    for (const CNetworkAdapterInfo& other : GetNetworkAdapters())
      if (other.connectionStatus == kAdapterConnected &&
          (other.isMobileBroadband || other.physicalMedium == kMediumWirelessWan))
        SetBackupSetting(SettingFromUsage(other.configuredUsage), metered);

  // A copy made under the lock gives the proxy fields and the stored item one common state, and
  // SetItem runs without m_networkLock.
  CNetworkConfigurationItem current;
  {
    CSLockGuard guard(m_networkLock);
    // Caps but never raises: on mobile broadband 500 becomes 100 and 60 stays 60. The cap precedes
    // the copy, so an item newly stored below keeps the capped speed.
    if (m_currentAdapter.isMobileBroadband)
      m_currentNetwork.outboundSpeed = std::min(m_currentNetwork.outboundSpeed, kMobileBroadbandSpeed);
    current = m_currentNetwork;
  }
  m_proxy.host = current.proxyServer;
  m_proxy.port = current.proxyPort;
  m_proxy.user = current.proxyUser;
  m_proxy.password = current.proxyPassword;
  m_proxy.requiresAuthentication = current.requiresAuthentication;
  m_proxy.type = current.proxyType;

  if (!found && !m_currentAdapter.id.empty() && networks) {
    current.adapterUuid = _S2W(m_currentAdapter.id);
    current.connectionId = _S2W(m_currentAdapter.description);
    networks->SetItem(current);
  }
  // The bandwidth controller takes its limits from the current network from now on.
  if (CBandwidthController* bandwidth = CBandwidthController::Instance()) {
    bandwidth->SetNetworkSource(this);
    m_registeredWithBandwidth = true;
  }
}

// Fills a local item and installs it under the lock, so GetCurrentNetwork never sees a half-filled
// one. Without a configuration a default item is installed and still counts as the current
// network.
void ServerCtrl::LoadNetworkFromConfiguration() {
  CNetworkConfigurationItem item;
  if (CClientConfiguration* configuration = g_ServiceSettings()) {
    item.proxyType = configuration->GetProxyType();
    item.requiresAuthentication = configuration->GetProxyAuth();
    item.proxyServer = configuration->GetProxyHost();
    item.proxyPort = configuration->GetProxyPort();
    item.proxyUser = configuration->GetProxyUsername();
    item.proxyPassword = configuration->GetProxyPassword();
    int up = 0, down = 0;
    configuration->GetBandwidthLimits(up, down);
    item.outboundSpeed = up;
    int64_t start = 0, end = 0;
    // GetSpeedBoost writes start and end, so it has to come before both are copied. An end of 0
    // becomes 28800, which is 08:00.
    item.speedBoostEnable = configuration->GetSpeedBoost(start, end);
    item.speedBoostStart = start;
    item.speedBoostEnd = end != 0 ? end : kDefaultBoostEnd;
  }
  CSLockGuard guard(m_networkLock);
  m_currentNetwork = item;
  m_hasCurrentNetwork = true;
}

std::wstring ServerCtrl::CurrentAdapterId() {
  CSLockGuard guard(m_networkLock);
  return _S2W(m_currentAdapter.id);
}

bool ServerCtrl::GetCurrentNetwork(CBandwidthNetwork& network) {
  CSLockGuard guard(m_networkLock);
  if (!m_hasCurrentNetwork) return false;
  network.item = m_currentNetwork;
  network.isMobileBroadband = m_currentAdapter.isMobileBroadband;
  network.uploadLimit = m_currentNetwork.outboundSpeed;
  return true;
}

// Reads the stored item, changes one field and writes it back, so the item's proxy and speeds keep
// their values. False when no adapter is known or no item is stored for it; m_currentNetwork is
// not changed here.
bool ServerCtrl::StoreCurrentNetworkBackupSetting(int value) {
  CNetworkConfiguration* networks = g_ServiceNetworkConfiguration();
  CNetworkConfigurationItem item;
  const std::wstring id = CurrentAdapterId();
  if (id.empty() || !networks || !networks->FindItem(id, item)) return false;
  item.backupSetting = value;
  networks->SetItem(item);
  return true;
}

void ServerCtrl::AcceptWirelessAdapter() {
  StoreCurrentNetworkBackupSetting(0);
  m_wirelessWarningEvent.Reset();
  m_disconnectEvent.Set();  // the next attempt applies the new setting
}

// When no stored item can take the 1, the configuration's override does. Unlike
// AcceptWirelessAdapter, this leaves m_disconnectEvent alone.
void ServerCtrl::RejectWirelessAdapter() {
  if (!StoreCurrentNetworkBackupSetting(1))
    if (CClientConfiguration* configuration = g_ServiceSettings()) configuration->SetLimitedBackupOverride(1);
  m_wirelessWarningEvent.Reset();
}
