/*
 * Turns the numeric status, flags and permission level of a sync item into readable text. The
 * three functions are independent and keep no changing state; a status or level without a name
 * gives "<UNKNOWN>".
 */
#include "db/SyncItemStatus.h"

namespace tarvo::sync {

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* SyncItemStatusText(int32_t status) {
  switch (status) {
    case IN_SYNC: return "InSync";
    case AGENT_DIRTY: return "AgentDirty";
    case SERVER_DIRTY: return "ServerDirty";
    case AGENT_OBSOLETE: return "AgentObsolete";
    case DIRTY_REJECTED: return "DirtyRejected";
    case NEW_PLACEHOLDER: return "NewPlaceholder";
    case PENDING_DELETE: return "PendingDelete";
    case PENDING_UPDATE: return "PendingUpdate";
  }
  return "<UNKNOWN>";
}

std::string SyncItemFlagsText(uint32_t flags) {
  // The order of the texts is that of the log lines, not of the bits.
  static const struct {
    uint32_t bit;
    const char* text;
  } kFlagTexts[] = {
      {FLAG_CONFLICT, "conflict"},   {FLAG_FORCE_CONFLICT, "force-conflict"}, {FLAG_RECOVERY, "recovery"},
      {FLAG_MISSING, "missing"},     {FLAG_REQ_RENAME, "req-rename"},         {FLAG_REQ_UPDATE, "req-update"},
      {FLAG_MERGE, "merge"},         {FLAG_NOTIFY_DIRTY, "notify-dirty"},     {FLAG_NOTIFY_RENAME, "notify-rename"},
      {FLAG_UPLOAD, "upload"},       {FLAG_DISABLED, "disabled"},             {FLAG_UNSUBSCRIBE, "unsubscribe"},
      {FLAG_SEND_UNSUBSCRIBE, "send-unsubscribe"},
  };
  // The whole mask goes first in decimal, so a bit without an entry in the table still shows in
  // the number; a mask of 0 gives "0{}".
  std::string text = std::to_string(flags) + "{";
  // Cleared by the first text written, not by the first entry visited, so skipped entries leave no
  // leading comma.
  bool first = true;
  for (const auto& flag : kFlagTexts) {
    if ((flags & flag.bit) == 0) continue;
    if (!first) text += ',';
    text += flag.text;
    first = false;
  }
  return text + "}";
}

// Matches exact levels only: a value between two of them is not rounded down to the lower one.
const char* PermissionLevelText(int32_t level) {
  switch (level) {
    case PERM_NONE: return "PERM_NONE";
    case PERM_RESTRICTED_LIST: return "PERM_RESTRICTED_LIST";
    case PERM_LIST: return "PERM_LIST";
    case PERM_VIEW: return "PERM_VIEW";
    case PERM_ACCESS: return "PERM_ACCESS";
    case PERM_UPDATE: return "PERM_UPDATE";
    case PERM_CREATE: return "PERM_CREATE";
    case PERM_DELETE: return "PERM_DELETE";
    case PERM_DELETE_PROJECT: return "PERM_DELETE_PROJECT";
    case PERM_OWNER: return "PERM_OWNER";
  }
  return "<UNKNOWN>";
}

}  // namespace tarvo::sync
