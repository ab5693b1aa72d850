/*
 * Adds check states to the item store by coding them as state image numbers, and puts the shell's
 * small icons on the items.
 */
#include "ui/TreeCtrlNew.h"

#include "config/DisplayFormats.h"
#include "win_file.h"
#include "win_shellicons.h"

void CSTreeCtrlNew::InitImageLists() {
  // The shell hands out its small-icon list with any item's index; a folder by its attributes will do.
  SHFILEINFOW info{};
  // SHGFI_USEFILEATTRIBUTES means that no folder of this name has to exist. The list belongs to
  // the system and must not be destroyed here.
  auto list = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                                                           SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
  m_hasSystemImages = list != nullptr;
  SetImageList(list);
}

// State 3 with the bare flag is stored as 6 and read back by GetCheckState as 3; state 2 is stored
// as 0 and read back as 2.
void CSTreeCtrlNew::SetCheckState(HTREEITEM item, int state, bool bare) {
  if (!item) return;
  if (bare) {
    if (state == 1) state = 4;
    else if (state == 3) state = 6;
    else if (state == 2) state = 0;
  }
  item->stateImage = state;
}

// A null item reads as 2, like an item without an image.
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
