// The typed status keys of CTarvoScoreboard.
#include "scoreboard/TarvoScoreboard.h"

#include <atomic>
#include <ctime>

#include "Core/StringUtil.h"
#include "win_crt.h"

namespace {

// Gives a text-valued score store a typed face: each setter turns its value into text under a
// fixed key, and the matching getter parses that text back. Numbers and flags go through
// SetIntScore and SetBoolScore and come back through GetIntScore, while related values are written
// with one SetScores call and read with one GetScores call. Writes are queued, so a getter can
// still return the old value until a delivery pass has applied the new one. Key spellings are
// repeated in setter and getter, so a change to one must be made in the other. Two process-wide
// pointers let other code reach the service and client scoreboards.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A stored text read as GetIntScore reads it.
int64_t IntOf(const std::wstring& text) { return _wtoi64(text.c_str()); }
// Base 10 is what IntOf and GetIntScore parse, so any 64-bit value, negative ones included,
// survives the round trip.
std::wstring TextOf(int64_t value) { return Int64ToWString(value, 10); }

// Shared by every scoreboard in the process, not held per instance, and atomic so that
// simultaneous callers of SetSyncUpdates draw different numbers.
std::atomic<int64_t> s_syncUpdates{0};
// Borrowed pointers: nothing here deletes the objects. The atomic covers only the pointer itself,
// so the owner has to register null before its scoreboard is destroyed.
std::atomic<CTarvoScoreboard*> s_serviceScoreboard{nullptr};
std::atomic<CTarvoScoreboard*> s_clientScoreboard{nullptr};

}  // namespace

// Loads the pointer anew on each call, so two calls in a row can differ. Keep the result in a
// local variable and test that for null before using it.
CTarvoScoreboard* g_ServiceScoreboard() { return s_serviceScoreboard.load(); }
void SetServiceScoreboard(CTarvoScoreboard* scoreboard) { s_serviceScoreboard = scoreboard; }
CTarvoScoreboard* g_ClientEngineScoreboard() { return s_clientScoreboard.load(); }
void SetClientEngineScoreboard(CTarvoScoreboard* scoreboard) { s_clientScoreboard = scoreboard; }

CTarvoScoreboard::CTarvoScoreboard(const std::string& engineName) : CScoreboard(engineName) {
  // The base is already constructed here, so its store can take the write. A scoreboard built
  // later in the same process records its own, later time.
  SetIntScore(L"time.agent.started", NowSeconds());
}

void CTarvoScoreboard::SetScore(const std::wstring& key, const std::wstring& value, bool remote) {
  // Four arguments select the base class overload, which the using-declaration in the class keeps
  // visible. Without that declaration the three-argument version would hide it and this call would
  // not compile.
  SetScore(key, value, remote, false);
}

// Calls the four-argument overload directly. A subclass that overrides the virtual three-argument
// SetScore therefore sees the text setters that use it, but not the numeric and boolean writes
// made here.
void CTarvoScoreboard::SetIntScore(const std::wstring& key, int64_t value) {
  SetScore(key, Int64ToWString(value, 10), false, false);
}

void CTarvoScoreboard::SetBoolScore(const std::wstring& key, bool value) { SetScore(key, value ? L"1" : L"0", false, false); }

// The default L"" makes a missing key parse as 0, so callers cannot tell "never written" from a
// stored 0. Parsing stops at the first character that is not a digit: "12ab" gives 12 and "true"
// gives 0.
int64_t CTarvoScoreboard::GetIntScore(const std::wstring& key) const { return _wtoi64(GetScore(key, L"").c_str()); }

// ---- Booleans

void CTarvoScoreboard::SetHardReconnect(bool value) { SetBoolScore(L"bool.hard.reconnect", value); }
bool CTarvoScoreboard::IsHardReconnect() const { return GetIntScore(L"bool.hard.reconnect") != 0; }
void CTarvoScoreboard::SetIdle(bool value) { SetBoolScore(L"bool.idle", value); }
bool CTarvoScoreboard::IsIdle() const { return GetIntScore(L"bool.idle") != 0; }
void CTarvoScoreboard::SetInitCompleted() { SetBoolScore(L"bool.init.completed", true); }
bool CTarvoScoreboard::IsInitCompleted() const { return GetIntScore(L"bool.init.completed") != 0; }
void CTarvoScoreboard::ClearRestoreActive() { SetBoolScore(L"bool.restore.active", false); }
bool CTarvoScoreboard::IsRestoreActive() const { return GetIntScore(L"bool.restore.active") != 0; }
// Goes through SetIntScore but stores the same "1" or "0" text as SetBoolScore, so the reader
// needs no special case.
void CTarvoScoreboard::SetClientServerMode(bool value) { SetIntScore(L"bool.runMode.client_server", value ? 1 : 0); }
bool CTarvoScoreboard::IsClientServerMode() const { return GetIntScore(L"bool.runMode.client_server") != 0; }
void CTarvoScoreboard::SetScanActive(bool value) { SetBoolScore(L"bool.scan.active", value); }
bool CTarvoScoreboard::IsScanActive() const { return GetIntScore(L"bool.scan.active") != 0; }
void CTarvoScoreboard::SetSharingActive(bool value) { SetBoolScore(L"bool.sharing.active", value); }
void CTarvoScoreboard::SetShowingUi(bool value) { SetBoolScore(L"bool.showing_ui", value); }
bool CTarvoScoreboard::IsShowingUi() const { return GetIntScore(L"bool.showing_ui") != 0; }
void CTarvoScoreboard::ClearStorageActive() { SetBoolScore(L"bool.storage.active", false); }
bool CTarvoScoreboard::IsStorageActive() const { return GetIntScore(L"bool.storage.active") != 0; }
void CTarvoScoreboard::SetSyncActive(bool value) { SetBoolScore(L"bool.sync.active", value); }
bool CTarvoScoreboard::IsSyncActive() const { return GetIntScore(L"bool.sync.active") != 0; }
void CTarvoScoreboard::SetThumbnailing(bool value) { SetBoolScore(L"bool.thumbnailing", value); }
void CTarvoScoreboard::SetUpdateRequired() { SetBoolScore(L"bool.update.required", true); }
bool CTarvoScoreboard::IsUpdateRequired() const { return GetIntScore(L"bool.update.required") != 0; }
void CTarvoScoreboard::SetUpdaterDownloading(bool value) { SetBoolScore(L"bool.updater.downloading", value); }
bool CTarvoScoreboard::IsUpdaterDownloading() const { return GetIntScore(L"bool.updater.downloading") != 0; }
void CTarvoScoreboard::SetUsingSsl(bool value) { SetBoolScore(L"bool.using.ssl", value); }
bool CTarvoScoreboard::IsUsingSsl() const { return GetIntScore(L"bool.using.ssl") != 0; }
void CTarvoScoreboard::SetActiveDirectoryEnabled() { SetBoolScore(L"flag.active.directory", true); }
bool CTarvoScoreboard::IsActiveDirectoryEnabled() const { return GetIntScore(L"flag.active.directory") != 0; }

void CTarvoScoreboard::RequestSoftDisconnect() {
  // The status is read once so that both bounds are tested against the same value. It is the last
  // delivered status: a SetOnlineStatus still in the queue is not seen yet.
  const int status = GetOnlineStatus();
  // Relies on the connecting, logging-in and online values being consecutive, 1 to 3. With status
  // 0, 4 or 5 the request is dropped, not kept for a later connection. A new CON_ value placed
  // inside the range would be accepted here too.
  if (status >= CON_CONNECTING && status <= CON_ONLINE) SetBoolScore(L"soft-disconnect", true);
}

bool CTarvoScoreboard::TakeSoftDisconnect() {
  // The request is saved before the reset is written, since the result has to report the state
  // found on entry. The reset is written even when no request was set.
  const bool requested = GetIntScore(L"soft-disconnect") != 0;
  SetBoolScore(L"soft-disconnect", false);
  return requested;
}

// ---- Numbers

void CTarvoScoreboard::SetConnectionCount(int count) { SetIntScore(L"int.connection.count", count); }
int CTarvoScoreboard::GetConnectionCount() const { return static_cast<int>(GetIntScore(L"int.connection.count")); }
void CTarvoScoreboard::SetConnectionPort(int port) { SetIntScore(L"int.connection.port", port); }
void CTarvoScoreboard::SetInboundSocketUsage(int64_t usage) { SetIntScore(L"int.inbound.socket.usage", usage); }
void CTarvoScoreboard::SetOutboundSocketUsage(int64_t usage) { SetIntScore(L"int.outbound.socket.usage", usage); }
int CTarvoScoreboard::GetOutboundSocketUsage() const {
  // The setter accepts 64 bits but this keeps the low 32: a stored 4294967301 comes back as 5.
  return static_cast<int>(GetIntScore(L"int.outbound.socket.usage"));
}
void CTarvoScoreboard::SetSyncViolations(int count) { SetIntScore(L"int.sync.violations", count); }
int CTarvoScoreboard::GetSyncViolations() const { return static_cast<int>(GetIntScore(L"int.sync.violations")); }
// The increment comes first, so the first write is 1 and differs from the 0 read for a missing
// key. Because all scoreboards share the counter, one of them may go from 1 to 3 when another took
// 2; compare values for change, not for the number of updates.
void CTarvoScoreboard::SetSyncUpdates() { SetIntScore(L"$int.sync.updates", ++s_syncUpdates); }
void CTarvoScoreboard::SetBytesShared(int64_t bytes) { SetIntScore(L"count.bytes.shared", bytes); }
void CTarvoScoreboard::SetFilesShared(int64_t files) { SetIntScore(L"count.files.shared", files); }
void CTarvoScoreboard::SetFoldersShared(int64_t folders) { SetIntScore(L"count.folders.shared", folders); }

bool CTarvoScoreboard::GetSharingStatus(int& files, int& folders) const {
  // Results are picked by position, so the key list and the indexes below must be changed
  // together. Both outputs are filled even when the function returns false.
  const std::vector<std::wstring> values = GetScores({L"count.files.shared", L"count.folders.shared", L"bool.sharing.active"});
  files = static_cast<int>(IntOf(values[0]));
  folders = static_cast<int>(IntOf(values[1]));
  return IntOf(values[2]) != 0;
}

void CTarvoScoreboard::SetSyncLockCount(int64_t count) { SetIntScore(L"files.sync.lock_count", count); }
int CTarvoScoreboard::GetSyncLockCount() const { return static_cast<int>(GetIntScore(L"files.sync.lock_count")); }

namespace {

// The four sync transfer counts as the scoreboard holds them.
std::vector<std::pair<std::wstring, std::wstring>> SyncTransferScores(int64_t filesUp, int64_t bytesUp,
                                                                      int64_t filesDown, int64_t bytesDown) {
  // Both SetSyncTransfer overloads build their list here, which keeps the keys in one place. The
  // four parameters have the same type, so a swapped argument compiles without complaint; the
  // order is upload files and bytes, then download files and bytes.
  return {{L"files.sync.upload", TextOf(filesUp)},
          {L"bytes.sync.upload", TextOf(bytesUp)},
          {L"files.sync.download", TextOf(filesDown)},
          {L"bytes.sync.download", TextOf(bytesDown)}};
}

}  // namespace

void CTarvoScoreboard::SetSyncTransfer(int64_t filesUp, int64_t bytesUp, int64_t filesDown, int64_t bytesDown) {
  // Leaves "bool.sync.active" as it was; use the overload with the flag to change both together.
  SetScores(SyncTransferScores(filesUp, bytesUp, filesDown, bytesDown));
}

void CTarvoScoreboard::SetSyncTransfer(int64_t filesUp, int64_t bytesUp, int64_t filesDown, int64_t bytesDown,
                                       bool active) {
  std::vector<std::pair<std::wstring, std::wstring>> scores = SyncTransferScores(filesUp, bytesUp, filesDown, bytesDown);
  // Same key and text as SetSyncActive, so IsSyncActive reads the flag the same way whichever of
  // the two wrote it.
  scores.emplace_back(L"bool.sync.active", active ? L"1" : L"0");
  SetScores(scores);
}

bool CTarvoScoreboard::GetSyncTransfer(int64_t& filesUp, int64_t& bytesUp, int64_t& filesDown,
                                       int64_t& bytesDown) const {
  // The order matches SyncTransferScores with the active flag added as the fifth entry, index 4.
  const std::vector<std::wstring> values = GetScores(
      {L"files.sync.upload", L"bytes.sync.upload", L"files.sync.download", L"bytes.sync.download", L"bool.sync.active"});
  filesUp = IntOf(values[0]);
  bytesUp = IntOf(values[1]);
  filesDown = IntOf(values[2]);
  bytesDown = IntOf(values[3]);
  return IntOf(values[4]) != 0;
}

void CTarvoScoreboard::SetStorageStatus(int percent, int64_t bytesCopied, int64_t bytesTotal, int64_t secondsLeft,
                                        int64_t bytesLeft) {
  // Every status report also marks storage active, so a report made after ClearStorageActive turns
  // the flag back on. The percentage is stored as given, neither computed from the byte counts nor
  // limited to 0 to 100. For example, arguments (25, 100, 400, 60, 300) store percent 25, copied
  // 100, total 400, time left 60 and bytes left 300.
  SetScores({{L"bool.storage.active", L"1"},
             {L"percent.storage.status", TextOf(percent)},
             {L"time.storage.left", TextOf(secondsLeft)},
             {L"bytes.storage.left", TextOf(bytesLeft)},
             {L"bytes.storage.copied", TextOf(bytesCopied)},
             {L"bytes.storage.total", TextOf(bytesTotal)}});
}

bool CTarvoScoreboard::GetStorageStatus(int& percent, int64_t& bytesCopied, int64_t& bytesTotal,
                                        int64_t& secondsLeft, int64_t& bytesLeft) const {
  // The key order follows neither the parameter order nor the writer's list, where the flag comes
  // first. With the values 25, 100, 400, 60, 300 written, the result is "25", "60", "300", "100",
  // "400", "1", so copied is index 3 and seconds left is index 1. After ClearStorageActive the
  // last figures are still returned, with false.
  const std::vector<std::wstring> values =
      GetScores({L"percent.storage.status", L"time.storage.left", L"bytes.storage.left", L"bytes.storage.copied",
                 L"bytes.storage.total", L"bool.storage.active"});
  percent = static_cast<int>(IntOf(values[0]));
  secondsLeft = IntOf(values[1]);
  bytesLeft = IntOf(values[2]);
  bytesCopied = IntOf(values[3]);
  bytesTotal = IntOf(values[4]);
  return IntOf(values[5]) != 0;
}

// Shares its key with SetStorageStatus, so whichever write is applied last decides the total. The
// active flag is not touched.
void CTarvoScoreboard::SetStorageTotalBytes(int64_t bytes) { SetIntScore(L"bytes.storage.total", bytes); }
int64_t CTarvoScoreboard::GetStorageTotalBytes() const { return GetIntScore(L"bytes.storage.total"); }

void CTarvoScoreboard::SetRestoreStatus(int percent, const std::wstring& timeText, const std::wstring& bytesText) {
  // Reporting progress also marks the restore active; ClearRestoreActive is the typed call that
  // ends it, and it leaves the percentage and texts in place. The time and byte values are stored
  // as the caller formatted them and are never parsed.
  SetScores({{L"percent.restore.status", TextOf(percent)},
             {L"bool.restore.active", L"1"},
             {L"time.restore.status", timeText},
             {L"bytes.restore.status", bytesText}});
}

bool CTarvoScoreboard::GetRestoreStatus(int& percent, std::wstring& timeText, std::wstring& bytesText) const {
  // The flag is requested last here although the writer lists it second, so the indexes must
  // follow this list, not SetRestoreStatus.
  const std::vector<std::wstring> values =
      GetScores({L"percent.restore.status", L"time.restore.status", L"bytes.restore.status", L"bool.restore.active"});
  percent = static_cast<int>(IntOf(values[0]));
  timeText = values[1];
  bytesText = values[2];
  return IntOf(values[3]) != 0;
}

void CTarvoScoreboard::SetStorageInfo(const std::wstring& text, int delaySeconds) {
  // Text and delay are replaced together: a delay of 0 ends the held-back state, but whatever text
  // is passed with it stays readable through GetStorageInfo.
  SetScores({{L"string.storage.info", text}, {L"seconds.storage.delay", TextOf(delaySeconds)}});
}
std::wstring CTarvoScoreboard::GetStorageInfo() const { return GetScore(L"string.storage.info", L""); }
// Any non-zero delay counts, negative ones too. Nothing here counts the seconds down, so the state
// lasts until another SetStorageInfo call writes 0.
bool CTarvoScoreboard::IsStorageDelayed() const { return GetIntScore(L"seconds.storage.delay") != 0; }
void CTarvoScoreboard::SetSyncInterval(int seconds) { SetIntScore(L"seconds.sync.interval", seconds); }
int CTarvoScoreboard::GetSyncInterval() const { return static_cast<int>(GetIntScore(L"seconds.sync.interval")); }
int64_t CTarvoScoreboard::GetAgentStartTime() const { return GetIntScore(L"time.agent.started"); }
// Expects an absolute time, not a duration; GetConnectionInfo works out the elapsed seconds when
// it is called.
void CTarvoScoreboard::SetLogonTime(int64_t seconds) { SetIntScore(L"time_t.logon", seconds); }

// ---- Enumerations

void CTarvoScoreboard::SetOnlineStatus(int status) { SetIntScore(L"enum.online.status", status); }
// Before any status has been delivered this gives 0, which is CON_DISCONNECTED, so a new
// scoreboard reads as offline.
int CTarvoScoreboard::GetOnlineStatus() const { return static_cast<int>(GetIntScore(L"enum.online.status")); }
bool CTarvoScoreboard::IsOnline() const { return GetIntScore(L"enum.online.status") == CON_ONLINE; }
void CTarvoScoreboard::SetCommActive(int state) { SetIntScore(L"enum.comm.active", state); }
int CTarvoScoreboard::GetCommActive() const { return static_cast<int>(GetIntScore(L"enum.comm.active")); }
void CTarvoScoreboard::SetConnectState(int state) { SetIntScore(L"enum.runMode.connect_state", state); }
int CTarvoScoreboard::GetConnectState() const { return static_cast<int>(GetIntScore(L"enum.runMode.connect_state")); }
void CTarvoScoreboard::SetBackupSetting(int setting) { SetIntScore(L"enum.backup.setting", setting); }
int CTarvoScoreboard::GetBackupSetting() const { return static_cast<int>(GetIntScore(L"enum.backup.setting")); }
// Kept under its own key: writing the plain backup setting does not update this one, nor the
// reverse, so the caller has to set both when both change.
void CTarvoScoreboard::SetEffectiveBackupSetting(int setting) {
  SetIntScore(L"enum.effective_backup.setting", setting);
}
int CTarvoScoreboard::GetEffectiveBackupSetting() const {
  return static_cast<int>(GetIntScore(L"enum.effective_backup.setting"));
}
void CTarvoScoreboard::SetSyncError(int code) { SetIntScore(L"enum.sync.error", code); }
int CTarvoScoreboard::GetSyncError() const { return static_cast<int>(GetIntScore(L"enum.sync.error")); }
void CTarvoScoreboard::SetStorageDirty(int state) { SetIntScore(L"enum.storage.dirty", state); }
int CTarvoScoreboard::GetStorageDirty() const { return static_cast<int>(GetIntScore(L"enum.storage.dirty")); }
// The leading "$" is part of the key, so the getter has to spell it as well.
void CTarvoScoreboard::SetStorageState(int state) { SetIntScore(L"$enum.storage.state", state); }
int CTarvoScoreboard::GetStorageState() const { return static_cast<int>(GetIntScore(L"$enum.storage.state")); }

// ---- Texts

void CTarvoScoreboard::SetConnectionHost(const std::wstring& host) { SetScore(L"string.connection.host", host, false); }
// Stores only the reason. The status does not move to CON_ON_HOLD by itself, and leaving that
// status does not clear the text.
void CTarvoScoreboard::SetOnHoldReason(const std::wstring& reason) {
  SetScore(L"string.connection.on_hold_reason", reason, false);
}
std::wstring CTarvoScoreboard::GetOnHoldReason() const { return GetScore(L"string.connection.on_hold_reason", L""); }
void CTarvoScoreboard::SetServerError(const std::wstring& text) { SetScore(L"string.error.server", text, false); }
std::wstring CTarvoScoreboard::GetServerError() const { return GetScore(L"string.error.server", L""); }
void CTarvoScoreboard::SetLoginUserName(const std::wstring& name) { SetScore(L"string.username", name, false); }
std::wstring CTarvoScoreboard::GetLoginUserName() const { return GetScore(L"string.username", L""); }
void CTarvoScoreboard::SetVersionUpdate(const std::wstring& version) {
  SetScore(L"string.version.update", version, false);
}
std::wstring CTarvoScoreboard::GetVersionUpdate() const { return GetScore(L"string.version.update", L""); }

void CTarvoScoreboard::SetStorageWarning(const std::wstring& url, const std::wstring& message) {
  SetScores({{L"string.storage.warn_url", url}, {L"string.storage.warn_msg", message}});
}

bool CTarvoScoreboard::GetStorageWarning(std::wstring& message) const {
  // The output is overwritten in either case, with an empty text when no warning is stored. Only
  // the message decides the result: a warning with a url but an empty message counts as none.
  message = GetScore(L"string.storage.warn_msg", L"");
  return !message.empty();
}

void CTarvoScoreboard::SetUpgradeAction(const std::wstring& action) {
  SetScore(L"string.upgrade.action", action, false);
}
std::wstring CTarvoScoreboard::GetUpgradeAction() const { return GetScore(L"string.upgrade.action", L""); }
void CTarvoScoreboard::SetInitText(const std::wstring& text) {
  // The prefix becomes part of the stored value, so GetInitText returns it too and passing that
  // result back in would add it twice. An empty text still stores the prefix, so the score is then
  // not empty. The text is appended unescaped after markup.
  SetScore(L"text.init.current", L"<b>Startup:</b> " + text, false);
}
std::wstring CTarvoScoreboard::GetInitText() const { return GetScore(L"text.init.current", L""); }
void CTarvoScoreboard::SetInstallerFilename(const std::wstring& path) { SetScore(L"filename.installer", path, false); }
std::wstring CTarvoScoreboard::GetInstallerFilename() const { return GetScore(L"filename.installer", L""); }
void CTarvoScoreboard::SetBrandFilename(const std::wstring& name) { SetScore(L"filename.brand", name, false); }
std::wstring CTarvoScoreboard::GetBrandFilename() const { return GetScore(L"filename.brand", L""); }
void CTarvoScoreboard::SetAgentKey(const std::wstring& key) { SetScore(L"agent.key", key, false); }
std::wstring CTarvoScoreboard::GetAgentKey() const { return GetScore(L"agent.key", L""); }
// The true is the remote argument. The debug flag stays false, because the three-argument SetScore
// passes false for it.
void CTarvoScoreboard::SetDebugMessage(const std::wstring& text) { SetScore(L"message.debug", text, true); }
void CTarvoScoreboard::SetDebugMessage2(const std::wstring& text) { SetScore(L"message.debug2", text, true); }

// Fetches each value with a separate read instead of one GetScores call, so the outputs need not
// all describe the same moment. They are filled whatever the status is, and going offline does not
// clear them, so user name and host can belong to an earlier connection.
int CTarvoScoreboard::GetConnectionInfo(std::wstring& userName, int64_t& secondsSinceLogon, bool& usingSsl,
                                        std::wstring& host, int& port, std::wstring& versionUpdate) const {
  secondsSinceLogon = GetIntScore(L"time_t.logon");
  // Until this line the variable holds the logon time itself. With a logon at 1000 and a clock at
  // 1090 it becomes 90. A missing logon time stays 0; without the test it would turn into the full
  // number of seconds since 1970.
  if (secondsSinceLogon > 0) secondsSinceLogon = NowSeconds() - secondsSinceLogon;
  userName = GetLoginUserName();
  usingSsl = IsUsingSsl();
  host = GetScore(L"string.connection.host", L"");
  port = static_cast<int>(GetIntScore(L"int.connection.port"));
  versionUpdate = GetVersionUpdate();
  return GetOnlineStatus();
}
