#include "ui/TreeCtrlNew.h"

#include "config/DisplayFormats.h"

HTREEITEM CSTreeCtrlNew::InsertTreeItem(HTREEITEM parent, void* node, bool expandButton, const std::wstring& text) {
  auto item = std::make_unique<TreeItem>();
  item->text = text;
  item->data = reinterpret_cast<LPARAM>(node);
  item->forcedButton = expandButton;
  item->parent = parent;
  HTREEITEM result = item.get();
  (parent ? parent->children : m_roots).push_back(std::move(item));
  return result;
}

void CSTreeCtrlNew::SetCheckState(HTREEITEM item, int state, bool bare) {
  if (!item) return;
  if (bare) {
    if (state == 1) state = 4;
    else if (state == 3) state = 6;
    else if (state == 2) state = 0;
  }
  item->stateImage = state;
}

int CSTreeCtrlNew::GetCheckState(HTREEITEM item) const {
  int image = item ? item->stateImage : 0;
  if (image == 4) return 1;
  if (image == 6) return 3;
  if (image == 0) return 2;
  return image;
}

std::wstring CSTreeCtrlNew::FormatNameWithSize(const std::wstring& name, uint64_t size) {
  return name + L" (" + FormatFileSize(static_cast<int64_t>(size)) + L")";
}

void CSTreeCtrlNew::SetItemText(HTREEITEM item, const std::wstring& text) {
  if (m_stop || !item) return;
  item->text = text;
}

bool CSTreeCtrlNew::AttachView(HWND control) {
  DetachView();
  if (!platform::ui::AttachTreeView(control, this)) return false;
  m_view = control;
  return true;
}

void CSTreeCtrlNew::DetachView() {
  if (m_view) platform::ui::DetachTreeView(m_view);
  m_view = nullptr;
}

int CSTreeCtrlNew::ChildCount(const void* item) {
  const auto& list = item ? static_cast<const TreeItem*>(item)->children : m_roots;
  return static_cast<int>(list.size());
}

const void* CSTreeCtrlNew::Child(const void* item, int index) {
  const auto& list = item ? static_cast<const TreeItem*>(item)->children : m_roots;
  return index >= 0 && index < static_cast<int>(list.size()) ? list[index].get() : nullptr;
}
