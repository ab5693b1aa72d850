/*
 * Turns the name of a scoreboard notification into a constant row that tells the frame what to do
 * with it. The rows sit in one static array, and FindFrameNoticeRow scans it from the top, while
 * FrameNoticeRows and FrameNoticeRowCount together expose the same array for walking. Nothing here
 * posts a message or shows a popup; the caller reads the effect, message and parameter from the
 * row and acts on them. The array is never written, so lookups need no lock and no setup call.
 */
#include "frame/MainFrameNotificationTable.h"

namespace {

using NE = FrameNoticeEffect;

// Each name once; the order is the order of comparison.
const FrameNoticeRow kFrameNoticeRows[] = {
    {L"goto_tarvo_online", NE::Post, 1272, nullptr},
    {L"sync_new_mpf", NE::NewMasterProjectFile, 0, nullptr},
    {L"sync_file_placed", NE::FilePlaced, 0, L"file"},
    {L"SHChangeNotify", NE::PostList, 1260, nullptr},
    {L"remoteDebugResponse", NE::PostAtom, 1251, L"file"},
    {L"notify.server_message", NE::ServerMessage, 1233, L"url"},
    {L"notify.print_complete", NE::PrintPopup, 0, nullptr},
    {L"notify.download_complete", NE::DownloadPopup, 0, nullptr},
    {L"notify.restore_shutdown", NE::Post, 1128, nullptr},
    {L"notify.restore_complete", NE::RestoreCompletePopup, 0, nullptr},
    {L"notify.restore_cancelled", NE::RestoreCancelledPopup, 0, nullptr},
    {L"notify.restore_failed", NE::RestoreFailedPopup, 0, nullptr},
    {L"notify.restore_close_dialog", NE::PostNumber, 1129, L"restoreID"},
    {L"notify.restore_open_dialog", NE::PostList, 1127, nullptr},
    {L"request.hard_connect", NE::Post, 1133, nullptr},
    {L"request.hard_disconnect", NE::Post, 1136, nullptr},
    {L"notify.large_store.begin", NE::LargeStoreBeginPopup, 0, nullptr},
    {L"notify.large_store.end", NE::LargeStoreEndPopup, 0, nullptr},
    {L"notify.storage_error", NE::StorageErrorPopup, 0, nullptr},
    {L"request.string.reload", NE::Post, 1142, nullptr},
    {L"request.brand.reload", NE::Post, 1232, nullptr},
    {L"request.agent.restart", NE::Post, 1137, nullptr},
    {L"request.agent.elevate", NE::Post, 1235, nullptr},
    // Only the storage totals: the journal entry a developer once posted here with it is no notice for
    // the user.
    {L"notify.filescan_loaded", NE::PostStorageTotals, 1143, nullptr},
    {L"notify.error.proxy", NE::PostProxyError, 1227, nullptr},
    {L"notify.abort.file_transfer", NE::PostString, 1228, L"filename"},
    {L"notify.error.ssl", NE::Nothing, 0, nullptr},
    {L"notify.upgrade.action", NE::PostAtom, 1229, L"string.upgrade.action"},
    {L"notify.upgrade.message", NE::UpgradeMessagePopup, 0, nullptr},
    {L"request.agent.exit", NE::Post, 1230, nullptr},
    {L"message.debug.balloon", NE::DebugBalloonPopup, 0, nullptr},
    {L"show.message.box", NE::PostMessageBox, 1234, L"msg"},
    {L"notify.watcher.error", NE::WatcherError, 0, nullptr},
    {L"execute.debug.event", NE::PostNumberTwice, 1237, L"event"},
    {L"notify.password.incorrect", NE::Post, 1238, nullptr},
    {L"notify.illegal.backup", NE::Post, 1236, nullptr},
    {L"notify.backup.warning", NE::Post, 1239, nullptr},
    {L"notify.show_project_settings", NE::Post, 1240, nullptr},
    {L"notify.show_backup_settings", NE::Post, 1241, nullptr},
    {L"notify.create_new_restore", NE::Post, 1242, nullptr},
    {L"notify.show_projects_folder", NE::Post, 1243, nullptr},
    {L"notify.new_projects", NE::NewProjects, 0, nullptr},
    {L"load_protected_url", NE::PostString, 1246, L"url"},
    {L"load_url", NE::PostString, 1245, L"url"},
    {L"notify.mpf.save", NE::PostString, 1248, L"file"},
    {L"ShowSyncLoadError", NE::Post, 1249, nullptr},
    {L"sync_lock_msg", NE::PostList, 1254, nullptr},
    {L"please_configure_sync", NE::Post, 1253, nullptr},
    {L"remote_unlock", NE::PostList, 1255, nullptr},
    {L"sync_conflict", NE::PostList, 1258, nullptr},
    {L"beta_update", NE::BetaUpdate, 0, nullptr},
    {L"AgentGuestStatus", NE::PostFlag, 1259, L"flag"},
    {L"sync_confirm_delete_request", NE::PostList, 1261, nullptr},
    {L"sync_illegal_file_deletes", NE::PostList, 1262, nullptr},
    {L"notify.sync.error_state", NE::PostNumber, 1263, L"code"},
    {L"set_modeless_warning", NE::PostModelessWarning, 1264, nullptr},
    {L"clear_modeless_warning", NE::PostString, 1265, L"id"},
    {L"backup_notify_error", NE::PostList, 1266, nullptr},
    {L"sync_violations_dialog", NE::Post, 1267, nullptr},
    {L"sync_violation_error", NE::PostList, 1268, nullptr},
    {L"display_xaml_messagebox", NE::PostList, 1269, nullptr},
    {L"sync_caching_error", NE::PostList, 1271, nullptr},
    {L"execute_shell_edit", NE::PostList, 1273, nullptr},
};

}  // namespace

// The array has no closing sentinel row, so a caller that walks it must stop at
// FrameNoticeRowCount. The pointer refers to static storage: it stays valid for the life of the
// program and must not be freed.
const FrameNoticeRow* FrameNoticeRows() { return kFrameNoticeRows; }

// Dividing the array's size by that of one row lets the count follow the table when rows are added
// or removed. This works only where kFrameNoticeRows is visible as an array; on the pointer from
// FrameNoticeRows the same division would give a wrong number.
size_t FrameNoticeRowCount() { return sizeof(kFrameNoticeRows) / sizeof(kFrameNoticeRows[0]); }

// A linear scan: "sync_file_placed" fails against two rows and returns the address of the third.
// The result points into the table itself, so the caller does not own it.
const FrameNoticeRow* FindFrameNoticeRow(const std::wstring& name) {
  // The loop variable must stay a reference. With a copy, the address returned below would be that
  // of a local that is gone after the return.
  for (const FrameNoticeRow& row : kFrameNoticeRows) {
    // Compares the characters, not the pointers, and over the full length, so "notify.restore"
    // matches none of the longer names that begin with it. Each row needs a non-null name for this
    // comparison.
    if (name == row.name) return &row;
  }
  // Null means an unknown name, which differs from "notify.error.ssl": that one has a row, with
  // the effect Nothing. Callers must test for null before they read the effect.
  return nullptr;
}
