// Stands in for the Windows windowing calls the user interface makes (user32 and a little of gdi32):
// windows, dialogs from in-memory DLGTEMPLATEEX templates, messages, timers, dialog units and simple
// drawing, all over Qt 6 Widgets on the thread that made the first window (the UI thread). Differences
// from Windows: a window has no non-client area (its window rectangle is its client area placed on the
// screen); only the controls the templates use exist (buttons, check boxes, radio buttons, group boxes,
// statics, pictures, edits (one line each, even multi-line ones), list boxes and report-view list
// views); a window's procedure is a dialog procedure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win_resource.h"

#include "win_prompt.h"
#include "win_shell.h"
#include "win_message.h"
#include "win_types.h"

typedef DWORD COLORREF;
typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HFONT;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;

struct RECT {
  LONG left, top, right, bottom;
};
typedef RECT* LPRECT;
struct SIZE {
  LONG cx, cy;
};

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define CLR_INVALID ((COLORREF)0xFFFFFFFF)
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))

// Messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;  // lParam: the new left and top (LOWORD, HIWORD)
constexpr UINT WM_SIZE = 0x0005;  // lParam: the new width and height (LOWORD, HIWORD); frames and dialogs
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;     // wParam: TRUE when the window is being shown
constexpr UINT WM_GETMINMAXINFO = 0x0024;  // lParam: the MINMAXINFO the window may change
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT STM_SETICON = 0x0170;  // the icon in wParam; the caller keeps owning it
constexpr UINT STM_SETIMAGE = 0x0172;
constexpr UINT STM_GETIMAGE = 0x0173;
constexpr UINT EM_SHOWBALLOONTIP = 0x1503;
// List boxes: the index answers, LB_ERR for none. LB_ADDSTRING gives the new line's index (sorted into
// place with LBS_SORT), LB_INSERTSTRING puts the line at its index (-1: last) even with LBS_SORT,
// LB_GETTEXT copies a line (lParam: a buffer of LB_GETTEXTLEN + 1). The user's changes notify
// (LBS_NOTIFY) as WM_COMMAND; the list box's messages do not.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;  // answers the lines left
constexpr UINT LB_SETSEL = 0x0185;        // multiple selection: wParam selects or not, lParam the line (-1: all)
constexpr UINT LB_GETSEL = 0x0187;        // whether the line is selected
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
// The line at the point (lParam: client coordinates, MAKELPARAM(x, y)): MAKELONG(line, 0), or
// MAKELONG(nearest line, 1) when the point is below the last line or outside the list's lines.
constexpr UINT LB_ITEMFROMPOINT = 0x01A9;
constexpr LRESULT LB_ERR = -1;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
// Edits. EM_SETSEL selects from wParam to lParam (0, -1: all; -1 first: none), EM_GETSEL answers the
// selection as MAKELONG(start, end); WM_CLEAR deletes the selected text (nothing without a selection).
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_GETLINECOUNT = 0x00BA;  // the lines of a multi-line edit; 1 for another edit
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT WM_CLEAR = 0x0303;
// List views (class "SysListView32", report view only): columns, rows and their cells' texts. With
// LVS_SORTASCENDING a new row goes where its text sorts (ignoring case) whatever index it was given.
// LVM_GETNEXTITEM with LVNI_SELECTED gives the next selected row after wParam (-1: from the top), -1
// when none is left. LVM_SORTITEMSEX orders the rows by the comparison (lParam), called with the rows'
// indexes before the sort and wParam. A column's format may carry HDF_SORTUP or HDF_SORTDOWN: its
// header shows the sort mark (LVM_SETCOLUMNW with LVCF_FMT; LVM_GETCOLUMNW reads it back).
constexpr UINT LVM_GETITEMCOUNT = 0x1004;
constexpr UINT LVM_DELETEITEM = 0x1008;
constexpr UINT LVM_DELETEALLITEMS = 0x1009;
constexpr UINT LVM_GETNEXTITEM = 0x100C;
constexpr UINT LVM_GETCOLUMNWIDTH = 0x101D;
constexpr UINT LVM_GETSELECTEDCOUNT = 0x1032;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
constexpr UINT LVM_INSERTITEMW = 0x104D;
constexpr UINT LVM_SORTITEMSEX = 0x1051;
constexpr UINT LVM_GETCOLUMNW = 0x105F;
constexpr UINT LVM_SETCOLUMNW = 0x1060;
constexpr UINT LVM_INSERTCOLUMNW = 0x1061;
constexpr UINT LVM_GETITEMTEXTW = 0x1073;
constexpr UINT LVM_SETITEMTEXTW = 0x1074;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr int LVCFMT_LEFT = 0;
constexpr int HDF_SORTDOWN = 0x0200;
constexpr int HDF_SORTUP = 0x0400;
typedef int (*PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);
constexpr UINT LVIF_TEXT = 0x0001;
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
};
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage = 0;     // LVIF_IMAGE (win_commctrl.h)
  LPARAM lParam = 0;  // LVIF_PARAM (win_commctrl.h)
};
// The icons of EDITBALLOONTIP.
constexpr int TTI_NONE = 0;
constexpr int TTI_INFO = 1;
constexpr int TTI_WARNING = 2;
constexpr int TTI_ERROR = 3;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_CHANGE = 0x0300;  // an edit's text changed (by the user or by its program)
constexpr WPARAM IMAGE_BITMAP = 0;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// Window styles the templates and the dialogs use.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SHELLFONT = 0x48;
constexpr DWORD BS_TYPEMASK = 0x0F;
constexpr DWORD BS_DEFPUSHBUTTON = 0x01;
constexpr DWORD BS_CHECKBOX = 0x02;
constexpr DWORD BS_AUTOCHECKBOX = 0x03;
constexpr DWORD BS_RADIOBUTTON = 0x04;
constexpr DWORD BS_GROUPBOX = 0x07;
constexpr DWORD BS_AUTORADIOBUTTON = 0x09;
constexpr DWORD SS_TYPEMASK = 0x1F;
constexpr DWORD SS_ICON = 0x03;    // a picture: the icon resource the item's title ordinal names
constexpr DWORD SS_BITMAP = 0x0E;  // a picture: the bitmap resource the item's title ordinal names
constexpr DWORD SS_NOTIFY = 0x0100;
// A static's text on one line, shortened with "..." when it does not fit: at its end, or (a path) in
// its middle, keeping as much as it can of what follows the last backslash.
constexpr DWORD SS_ENDELLIPSIS = 0x4000;
constexpr DWORD SS_PATHELLIPSIS = 0x8000;
constexpr DWORD SS_ELLIPSISMASK = 0xC000;
constexpr WORD STN_CLICKED = 0;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_SORTASCENDING = 0x0010;
constexpr DWORD LVS_NOLABELWRAP = 0x0080;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_EXTENDEDSEL = 0x0800;  // several lines can be selected

// ShowWindow takes the show states of win_shell.h (SW_HIDE, SW_SHOW).
// SetWindowPos.
// What WM_GETMINMAXINFO asks a frame window: the smallest and the largest size it may be given.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
// Get/SetWindowLongPtrW.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
// Device capabilities.
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// Pens.
constexpr int PS_SOLID = 0;
constexpr int PS_ENDCAP_SQUARE = 0x00000100;
constexpr int PS_ENDCAP_FLAT = 0x00000200;
constexpr int PS_GEOMETRIC = 0x00010000;
constexpr int MM_TEXT = 1;
constexpr DWORD SRCCOPY = 0x00CC0020;

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

struct LOGFONTW {
  LONG lfHeight;  // negative: character height in pixels
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 400 normal, 700 bold
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[32];
};
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

// --- Dialogs.
// Makes the dialog of the template (a DLGTEMPLATEEX or a classic DLGTEMPLATE, read as Windows lays them
// out; "MS Shell Dlg" is a sans face of the system) with procedure proc, sends it WM_INITDIALOG with
// param and runs it modally until EndDialog; then destroys it. Returns the EndDialog value; -1 when the
// template cannot be read (87).
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
// Makes the dialog of the template without a modal run (modeless) and returns it once its procedure has
// handled WM_INITDIALOG (with param); it gets its messages while the thread's loop (or a modal loop)
// runs. With WS_CHILD in the template's style it is a form embedded in the parent's client area at the
// template's place (a form inside a frame, found among the parent's children), else a window of its own
// owned by the parent. It shows when the template has WS_VISIBLE (a form once its parent shows), else
// once ShowWindow shows it. It lives until DestroyWindow (win_message.h), also from one of its own
// controls' handlers: the dialogs embedded in it get WM_DESTROY first, then the dialog, and its controls
// and timers go with it; the messages still posted to it are not delivered (their poster may take them
// out). A parent (or owner) that goes takes it along; EndDialog only hides it. Null, with 87, for a
// template that cannot be read, no procedure, or a form without a live parent; null too when its own
// initialisation destroyed it. DestroyWindow refuses the other windows of this part (1400).
HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
// Dialog units to pixels with the dialog's font (the average-width and height rule of Windows).
BOOL MapDialogRect(HWND dialog, LPRECT rect);

// --- Property sheets: a modal window of tabs, one page (a dialog template) per tab, OK (id 1) and
// Cancel (id 2) below them; no Apply button.
constexpr UINT WM_NOTIFY = 0x004E;  // lParam: the NMHDR
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
namespace platform::ui {
constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200);   // the page's tab was chosen (or the sheet opened on it)
constexpr UINT PSN_KILLACTIVE = static_cast<UINT>(-201);  // the page is left; the page answers nonzero to stay
struct SheetPage {
  const void* dialogTemplate;  // borrowed, must outlive the run
  DLGPROC proc;
  LPARAM param;  // the page's WM_INITDIALOG parameter
};
// Runs the sheet. A page's window is made (its WM_INITDIALOG) the first time its tab is chosen, the
// start page's before the sheet's own WM_INITDIALOG (to sheetProc, which may be null, with param);
// choosing another tab sends PSN_KILLACTIVE to the page left and PSN_SETACTIVE to the page chosen. OK
// sends PSN_KILLACTIVE to the active page and, unless it stays, ends the sheet with IDOK; Cancel and
// the close box end it with IDCANCEL without asking any page; EndDialog of a page ends the sheet. Tab
// texts are empty until set. Returns the EndDialog value; -1 for no page or a page without template.
INT_PTR RunPropertySheet(HINSTANCE instance, HWND parent, const std::wstring& caption,
                         const std::vector<SheetPage>& pages, int startPage, DLGPROC sheetProc, LPARAM param);
// A button below a modeless sheet's tabs.
struct SheetButton {
  int id;
  std::wstring text;
};
// Makes a sheet without a modal run: every page's window is made now, in page order, the first shown and
// told it is active, then the sheet's own WM_INITDIALOG; its buttons (the first the default; none: no
// row) report to sheetProc as WM_COMMAND, as Escape (IDCANCEL) and the close box (WM_CLOSE) do, and end
// nothing. Hidden until shown; it lives until DestroyWindow (its pages get WM_DESTROY first). Null, with
// 87, for no page or a page without template.
HWND CreatePropertySheet(HINSTANCE instance, HWND parent, const std::wstring& caption, const std::vector<SheetPage>& pages,
                         const std::vector<SheetButton>& buttons, DLGPROC sheetProc, LPARAM param);
// The image shown on the tab (an icon, borrowed: it must outlive the sheet or be replaced; null: none).
BOOL SheetSetTabImage(HWND sheet, int index, HICON image);
HICON SheetTabImage(HWND sheet, int index);
int SheetPageCount(HWND sheet);
int SheetCurrentPage(HWND sheet);  // -1 for no sheet
// Chooses the tab as the user's click does; false when the page left kept the focus.
BOOL SheetSelectPage(HWND sheet, int index);
HWND SheetPageWindow(HWND sheet, int index);  // null until made
BOOL SheetSetTabText(HWND sheet, int index, const std::wstring& text);
std::wstring SheetTabText(HWND sheet, int index);
// A control made on the dialog (a sheet, too) as its template would make it: a "button", "static", ...
// of the style at the rectangle (client coordinates); null for no live dialog.
HWND CreateDialogControl(HWND dialog, const wchar_t* className, const std::wstring& text, DWORD style, int id,
                         const RECT& rect);
// The tab control's rectangle in the sheet's client coordinates; moving it (a sheet that paints a header
// above its tabs) resizes every page to the room the tabs give it, as a resize of the tabs later does.
RECT SheetTabRect(HWND sheet);
BOOL SheetSetTabRect(HWND sheet, const RECT& rect);
}  // namespace platform::ui

// --- Windows.
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);  // every descendant, depth first
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND window);
BOOL GetWindowRect(HWND window, LPRECT rect);  // screen coordinates
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
// Positions are the parent's client coordinates for a child, screen coordinates for a top-level window.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
// The keyboard focus: SetFocus gives it to the window and answers the window that had it (null for
// none or a window of no part); GetFocus answers the window that has it.
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL BringWindowToTop(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// The whole screen.
HWND GetDesktopWindow();
// FindWindowW (win_message.h) knows of this part's windows only the taskbar ("Shell_TrayWnd"): present
// when the screen reserves a strip for panels.
BOOL SubtractRect(LPRECT result, const RECT* from, const RECT* remove);

// The size of the text in the context's selected font (the window's font for a window's context).
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);
// The shell's folder browser: lets the user pick a folder, starting at start (Windows paths); true
// with the chosen folder, false when the user cancels. With a check, OK is enabled only while the
// folder the user is at passes it (the Windows path of the folder), and only such a folder is chosen.
BOOL BrowseForFolderW(HWND owner, const std::wstring& title, const std::wstring& start, std::wstring& chosen,
                      const std::function<bool(const std::wstring&)>& acceptable = {});

// --- Window classes. A class registered here can be named by the controls of dialog templates: such a
// control is a plain child window that fills itself with the class's background brush (null: nothing)
// and shows the class's cursor; a paint handler draws the rest. Window procedures are not kept (the
// class's windows use the default processing; the program subclasses them through handlers).
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
constexpr UINT CS_GLOBALCLASS = 0x4000;
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // borrowed: the class keeps using it
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
// The class's atom; 0 with ERROR_CLASS_ALREADY_EXISTS when the name (any case) is registered already,
// ERROR_INVALID_PARAMETER without a name.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

// --- Messages and timers.
// Dialogs answer through their procedure; controls answer the text, check, image, font and balloon
// messages above. Other messages give 0.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default processing: a dialog's WM_ERASEBKGND fills it with its WM_CTLCOLORDLG brush (the palette's
// window colour without one); other messages as SendMessageW gives them to a control.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// PostMessageW (win_message.h), from any thread, to a window of this part: the message reaches the
// window's procedure on the UI thread in posting order; a window destroyed before then never sees it
// (the poster's payload is then the poster's to free).
// WM_TIMER with the id every elapse milliseconds until KillTimer; setting an id again restarts it.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, void* timerProc);
BOOL KillTimer(HWND window, UINT_PTR id);

// --- User input.
struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;  // the GetTickCount value at the user's last keyboard or mouse input
};
// The time of the last input in the user's X session (the screen saver extension's idle time, on the
// display of DISPLAY). FALSE with 6 (invalid handle) when there is no display or it lacks the
// extension, with 87 for a bad size.
BOOL GetLastInputInfo(LASTINPUTINFO* info);

// --- Drawing (inside WM_ERASEBKGND and WM_CTLCOLOR*, or on a window's device context).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
// A memory context: drawing on it draws on the bitmap selected into it.
HDC CreateCompatibleDC(HDC dc);
// A white bitmap of the size (Windows leaves it black; nothing here relies on that).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* font);
// For fonts (LOGFONTW) and bitmaps (BITMAP); the bytes written, 0 for another object or a short buffer.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int SetMapMode(HDC dc, int mode);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Outlined with the selected pen, filled with the selected brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
// The source rectangle drawn scaled into the target rectangle (nearest pixels, as the default stretch
// mode); transparent pixels of the source leave what is below.
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop);
// A bitmap resource of the module (the bytes of a .bmp file, a DIB without its file header, or a PNG).
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
// The system's cursors only (module null): IDC_ARROW, IDC_WAIT and IDC_HAND; null for others.
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)
// The cursor of the program's windows from now on: the wait cursor shows over all of them until another
// cursor (the arrow, null) is set. The cursor set before; UI thread.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL DestroyIcon(HICON icon);

namespace platform::ui {

// Called when the window's client area is painted, after its background; dc draws on the window.
class IPaintHandler {
 public:
  virtual ~IPaintHandler() = default;
  virtual void Paint(HWND window, HDC dc, const RECT& client) = 0;
};
// Makes the handler paint the window (a static control) instead of its own text; null restores the
// text. Borrowed: the handler must outlive the window or be removed first.
void SetPaintHandler(HWND window, IPaintHandler* handler);

// Receives the window's left clicks before its own processing (a static with SS_NOTIFY sends its parent
// STN_CLICKED); true when the handler took the click. It also hears the pointer move over the window
// (client coordinates, as WM_MOUSEMOVE gives them) and leave it. Borrowed, as the paint handler.
class IMouseHandler {
 public:
  virtual ~IMouseHandler() = default;
  virtual bool LeftButtonClicked(HWND window, POINT client) = 0;
  virtual void MouseMoved(HWND /*window*/, POINT /*client*/) {}
  virtual void MouseLeft(HWND /*window*/) {}
};
void SetMouseHandler(HWND window, IMouseHandler* handler);
// Receives WM_TIMER of a window without a procedure of its own (a control of a registered class, a list
// box): the timers SetTimer set on it. Borrowed, as the paint handler.
class ITimerHandler {
 public:
  virtual ~ITimerHandler() = default;
  virtual void TimerElapsed(HWND window, UINT_PTR id) = 0;
};
void SetTimerHandler(HWND window, ITimerHandler* handler);
// What the interface's modal loops (dialogs, message boxes, menus) do with the messages waiting in the
// UI thread's own queue while they run (posts to the program's own windows from other threads and
// processes, thread messages): the program's message loop hands each on as it does itself. Without a
// handler they wait for that loop. The quit message is never handed on: it ends the modal loops and
// stays for the program's loop.
void SetModalLoopMessageHandler(std::function<void(MSG&)> handler);
// The cursor shown while the mouse is over the window (the answer to WM_SETCURSOR); null: the arrow.
void SetWindowCursor(HWND window, HCURSOR cursor);

// Check lists (MFC's CCheckListBox): a list box made one shows a check box before each line, present
// lines and those added later (BST_UNCHECKED until set). A disabled line shows grey and its box cannot be
// clicked. The user's click on a box tells the parent as WM_COMMAND with CLBN_CHKCHANGE; these calls do
// not notify.
constexpr WORD CLBN_CHKCHANGE = 40;
BOOL SetListBoxCheckStyle(HWND listBox);
BOOL SetListBoxLineCheck(HWND listBox, int line, int check);
// BST_CHECKED or BST_UNCHECKED; -1 for no such line.
int GetListBoxLineCheck(HWND listBox, int line);
BOOL EnableListBoxLine(HWND listBox, int line, BOOL enable);
BOOL IsListBoxLineEnabled(HWND listBox, int line);

// A bitmap made from the pixels of an image file's bytes (BMP, PNG, JPEG, or an SVG drawing rendered at
// the size it names, keeping its transparency); null when they hold none.
HBITMAP CreateBitmapFromImageData(const void* bytes, size_t size);
// An icon made the same way that keeps the picture's transparency (the bytes of an icon resource).
HICON CreateIconFromImageData(const void* bytes, size_t size);
// A new bitmap of the picture resampled to width x height; null for a null bitmap or an empty size.
HBITMAP ScaleBitmap(HBITMAP bitmap, int width, int height);
// Every pixel whose red, green and blue equal the colour becomes transparent white (ARGB 0x00FFFFFF),
// so that drawing the bitmap leaves the background there; how many pixels changed (-1: no bitmap).
int MakeColorTransparent(HBITMAP bitmap, COLORREF color);

namespace test {
// The user of the folder browser and of the display prompt's file dialogs in tests: while a script is
// set, an open browser or file dialog runs it (on the UI thread, inside its loop) instead of waiting for
// a person.
class FolderBrowserUser {
 public:
  virtual ~FolderBrowserUser() = default;
  // Goes to the folder (a Windows path) as the user would by selecting it.
  virtual void GoTo(const std::wstring& folder) = 0;
  virtual bool OkEnabled() = 0;
  // Presses OK (nothing happens while it is disabled), or Cancel.
  virtual void PressOk() = 0;
  virtual void Cancel() = 0;
  // What a person sees of the browser: its title, its frame on the screen, and the screen's picture of
  // it written to a PNG file (false when it cannot be).
  virtual std::wstring Title() = 0;
  virtual RECT Frame() = 0;
  // The folder the browser shows (a Windows path; empty outside the drives).
  virtual std::wstring ShownFolder() = 0;
  virtual bool SavePicture(const wchar_t* pngPath) = 0;
};
void SetFolderBrowserUser(std::function<void(FolderBrowserUser&)> script);
// The pixel density the device contexts report (0: the screen's own).
void SetLogPixels(int dpi);
// The taskbar's rectangle (null: no taskbar).
void SetTaskbarRect(const RECT* rect);
// How many beeps MessageBeep has sounded.
int BeepCount();
// Writes what the window shows, or the bitmap, to a PNG file; false when it cannot.
bool SaveScreenshot(HWND window, const wchar_t* pngPath);
bool SaveBitmap(HBITMAP bitmap, const wchar_t* pngPath);
// Writes what the screen shows to a PNG file: the whole screen, or (window not null) the part the
// window's frame covers, as the display server composed it (the window manager's frame, anything over
// the window); false without a screen or a live window. Read from the display after its pending
// drawing is done, so it shows what a person sees.
bool SaveScreenPicture(const wchar_t* pngPath, HWND window = nullptr);
// The colours the screen shows in the area (row by row, in screen coordinates); empty without a screen.
std::vector<COLORREF> ScreenPixels(const RECT& area);
// A text the window shows: where it landed (in the window's client coordinates) and whether it is cut
// (it needs more room than its control or the box it was drawn in gives).
struct PaintedText {
  std::wstring text;
  RECT rect;
  bool clipped = false;
};
// Every text the window and its controls show: what they draw as they paint (statics, drawn texts,
// markup) and the captions of buttons and check boxes.
std::vector<PaintedText> ShownTexts(HWND window);
// The pixel's alpha (255 opaque, 0 transparent); -1 outside the bitmap.
int PixelAlpha(HBITMAP bitmap, int x, int y);
// Clicks the control as the user would (checks a check box, presses a button), or at the point.
void Click(HWND control);
// Whether the process's interface exists (it picked its screen when it was made).
bool InterfaceStarted();
// Whether the control is a picture static (SS_ICON or SS_BITMAP), and whether it has a picture to show.
bool IsPicture(HWND control);
bool ShowsPicture(HWND control);
// The text the widget shows now: a top-level window's title (none for a dialog inside another window),
// a button's or group box's caption, an edit's text, a static's text (with the "&" of a mnemonic as the
// widget keeps it).
std::wstring ShownText(HWND window);
void ClickAt(HWND control, POINT client);
// The cursor SetWindowCursor gave the window.
HCURSOR CursorOf(HWND window);
// The cursor the application shows over all its windows: IDC_WAIT's while waiting, else null.
HCURSOR ShownCursor();
// Selects the list box's line as the user would (LBN_SELCHANGE follows); with doubleClick, then
// double-clicks it (LBN_DBLCLK).
void SelectListLine(HWND listBox, int index, bool doubleClick);
// Clicks the line's check box as the user would (nothing for a disabled line); false when there is none.
bool ClickListBoxCheck(HWND listBox, int line);
// Whether the report-view list shows its horizontal scroll bar (its columns are wider than it).
bool ScrollsSideways(HWND list);
// The mean colour the screen shows over the rectangle (the window's client coordinates), as the display
// composed it once the screen shows what the window draws there (at most 2 s); CLR_INVALID without a
// screen, a live window or an area.
COLORREF ShownColour(HWND window, const RECT& area);
// The title, text and icon of the balloon tip last shown on the edit; false when none was shown.
bool LastBalloonTip(HWND edit, std::wstring* title, std::wstring* text, int* icon);
// Whether that balloon tip shows now: it goes once the user types in the edit or the toolkit hides it
// (focus elsewhere, a click, another window).
bool BalloonTipShowing(HWND edit);
// The display's own pointer moved to the point of the screen, and the events it brings delivered.
void MovePointer(POINT screen);
// Where the list box's line lies on the screen now; false when there is no such line or it is not shown.
bool ListBoxLineRect(HWND listBox, int line, RECT* screen);
}  // namespace test

}  // namespace platform::ui
