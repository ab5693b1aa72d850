// Stands in for what a popup notification needs of user32 and gdi32 beyond win_window.h: a frameless
// top-level window that stays above the others and is shown without taking the focus, its opacity, the
// pointer's position, the work area, text drawn into a rectangle by DrawText flags, and bitmaps drawn
// with a transparent colour. UI thread only.
#pragma once

#include "win_window.h"

constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

constexpr UINT SPI_GETWORKAREA = 0x0030;
// The work area (pvParam: a RECT): the screen without the taskbar's strip.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni);
// The pointer's position on the screen.
BOOL GetCursorPos(POINT* point);

// DrawText: horizontal DT_LEFT 0, DT_CENTER 1, DT_RIGHT 2; DT_VCENTER 4 (single lines), DT_WORDBREAK 0x10,
// DT_SINGLELINE 0x20. The text in the context's font and text colour; line breaks ("\n") break lines.
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format);
// The part (sourceX, sourceY, width, height) of the bitmap at (x, y), leaving out the pixels of the
// transparent colour.
BOOL DrawTransparentBitmap(HDC dc, int x, int y, int width, int height, HBITMAP bitmap, int sourceX, int sourceY,
                           COLORREF transparent);
// The icon (an icon or bitmap of LoadIconW/LoadBitmapW) scaled into the rectangle.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background, UINT flags);

namespace platform::ui {

// A popup window at the screen rectangle, shown at once without taking the focus. Its procedure gets the
// messages sent and posted to it, WM_TIMER, and the pointer's WM_MOUSEMOVE, WM_LBUTTONDOWN and
// WM_LBUTTONUP (client position in lParam) and WM_MOUSELEAVE; it paints through SetPaintHandler. The
// data is its GWLP_USERDATA. Null for an empty rectangle or no procedure.
HWND CreatePopupWindow(const RECT& screen, DLGPROC proc, LONG_PTR data);
// Destroys a window CreatePopupWindow made (its timers stop, posted messages are dropped).
BOOL DestroyPopupWindow(HWND window);
// 255 opaque .. 0 invisible.
BOOL SetWindowAlpha(HWND window, BYTE alpha);
int WindowAlpha(HWND window);

namespace test {
// Makes GetCursorPos answer the point (null: the pointer's own position again).
void SetCursorPos(const POINT* screen);
}  // namespace test

}  // namespace platform::ui
