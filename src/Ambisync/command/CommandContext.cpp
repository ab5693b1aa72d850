/*
 * Loads a command's item and its parent folder from the store during one step. GetItem asks the
 * store only while the item is the placeholder, so later calls see the same object, while
 * LoadParent fetches the parent anew at each call.
 */
#include "command/CommandContext.h"

#include <utility>

#include "command/CommandEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

const CSmartPtr<CSyncItem>& PlaceholderItem() {
  // The static pointer keeps its reference, so the address stays valid for the identity tests.
  static const CSmartPtr<CSyncItem> placeholder = new CSyncItem;
  return placeholder;
}

CCommandContext::CCommandContext(ICommandEngine& engine, int64_t itemId, CSmartPtr<CSyncItem> item)
    : engine(engine), itemId(itemId), item(std::move(item)), parent(PlaceholderItem()) {}

CCommandContext::~CCommandContext() {
  parent.Release();
  item.Release();
}

const CSmartPtr<CSyncItem>& CCommandContext::GetItem() {
  if (item.Get() == PlaceholderItem().Get()) {
    CSyncStore* store = engine.Store();
    // Without a store the item becomes null, just as for a gone row, and is not asked for again.
    item = store ? store->GetItem(itemId) : CSmartPtr<CSyncItem>();
  }
  return item;
}

const CSmartPtr<CSyncItem>& CCommandContext::LoadParent() {
  GetItem();
  CSyncStore* store = engine.Store();
  if (item && item->GetParentId() != 0 && store) {
    parent = store->GetItem(item->GetParentId());
  } else {
    parent.Release();
  }
  return parent;
}

}  // namespace tarvo::sync
