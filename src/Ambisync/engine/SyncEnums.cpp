/*
 * Turns enumeration values into log texts. Enumerations declared in the header have a table here,
 * read through TextOf, while those of the storing tiers are mostly forwarded to the text functions
 * there. A table's order must follow its enumeration's numbering, since the position alone links a
 * text to its value.
 */
#include "engine/SyncEnums.h"

namespace tarvo::sync {

namespace {

constexpr const char* kUnknown = "<UNKNOWN>";

// The text of a value of an enumeration numbered from first without gaps.
template <size_t N>
const char* TextOf(const char* const (&texts)[N], int32_t value, int32_t first = 0) {
  // Widened before subtracting, because with first at -1 the largest 32-bit value would overflow.
  const int64_t index = static_cast<int64_t>(value) - first;
  return index >= 0 && index < static_cast<int64_t>(N) ? texts[index] : kUnknown;
}

}  // namespace

const char* ToText(ESyncError value) {
  // Follows the engine's own numbering, where 3 is the invalid path, not the host's, where 3 and 5
  // are exchanged.
  static const char* const kTexts[] = {
      "SYNC_ERROR_NONE",           "SYNC_ERROR_MPF_MISSING",     "SYNC_ERROR_MPF_INVALID_WATCHER",
      "SYNC_ERROR_MPF_INVALID_PATH", "SYNC_ERROR_MPF_BACKUP_FAILED", "SYNC_ERROR_CANNOT_CREATE_MPF",
      "SYNC_ERROR_MPF_NOT_OWNED",  "SYNC_ERROR_NEW_MPF_NOT_EMPTY", "SYNC_ERROR_CANNOT_CREATE_WATCHER"};
  return TextOf(kTexts, value);
}

const char* ToText(ESyncItemStatus value) { return SyncItemStatusText(value); }

const char* ToText(EItemType value) {
  static const char* const kTexts[] = {"file", "folder"};
  // Counting starts at ITEM_FILE, so that value gets the first text whatever its number is.
  return TextOf(kTexts, value, ITEM_FILE);
}

const char* ToText(EPermissionLevel value) { return PermissionLevelText(value); }

const char* ToText(EPermissionDenied value) { return PermissionDeniedKindText(value); }

const char* ToText(IAmbisyncCallback::EWLockRequestResult value) {
  static const char* const kTexts[] = {"LR_SUCCEEDED",    "LR_FAILED",   "LR_NOT_FOUND",
                                       "LR_INVALID_ITEM", "LR_REJECTED", "LR_EXISTS"};
  return TextOf(kTexts, value);
}

const char* ToText(EProjectSubscribeResult value) {
  static const char* const kTexts[] = {"PS_SUCCEEDED", "PS_FAILED", "PS_ALREADY_SUBSCRIBED",
                                       "PS_PROJECT_NONEXISTENT"};
  return TextOf(kTexts, value);
}

const char* ToText(EProjectListResult value) {
  static const char* const kTexts[] = {"PL_SUCCEEDED", "PL_NOT_CONNECTED", "PL_INVALID_RESPONSE"};
  return TextOf(kTexts, value);
}

const char* ToText(EAcceptMode value) {
  static const char* const kTexts[] = {"ACCEPT_MODE_UNKNOWN", "ACCEPT_MODE_ALWAYS", "ACCEPT_MODE_ASK",
                                       "ACCEPT_MODE_NEVER"};
  // The numbering starts at -1, so ACCEPT_MODE_ASK, 1, becomes index 2; without the third argument
  // it would read as ACCEPT_MODE_NEVER.
  return TextOf(kTexts, value, ACCEPT_MODE_UNKNOWN);
}

const char* ToText(EDeleteRequestResponse value) {
  static const char* const kTexts[] = {"RECOVER_DELETED_ITEMS", "COMMIT_DELETED_ITEMS"};
  return TextOf(kTexts, value);
}

// Expects the engine's value, not the one raised by 1 for the host: a raised 1 would read as
// PROJECT_NOT_AUTO_SYNCED.
const char* ToText(ENotSyncedReason value) {
  static const char* const kTexts[] = {"FILE_IN_MASTER_PROJECT_FOLDER", "PROJECT_NOT_AUTO_SYNCED"};
  return TextOf(kTexts, value);
}

const char* ToText(ESyncOperation value) { return SyncOperationText(value); }

// An unlisted error still gives a valid string, as TextOf returns a text and not null.
std::string SyncErrorToString(ESyncError value) { return ToText(value); }

}  // namespace tarvo::sync
