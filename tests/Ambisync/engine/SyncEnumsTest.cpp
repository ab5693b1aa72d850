// The texts of the sync enumerations: every value's name, and "<UNKNOWN>" around each table.
#include <gtest/gtest.h>

#include <string>

#include "base/StringUtil.h"
#include "engine/SyncEnums.h"

namespace tarvo::sync {
namespace {

// The first and last names of a table and values just outside it.
template <class E>
void ExpectTable(int32_t first, const char* firstText, int32_t last, const char* lastText,
                 std::initializer_list<int32_t> outside) {
  // The cast lets the test ask for numbers that have no enumerator, and the texts are compared by
  // their characters, not by pointer.
  EXPECT_STREQ(ToText(static_cast<E>(first)), firstText);
  EXPECT_STREQ(ToText(static_cast<E>(last)), lastText);
  // A failure is reported at this line for whichever table is being checked, so the message adds
  // the table's first name and the value tried.
  for (int32_t value : outside) EXPECT_STREQ(ToText(static_cast<E>(value)), "<UNKNOWN>") << firstText << " " << value;
}

TEST(SyncEnumTexts, NameEveryValueAndNothingElse) {
  ExpectTable<ESyncError>(0, "SYNC_ERROR_NONE", 8, "SYNC_ERROR_CANNOT_CREATE_WATCHER", {-1, 9});
  EXPECT_STREQ(ToText(SYNC_ERROR_MPF_INVALID_PATH), "SYNC_ERROR_MPF_INVALID_PATH");
  EXPECT_STREQ(ToText(SYNC_ERROR_CANNOT_CREATE_MPF), "SYNC_ERROR_CANNOT_CREATE_MPF");
  ExpectTable<ESyncItemStatus>(0, "InSync", 7, "PendingUpdate", {-1, 8});
  EXPECT_STREQ(ToText(DIRTY_REJECTED), "DirtyRejected");
  ExpectTable<EItemType>(1, "file", 2, "folder", {0, 3});
  // The levels have gaps: 1, 45 and 99 lie between PERM_NONE at 0 and PERM_OWNER at 100 and still
  // must give "<UNKNOWN>", so a range check alone would not do.
  ExpectTable<EPermissionLevel>(0, "PERM_NONE", 100, "PERM_OWNER", {1, 45, 99, 101});
  EXPECT_STREQ(ToText(PERM_RESTRICTED_LIST), "PERM_RESTRICTED_LIST");
  EXPECT_STREQ(ToText(PERM_DELETE_PROJECT), "PERM_DELETE_PROJECT");
  ExpectTable<EPermissionDenied>(0, "NO_PERMISSIONS_DENIED", 5, "DELETE_PERMISSIONS_DENIED", {-1, 6});
  ExpectTable<IAmbisyncCallback::EWLockRequestResult>(0, "LR_SUCCEEDED", 5, "LR_EXISTS", {-1, 6});
  ExpectTable<EProjectSubscribeResult>(0, "PS_SUCCEEDED", 3, "PS_PROJECT_NONEXISTENT", {-1, 4});
  ExpectTable<EProjectListResult>(0, "PL_SUCCEEDED", 2, "PL_INVALID_RESPONSE", {-1, 3});
  // This table starts at -1, so the value just below it is -2, and -1 must give a real name.
  ExpectTable<EAcceptMode>(-1, "ACCEPT_MODE_UNKNOWN", 2, "ACCEPT_MODE_NEVER", {-2, 3});
  ExpectTable<EDeleteRequestResponse>(0, "RECOVER_DELETED_ITEMS", 1, "COMMIT_DELETED_ITEMS", {-1, 2});
  ExpectTable<ENotSyncedReason>(0, "FILE_IN_MASTER_PROJECT_FOLDER", 1, "PROJECT_NOT_AUTO_SYNCED", {-1, 2});
  ExpectTable<EFileResponseType>(0, "CACHE_RESPONSE", 3, "UPLOAD_ABORTED", {-1, 4});
  ExpectTable<ESyncOperation>(0, "NO_SYNC_OPERATION", 22, "SRV_FILE_UPDATED", {-1, 23});
  // From 17 on the client side comes first.
  EXPECT_STREQ(ToText(static_cast<ESyncOperation>(17)), "CL_FILE_LOCKED");
  // Plain numbers are used here because an enumerator would move along with its text: if two
  // operations swapped values, only a check by number would notice.
  EXPECT_STREQ(ToText(static_cast<ESyncOperation>(20)), "SRV_FILE_UNLOCKED");
  EXPECT_STREQ(ToText(static_cast<ESyncOperation>(13)), "SRV_PROJECT_RENAME");

  EXPECT_EQ(SyncErrorToString(SYNC_ERROR_MPF_NOT_OWNED), "SYNC_ERROR_MPF_NOT_OWNED");
  EXPECT_EQ(SyncErrorToString(static_cast<ESyncError>(42)), "<UNKNOWN>");
  // Written as a subtraction because 2147483648 does not fit a 32-bit int. This value has no
  // positive counterpart, so a conversion that first flips the sign would overflow.
  EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToString(0), "0");
}

}  // namespace
}  // namespace tarvo::sync
