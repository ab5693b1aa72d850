#include "frame/MainFrameNotificationTable.h"

namespace {

using E = FrameNoticeEffect;

// Each name once; the order is the order of comparison.
const FrameNoticeRow kRows[] = {
    {L"goto_tarvo_online", E::Post, 1272, nullptr},
    {L"sync_new_mpf", E::NewMasterProjectFile, 0, nullptr},
    {L"sync_file_placed", E::FilePlaced, 0, L"file"},
    {L"SHChangeNotify", E::PostList, 1260, nullptr},
    {L"remoteDebugResponse", E::PostAtom, 1251, L"file"},
    {L"notify.server_message", E::ServerMessage, 1233, L"url"},
    {L"notify.print_complete", E::PrintPopup, 0, nullptr},
    {L"notify.download_complete", E::DownloadPopup, 0, nullptr},
    {L"notify.restore_shutdown", E::Post, 1128, nullptr},
    {L"notify.restore_complete", E::RestoreCompletePopup, 0, nullptr},
    {L"notify.restore_cancelled", E::RestoreCancelledPopup, 0, nullptr},
    {L"notify.restore_failed", E::RestoreFailedPopup, 0, nullptr},
    {L"notify.restore_close_dialog", E::PostNumber, 1129, L"restoreID"},
    {L"notify.restore_open_dialog", E::PostList, 1127, nullptr},
    {L"request.hard_connect", E::Post, 1133, nullptr},
    {L"request.hard_disconnect", E::Post, 1136, nullptr},
    {L"notify.large_store.begin", E::LargeStoreBeginPopup, 0, nullptr},
    {L"notify.large_store.end", E::LargeStoreEndPopup, 0, nullptr},
    {L"notify.storage_error", E::StorageErrorPopup, 0, nullptr},
    {L"request.string.reload", E::Post, 1142, nullptr},
    {L"request.brand.reload", E::Post, 1232, nullptr},
    {L"request.agent.restart", E::Post, 1137, nullptr},
    {L"request.agent.elevate", E::Post, 1235, nullptr},
    // Only the storage totals: the journal entry a developer once posted here with it is no notice for
    // the user.
    {L"notify.filescan_loaded", E::PostStorageTotals, 1143, nullptr},
    {L"notify.error.proxy", E::PostProxyError, 1227, nullptr},
    {L"notify.abort.file_transfer", E::PostString, 1228, L"filename"},
    {L"notify.error.ssl", E::Nothing, 0, nullptr},
    {L"notify.upgrade.action", E::PostAtom, 1229, L"string.upgrade.action"},
    {L"notify.upgrade.message", E::UpgradeMessagePopup, 0, nullptr},
    {L"request.agent.exit", E::Post, 1230, nullptr},
    {L"message.debug.balloon", E::DebugBalloonPopup, 0, nullptr},
    {L"show.message.box", E::PostMessageBox, 1234, L"msg"},
    {L"notify.watcher.error", E::WatcherError, 0, nullptr},
    {L"execute.debug.event", E::PostNumberTwice, 1237, L"event"},
    {L"notify.password.incorrect", E::Post, 1238, nullptr},
    {L"notify.illegal.backup", E::Post, 1236, nullptr},
    {L"notify.backup.warning", E::Post, 1239, nullptr},
    {L"notify.show_project_settings", E::Post, 1240, nullptr},
    {L"notify.show_backup_settings", E::Post, 1241, nullptr},
    {L"notify.create_new_restore", E::Post, 1242, nullptr},
    {L"notify.show_projects_folder", E::Post, 1243, nullptr},
    {L"notify.new_projects", E::NewProjects, 0, nullptr},
    {L"load_protected_url", E::PostString, 1246, L"url"},
    {L"load_url", E::PostString, 1245, L"url"},
    {L"notify.mpf.save", E::PostString, 1248, L"file"},
    {L"ShowSyncLoadError", E::Post, 1249, nullptr},
    {L"sync_lock_msg", E::PostList, 1254, nullptr},
    {L"please_configure_sync", E::Post, 1253, nullptr},
    {L"remote_unlock", E::PostList, 1255, nullptr},
    {L"sync_conflict", E::PostList, 1258, nullptr},
    {L"beta_update", E::BetaUpdate, 0, nullptr},
    {L"AgentGuestStatus", E::PostFlag, 1259, L"flag"},
    {L"sync_confirm_delete_request", E::PostList, 1261, nullptr},
    {L"sync_illegal_file_deletes", E::PostList, 1262, nullptr},
    {L"notify.sync.error_state", E::PostNumber, 1263, L"code"},
    {L"set_modeless_warning", E::PostModelessWarning, 1264, nullptr},
    {L"clear_modeless_warning", E::PostString, 1265, L"id"},
    {L"backup_notify_error", E::PostList, 1266, nullptr},
    {L"sync_violations_dialog", E::Post, 1267, nullptr},
    {L"sync_violation_error", E::PostList, 1268, nullptr},
    {L"display_xaml_messagebox", E::PostList, 1269, nullptr},
    {L"sync_caching_error", E::PostList, 1271, nullptr},
    {L"execute_shell_edit", E::PostList, 1273, nullptr},
};

}  // namespace

const FrameNoticeRow* FrameNoticeRows() { return kRows; }

size_t FrameNoticeRowCount() { return sizeof(kRows) / sizeof(kRows[0]); }

const FrameNoticeRow* FindFrameNoticeRow(const std::wstring& name) {
  for (const FrameNoticeRow& row : kRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}
