// Stands in for the common controls the settings pages and their dialogs use beyond those of
// win_window.h: drop-down lists ("ComboBox"), trackbars ("msctls_trackbar32"), progress bars
// ("msctls_progress32") and time pickers ("SysDateTimePick32") of dialog templates, and the image
// lists of report-view list views with the rows' images and item data. Differences from Windows: a
// drop-down list never sorts; a trackbar tells its parent nothing (the program reads its position); a
// time picker holds a time of day only (the date it gives back is always 30 December 1899).
#pragma once

#include <vector>

#include "win_window.h"

// --- Drop-down lists (CBS_DROPDOWNLIST). The user's choice notifies the parent (CBN_SELCHANGE as
// WM_COMMAND); the list's messages do not.
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr UINT CB_ADDSTRING = 0x0143;  // answers the new line's index
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;  // CB_ERR when no line is selected
constexpr UINT CB_GETLBTEXT = 0x0148;  // wParam the line, lParam a buffer of CB_GETLBTEXTLEN + 1
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;  // -1 selects none
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;

// --- Trackbars. Positions are kept inside the range.
constexpr DWORD TBS_TOOLTIPS = 0x0100;
constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;       // lParam the position
constexpr UINT TBM_SETRANGE = WM_USER + 6;     // lParam MAKELPARAM(min, max)
constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;  // lParam the minimum
constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;  // lParam the maximum
// A position the user gives reaches the owner as WM_HSCROLL: wParam MAKEWPARAM(code, position), lParam
// the trackbar; the code is TB_THUMBTRACK while the thumb is dragged, TB_THUMBPOSITION otherwise.
constexpr UINT WM_HSCROLL = 0x0114;
constexpr WORD TB_THUMBPOSITION = 4;
constexpr WORD TB_THUMBTRACK = 5;

// --- Progress bars. Positions are kept inside the range.
constexpr DWORD PBS_SMOOTH = 0x01;
constexpr UINT PBM_SETPOS = WM_USER + 2;      // answers the position before
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // wParam the low end, lParam the high end
constexpr UINT PBM_GETRANGE = WM_USER + 7;    // wParam TRUE: the low end, FALSE: the high end
constexpr UINT PBM_GETPOS = WM_USER + 8;

// --- Time pickers: a time of day in hours, minutes and seconds.
constexpr DWORD DTS_UPDOWN = 0x0001;
constexpr DWORD DTS_TIMEFORMAT = 0x0009;
constexpr UINT DTM_GETSYSTEMTIME = 0x1001;  // lParam the SYSTEMTIME to fill; answers GDT_VALID
constexpr UINT DTM_SETSYSTEMTIME = 0x1002;  // wParam GDT_VALID, lParam the SYSTEMTIME; answers TRUE
constexpr LRESULT GDT_VALID = 0;

// --- List views: a row's image (LVIF_IMAGE, an index into the small image list) and its item data
// (LVIF_PARAM) with LVM_INSERTITEMW, LVM_SETITEMW and LVM_GETITEMW.
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVM_SETIMAGELIST = 0x1003;  // wParam LVSIL_SMALL, lParam the image list (borrowed)
constexpr UINT LVM_GETITEMW = 0x104B;
constexpr UINT LVM_SETITEMW = 0x104C;
constexpr WPARAM LVSIL_SMALL = 1;
constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x0002;
// Every cell, not only a row's first, keeps an image and a check box here: LVM_SETITEMW with iSubItem
// the column and LVIF_IMAGE (iImage -1: none) or LVIF_STATE with stateMask LVIS_STATEIMAGEMASK and state
// INDEXTOSTATEIMAGEMASK(1) (a clear box), (2) (a ticked box) or 0 (no box); LVM_GETITEMW reads both
// back. A click on a box reaches the list's handler as a click on its cell (win_listviewevents.h); the
// program sets the state it wants. A column's format LVCFMT_RIGHT or LVCFMT_CENTER aligns its caption
// and its cells' texts (LVM_INSERTCOLUMNW and LVM_SETCOLUMNW with LVCF_FMT).
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT index) { return index << 12; }
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr int LVCFMT_JUSTIFYMASK = 3;

// --- Image lists: images of one size cut from bitmap strips.
typedef struct HIMAGELIST__* HIMAGELIST;
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR8 = 0x0008;
// An empty list of images width x height (the flags, the initial size and the growth are kept only as
// Windows keeps them: the list grows as needed).
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int grow);
// Cuts the bitmap into images of the list's width, pixels of the mask colour made transparent, and
// appends them; the index of the first, -1 for a null bitmap or a list that is gone. The caller keeps
// the bitmap.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
int ImageList_GetImageCount(HIMAGELIST list);
// Puts the icon, scaled to the list's size, in place of image i (-1: appended); the index it took, -1
// for a null icon, a list that is gone or an index outside the list. The caller keeps the icon.
int ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
BOOL ImageList_Destroy(HIMAGELIST list);

namespace platform::ui {
// How a report-view list view sizes its columns and draws its header.
// Each column of a weight above 0 gets its share, by weight, of the width the others (weight 0, which
// keep their own width and cannot be resized) leave in the view, now and whenever the view changes size;
// the user may still resize the weighted columns in between.
void SetListViewColumnWeights(HWND list, const std::vector<int>& weights);
// themed: the header's sections as the style draws them (else flat ones); hotTracking: the section under
// the mouse is lit; movable: the user reorders the columns by dragging their captions (the cells' columns
// keep their numbers); fixed columns (weight 0) stay where they are.
void SetListViewHeaderLook(HWND list, bool themed, bool hotTracking, bool movable);
// The font of the header's captions (borrowed: it must outlive the list); null: the list's own font.
void SetListViewHeaderFont(HWND list, HFONT font);
}  // namespace platform::ui

namespace platform::ui::test {
// What the user does: chooses the drop-down list's line (CBN_SELCHANGE follows), drags the trackbar to
// the position, sets the time picker's time of day.
void SelectComboLine(HWND combo, int index);
void SetTrackbarPositionAsUser(HWND trackbar, int position);
void SetPickerTimeAsUser(HWND picker, int hour, int minute, int second);
}  // namespace platform::ui::test
