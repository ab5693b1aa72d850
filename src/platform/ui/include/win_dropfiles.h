// Files dropped from the desktop's file manager onto a window (the shell's DragAcceptFiles and
// WM_DROPFILES): a window that accepts drops takes local files and folders dragged over it; when they
// are dropped, the window's drop handler (a control's) or else its procedure (a dialog's, WM_DROPFILES
// with the drop in wParam) gets them as Windows paths, in the order they were dragged. The drop's handle
// lives until that call returns (DragFinish only marks it done). UI thread only.
#pragma once

#include <string>
#include <vector>

#include "win_window.h"

typedef struct HDROP__* HDROP;

constexpr UINT WM_DROPFILES = 0x0233;

void DragAcceptFiles(HWND window, BOOL accept);
// index 0xFFFFFFFF: the number of dropped items. Otherwise copies the item's path (at most size - 1
// characters, terminated) and answers its length; with a null buffer only the length. 0 for no such item.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);
void DragFinish(HDROP drop);

namespace platform::ui {

class IDropFilesHandler {
 public:
  virtual ~IDropFilesHandler() = default;
  virtual void FilesDropped(HWND window, HDROP drop) = 0;
};
// Borrowed until removed (null) or the window goes.
void SetDropFilesHandler(HWND window, IDropFilesHandler* handler);

namespace test {
// Drags the items (Windows paths) over the window and drops them, as the file manager does (Qt's drag
// enter and drop events); false when the window does not take them.
bool DropFiles(HWND window, const std::vector<std::wstring>& paths);
}  // namespace test

}  // namespace platform::ui
