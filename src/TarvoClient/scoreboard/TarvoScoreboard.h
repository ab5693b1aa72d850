// CTarvoScoreboard is the scoreboard every top-level engine owns. Components never spell status keys or
// notification names themselves: they call its typed accessors and its posting operations.
//
// Status keys are dotted and typed by their first word. Booleans are stored as "1" / "0" and read true
// when the text parses as a non-zero number; numbers as signed 64-bit decimal text; texts as they are. A
// missing key, an empty value and text that does not begin with a number read as 0, false or "". A Get of
// a 32-bit number keeps the low 32 bits of the stored value. Writes are queued like every SetScore: a
// read right after a write gives the old value until the next delivery pass has applied it.
//
// Every posting operation builds a parameter list named by the notification (its parameter "name"), posts
// it for the local subscribers and the peer, and returns at once; a handler that knows the name reads
// the parameters back with CParameterList's getters. Names beginning "notify." report events, names
// beginning "request." ask a component to act.
//
//   g_ServiceScoreboard()->SetOnlineStatus(CON_ONLINE);
//   if (scoreboard.IsOnline()) ...
//   scoreboard.RequestAgentRestart(L"upgrade");
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scoreboard/Scoreboard.h"

// The values of "enum.online.status".
enum {
  CON_DISCONNECTED = 0,
  CON_CONNECTING = 1,
  CON_LOGGING_IN = 2,
  CON_ONLINE = 3,
  CON_AWATING_RETRY_CONNECT = 4,
  CON_ON_HOLD = 5,
};

class CTarvoScoreboard : public CScoreboard {
 public:
  // The scoreboard of the engine of that name; writes "time.agent.started" (seconds since 1970).
  explicit CTarvoScoreboard(const std::string& engineName);

  using CScoreboard::SetScore;
  // SetScore with the debug flag clear.
  virtual void SetScore(const std::wstring& key, const std::wstring& value, bool remote);
  // The decimal text, not remote.
  void SetIntScore(const std::wstring& key, int64_t value);
  // "1" or "0", not remote.
  void SetBoolScore(const std::wstring& key, bool value);
  // The stored text read as a signed decimal number: blanks skipped, an optional sign, the digits up to
  // the first other character, clamped to the 64-bit range; 0 when missing or empty.
  int64_t GetIntScore(const std::wstring& key) const;

  // ---- Booleans
  // "bool.hard.reconnect": the main window is re-joining the service.
  void SetHardReconnect(bool value);
  bool IsHardReconnect() const;
  // "bool.idle": the user is idle.
  void SetIdle(bool value);
  bool IsIdle() const;
  // "bool.init.completed": share storage has loaded its start-up state (only ever set).
  void SetInitCompleted();
  bool IsInitCompleted() const;
  // "bool.restore.active": a restore runs (set by SetRestoreStatus).
  void ClearRestoreActive();
  bool IsRestoreActive() const;
  // "bool.runMode.client_server": the user interface and the service run as two processes.
  void SetClientServerMode(bool value);
  bool IsClientServerMode() const;
  // "bool.scan.active": a folder scan runs.
  void SetScanActive(bool value);
  bool IsScanActive() const;
  // "bool.sharing.active": the shared folders hold something (read by GetSharingStatus).
  void SetSharingActive(bool value);
  // "bool.showing_ui": the main window is shown.
  void SetShowingUi(bool value);
  bool IsShowingUi() const;
  // "bool.storage.active": an upload of backed-up files runs (set by SetStorageStatus).
  void ClearStorageActive();
  bool IsStorageActive() const;
  // "bool.sync.active": the sync engine has work.
  void SetSyncActive(bool value);
  bool IsSyncActive() const;
  // "bool.thumbnailing".
  void SetThumbnailing(bool value);
  // "bool.update.required": an update of the agent is required (only ever set).
  void SetUpdateRequired();
  bool IsUpdateRequired() const;
  // "bool.updater.downloading": the updater downloads the installer.
  void SetUpdaterDownloading(bool value);
  bool IsUpdaterDownloading() const;
  // "bool.using.ssl": the server link runs over TLS.
  void SetUsingSsl(bool value);
  bool IsUsingSsl() const;
  // "flag.active.directory": the Active Directory component is enabled (only ever set).
  void SetActiveDirectoryEnabled();
  bool IsActiveDirectoryEnabled() const;
  // "soft-disconnect": a soft disconnect of the server link is asked for; written only while the link is
  // connecting, logging in or online (status 1 to 3).
  void RequestSoftDisconnect();
  // Reads the request and writes it back to "0"; whether one was set.
  bool TakeSoftDisconnect();

  // ---- Numbers
  // "int.connection.count": successful logins.
  void SetConnectionCount(int count);
  int GetConnectionCount() const;
  // "int.connection.port": port of the server connection (read by GetConnectionInfo).
  void SetConnectionPort(int port);
  // "int.inbound.socket.usage", "int.outbound.socket.usage": the bandwidth controller's socket usage.
  void SetInboundSocketUsage(int64_t usage);
  void SetOutboundSocketUsage(int64_t usage);
  int GetOutboundSocketUsage() const;
  // "int.sync.violations".
  void SetSyncViolations(int count);
  int GetSyncViolations() const;
  // "$int.sync.updates": a process-wide counter, incremented before each write, that tells of an update
  // of the sync locking state.
  void SetSyncUpdates();
  // "count.bytes.shared", "count.files.shared", "count.folders.shared".
  void SetBytesShared(int64_t bytes);
  void SetFilesShared(int64_t files);
  void SetFoldersShared(int64_t folders);
  // The file and folder counts; returns "bool.sharing.active".
  bool GetSharingStatus(int& files, int& folders) const;
  // "files.sync.lock_count": locked files in the sync projects.
  void SetSyncLockCount(int64_t count);
  int GetSyncLockCount() const;
  // "files.sync.upload", "bytes.sync.upload", "files.sync.download", "bytes.sync.download".
  void SetSyncTransfer(int64_t filesUp, int64_t bytesUp, int64_t filesDown, int64_t bytesDown);
  // The four counts and "bool.sync.active" (SetSyncActive), queued together: one wake of the delivery.
  void SetSyncTransfer(int64_t filesUp, int64_t bytesUp, int64_t filesDown, int64_t bytesDown, bool active);
  // The four counts; returns IsSyncActive.
  bool GetSyncTransfer(int64_t& filesUp, int64_t& bytesUp, int64_t& filesDown, int64_t& bytesDown) const;
  // "bool.storage.active" = "1", then "percent.storage.status", "time.storage.left",
  // "bytes.storage.left", "bytes.storage.copied", "bytes.storage.total".
  void SetStorageStatus(int percent, int64_t bytesCopied, int64_t bytesTotal, int64_t secondsLeft, int64_t bytesLeft);
  // The same five values; returns IsStorageActive.
  bool GetStorageStatus(int& percent, int64_t& bytesCopied, int64_t& bytesTotal, int64_t& secondsLeft,
                        int64_t& bytesLeft) const;
  // "bytes.storage.total" alone (64-bit: a backup can exceed 4 GB).
  void SetStorageTotalBytes(int64_t bytes);
  int64_t GetStorageTotalBytes() const;
  // "percent.restore.status", "bool.restore.active" = "1", "time.restore.status" and
  // "bytes.restore.status" (display texts).
  void SetRestoreStatus(int percent, const std::wstring& timeText, const std::wstring& bytesText);
  // The same; returns IsRestoreActive.
  bool GetRestoreStatus(int& percent, std::wstring& timeText, std::wstring& bytesText) const;
  // "string.storage.info" and "seconds.storage.delay" (non-zero: the upload is held back).
  void SetStorageInfo(const std::wstring& text, int delaySeconds);
  std::wstring GetStorageInfo() const;
  bool IsStorageDelayed() const;
  // "seconds.sync.interval".
  void SetSyncInterval(int seconds);
  int GetSyncInterval() const;
  // "time.agent.started": when this scoreboard was made, seconds since 1970 (0 before the first pass).
  int64_t GetAgentStartTime() const;
  // "time_t.logon": time of the last login, seconds since 1970.
  void SetLogonTime(int64_t seconds);

  // ---- Enumerations
  // "enum.online.status": CON_DISCONNECTED ... CON_ON_HOLD.
  void SetOnlineStatus(int status);
  int GetOnlineStatus() const;
  // Whether the status is CON_ONLINE.
  bool IsOnline() const;
  // "enum.comm.active": 0 stopped, 1 starting, 2 running, 3 stopping.
  void SetCommActive(int state);
  int GetCommActive() const;
  // "enum.runMode.connect_state": 0 disconnected, 1 connecting, 2 connected.
  void SetConnectState(int state);
  int GetConnectState() const;
  // "enum.backup.setting", "enum.effective_backup.setting": 0 back up, 1 suspended, 2 do not use this
  // connection.
  void SetBackupSetting(int setting);
  int GetBackupSetting() const;
  void SetEffectiveBackupSetting(int setting);
  int GetEffectiveBackupSetting() const;
  // "enum.sync.error": the current sync error code, 0 for none.
  void SetSyncError(int code);
  int GetSyncError() const;
  // "enum.storage.dirty": 0 none, 1 xml-dirty, 2 sync-dirty.
  void SetStorageDirty(int state);
  int GetStorageDirty() const;
  // "$enum.storage.state": share storage's state.
  void SetStorageState(int state);
  int GetStorageState() const;

  // ---- Texts
  // "string.connection.host".
  void SetConnectionHost(const std::wstring& host);
  // "string.connection.on_hold_reason": "disk_space" or "backup_dontuseConnection".
  void SetOnHoldReason(const std::wstring& reason);
  std::wstring GetOnHoldReason() const;
  // "string.error.server": the server's last error text.
  void SetServerError(const std::wstring& text);
  std::wstring GetServerError() const;
  // "string.username": the logged-in user.
  void SetLoginUserName(const std::wstring& name);
  std::wstring GetLoginUserName() const;
  // "string.version.update": version of an available update.
  void SetVersionUpdate(const std::wstring& version);
  std::wstring GetVersionUpdate() const;
  // "string.storage.warn_url" = url, "string.storage.warn_msg" = message.
  void SetStorageWarning(const std::wstring& url, const std::wstring& message);
  // The message; whether it is not empty.
  bool GetStorageWarning(std::wstring& message) const;
  // "string.upgrade.action": an action word for the main window.
  void SetUpgradeAction(const std::wstring& action);
  std::wstring GetUpgradeAction() const;
  // "text.init.current": "<b>Startup:</b> " followed by the text.
  void SetInitText(const std::wstring& text);
  std::wstring GetInitText() const;
  // "filename.installer", "filename.brand".
  void SetInstallerFilename(const std::wstring& path);
  std::wstring GetInstallerFilename() const;
  void SetBrandFilename(const std::wstring& name);
  std::wstring GetBrandFilename() const;
  // "agent.key": the agent's authorization key (a credential: left out of every listing).
  void SetAgentKey(const std::wstring& key);
  std::wstring GetAgentKey() const;
  // "message.debug", "message.debug2": trace lines written as remote, so they stay in this engine.
  void SetDebugMessage(const std::wstring& text);
  void SetDebugMessage2(const std::wstring& text);
  // Reads "time_t.logon" (returned as the seconds since then when it is above 0), "string.username",
  // "bool.using.ssl", "string.connection.host", "int.connection.port" and "string.version.update";
  // returns GetOnlineStatus.
  int GetConnectionInfo(std::wstring& userName, int64_t& secondsSinceLogon, bool& usingSsl, std::wstring& host,
                        int& port, std::wstring& versionUpdate) const;

  // ---- Requests to the engines and the agent
  void RequestAgentConnect(const std::wstring& reason, bool reconnect);  // "connectAgent"
  void RequestAgentDisconnect(const std::wstring& reason);               // "disconnectAgent"
  void RequestServiceStop();                                             // "service_stop"
  void RequestShareStorageSync(bool flag);                               // "sharestorage_do_sync"
  void RequestForcedUnlock(const std::wstring& file, bool silent);       // "forced_unlock"
  void RequestResetDontShow();                                           // "request_reset_dontshow"
  void SendClientOk(int msgid);                                          // "send_cl_ok"
  void SendClientError(int msgid, const std::wstring& msg);              // "send_cl_error"
  void RequestHardConnect();                                             // "request.hard_connect"
  void RequestHardDisconnect(const std::wstring& reason);                // "request.hard_disconnect"
  void RequestAgentRestart(const std::wstring& reason);                  // "request.agent.restart"
  void RequestAgentExit(const std::wstring& reason);                     // "request.agent.exit"
  void RequestStringReload();                                            // "request.string.reload"
  // "request.brand.reload": the user interface reloads its brand data.
  void RequestBrandReload();
  void RequestBandwidthSuspend();                                        // "BandwidthControllerSuspend"
  void RequestBandwidthResume();                                         // "BandwidthControllerResume"
  void RequestBandwidthSpeedLimit(int speed);                            // "BandwidthControllerSetSpeedLimit"

  // ---- Events and requests for the user interface
  // "notify.server_message"; with messageDelivery "load-url" the main window shows the url instead.
  void NotifyServerMessage(const std::wstring& msg, const std::wstring& url, const std::wstring& linkText,
                           int timeout, const std::wstring& messageDelivery, const std::wstring& imageUrl,
                           const std::wstring& fileId);
  void ShowMessageBox(const std::wstring& msg, int type);  // "show.message.box"
  // "display_xaml_messagebox": the title is the string-table text of the key ("" when it has none), the
  // xaml has every "%name%" of the placeholders replaced.
  void DisplayXamlMessageBox(const std::wstring& titleKey, const std::wstring& xaml,
                             const std::map<std::wstring, std::wstring>& placeholders, const std::wstring& dontShowKey);
  void SetModelessWarning(const std::wstring& text, const std::wstring& id);  // "set_modeless_warning"
  void ClearModelessWarning(const std::wstring& id);                          // "clear_modeless_warning"
  // "notify.journalling.item", then the message is logged under ">>>"; an empty type or message posts
  // nothing (a failed check).
  void PostJournalItem(const std::wstring& type, const std::wstring& msg);
  void LoadUrl(const std::wstring& url);                             // "load_url"
  void LoadProtectedUrl(const std::wstring& url);                    // "load_protected_url"
  void GotoOnline();                                                 // "goto_tarvo_online"
  void RequestShellEdit(const std::wstring& file, int msgid);        // "execute_shell_edit"
  // "SHChangeNotify": wEventId sign-extended and uFlags zero-extended to 64 bits.
  void RequestShellChangeNotify(int32_t eventId, uint32_t flags, const std::wstring& filename);
  void NotifyRemoteUnlock(const std::wstring& file, const std::wstring& owner, int64_t lockTime);  // "remote_unlock"
  void ShowProjectSettings();                                        // "notify.show_project_settings"
  void ShowBackupSettings();                                         // "notify.show_backup_settings"
  void ShowProjectsFolder();                                         // "notify.show_projects_folder"
  void NotifyPasswordIncorrect();                                    // "notify.password.incorrect"
  void NotifyBackupWarning();                                        // "notify.backup.warning"
  void NotifyIllegalBackup();                                        // "notify.illegal.backup"
  void NotifyWatcherError(int err, const std::wstring& dir);         // "notify.watcher.error"
  void NotifyFileScanLoaded(int64_t totalFiles, int64_t storedFiles, int64_t totalBytes, int64_t storedBytes,
                            int64_t folders);                        // "notify.filescan_loaded"
  void NotifyUpgradeMessage(const std::wstring& message, const std::wstring& linkText, const std::wstring& linkUrl,
                            int64_t timeoutMinutes);                 // "notify.upgrade.message"
  void NotifyUpgradeAction(const std::wstring& action);              // "notify.upgrade.action"
  void NotifyDownloadComplete(int msgId, const std::wstring& file);  // "notify.download_complete"
  void NotifyPrintComplete(const std::wstring& file, const std::wstring& user);  // "notify.print_complete"
  void NotifyLargeStoreBegin(int64_t files, int64_t bytes);          // "notify.large_store.begin"
  void NotifyLargeStoreEnd(int64_t files, int64_t bytes);            // "notify.large_store.end"
  void NotifyStorageError(const std::wstring& url);                  // "notify.storage_error"
  void NotifyAbortFileTransfer(const std::wstring& filename);        // "notify.abort.file_transfer"
  void NotifyBackupError(const std::wstring& msg, const std::wstring& file);  // "backup_notify_error"
  void NotifyQuotaChanged();                                         // "notify.quota.changed"
  void NotifyStorageRecordChanged();                                 // "notify.storagerec.changed"
  void NotifyBandwidthBlock();                                       // "notify.bandwidth_block"
  // "message.debug.balloon" with "Debug: " and the text, in developer mode only; the text is logged at
  // level 6 under "[0]" in every mode.
  void ShowDebugBalloon(const std::wstring& text);

  // ---- Restore
  void OpenRestoreDialog(int restoreId, const std::wstring& path);  // "notify.restore_open_dialog"
  void CloseRestoreDialog(int restoreId);                           // "notify.restore_close_dialog"
  void NotifyRestoreComplete(int id, const std::wstring& restoreName, int64_t files, int64_t bytes,
                             const std::wstring& path);             // "notify.restore_complete"
  void NotifyRestoreFailed(int id, const std::wstring& restoreName, int64_t filesRestored, int64_t filesRequested,
                           const std::wstring& path);               // "notify.restore_failed"
  void NotifyRestoreCancelled(int id, const std::wstring& restoreName, int64_t filesRestored,
                              int64_t filesRequested, const std::wstring& path);  // "notify.restore_cancelled"
  void NotifyRestoreUserCancel(int id);                             // "notify.restore.user_cancel"
  void NotifyRestoreShutdown();                                     // "notify.restore_shutdown"

  // ---- Sync projects
  void RequestSyncEngineRestart(bool rebuild);                      // "sync_restart_engine"
  void RequestCommitKnownProjects();                                // "commitKnownProjects"
  void SendSyncConfirmDeleteResponse(int resp, bool hold);          // "sync_confirm_delete_response"
  void RequestSyncDebugConfirmDelete(bool val);                     // "sync_debug_confirm_delete"
  void RequestSyncFixPermissions();                                 // "sync_fix_permissions"
  void NotifySyncNewViolations();                                   // "sync_new_violations"
  void NotifySyncProjectListChange();                               // "sync_project_list_change"
  void NotifySyncCompleted(int64_t size);                           // "sync_completed!"
  // Writes "enum.sync.error" first, then posts "notify.sync.error_state": a handler of the notification
  // already sees the new score (a pass delivers its score changes before its notifications).
  void NotifySyncErrorState(int code, bool stateChange);
  void NotifyNewProjects();                                         // "notify.new_projects"
  void RequestSyncConfiguration();                                  // "please_configure_sync"
  void ShowSyncLoadError();                                         // "ShowSyncLoadError"
  void NotifyMpfSave(const std::wstring& file);                     // "notify.mpf.save"
  void NotifySyncNewMpf();                                          // "sync_new_mpf"
  void NotifySyncFilePlaced(const std::wstring& file);              // "sync_file_placed"
  void NotifySyncConflict(const std::wstring& oldName, const std::wstring& newName);  // "sync_conflict"
  void NotifySyncIllegalFileDeletes(const std::wstring& path, int64_t fileCount,
                                    int64_t folderCount);           // "sync_illegal_file_deletes"
  void NotifySyncLockMessage(const std::wstring& file, const std::wstring& op, int code,
                             bool silent);                          // "sync_lock_msg"
  void NotifySyncViolationError(int reason, int64_t id, const std::wstring& file);  // "sync_violation_error"
  void ShowSyncViolationsDialog();                                  // "sync_violations_dialog"
  // "sync_caching_error": fileCount, pathCount, then "path_0", "path_1", ... in list order (UTF-8 paths).
  void NotifySyncCachingError(const std::vector<std::string>& paths, int fileCount);

 private:
  // Posts the parameter list named name with no other parameter.
  void PostNamed(const wchar_t* name);
};

// The service engine's scoreboard, or null while the process has none.
CTarvoScoreboard* g_ServiceScoreboard();
// Registers the service engine's scoreboard (borrowed; null when it goes).
void SetServiceScoreboard(CTarvoScoreboard* scoreboard);
// The client engine's scoreboard as the hub publishes it, for code below the application (the shell's
// redraws in a process without a service engine, the warning before an elevated run); null while the
// process has none.
CTarvoScoreboard* g_ClientEngineScoreboard();
void SetClientEngineScoreboard(CTarvoScoreboard* scoreboard);
