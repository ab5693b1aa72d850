// The values of a sync item's status, flags, type and permissions columns, with their log texts.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::sync {

// The state of an item (sync_items.status).
enum ESyncItemStatus : int32_t {
  IN_SYNC = 0,          // local item and server item agree
  AGENT_DIRTY = 1,      // a local change waits to be sent to the server
  SERVER_DIRTY = 2,     // a server change waits to be applied locally
  AGENT_OBSOLETE = 3,   // the local item was removed while the server item stays
  DIRTY_REJECTED = 4,   // the server refused the local change
  NEW_PLACEHOLDER = 5,  // a placeholder set by the store
  PENDING_DELETE = 6,   // the item is to be deleted
  PENDING_UPDATE = 7,   // a server update of the item is pending
};

// sync_items.item_type; a project root folder is a folder whose parent_id is 0.
enum EItemType : int32_t {
  ITEM_FILE = 1,
  ITEM_FOLDER = 2,
};

// The bits of sync_items.flags (0x100 and 0x200 are not used).
enum ESyncItemFlags : uint32_t {
  FLAG_CONFLICT = 0x0001,          // the item stands in conflict with another item
  FLAG_REQ_RENAME = 0x0002,        // the server's name still has to be given to the local item
  FLAG_MERGE = 0x0004,             // a local folder was merged into the item
  FLAG_REQ_UPDATE = 0x0008,        // new content has to be fetched from the server
  FLAG_FORCE_CONFLICT = 0x0010,
  FLAG_RECOVERY = 0x0020,
  FLAG_MISSING = 0x0040,           // the local item is missing and is to be restored from the server
  FLAG_NOTIFY_DIRTY = 0x0400,      // a local content change has to be sent to the server
  FLAG_NOTIFY_RENAME = 0x0800,     // a local rename has to be sent to the server
  FLAG_UPLOAD = 0x1000,            // an upload of the item is running
  FLAG_DISABLED = 0x2000,
  FLAG_UNSUBSCRIBE = 0x4000,
  FLAG_SEND_UNSUBSCRIBE = 0x8000,
};

// The permission level that applies to an item (sync_items.permissions): a content change needs
// PERM_UPDATE, a creation or rename PERM_CREATE, a deletion PERM_DELETE.
enum EPermissionLevel : int32_t {
  PERM_NONE = 0,
  PERM_RESTRICTED_LIST = 5,
  PERM_LIST = 10,
  PERM_VIEW = 20,
  PERM_ACCESS = 30,
  PERM_UPDATE = 40,
  PERM_CREATE = 50,
  PERM_DELETE = 60,
  PERM_DELETE_PROJECT = 70,
  PERM_OWNER = 100,
};

// "InSync" ... "PendingUpdate"; "<UNKNOWN>" for any other value.
const char* SyncItemStatusText(int32_t status);
// The number in decimal and the texts of its bits in braces: 9 gives "9{conflict,req-update}", 0 "0{}".
std::string SyncItemFlagsText(uint32_t flags);
// "PERM_NONE" ... "PERM_OWNER"; "<UNKNOWN>" for any other value.
const char* PermissionLevelText(int32_t level);

}  // namespace tarvo::sync
