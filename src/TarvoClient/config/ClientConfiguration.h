// CClientConfiguration is the agent's configuration: a settings store with the built-in defaults of
// ConfigurationKeys.h, defaults computed when asked for (log level, computer name, brand bandwidth and
// folders), the start-with-the-system entries that follow "autostart", and one typed accessor per key.
//
// The service engine binds its instance to the registry sub-key "configuration" (Bind), the client
// engine binds its copy locally (ClientBind) and receives the service's values through the scoreboard.
// "password", "ticket" and "proxy_password" are stored protected (machine scope) as Base64 text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/RFThread.h"
#include "config/Settings.h"

class CClientConfiguration : public Settings {
 public:
  CClientConfiguration();
  ~CClientConfiguration() override;

  std::wstring GetTypeName() override { return L"configuration"; }
  int GetFileVersion() override { return 6; }
  bool UsesFileVersion() override { return true; }
  bool LogsChanges() override { return true; }
  bool EscapesValues() override { return false; }
  // Sets the change event.
  void SignalChange() override;
  // Registry binding of the sub-key "configuration", migrating once from the older file.
  bool Bind(const std::wstring& olderFilePath, bool registerTimer) override;
  // The local binding, then "print_enable" when absent and the user's standard folders.
  void ClientBind() override;
  std::wstring GetDefault(const std::wstring& key) override;
  void CollectDefaultKeys(std::set<std::wstring>& keys) override;
  // Queues the publication of the values when a scoreboard is attached.
  void NotifyPostUpdate() override;
  // Makes the Run value and the autostart entry match "autostart".
  void ApplyAutostart() override;
  void UpgradeDefaults(int storedVersion) override;
  void MergeDefaults(std::map<std::wstring, std::wstring>& values) override;

  // For each built-in key in table order: its current value, with "*" when it equals the table default.
  void ListDefaultKeys(std::map<std::wstring, std::wstring>& keys);
  // Sets every "dont_show_" key to false and commits.
  void ResetDontShowFlags();
  HANDLE GetChangeEvent() const { return m_changeEvent.GetHandle(); }

  // Start with the system. WriteRunValue is true when written or when nothing is to be written.
  static bool WriteRunValue();
  static void RemoveRunValue();
  static void CreateStartupShortcut();
  static void RemoveStartupShortcut();
  // The autostart entry's path (the user's autostart folder and the short product name), or empty.
  static std::wstring GetStartupShortcutPath();

  // Typed accessors.
  std::wstring GetUsername() { return GetString(L"username"); }
  void SetUsername(const std::wstring& v) { SetValue(L"username", v, false); }
  std::wstring GetEmail() { return GetString(L"email"); }
  void SetEmail(const std::wstring& v) { SetValue(L"email", v, false); }
  std::wstring GetFullName() { return GetString(L"full_name"); }
  void SetFullName(const std::wstring& v) { SetValue(L"full_name", v, false); }
  std::wstring GetCompanyName() { return GetString(L"company_name"); }
  void SetCompanyName(const std::wstring& v) { SetValue(L"company_name", v, false); }
  std::wstring GetPassword() { return GetProtected(L"password"); }
  void SetPassword(const std::wstring& v) { SetProtected(L"password", v); }
  void ClearPassword() { Remove(L"password"); }
  std::wstring GetTicket() { return GetProtected(L"ticket"); }
  void SetTicket(const std::wstring& v) { SetProtected(L"ticket", v); }
  std::wstring GetDesktopName() { return GetString(L"desktop_name"); }
  void SetDesktopName(const std::wstring& v) { SetValue(L"desktop_name", v, false); }
  bool GetGuestStatus() { return GetBool(L"guest_status"); }
  void SetGuestStatus(bool v) { SetBool(L"guest_status", v); }
  void SetCluster(const std::wstring& domain, const std::wstring& clientPool);
  bool GetClusterDomain(std::wstring& domain);
  bool GetClusterClientPool(std::wstring& clientPool);
  void ClearCluster();
  void GetAccountBandwidth(int& up, int& down);
  void SetAccountBandwidth(int up, int down);
  void SetAccountBandwidthText(const std::wstring& up, const std::wstring& down);
  void GetBandwidthLimits(int& up, int& down);
  void SetBandwidthLimits(int up, int down);
  bool GetSpeedBoost(int64_t& start, int64_t& end);
  void SetSpeedBoost(bool enable, int64_t start, int64_t end);
  bool GetUseSsl() { return GetBool(L"use_ssl"); }
  // The SHA-1 thumbprints (40 lower-case hexadecimal digits each, separated by ";") of the certificates
  // the servers present; none by default, so that no server is trusted until it is configured.
  std::wstring GetServerThumbprints() { return GetString(L"server_thumbprints"); }
  std::wstring GetIpHostAddress() { return GetString(L"ip_host_address"); }
  int GetPreferredPort() { return GetInt(L"preferred_port"); }
  void SetPreferredPort(int v) { SetInt(L"preferred_port", v); }
  bool GetPingTimeOverride(int& value);
  int GetProxyType() { return GetInt(L"proxy_type"); }
  void SetProxyType(int v) { SetInt(L"proxy_type", v); }
  int GetProxyPort() { return GetInt(L"proxy_port"); }
  std::wstring GetProxyPortText() { return GetString(L"proxy_port"); }
  void SetProxyPort(const std::wstring& v) { SetValue(L"proxy_port", v, false); }
  bool GetProxyAuth() { return GetBool(L"proxy_auth"); }
  void SetProxyAuth(bool v) { SetBool(L"proxy_auth", v); }
  std::wstring GetProxyHost() { return GetString(L"proxy_host"); }
  void SetProxyHost(const std::wstring& v) { SetValue(L"proxy_host", v, false); }
  std::wstring GetProxyUsername() { return GetString(L"proxy_username"); }
  void SetProxyUsername(const std::wstring& v) { SetValue(L"proxy_username", v, false); }
  std::wstring GetProxyPassword() { return GetProtected(L"proxy_password"); }
  void SetProxyPassword(const std::wstring& v) { SetProtected(L"proxy_password", v); }
  bool GetDisableEncryption() { return GetBool(L"disable_encryption"); }
  bool GetEnableCompression() { return GetBool(L"EnableCompression"); }
  bool GetEnableChunking();
  int GetSslBufferSize() { return GetInt(L"SSLBufferSize"); }
  std::wstring GetSslBufferSizeText() { return std::to_wstring(GetSslBufferSize()); }
  int GetChunkBufferSize() { return GetInt(L"ChunkBufferSize"); }
  int GetTcpBlockSize() { return GetInt(L"TCPBlockSize2"); }
  int GetFolderScanTime() { return GetInt(L"folder_scan_time"); }
  bool GetInboundDebug() { return IsDeveloperMode() && GetBool(L"$inbound_debug"); }
  bool GetUnlimitedBandwidth() { return IsDeveloperMode() && GetBool(L"$bandwidth"); }
  bool GetShareInfoDebug() { return IsDeveloperMode() && GetBool(L"$shareinfo_debug"); }
  int GetLogLevel() { return GetInt(L"loglevel"); }
  void SetLogLevel(int v) { SetInt(L"loglevel", v); }
  std::wstring GetLoggingFilter() { return GetString(L"logging_filter"); }
  int64_t GetMaxLogSize() { return static_cast<int64_t>(GetInt(L"max_logging_sz")) * 1048576; }
  int GetRescanInterval();
  void SetRescanInterval(int minutes) { SetInt(L"rescan_interval", minutes <= 0 ? 1 : minutes); }
  bool GetDisableFileWatcher() { return GetBool(L"$disable_file_watcher"); }
  std::wstring GetRestoreFolder() { return GetString(L"default_restore_folder"); }
  int GetPopupFileThreshold() { return GetInt(L"popup_fl_threshold"); }
  void SetPopupFileThreshold(int v) { SetInt(L"popup_fl_threshold", v); }
  int GetPopupSizeThreshold() { return GetInt(L"popup_mb_threshold"); }
  void SetPopupSizeThreshold(int v) { SetInt(L"popup_mb_threshold", v); }
  int GetMaxFileSize() { return GetInt(L"max_file_size"); }
  void SetMaxFileSize(int v) { SetInt(L"max_file_size", v); }
  void SetLimitedBackup(bool v) { SetBool(L"limited_backup", v); }
  int GetLimitedBackupOverride() { return GetInt(L"limited_backup_override"); }
  void SetLimitedBackupOverride(int v) { SetInt(L"limited_backup_override", v); }
  std::wstring GetPushCacheSize() { return GetString(L"push_cache_size"); }
  std::wstring GetAlwaysPushFile() { return GetString(L"always_push_file"); }
  std::wstring GetDebugPushError() { return GetString(L"debug_push_error"); }
  bool GetVssEnabled() { return GetBool(L"vss_enabled"); }
  std::wstring GetProjectsFolderPath() { return GetString(L"projects_folderpath"); }
  void SetProjectsFolderPath(const std::wstring& v) { SetValue(L"projects_folderpath", v, false); }
  int GetProjectsSubscription() { return GetInt(L"projects_subscription"); }
  void SetProjectsSubscription(int v) { SetInt(L"projects_subscription", v); }
  int GetSyncChannels() { return GetInt(L"sync_channels"); }
  void SetSyncChannels(int v) { SetInt(L"sync_channels", v); }
  int GetSyncOutstanding() { return GetInt(L"sync_outstanding"); }
  void SetSyncOutstanding(int v) { SetInt(L"sync_outstanding", v); }
  bool GetAutoLockAlways() { return GetBool(L"auto_lock_always"); }
  void SetAutoLockAlways(bool v) { SetBool(L"auto_lock_always", v); }
  bool GetAutoLockEnabled() { return GetBool(L"auto_lock_enabled"); }
  void SetAutoLockEnabled(bool v) { SetBool(L"auto_lock_enabled", v); }
  bool GetSyncConfirmDelete() { return GetBool(L"sync_confirm_delete"); }
  void SetSyncConfirmDelete(bool v) { SetBool(L"sync_confirm_delete", v); }
  bool GetOverlaysOnSync() { return GetBool(L"di_overlays_on_sync"); }
  void SetDesktopIntegration(bool v) { SetBool(L"desktop_integration", v); }
  bool GetAutostart();
  void SetAutostart(bool v);
  bool Get3GWarning() { return GetBool(L"3g_warning"); }
  bool GetLoginBalloon() { return GetBool(L"login_balloon"); }
  bool GetDefaultCheck() { return GetBool(L"default_check"); }
  void SetDefaultCheck(bool v) { SetBool(L"default_check", v); }
  bool GetBetaUpdates() { return GetBool(L"$beta_updates4.11"); }
  void SetBetaUpdates(bool v) { SetBool(L"$beta_updates4.11", v); }
  bool GetSequentialStartup() { return GetBool(L"$sequential_startup"); }
  std::wstring GetLanguageFile() { return GetString(L"language_file"); }
  void SetLanguageFile(const std::wstring& v) { SetValue(L"language_file", v, false); }
  std::wstring GetFeatureCache() { return GetString(L"feature_cache"); }
  void SetFeatureCache(const std::wstring& v) { SetValue(L"feature_cache", v, false); }
  std::wstring GetOfficePluginVersion() { return GetString(L"office_plugin_version"); }
  void SetOfficePluginVersion(const std::wstring& v) { SetValue(L"office_plugin_version", v, false); }
  // Switched on and registered with Office.
  bool IsOfficePluginEnabled();
  void SetOfficePluginEnabled(bool v) { SetBool(L"office_plugin_enabled", v); }
  bool IsPrintingAllowed() { return GetBool(L"print_enable") && GetBool(L"remote_access_enable"); }
  void SetPrintEnable(bool v) { SetBool(L"print_enable", v); }

  // The protected form of a secret and back ("" stays ""); exposed for the tests.
  static std::wstring ProtectValue(const std::wstring& text);
  static bool UnprotectValue(const std::wstring& stored, std::wstring& text);

 protected:
  // The brand's text of the identifier, or null when the brand has none.
  virtual const wchar_t* GetBrandString(int id);

 private:
  static bool IsDeveloperMode();
  std::wstring GetProtected(const std::wstring& key);
  void SetProtected(const std::wstring& key, const std::wstring& text);

  std::map<std::wstring, std::wstring> m_DefaultValues;
  EventObject m_changeEvent{true};
};

// The agent configurations of this process (set by the top-level engines). g_Settings is the service
// engine's when there is one, else the client engine's.
CClientConfiguration* g_Settings();
CClientConfiguration* g_ServiceSettings();
CClientConfiguration* g_ClientSettings();
// Whether the process has a client engine, and a service engine: whether its configuration is set.
bool g_IsClient();
bool g_IsService();
void SetServiceSettings(CClientConfiguration* configuration);
void SetClientSettings(CClientConfiguration* configuration);
