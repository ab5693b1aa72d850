// What one step of a command works with: the engine, the command's key and the sync item of that key,
// loaded on first use, with its parent folder.
//
// Item and parent start as the shared empty placeholder item (one for the library's life): a context
// tells "not loaded yet" from "loaded, and the row is gone" (null) by identity with it. The scheduler
// passes the item itself when it has it at hand. Engine thread only.
#pragma once

#include <cstdint>

#include "base/ReferenceCounted.h"
#include "db/SyncItems.h"

namespace tarvo::sync {

class ICommandEngine;

// The shared empty item that stands for "not loaded".
const CSmartPtr<CSyncItem>& PlaceholderItem();

class CCommandContext {
 public:
  CCommandContext(ICommandEngine& engine, int64_t itemId, CSmartPtr<CSyncItem> item = PlaceholderItem());
  ~CCommandContext();
  CCommandContext(const CCommandContext&) = delete;
  CCommandContext& operator=(const CCommandContext&) = delete;

  ICommandEngine& Engine() const { return engine; }
  int64_t ItemId() const { return itemId; }

  // Loads the item of the key from the store when it is not loaded yet; null when the row is gone.
  const CSmartPtr<CSyncItem>& GetItem();
  // The item, then its parent folder (null for a root, a gone item or a gone parent).
  const CSmartPtr<CSyncItem>& LoadParent();
  bool HasItem() const { return item && item.Get() != PlaceholderItem().Get(); }
  const CSmartPtr<CSyncItem>& Item() const { return item; }

 private:
  ICommandEngine& engine;
  int64_t itemId;
  CSmartPtr<CSyncItem> item;
  CSmartPtr<CSyncItem> parent;
};

}  // namespace tarvo::sync
