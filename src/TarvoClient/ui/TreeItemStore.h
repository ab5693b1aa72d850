// The item store of the program's tree controls: items with a text, an image, a state image, a forced
// expand button, an expanded flag and item data, kept in insertion order under their parent. It stands
// in for a tree control's own items; the layer's tree view that shows them reads the same items. UI
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"
#include "win_treeview.h"

struct TreeItem;
using HTREEITEM = TreeItem*;

struct TreeItem {
  std::wstring text;
  LPARAM data = 0;
  int image = -1;
  int stateImage = 0;
  bool forcedButton = false;
  bool expanded = false;
  TreeItem* parent = nullptr;
  std::vector<std::unique_ptr<TreeItem>> children;
};

// The items are shown by the layer's tree view once AttachView has put one on a control; clicks on
// the view come back through OnViewStateClick and OnViewExpand.
class CTreeItemStore : public platform::ui::ITreeViewSource {
 public:
  CTreeItemStore() = default;
  ~CTreeItemStore() override { DetachView(); }
  CTreeItemStore(const CTreeItemStore&) = delete;
  CTreeItemStore& operator=(const CTreeItemStore&) = delete;

  // Appends an item under the parent (at the top level without one) with the node as item data; with
  // the flag it shows an expand button before its children are known.
  HTREEITEM InsertTreeItem(HTREEITEM parent, void* node, bool expandButton, const std::wstring& text);
  // Removes the item with everything under it; the handle and its children's are invalid afterwards.
  bool DeleteItem(HTREEITEM item);
  // The view goes first: it must not read the items being freed.
  void DeleteAllItems() {
    DetachView();
    m_roots.clear();
  }
  void* GetItemNode(HTREEITEM item) const { return item ? reinterpret_cast<void*>(item->data) : nullptr; }
  virtual void SetItemText(HTREEITEM item, const std::wstring& text) {
    if (item) item->text = text;
  }
  std::wstring GetItemText(HTREEITEM item) const { return item ? item->text : std::wstring(); }
  void SetItemImage(HTREEITEM item, int image) {
    if (item) item->image = image;
  }
  bool ItemHasChildren(HTREEITEM item) const { return item && !item->children.empty(); }
  bool HasExpandButton(HTREEITEM item) const { return item && (item->forcedButton || !item->children.empty()); }
  void Expand(HTREEITEM item, bool expand) {
    if (item) item->expanded = expand;
  }
  bool IsExpanded(HTREEITEM item) const { return item && item->expanded; }
  const std::vector<std::unique_ptr<TreeItem>>& GetRootItems() const { return m_roots; }

  // Shows the items on the control (a static of the dialog) from now on.
  bool AttachView(HWND control);
  // The pictures the items' images index (borrowed; kept for the views attached later).
  void SetImageList(HIMAGELIST images);
  // Several items can be selected at once (kept for the views attached later).
  void SetMultipleSelection(bool multiple);
  // The items selected in the view, in its order; none without a view.
  std::vector<HTREEITEM> GetSelectedItems() const;
  void DetachView();
  HWND ViewControl() const { return m_view; }
  // The items changed: the view reads them again.
  void ViewChanged() {
    if (m_view) platform::ui::RefreshTreeView(m_view);
  }

  // What the view asks.
  int ChildCount(const void* item) override;
  const void* Child(const void* item, int index) override;
  const void* Parent(const void* item) override { return item ? static_cast<const TreeItem*>(item)->parent : nullptr; }
  std::wstring Text(const void* item) override { return item ? static_cast<const TreeItem*>(item)->text : L""; }
  int StateImage(const void* item) override { return item ? static_cast<const TreeItem*>(item)->stateImage : 0; }
  int Image(const void* item) override { return item ? static_cast<const TreeItem*>(item)->image : -1; }
  bool HasButton(const void* item) override { return HasExpandButton(const_cast<TreeItem*>(static_cast<const TreeItem*>(item))); }
  bool IsExpanded(const void* item) override { return item && static_cast<const TreeItem*>(item)->expanded; }
  void StateClicked(const void* item) override { OnViewStateClick(const_cast<TreeItem*>(static_cast<const TreeItem*>(item))); }
  void ExpandClicked(const void* item, bool expand) override {
    OnViewExpand(const_cast<TreeItem*>(static_cast<const TreeItem*>(item)), expand);
  }
  void SelectionChanged() override { OnViewSelectionChanged(); }

 protected:
  virtual void OnViewStateClick(HTREEITEM) {}
  // The user selected other items.
  virtual void OnViewSelectionChanged() {}
  virtual void OnViewExpand(HTREEITEM item, bool expand) { Expand(item, expand); }

 private:
  std::vector<std::unique_ptr<TreeItem>> m_roots;
  HWND m_view = nullptr;
  HIMAGELIST m_images = nullptr;
  bool m_multipleSelection = false;
};
