// The tree base of the folder tree: items with a text, an image, a state image (the check boxes), a
// forced expand button, an expanded flag and item data, kept in insertion order under their parent.
// It stands in for the tree control's item store; the view that shows it reads the same items. The
// state images follow the tree's icon list: 1 box with a check, 2 empty box, 3 box with a filled square,
// 4 bare check, 5 blank, 6 bare filled square, 0 none. UI thread only.
#pragma once

#include <cstdint>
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
class CSTreeCtrlNew : public platform::ui::ITreeViewSource {
 public:
  CSTreeCtrlNew() = default;
  ~CSTreeCtrlNew() override { DetachView(); }
  CSTreeCtrlNew(const CSTreeCtrlNew&) = delete;
  CSTreeCtrlNew& operator=(const CSTreeCtrlNew&) = delete;

  // The check-state images (1 to 6); the items carry no system icons here.
  void InitImageLists() { m_hasSystemImages = false; }
  // Appends an item under the parent (at the top level without one) with the node as item data; with
  // the flag it shows an expand button before its children are known.
  HTREEITEM InsertTreeItem(HTREEITEM parent, void* node, bool expandButton, const std::wstring& text);
  void* GetItemNode(HTREEITEM item) const { return item ? reinterpret_cast<void*>(item->data) : nullptr; }
  // State 1 to 3; with the bare flag 1 becomes 4, 3 becomes 6 and 2 no image.
  void SetCheckState(HTREEITEM item, int state, bool bare);
  // Image 4 gives 1, 6 gives 3, no image 2, any other image its number.
  int GetCheckState(HTREEITEM item) const;
  // Name + " (" + FormatFileSize(size) + ")".
  static std::wstring FormatNameWithSize(const std::wstring& name, uint64_t size);
  // Sets the text unless the stop flag is set.
  virtual void SetItemText(HTREEITEM item, const std::wstring& text);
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
  // The view goes first: it must not read the items being freed.
  void DeleteAllItems() {
    DetachView();
    m_roots.clear();
  }
  // Shows the items on the control (a static of the dialog) from now on.
  bool AttachView(HWND control);
  void DetachView();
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
  bool HasButton(const void* item) override { return HasExpandButton(const_cast<TreeItem*>(static_cast<const TreeItem*>(item))); }
  bool IsExpanded(const void* item) override { return item && static_cast<const TreeItem*>(item)->expanded; }
  void StateClicked(const void* item) override { OnViewStateClick(const_cast<TreeItem*>(static_cast<const TreeItem*>(item))); }
  void ExpandClicked(const void* item, bool expand) override {
    OnViewExpand(const_cast<TreeItem*>(static_cast<const TreeItem*>(item)), expand);
  }
  // Redrawing is off while many items change.
  void SetRedraw(bool on) { m_redraw = on; }
  bool IsRedrawOn() const { return m_redraw; }

 protected:
  virtual void OnViewStateClick(HTREEITEM) {}
  virtual void OnViewExpand(HTREEITEM item, bool expand) { Expand(item, expand); }

  bool m_stop = false;       // set by the folder tree: counts end, item texts stay
  bool m_shutDown = false;   // set by the folder tree's shutdown
  bool m_hasSystemImages = false;

 private:
  std::vector<std::unique_ptr<TreeItem>> m_roots;
  bool m_redraw = true;
  HWND m_view = nullptr;
};
