// CNetworkConfiguration: the network settings per network adapter (proxy, upload limit with a daily
// speed-boost window, backup setting, roaming flag), one CNetworkConfigurationItem per adapter id.
//
// Each top-level engine owns one. The service engine's object is the master: StartServer loads
// "netconfig.cfg.xml" from the configuration folder, the 30-second timer "netConfigServer" writes it
// when it changed, Shutdown writes it a last time. The client engine's object (StartClient) is a mirror:
// it never loads or writes, it is fed by the service engine's "$networkConfiguration" report and sends
// the user's changes back the same way (SetItems). A report received by the service engine's object is
// written at once and asks the session for a new connection ("NetworkConfigurationChange").
//
// The file and the report carry the same "configuration" element. The proxy password is protected for
// the machine (data protection, Base64) in the file and in the debug output, and plain in the report
// between the engines; a file holding a plain password (an older file) is read as it is and written
// protected at the next save.
//
// Threads: every operation runs under the object's lock, except StartClient and the removal of the
// timers in Shutdown; the lock is never held while another object's lock is waited for, except by
// CopyTo (this object's, then the target's).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/engine/MaintenanceThread.h"
#include "scoreboard/Scoreboard.h"
#include "scoreboard/ScoreboardNotification.h"

class CTarvoScoreboard;
class CXmlWriter;
class XMLElement;

// One adapter's settings, named as in the XML; a new item has the defaults.
struct CNetworkConfigurationItem {
  std::wstring proxyServer;
  int32_t proxyPort = 0;
  std::wstring proxyUser;
  std::wstring proxyPassword;  // a secret: never logged
  bool requiresAuthentication = false;
  int32_t proxyType = 999;  // 999: the proxy is detected automatically
  int32_t outboundSpeed = 1000;  // "outbound-speed", kilobytes per second
  bool speedBoostEnable = false;
  int64_t speedBoostStart = 0;  // seconds after local midnight
  int64_t speedBoostEnd = 28800;
  int32_t backupSetting = 0;  // 0 normal, 1 suspend backup on this route, 2 do not use
  bool dontuseOnRoaming = false;
  std::wstring adapterUuid;  // the key, compared exactly
  std::wstring connectionId;
};

class CNetworkConfiguration : public IMaintenanceTimerNotification, public IScoreboardNotificationLink, public CSLockable {
 public:
  enum class PasswordForm { Protected, Plain };

  CNetworkConfiguration() = default;
  // Leaves the scoreboard and the maintenance timers.
  ~CNetworkConfiguration() override;

  // The service engine's start: loads the file and registers "netConfigServer" (30 s).
  void StartServer();
  // The client engine's start: a mirror from now on; registers "netConfigClient" (30 s).
  void StartClient();
  // Removes the timers, then saves.
  void Shutdown();
  // Sends the items to the peer engine when a scoreboard is attached. A client mirror without items
  // reports a failed check ("m_Items.size() > 0 || !m_IsClient") and sends nothing, so that it never
  // empties the service's configuration.
  void PostReport();

  std::vector<CNetworkConfigurationItem> GetItems();
  // The first item with the adapter id (exact comparison), copied; false when none has it.
  bool FindItem(const std::wstring& adapterUuid, CNetworkConfigurationItem& item);
  // Replaces the item with the same adapter id in place, or appends it; marks the object modified and
  // sends no report.
  void SetItem(const CNetworkConfigurationItem& item);
  // Replaces all items, marks the object modified and posts a report when a scoreboard is attached.
  void SetItems(const std::vector<CNetworkConfigurationItem>& items);
  // Gives the target this object's items when they differ (in any order); otherwise nothing happens.
  void CopyTo(CNetworkConfiguration& target);
  // Whether both hold the same items, in any order, compared by adapter id.
  bool IsEqual(CNetworkConfiguration& other);

  // The "configuration" element with the password in the given form.
  void WriteXml(CXmlWriter& writer, PasswordForm form);
  // Replaces the items from the "configuration" child of the element (a failed check "!config.empty()"
  // and no items when it is missing); on the service engine's object then asks for a new connection.
  void ReadXml(const XMLElement& element);

  // Saves when modified (the client mirror only clears the flag).
  void OnMaintenanceTimer(const wchar_t* timerName) override;
  void OnScoreChanged(const CScoreboardScore&) override {}
  // Takes a "$networkConfiguration" report from the peer engine and saves at once.
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;
  // The scoreboard is borrowed; attaching while one is attached is reported ("m_pScoreboard == NULL").
  void AttachScoreboard(CTarvoScoreboard* scoreboard) override;
  void DetachScoreboard() override;

  // Backup-setting values and usage levels (1 normal, 2 backup suspended, 3 not used).
  static int UsageFromBackupSetting(int value);
  static int BackupSettingFromUsage(int usage);

  // The file's path: the configuration folder and "\netconfig.cfg.xml"; empty while the process has no
  // settings (nothing is then loaded or written).
  static std::wstring GetFilePath();

 private:
  friend class CScoreboardNetworkConfigReport;

  // The parts of the operations above, with the lock held.
  void WriteXmlLocked(CXmlWriter& writer, PasswordForm form);
  void ReadXmlLocked(const XMLElement& element);
  void ReadItems(const XMLElement& configuration);
  void Save();
  void PostReportLocked();

  std::vector<CNetworkConfigurationItem> m_Items;  // under the lock
  bool m_Modified = false;                         // under the lock
  std::atomic<bool> m_IsClient{false};
  CTarvoScoreboard* m_pScoreboard = nullptr;  // under the lock; borrowed
};

// "$networkConfiguration": the whole configuration between the two engines, password in plain form.
// Made and used by CNetworkConfiguration under its lock only.
class CScoreboardNetworkConfigReport : public CStreamableScoreboardNotification {
 public:
  static const wchar_t* const kName;
  explicit CScoreboardNetworkConfigReport(CNetworkConfiguration* configuration) : m_pConfiguration(configuration) {}

  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  bool ReadXml(const XMLElement& element) override;

 private:
  CNetworkConfiguration* m_pConfiguration;  // borrowed, locked by the caller
};

// The engines' objects, published by the process's hub while its engines exist; null otherwise.
void SetServiceNetworkConfiguration(CNetworkConfiguration* configuration);
void SetClientNetworkConfiguration(CNetworkConfiguration* configuration);
CNetworkConfiguration* g_ServiceNetworkConfiguration();
CNetworkConfiguration* g_ClientNetworkConfiguration();
// The service engine's when the process has one, else the client engine's.
CNetworkConfiguration* g_NetworkConfiguration();
