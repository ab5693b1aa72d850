/*
 * Answers questions about a message type from one constant table, without touching a session. The
 * rows are written in no particular order of use; on the first lookup an index from id to row is
 * built, and later lookups go straight to a slot of it. The flag queries share one helper, while
 * the name and reply lookups read the row themselves. Whether a message is queued is decided apart
 * from the table, by comparing types. After the index is built nothing here changes, so calls need
 * no order among themselves.
 */
#include "ProtocolHelper.h"

#include <array>

#include "Core/Check.h"
#include "TarvoMessage.h"

namespace {

using H = CProtocolHelper;
// Unqualified copies of the public flag bits, which keep the rows below short. The values come
// from the header's enum, so a bit changed there changes here too.
constexpr uint32_t kCompressedPayload = H::kCompressedPayload;
constexpr uint32_t kAwaitsReply = H::kAwaitsReply;
constexpr uint32_t kUsesFileChunking = H::kUsesFileChunking;
constexpr uint32_t kServerRequest = H::kServerRequest;
constexpr uint32_t kDiscardPayload = H::kDiscardPayload;
constexpr uint32_t kPayloadLengthPrefix = H::kPayloadLengthPrefix;

// One message type with its fixed properties. The flags are combined with |, so cl_thumb2 holds
// 0x01 | 0x02 | 0x40 = 0x43. The reply type and kAwaitsReply are independent: cl_file awaits a
// reply yet names no fixed reply type, and srv_req_file names one without the flag.
struct MessageRow {
  int32_t id;
  const wchar_t* name;
  int32_t replyType;  // -1: none
  uint32_t flags;
};

// clang-format off
const MessageRow kRows[] = {
    {cl_share_info, L"cl_share_info", -1, kCompressedPayload},
    {cl_file, L"cl_file", -1, kAwaitsReply | kUsesFileChunking},
    {cl_error, L"cl_error", -1, 0},
    {srv_ok, L"srv_ok", -1, 0},
    {srv_req_file, L"srv_req_file", cl_file, kServerRequest},
    {srv_error, L"srv_error", -1, 0},
    {ping_request, L"ping_request", ping_response, kAwaitsReply},
    {ping_response, L"ping_response", -1, 0},
    {cl_thumb, L"cl_thumb", -1, kCompressedPayload | kAwaitsReply},
    {srv_req_image, L"srv_req_image", cl_resp_image, kServerRequest},
    {cl_resp_image, L"cl_resp_image", -1, kUsesFileChunking},
    {srv_req_file_info, L"srv_req_file_info", cl_file_info, kServerRequest},
    {cl_file_info, L"cl_file_info", -1, 0},
    {srv_req_file_formatted, L"srv_req_file_formatted", cl_resp_file_formatted, kServerRequest},
    {cl_resp_file_formatted, L"cl_resp_file_formatted", -1, kUsesFileChunking},
    {cl_req_upgrade_file, L"cl_req_upgrade_file", -1, kAwaitsReply},
    {srv_resp_upgrade_file, L"srv_resp_upgrade_file", -1, 0},
    {srv_req_shareinfo, L"srv_req_shareinfo", -1, kServerRequest},
    {cl_ok, L"cl_ok", -1, kCompressedPayload},
    {srv_req_invalidate_thumbs, L"srv_req_invalidate_thumbs", -1, kServerRequest},
    {cl_notify_configuration, L"cl_notify_configuration", -1, kCompressedPayload},
    {srv_notify_account_settings, L"srv_notify_account_settings", -1, kServerRequest},
    {srv_notify_login_delay, L"srv_notify_login_delay", -1, kServerRequest},
    {srv_req_file_info2, L"srv_req_file_info2", cl_file_info, kServerRequest},
    {srv_req_invalidate_thumbs2, L"srv_req_invalidate_thumbs2", -1, kServerRequest},
    {cl_request_test, L"cl_request_test", -1, 0},
    {cl_post_file_chunk, L"cl_post_file_chunk", -1, kCompressedPayload},
    {srv_req_file2, L"srv_req_file2", cl_file, kServerRequest},
    {srv_req_file_formatted2, L"srv_req_file_formatted2", cl_resp_file_formatted, kServerRequest},
    {srv_req_image2, L"srv_req_image2", cl_resp_image, kServerRequest},
    {srv_notify_comm_config, L"srv_notify_comm_config", -1, kServerRequest},
    {srv_post_file_chunk, L"srv_post_file_chunk", -1, kServerRequest},
    {srv_req_transfer_file, L"srv_req_transfer_file", -1, kServerRequest},
    {srv_req_print_file, L"srv_req_print_file", -1, kServerRequest},
    {cl_file_info2, L"cl_file_info2", -1, 0},
    {srv_notify_restore_start, L"srv_notify_restore_start", -1, kServerRequest},
    {srv_req_restore_Status, L"srv_req_restore_Status", cl_resp_restore_status, kServerRequest},
    {srv_notify_user_message, L"srv_notify_user_message", -1, kServerRequest},
    {srv_req_folder_list, L"srv_req_folder_list", cl_resp_folder_list, kServerRequest},
    {cl_resp_restore_status, L"cl_resp_restore_status", -1, 0},
    {cl_resp_folder_list, L"cl_resp_folder_list", -1, 0},
    {srv_req_restore_file, L"srv_req_restore_file", -1, kServerRequest},
    {srv_notify_restore_resume, L"srv_notify_restore_resume", -1, kServerRequest},
    {srv_req_query_restore, L"srv_req_query_restore", -1, kServerRequest},
    {srv_notify_restore_end, L"srv_notify_restore_end", -1, kServerRequest},
    {cl_resp_query_restore, L"cl_resp_query_restore", -1, 0},
    {srv_notify_store_status, L"srv_notify_store_status", -1, kServerRequest},
    {cl_req_bandwidth_fileblock, L"cl_req_bandwidth_fileblock", -1, 0},
    {cl_post_bandwidth_fileblock, L"cl_post_bandwidth_fileblock", -1, 0},
    {srv_resp_bandwidth_fileblock, L"srv_resp_bandwidth_fileblock", -1, kDiscardPayload},
    {srv_delete_item, L"srv_delete_item", -1, kServerRequest},
    {srv_create_folder, L"srv_create_folder", -1, kServerRequest},
    {srv_rename_item, L"srv_rename_item", -1, kServerRequest},
    {srv_copy_item, L"srv_copy_item", -1, kServerRequest},
    {srv_move_item, L"srv_move_item", -1, kServerRequest},
    {cl_login4, L"cl_login4", -1, 0},
    {srv_cancel_file_req, L"srv_cancel_file_req", -1, 0},
    {cl_thumb2, L"cl_thumb2", -1, kCompressedPayload | kAwaitsReply | kPayloadLengthPrefix},
    {srv_notify_configuration, L"srv_notify_configuration", -1, kServerRequest},
    {srv_request_systemfile, L"srv_request_systemfile", cl_notify_systemfile, kServerRequest},
    {cl_notify_systemfile, L"cl_notify_systemfile", -1, kUsesFileChunking},
    {cl_req_quota, L"cl_req_quota", -1, 0},
    {srv_resp_quota, L"srv_resp_quota", -1, 0},
    {cl_req_folder_storage, L"cl_req_folder_storage", -1, 0},
    {srv_resp_folder_storage, L"srv_resp_folder_storage", -1, 0},
    {srv_req_restore_folder, L"srv_req_restore_folder", -1, kServerRequest},
    {srv_notify_upgrade_message, L"srv_notify_upgrade_message", -1, kServerRequest},
    {srv_notify_update_action, L"srv_notify_update_action", -1, kServerRequest},
    {srv_notify_service, L"srv_notify_service", -1, kServerRequest},
    {cl_req_service, L"cl_req_service", srv_resp_service, kAwaitsReply},
    {srv_resp_service, L"srv_resp_service", cl_req_service, 0},
    {cl_file_push, L"cl_file_push", -1, kAwaitsReply | kUsesFileChunking | kPayloadLengthPrefix},
    {cl_file_push_error, L"cl_file_push_error", -1, 0},
    {cl_post_file_chunk_end, L"cl_post_file_chunk_end", -1, 0},
    {srv_notify_push_list, L"srv_notify_push_list", -1, kServerRequest},
    {srv_notify_delta_configuration, L"srv_notify_delta_configuration", -1, kServerRequest},
    {srv_notify_debug, L"srv_notify_debug", -1, kServerRequest},
    {srv_notify_excluded_files, L"srv_notify_excluded_files", -1, kServerRequest},
    {srv_req_md5, L"srv_req_md5", -1, kServerRequest},
    {cl_md5, L"cl_md5", -1, 0},
    {srv_notify_shareinfo_filter, L"srv_notify_shareinfo_filter", -1, kServerRequest},
    {srv_login_token, L"srv_login_token", -1, 0},
    {cl_login5, L"cl_login5", -1, 0},
    {cl_req_auth_upgrade, L"cl_req_auth_upgrade", -1, 0},
    {srv_auth_upgrade, L"srv_auth_upgrade", -1, 0},
    {cl_req_login_token, L"cl_req_login_token", -1, 0},
    {srv_notify_backup_configuration, L"srv_notify_backup_configuration", -1, kServerRequest},
    {srv_req_any_file, L"srv_req_any_file", -1, kServerRequest},
    {cl_resp_any_file, L"cl_resp_any_file", -1, kUsesFileChunking | kPayloadLengthPrefix},
    {srv_sync_push_file, L"srv_sync_push_file", -1, kServerRequest},
    {srv_sync_delete_file, L"srv_sync_delete_file", -1, kServerRequest},
    {srv_sync_delete_folder, L"srv_sync_delete_folder", -1, kServerRequest},
    {srv_sync_create_folder, L"srv_sync_create_folder", -1, kServerRequest},
    {srv_sync_rename_file, L"srv_sync_rename_file", -1, kServerRequest},
    {srv_sync_rename_folder, L"srv_sync_rename_folder", -1, kServerRequest},
    {srv_notify_configuration2, L"srv_notify_configuration2", -1, kServerRequest},
    {srv_sync_create_project, L"srv_sync_create_project", -1, kServerRequest},
    {srv_sync_delete_project, L"srv_sync_delete_project", -1, kServerRequest},
    {srv_sync_req_init, L"srv_sync_req_init", -1, kServerRequest},
    {srv_sync_req_file, L"srv_sync_req_file", -1, kServerRequest},
    {cl_sync_push_file, L"cl_sync_push_file", -1, kAwaitsReply | kUsesFileChunking | kPayloadLengthPrefix},
    {cl_sync_delete_file, L"cl_sync_delete_file", -1, kAwaitsReply},
    {cl_sync_delete_folder, L"cl_sync_delete_folder", -1, kAwaitsReply},
    {cl_sync_create_folder, L"cl_sync_create_folder", -1, kAwaitsReply},
    {cl_sync_rename_file, L"cl_sync_rename_file", -1, kAwaitsReply},
    {cl_sync_rename_folder, L"cl_sync_rename_folder", -1, kAwaitsReply},
    {cl_sync_create_project, L"cl_sync_create_project", -1, kAwaitsReply},
    {cl_sync_delete_project, L"cl_sync_delete_project", -1, kAwaitsReply},
    {cl_sync_resp_init, L"cl_sync_resp_init", -1, kAwaitsReply},
    {cl_sync_get_partialinfo, L"cl_sync_get_partialinfo", -1, kAwaitsReply},
    {srv_sync_get_partialinfo, L"srv_sync_get_partialinfo", -1, kServerRequest},
    {srv_sync_notify_new_project, L"srv_sync_notify_new_project", -1, kAwaitsReply},
    {cl_sync_req_projects, L"cl_sync_req_projects", -1, kAwaitsReply},
    {cl_sync_change_acceptmode, L"cl_sync_change_acceptmode", -1, kAwaitsReply},
    {cl_sync_subscribe, L"cl_sync_subscribe", -1, kAwaitsReply},
    {srv_sync_notify_updates, L"srv_sync_notify_updates", -1, kServerRequest},
    {srv_sync_notify_updates_complete, L"srv_sync_notify_updates_complete", -1, kServerRequest},
    {cl_sync_req_updateinfo, L"cl_sync_req_updateinfo", -1, kAwaitsReply},
    {cl_sync_req_reset, L"cl_sync_req_reset", -1, kAwaitsReply},
    {srv_sync_move_file, L"srv_sync_move_file", -1, kServerRequest},
    {srv_sync_move_folder, L"srv_sync_move_folder", -1, kServerRequest},
    {cl_sync_move_file, L"cl_sync_move_file", -1, kAwaitsReply},
    {cl_sync_move_folder, L"cl_sync_move_folder", -1, kAwaitsReply},
    {srv_sync_req_reset, L"srv_sync_req_reset", -1, kServerRequest},
    {cl_sync_req_file, L"cl_sync_req_file", -1, kAwaitsReply},
    {cl_sync_lock_file, L"cl_sync_lock_file", -1, kAwaitsReply},
    {cl_sync_unlock_file, L"cl_sync_unlock_file", -1, kAwaitsReply},
    {srv_sync_lock_file, L"srv_sync_lock_file", -1, kServerRequest},
    {srv_sync_unlock_file, L"srv_sync_unlock_file", -1, kServerRequest},
    {cl_sync_req_file_info, L"cl_sync_req_file_info", -1, kAwaitsReply},
    {srv_sync_req_syncfilelist, L"srv_sync_req_syncfilelist", -1, kServerRequest},
    {cl_sync_req_database_status, L"cl_sync_req_database_status", -1, kAwaitsReply},
    {srv_sync_initiate_database_status, L"srv_sync_initiate_database_status", -1, kServerRequest},
    {srv_ad_find_results_xml, L"srv_ad_find_results_xml", -1, kServerRequest},
    {srv_ad_get_child_items_xml, L"srv_ad_get_child_items_xml", -1, kServerRequest},
    {srv_ad_is_authenticated, L"srv_ad_is_authenticated", -1, kServerRequest},
    {cl_sync_notify_syncstate, L"cl_sync_notify_syncstate", -1, kAwaitsReply},
    {cl_sync_push_file_check, L"cl_sync_push_file_check", -1, kAwaitsReply},
    {srv_close_connection, L"srv_close_connection", -1, kServerRequest},
    {srv_sync_update_permissions, L"srv_sync_update_permissions", -1, kServerRequest},
    {srv_continue_chunking, L"srv_continue_chunking", -1, kServerRequest},
    {srv_execute_command, L"srv_execute_command", -1, kServerRequest},
};
// clang-format on

// Every id of the table is below this bound, so a row is found by indexing.
constexpr int32_t kIdBound = 256;

// Index over the rows, one slot for each possible id below the bound. It stores pointers into
// kRows rather than copies, which stay valid because kRows lives as long as the program.
class MessageTable {
 public:
  // Walks the rows once in table order. Should two rows carry the same id, the later one would
  // take the slot and the earlier could no longer be found, so ids must be unique.
  MessageTable() {
    for (const MessageRow& row : kRows) {
      // A type may be compressed or chunked, not both. The test runs for each row when the index
      // is built, so a bad combination shows up on the first lookup of any type: flags 0x43 pass
      // since 0x04 is clear, while 0x05 would fail.
      Check(!((row.flags & kCompressedPayload) && (row.flags & kUsesFileChunking)),
            "!CompressedPayload || !UsesFileChunking", __LINE__, "ProtocolHelper");
      // Keeps the store below inside the array. A row outside the range is left out without a
      // report, and its type is then treated as unknown, so a new id of 256 or more needs a larger
      // bound.
      if (row.id < 0 || row.id >= kIdBound) continue;
      m_rows[row.id] = &row;
    }
  }
  // Gives the row of the type, or null both for an id outside the range and for a gap between
  // known ids. Callers must test the result before reading it.
  const MessageRow* Find(int32_t type) const {
    // The range is tested before the array is indexed, because a type may be any 32-bit value: -1
    // and 256 give null, 0 and 255 read a slot.
    return type >= 0 && type < kIdBound ? m_rows[type] : nullptr;
  }

 private:
  // The braces set every slot to null, which is what marks an id without a row.
  std::array<const MessageRow*, kIdBound> m_rows{};
};

// The single access point to the index; the lookups go through it and not to kRows, so they cannot
// meet a half-built index.
const MessageTable& Table() {
  // A function-local static is constructed on the first call, and C++ makes other threads that
  // arrive meanwhile wait until construction is done. That is why no lock is needed here.
  static const MessageTable table;
  return table;
}

// Shared by the flag queries. An unknown type has no row and so answers false. With flags 0x43,
// asking for 0x40 gives true and asking for 0x04 gives false. A mask of several bits would give
// true as soon as one of them is set.
bool HasFlag(int32_t type, uint32_t flag) {
  const MessageRow* row = Table().Find(type);
  return row != nullptr && (row->flags & flag) != 0;
}

}  // namespace

// Works for any number, so it can be used on a type before it is known to be valid. Type 300 lies
// beyond the bound, finds no row and yields the unknown text with 300 in it.
std::wstring CProtocolHelper::GetMessageName(int32_t type) {
  if (const MessageRow* row = Table().Find(type)) return row->name;
  return L"!!! UNKNOWN MESSAGE(" + std::to_wstring(type) + L") !!!";
}

// In the table this bit is set only on client messages, and never together with the chunking bit.
bool CProtocolHelper::IsCompressedPayload(int32_t type) { return HasFlag(type, kCompressedPayload); }
// Follows the flag and not the name: cl_file gives true, cl_post_file_chunk gives false.
bool CProtocolHelper::UsesFileChunking(int32_t type) { return HasFlag(type, kUsesFileChunking); }
// One row carries this bit, srv_resp_bandwidth_fileblock.
bool CProtocolHelper::DiscardsPayload(int32_t type) { return HasFlag(type, kDiscardPayload); }
// Independent of chunking: cl_thumb2 has the length prefix without the chunking flag, and cl_file
// is chunked without the prefix.
bool CProtocolHelper::HasPayloadLength(int32_t type) { return HasFlag(type, kPayloadLengthPrefix); }
// True does not promise that GetResponseId finds a type, since many such rows hold -1.
bool CProtocolHelper::AwaitsReply(int32_t type) { return HasFlag(type, kAwaitsReply); }
// The srv_ prefix alone does not decide this: srv_ok, srv_error and srv_cancel_file_req give
// false.
bool CProtocolHelper::IsServerRequest(int32_t type) { return HasFlag(type, kServerRequest); }

// Meant for types known to have a fixed answer, as asking for another counts as a failed check.
// Several requests can share one answer, so the mapping cannot be reversed: srv_req_file and
// srv_req_file2 both give cl_file.
bool CProtocolHelper::GetResponseId(int32_t requestType, int32_t& replyType) {
  const MessageRow* row = Table().Find(requestType);
  // An unknown type and a known type without a fixed reply end the same way, so the caller cannot
  // tell them apart. The null test must come first, as the second half reads the row.
  if (row == nullptr || row->replyType == -1) {
    Check(false, "FALSE", __LINE__, "ProtocolHelper");
    return false;
  }
  // Written only on success, so a caller must look at the result before using the value.
  replyType = row->replyType;
  return true;
}

// The choice rests on this list alone and no flag reflects it. The three types also carry
// kServerRequest in the table, so that flag does not tell whether a message is queued.
bool CProtocolHelper::IsQueuedType(const CTarvoMessage& message) {
  const int32_t type = message.GetType();
  // A type without a row differs from all three and therefore counts as queued.
  return type != srv_notify_configuration && type != srv_request_systemfile && type != srv_notify_configuration2;
}
