/*
 * Owns the tree's items and serves them to an attached view, which asks for them through
 * ChildCount and Child. Each item owns its children and m_roots owns the top level, while handles
 * are plain pointers into that tree. Image list and selection mode are remembered here and applied
 * again whenever a view is attached. InsertTreeItem does not notify the view, so ViewChanged has
 * to follow for it to read the items again.
 */
#include "ui/TreeItemStore.h"

#include <algorithm>

HTREEITEM CTreeItemStore::InsertTreeItem(HTREEITEM parent, void* node, bool expandButton, const std::wstring& text) {
  auto item = std::make_unique<TreeItem>();
  item->text = text;
  item->data = reinterpret_cast<LPARAM>(node);
  item->forcedButton = expandButton;
  item->parent = parent;
  // Taken before the move. The item itself stays where it is when the owning vector grows, so the
  // handle is valid until the item is deleted.
  HTREEITEM result = item.get();
  (parent ? parent->children : m_roots).push_back(std::move(item));
  return result;
}

bool CTreeItemStore::DeleteItem(HTREEITEM item) {
  if (!item) return false;
  auto& list = item->parent ? item->parent->children : m_roots;
  auto found = std::find_if(list.begin(), list.end(), [item](const auto& owned) { return owned.get() == item; });
  if (found == list.end()) return false;
  // The view reads the items again before it could reach the freed one.
  if (m_view) {
    // DetachView clears m_view, so the handle is kept for attaching again. AttachView then
    // restores the selection mode and the pictures.
    HWND view = m_view;
    DetachView();
    list.erase(found);
    AttachView(view);
  } else {
    list.erase(found);
  }
  return true;
}

// The old view goes first, so after a failure the store has no view at all.
bool CTreeItemStore::AttachView(HWND control) {
  DetachView();
  if (!platform::ui::AttachTreeView(control, this)) return false;
  m_view = control;
  if (m_multipleSelection) platform::ui::SetTreeViewMultipleSelection(control, true);
  if (m_images) platform::ui::SetTreeViewImageList(control, m_images);
  return true;
}

void CTreeItemStore::SetImageList(HIMAGELIST images) {
  m_images = images;
  if (m_view) platform::ui::SetTreeViewImageList(m_view, images);
}

void CTreeItemStore::SetMultipleSelection(bool multiple) {
  m_multipleSelection = multiple;
  if (m_view) platform::ui::SetTreeViewMultipleSelection(m_view, multiple);
}

// The cast back is sound because the pointers the view holds came from this store's own, non-const
// items.
std::vector<HTREEITEM> CTreeItemStore::GetSelectedItems() const {
  std::vector<HTREEITEM> items;
  if (!m_view) return items;
  for (const void* item : platform::ui::TreeViewSelectedItems(m_view)) items.push_back(const_cast<TreeItem*>(static_cast<const TreeItem*>(item)));
  return items;
}

// Clearing the handle makes a second call harmless, such as the destructor's after DeleteAllItems.
void CTreeItemStore::DetachView() {
  if (m_view) platform::ui::DetachTreeView(m_view);
  m_view = nullptr;
}

// A null item stands for the invisible root, so the top-level items are counted.
int CTreeItemStore::ChildCount(const void* item) {
  const auto& list = item ? static_cast<const TreeItem*>(item)->children : m_roots;
  return static_cast<int>(list.size());
}

// An index outside the list gives null instead of reading past its end.
const void* CTreeItemStore::Child(const void* item, int index) {
  const auto& list = item ? static_cast<const TreeItem*>(item)->children : m_roots;
  return index >= 0 && index < static_cast<int>(list.size()) ? list[index].get() : nullptr;
}
