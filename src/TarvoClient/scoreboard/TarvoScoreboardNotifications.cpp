// The posting operations of CTarvoScoreboard: one parameter list per named notification or request.
#include <cstdint>

#include "Core/Check.h"
#include "Core/ConfigurationReach.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// A parameter list with its "name" set.
CScoreboardParameterList Named(const wchar_t* name) {
  // The notification name takes the key "name", so the posters in this file put their own names
  // under other keys, such as "filename" or "restoreName".
  CScoreboardParameterList list;
  list.SetString(L"name", name);
  return list;
}

// The level test comes first, so the text is not joined when level 3 is off. No separator is added
// between the two parts, so each caller ends its operation text with ": ". For example,
// "RequestAgentExit: " and the reason "update" give "RequestAgentExit: update".
void LogRequest(const wchar_t* operation, const std::wstring& reason) {
  if (LogLevelEnabled(3)) LogClient(L"!!!").Info(operation + reason);
}

}  // namespace

// Posts a notification that carries nothing but its name. As in the longer posters, the list is a
// local object passed by address, so the pointer is valid only until this method returns.
void CTarvoScoreboard::PostNamed(const wchar_t* name) {
  CScoreboardParameterList list = Named(name);
  PostNotification(&list);
}

// ---- Requests to the engines and the agent

void CTarvoScoreboard::RequestAgentConnect(const std::wstring& reason, bool reconnect) {
  // The reason is logged before anything is posted, so at level 3 the log shows the request ahead
  // of whatever the posting sets off.
  LogRequest(L"RequestAgentConnect: ", reason);
  CScoreboardParameterList list = Named(L"connectAgent");
  // The flag and the reason travel in one notification, so the receiver does not have to match up
  // two messages to learn whether this is a reconnect.
  list.SetBool(L"reconnect", reconnect);
  list.SetString(L"reason", reason);
  PostNotification(&list);
}

// Counterpart of RequestAgentConnect under its own name. It carries the reason but no flag.
void CTarvoScoreboard::RequestAgentDisconnect(const std::wstring& reason) {
  LogRequest(L"RequestAgentDisconnect: ", reason);
  CScoreboardParameterList list = Named(L"disconnectAgent");
  list.SetString(L"reason", reason);
  PostNotification(&list);
}

// Takes no reason and writes no log line here, unlike the agent requests around it.
void CTarvoScoreboard::RequestServiceStop() { PostNamed(L"service_stop"); }

void CTarvoScoreboard::RequestShareStorageSync(bool flag) {
  CScoreboardParameterList list = Named(L"sharestorage_do_sync");
  list.SetBool(L"flag", flag);
  PostNotification(&list);
}

// The silent flag goes through SetBool here, while NotifySyncLockMessage sends its own silent
// value as text. Keep the two forms apart when changing a reader.
void CTarvoScoreboard::RequestForcedUnlock(const std::wstring& file, bool silent) {
  CScoreboardParameterList list = Named(L"forced_unlock");
  list.SetString(L"file", file);
  list.SetBool(L"silent", silent);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestResetDontShow() { PostNamed(L"request_reset_dontshow"); }

// The msgid tells the receiver which client message is being answered. SendClientError uses the
// same key, so both kinds of answer can be matched in the same way.
void CTarvoScoreboard::SendClientOk(int msgid) {
  CScoreboardParameterList list = Named(L"send_cl_ok");
  list.SetInt(L"msgid", msgid);
  PostNotification(&list);
}

// The failing counterpart of SendClientOk: the same msgid key plus a text, under a different name,
// so success and failure are told apart by name and not by a status value.
void CTarvoScoreboard::SendClientError(int msgid, const std::wstring& msg) {
  CScoreboardParameterList list = Named(L"send_cl_error");
  list.SetInt(L"msgid", msgid);
  list.SetString(L"msg", msg);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestHardConnect() { PostNamed(L"request.hard_connect"); }

// Unlike RequestHardConnect, this request has a reason, which goes both to the log and into the
// list.
void CTarvoScoreboard::RequestHardDisconnect(const std::wstring& reason) {
  LogRequest(L"RequestHardDisconnect: ", reason);
  CScoreboardParameterList list = Named(L"request.hard_disconnect");
  list.SetString(L"reason", reason);
  PostNotification(&list);
}

// Restart and exit carry the same single parameter, so the notification name alone tells the
// receiver which of the two is wanted.
void CTarvoScoreboard::RequestAgentRestart(const std::wstring& reason) {
  LogRequest(L"RequestAgentRestart: ", reason);
  CScoreboardParameterList list = Named(L"request.agent.restart");
  list.SetString(L"reason", reason);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestAgentExit(const std::wstring& reason) {
  LogRequest(L"RequestAgentExit: ", reason);
  CScoreboardParameterList list = Named(L"request.agent.exit");
  list.SetString(L"reason", reason);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestStringReload() { PostNamed(L"request.string.reload"); }
void CTarvoScoreboard::RequestBrandReload() { PostNamed(L"request.brand.reload"); }
// Suspend and resume are two separate names without parameters, not one name with a flag. A
// listener has to handle both.
void CTarvoScoreboard::RequestBandwidthSuspend() { PostNamed(L"BandwidthControllerSuspend"); }
void CTarvoScoreboard::RequestBandwidthResume() { PostNamed(L"BandwidthControllerResume"); }

void CTarvoScoreboard::RequestBandwidthSpeedLimit(int speed) {
  CScoreboardParameterList list = Named(L"BandwidthControllerSetSpeedLimit");
  // The speed is passed on unchanged. No unit, range or special value is applied at this point, so
  // these are settled between the caller and the receiver.
  list.SetInt(L"speed", speed);
  PostNotification(&list);
}

// ---- Events and requests for the user interface

void CTarvoScoreboard::NotifyServerMessage(const std::wstring& msg, const std::wstring& url,
                                           const std::wstring& linkText, int timeout,
                                           const std::wstring& messageDelivery, const std::wstring& imageUrl,
                                           const std::wstring& fileId) {
  // Each text is set even when it is empty, so the receiver finds the same seven keys beside the
  // name in every server message. Most keys are hyphenated but "fileid" is not; the spellings are
  // part of the contract with the receiver.
  CScoreboardParameterList list = Named(L"notify.server_message");
  list.SetString(L"msg", msg);
  list.SetString(L"url", url);
  list.SetString(L"link-text", linkText);
  list.SetInt(L"timeout", timeout);
  list.SetString(L"message-delivery", messageDelivery);
  list.SetString(L"image-url", imageUrl);
  list.SetString(L"fileid", fileId);
  PostNotification(&list);
}

void CTarvoScoreboard::ShowMessageBox(const std::wstring& msg, int type) {
  CScoreboardParameterList list = Named(L"show.message.box");
  list.SetString(L"msg", msg);
  // The type is forwarded as a plain number and is not interpreted here.
  list.SetInt(L"type", type);
  PostNotification(&list);
}

// Turns a title key and an XAML template into finished text before posting. Lookup and expansion
// happen in the calling process, so the receiver needs neither the string table nor the
// placeholder map.
void CTarvoScoreboard::DisplayXamlMessageBox(const std::wstring& titleKey, const std::wstring& xaml,
                                             const std::map<std::wstring, std::wstring>& placeholders,
                                             const std::wstring& dontShowKey) {
  CScoreboardParameterList list = Named(L"display_xaml_messagebox");
  list.SetString(L"title", ConfiguredUIString(titleKey, L""));
  // The placeholders are filled in here and the map itself is not posted. Only the expanded XAML
  // goes into the list.
  list.SetString(L"xaml", CPlaceholderMap(placeholders).Expand(xaml));
  // Unlike the title, this key is sent as it stands, without a lookup.
  list.SetString(L"dont_show_key", dontShowKey);
  // The bitmap number and the quiet flag are fixed for each box posted through this method. A
  // caller that needs other values needs another parameter.
  list.SetInt(L"bitmap", 385);
  list.SetBool(L"quiet", true);
  PostNotification(&list);
}

// The id is what ClearModelessWarning later uses to name the warning, so a caller that wants to
// take the warning back must keep it. The silent flag is fixed to true and is not a choice of the
// caller.
void CTarvoScoreboard::SetModelessWarning(const std::wstring& text, const std::wstring& id) {
  CScoreboardParameterList list = Named(L"set_modeless_warning");
  list.SetString(L"text", text);
  list.SetString(L"id", id);
  list.SetBool(L"silent", true);
  PostNotification(&list);
}

// Only the id is sent, so it must be the same one that was given to SetModelessWarning.
void CTarvoScoreboard::ClearModelessWarning(const std::wstring& id) {
  CScoreboardParameterList list = Named(L"clear_modeless_warning");
  list.SetString(L"id", id);
  PostNotification(&list);
}

void CTarvoScoreboard::PostJournalItem(const std::wstring& type, const std::wstring& msg) {
  // A journal item needs both a type and a message. If either is empty, the failed check is
  // reported and the return leaves nothing posted and nothing logged: type "info" with an empty
  // message, for example, ends here.
  if (type.empty() || msg.empty()) {
    Check(false, "FALSE", __LINE__, "TarvoScoreboard");
    return;
  }
  CScoreboardParameterList list = Named(L"notify.journalling.item");
  list.SetString(L"type", type);
  list.SetString(L"msg", msg);
  PostNotification(&list);
  // The log line follows the posting and holds only the message. The type is found in the
  // notification alone.
  if (LogLevelEnabled(3)) LogClient(L">>>").Info(msg);
}

void CTarvoScoreboard::LoadUrl(const std::wstring& url) {
  CScoreboardParameterList list = Named(L"load_url");
  list.SetString(L"url", url);
  PostNotification(&list);
}

// Sends the same single parameter as LoadUrl. Only the name tells the receiver that the protected
// way of loading is wanted.
void CTarvoScoreboard::LoadProtectedUrl(const std::wstring& url) {
  CScoreboardParameterList list = Named(L"load_protected_url");
  list.SetString(L"url", url);
  PostNotification(&list);
}

void CTarvoScoreboard::GotoOnline() { PostNamed(L"goto_tarvo_online"); }

// The msgid travels with the file so that the receiver can relate the edit to the message that
// asked for it.
void CTarvoScoreboard::RequestShellEdit(const std::wstring& file, int msgid) {
  CScoreboardParameterList list = Named(L"execute_shell_edit");
  list.SetString(L"file", file);
  list.SetInt(L"msgid", msgid);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestShellChangeNotify(int32_t eventId, uint32_t flags, const std::wstring& filename) {
  CScoreboardParameterList list = Named(L"SHChangeNotify");
  // Both numbers are widened to 64 bits so that signed and unsigned values survive the same
  // setter. An event id of -1 stays -1, and flags of 0x80000000 arrive as 2147483648 instead of
  // turning negative as they would in a 32-bit int.
  list.SetInt64(L"wEventId", static_cast<int64_t>(eventId));
  list.SetInt64(L"uFlags", static_cast<int64_t>(flags));
  list.SetString(L"filename", filename);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyRemoteUnlock(const std::wstring& file, const std::wstring& owner, int64_t lockTime) {
  CScoreboardParameterList list = Named(L"remote_unlock");
  list.SetString(L"file", file);
  list.SetString(L"owner", owner);
  // The lock time is passed on as the caller's 64-bit number. It is not converted or formatted
  // here.
  list.SetInt64(L"locktime", lockTime);
  PostNotification(&list);
}

void CTarvoScoreboard::ShowProjectSettings() { PostNamed(L"notify.show_project_settings"); }
void CTarvoScoreboard::ShowBackupSettings() { PostNamed(L"notify.show_backup_settings"); }
void CTarvoScoreboard::ShowProjectsFolder() { PostNamed(L"notify.show_projects_folder"); }
void CTarvoScoreboard::NotifyPasswordIncorrect() { PostNamed(L"notify.password.incorrect"); }
void CTarvoScoreboard::NotifyBackupWarning() { PostNamed(L"notify.backup.warning"); }
void CTarvoScoreboard::NotifyIllegalBackup() { PostNamed(L"notify.illegal.backup"); }

void CTarvoScoreboard::NotifyWatcherError(int err, const std::wstring& dir) {
  CScoreboardParameterList list = Named(L"notify.watcher.error");
  list.SetInt(L"err", err);
  list.SetString(L"dir", dir);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyFileScanLoaded(int64_t totalFiles, int64_t storedFiles, int64_t totalBytes,
                                            int64_t storedBytes, int64_t folders) {
  // All five arguments have the same type, so the compiler accepts them in a wrong order. The
  // order is files before bytes, total before stored, and folders last.
  CScoreboardParameterList list = Named(L"notify.filescan_loaded");
  list.SetInt64(L"total-files", totalFiles);
  list.SetInt64(L"stored-files", storedFiles);
  list.SetInt64(L"total-bytes", totalBytes);
  list.SetInt64(L"stored-bytes", storedBytes);
  list.SetInt64(L"folders", folders);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyUpgradeMessage(const std::wstring& message, const std::wstring& linkText,
                                            const std::wstring& linkUrl, int64_t timeoutMinutes) {
  CScoreboardParameterList list = Named(L"notify.upgrade.message");
  list.SetString(L"string.upgrade.message", message);
  list.SetString(L"string.upgrade.linktext", linkText);
  list.SetString(L"string.upgrade.linkurl", linkUrl);
  // The unit is part of the key: the value is in minutes. A caller that holds seconds must divide
  // first, so 7200 seconds is passed as 120.
  list.SetInt64(L"minutes.upgrade.timeout", timeoutMinutes);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyUpgradeAction(const std::wstring& action) {
  CScoreboardParameterList list = Named(L"notify.upgrade.action");
  list.SetString(L"string.upgrade.action", action);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyDownloadComplete(int msgId, const std::wstring& file) {
  CScoreboardParameterList list = Named(L"notify.download_complete");
  // The key is spelled "msgID" here but "msgid" in SendClientOk, SendClientError and
  // RequestShellEdit. Each spelling must match what the receiver of that notification looks up.
  list.SetInt(L"msgID", msgId);
  list.SetString(L"file", file);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyPrintComplete(const std::wstring& file, const std::wstring& user) {
  CScoreboardParameterList list = Named(L"notify.print_complete");
  list.SetString(L"file", file);
  list.SetString(L"user", user);
  PostNotification(&list);
}

// Nothing is remembered here that links this to a later NotifyLargeStoreEnd. Keeping begin and end
// paired is up to the caller.
void CTarvoScoreboard::NotifyLargeStoreBegin(int64_t files, int64_t bytes) {
  CScoreboardParameterList list = Named(L"notify.large_store.begin");
  list.SetInt64(L"files", files);
  list.SetInt64(L"bytes", bytes);
  PostNotification(&list);
}

// Carries the same two keys as the begin notification, so a receiver can read both with the same
// code.
void CTarvoScoreboard::NotifyLargeStoreEnd(int64_t files, int64_t bytes) {
  CScoreboardParameterList list = Named(L"notify.large_store.end");
  list.SetInt64(L"files", files);
  list.SetInt64(L"bytes", bytes);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyStorageError(const std::wstring& url) {
  CScoreboardParameterList list = Named(L"notify.storage_error");
  list.SetString(L"url", url);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyAbortFileTransfer(const std::wstring& filename) {
  CScoreboardParameterList list = Named(L"notify.abort.file_transfer");
  list.SetString(L"filename", filename);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyBackupError(const std::wstring& msg, const std::wstring& file) {
  CScoreboardParameterList list = Named(L"backup_notify_error");
  // The file is set before the message although the arguments come the other way round. The keys
  // identify the values, not their order.
  list.SetString(L"file", file);
  list.SetString(L"msg", msg);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyQuotaChanged() { PostNamed(L"notify.quota.changed"); }
void CTarvoScoreboard::NotifyStorageRecordChanged() { PostNamed(L"notify.storagerec.changed"); }
void CTarvoScoreboard::NotifyBandwidthBlock() { PostNamed(L"notify.bandwidth_block"); }

// Feeds two outlets that do not depend on each other: a balloon for developers and a network-level
// log line. Either one can be on while the other is off.
void CTarvoScoreboard::ShowDebugBalloon(const std::wstring& text) {
  if (ConfiguredDeveloperDebug()) {
    CScoreboardParameterList list = Named(L"message.debug.balloon");
    // The "Debug: " prefix appears only in the balloon. The log below gets the bare text, so
    // "retry" shows as "Debug: retry" in one and "retry" in the other.
    list.SetString(L"msg", L"Debug: " + text);
    PostNotification(&list);
  }
  // Stands outside the developer test, so the text is logged at level 6 even when no balloon is
  // posted.
  if (LogLevelEnabled(6)) LogClient(L"[0]").Net(text);
}

// ---- Restore

void CTarvoScoreboard::OpenRestoreDialog(int restoreId, const std::wstring& path) {
  CScoreboardParameterList list = Named(L"notify.restore_open_dialog");
  // The restoreID ties the dialog to its restore. CloseRestoreDialog sends the same key, so it
  // must be given the same number.
  list.SetInt(L"restoreID", restoreId);
  list.SetString(L"path", path);
  PostNotification(&list);
}

void CTarvoScoreboard::CloseRestoreDialog(int restoreId) {
  CScoreboardParameterList list = Named(L"notify.restore_close_dialog");
  list.SetInt(L"restoreID", restoreId);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyRestoreComplete(int id, const std::wstring& restoreName, int64_t files, int64_t bytes,
                                             const std::wstring& path) {
  // The restore is identified by "id" here, not by "restoreID" as in the two dialog notifications.
  CScoreboardParameterList list = Named(L"notify.restore_complete");
  list.SetInt(L"id", id);
  list.SetString(L"restoreName", restoreName);
  list.SetInt64(L"files", files);
  list.SetInt64(L"bytes", bytes);
  list.SetString(L"path", path);
  PostNotification(&list);
}

namespace {

// The parameters of a restore that ended early.
CScoreboardParameterList RestoreEnded(const wchar_t* name, int id, const std::wstring& restoreName,
                                      int64_t filesRestored, int64_t filesRequested, const std::wstring& path) {
  // Fills the list but does not post it; the caller does that. Restored and requested are both
  // sent, so the receiver can tell how far the restore got, such as 3 of 10 files.
  CScoreboardParameterList list = Named(name);
  list.SetInt(L"id", id);
  list.SetString(L"restoreName", restoreName);
  list.SetInt64(L"filesRestored", filesRestored);
  list.SetInt64(L"filesRequested", filesRequested);
  list.SetString(L"path", path);
  return list;
}

}  // namespace

void CTarvoScoreboard::NotifyRestoreFailed(int id, const std::wstring& restoreName, int64_t filesRestored,
                                           int64_t filesRequested, const std::wstring& path) {
  // Failure and cancellation share their parameters through RestoreEnded. A parameter added there
  // reaches both notifications.
  CScoreboardParameterList list =
      RestoreEnded(L"notify.restore_failed", id, restoreName, filesRestored, filesRequested, path);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyRestoreCancelled(int id, const std::wstring& restoreName, int64_t filesRestored,
                                              int64_t filesRequested, const std::wstring& path) {
  // Differs from NotifyRestoreFailed only in the name passed to RestoreEnded, so the receiver
  // learns from the name why the restore ended early.
  CScoreboardParameterList list =
      RestoreEnded(L"notify.restore_cancelled", id, restoreName, filesRestored, filesRequested, path);
  PostNotification(&list);
}

// Carries only the id and no progress counts. It is a separate notification from
// notify.restore_cancelled, which reports how many files were restored.
void CTarvoScoreboard::NotifyRestoreUserCancel(int id) {
  CScoreboardParameterList list = Named(L"notify.restore.user_cancel");
  list.SetInt(L"id", id);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyRestoreShutdown() { PostNamed(L"notify.restore_shutdown"); }

// ---- Sync projects

void CTarvoScoreboard::RequestSyncEngineRestart(bool rebuild) {
  CScoreboardParameterList list = Named(L"sync_restart_engine");
  list.SetBool(L"rebuild", rebuild);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestCommitKnownProjects() { PostNamed(L"commitKnownProjects"); }

void CTarvoScoreboard::SendSyncConfirmDeleteResponse(int resp, bool hold) {
  CScoreboardParameterList list = Named(L"sync_confirm_delete_response");
  // The answer is forwarded as a number and not checked against a set of choices. The hold flag
  // goes beside it as a value of its own.
  list.SetInt(L"resp", resp);
  list.SetBool(L"hold", hold);
  PostNotification(&list);
}

void CTarvoScoreboard::RequestSyncDebugConfirmDelete(bool val) {
  CScoreboardParameterList list = Named(L"sync_debug_confirm_delete");
  // The flag is sent as text made by BoolToWString, not through SetBool. The receiver has to read
  // "val" in that form.
  list.SetString(L"val", BoolToWString(val));
  PostNotification(&list);
}

void CTarvoScoreboard::RequestSyncFixPermissions() { PostNamed(L"sync_fix_permissions"); }
void CTarvoScoreboard::NotifySyncNewViolations() { PostNamed(L"sync_new_violations"); }
void CTarvoScoreboard::NotifySyncProjectListChange() { PostNamed(L"sync_project_list_change"); }

void CTarvoScoreboard::NotifySyncCompleted(int64_t size) {
  // The exclamation mark is part of the name. A listener that compares names has to include it.
  CScoreboardParameterList list = Named(L"sync_completed!");
  list.SetInt64(L"size", size);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifySyncErrorState(int code, bool stateChange) {
  // The code is stored on the scoreboard before the notification goes out, so a listener that asks
  // the scoreboard while handling it finds the new state. Posting first could show it the previous
  // code.
  SetSyncError(code);
  CScoreboardParameterList list = Named(L"notify.sync.error_state");
  list.SetInt(L"code", code);
  // Sent as the number 1 or 0 and not through SetBool, so it has the same kind of value as the
  // code beside it.
  list.SetInt(L"stateChange", stateChange ? 1 : 0);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifyNewProjects() { PostNamed(L"notify.new_projects"); }
void CTarvoScoreboard::RequestSyncConfiguration() { PostNamed(L"please_configure_sync"); }
void CTarvoScoreboard::ShowSyncLoadError() { PostNamed(L"ShowSyncLoadError"); }

void CTarvoScoreboard::NotifyMpfSave(const std::wstring& file) {
  CScoreboardParameterList list = Named(L"notify.mpf.save");
  list.SetString(L"file", file);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifySyncNewMpf() { PostNamed(L"sync_new_mpf"); }

void CTarvoScoreboard::NotifySyncFilePlaced(const std::wstring& file) {
  CScoreboardParameterList list = Named(L"sync_file_placed");
  list.SetString(L"file", file);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifySyncConflict(const std::wstring& oldName, const std::wstring& newName) {
  // Both names are strings, so swapped arguments would compile. The earlier name goes under "old"
  // and the later one under "new".
  CScoreboardParameterList list = Named(L"sync_conflict");
  list.SetString(L"old", oldName);
  list.SetString(L"new", newName);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifySyncIllegalFileDeletes(const std::wstring& path, int64_t fileCount, int64_t folderCount) {
  CScoreboardParameterList list = Named(L"sync_illegal_file_deletes");
  // One path stands for the whole group of deletes. Files and folders are counted separately, so
  // neither number includes the other by construction here.
  list.SetString(L"path", path);
  list.SetInt64(L"fileCount", fileCount);
  list.SetInt64(L"folderCount", folderCount);
  PostNotification(&list);
}

void CTarvoScoreboard::NotifySyncLockMessage(const std::wstring& file, const std::wstring& op, int code, bool silent) {
  CScoreboardParameterList list = Named(L"sync_lock_msg");
  list.SetString(L"file", file);
  list.SetString(L"op", op);
  list.SetInt(L"code", code);
  // Sent as text, unlike the silent flag of RequestForcedUnlock.
  list.SetString(L"silent", BoolToWString(silent));
  PostNotification(&list);
}

void CTarvoScoreboard::NotifySyncViolationError(int reason, int64_t id, const std::wstring& file) {
  CScoreboardParameterList list = Named(L"sync_violation_error");
  list.SetInt(L"reason", reason);
  // The id is set as a 64-bit value while the reason is a plain int. Narrowing the id to match
  // would cut large values.
  list.SetInt64(L"id", id);
  list.SetString(L"file", file);
  PostNotification(&list);
}

void CTarvoScoreboard::ShowSyncViolationsDialog() { PostNamed(L"sync_violations_dialog"); }

// Flattens a list of paths into numbered keys, since each parameter holds one value. Two paths
// give pathCount 2 with path_0 and path_1; an empty vector gives pathCount 0 and no path keys.
void CTarvoScoreboard::NotifySyncCachingError(const std::vector<std::string>& paths, int fileCount) {
  CScoreboardParameterList list = Named(L"sync_caching_error");
  // The file count comes from the caller and is independent of the number of paths, so a receiver
  // must use pathCount, not fileCount, to walk the path keys.
  list.SetInt64(L"fileCount", static_cast<int64_t>(fileCount));
  list.SetInt64(L"pathCount", static_cast<int64_t>(paths.size()));
  // Numbering starts at 0, so the last key is path_ followed by pathCount minus 1. The narrow
  // paths are converted because the list takes wide text.
  for (size_t i = 0; i < paths.size(); ++i) list.SetString(L"path_" + std::to_wstring(i), _S2W(paths[i]));
  PostNotification(&list);
}
