// The tree base of the folder tree: the item store with check boxes as state images. The state images
// follow the tree's icon list: 1 box with a check, 2 empty box, 3 box with a filled square, 4 bare
// check, 5 blank, 6 bare filled square, 0 none. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/TreeItemStore.h"

class CSTreeCtrlNew : public CTreeItemStore {
 public:
  CSTreeCtrlNew() = default;

  // The shell's small-icon list on the items (their images are its indexes); the check-state images
  // (1 to 6) are the view's own.
  void InitImageLists();
  // State 1 to 3; with the bare flag 1 becomes 4, 3 becomes 6 and 2 no image.
  void SetCheckState(HTREEITEM item, int state, bool bare);
  // Image 4 gives 1, 6 gives 3, no image 2, any other image its number.
  int GetCheckState(HTREEITEM item) const;
  // Name + " (" + FormatFileSize(size) + ")".
  static std::wstring FormatNameWithSize(const std::wstring& name, uint64_t size);
  // Sets the text unless the stop flag is set.
  void SetItemText(HTREEITEM item, const std::wstring& text) override;
  // Redrawing is off while many items change.
  void SetRedraw(bool on) { m_redraw = on; }
  bool IsRedrawOn() const { return m_redraw; }

 protected:
  bool m_stop = false;       // set by the folder tree: counts end, item texts stay
  bool m_shutDown = false;   // set by the folder tree's shutdown
  bool m_hasSystemImages = false;

 private:
  bool m_redraw = true;
};
