// Helpers shared by the dialogs, panels and controls: the display texts of sizes, transfer rates and
// durations, switching groups of dialog controls together, a string-table message box, an edit's balloon
// tip, and loaders that turn a picture file or a picture on the web into a bitmap for a dialog.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "afxwin.h"
#include "config/DisplayFormats.h"

// FormatFileSize and FormatDuration (config/DisplayFormats.h) as MFC strings where dialogs want them.
CString FormatFileSizeCString(int64_t bytes);
// In bits: the value x 8 with " bits/s" ... " gbits/s"; else " Bytes/s" ... " GB/s". Binary thresholds.
std::wstring FormatTransferRate(int64_t bytesPerSecond, BOOL inBits);
CString FormatTransferRateCString(int64_t bytesPerSecond, BOOL inBits);

// The window's text (GetWindowTextW) as a string.
std::wstring WindowText(HWND window);

// The id lists end with 0; controls the dialog lacks are skipped.
void EnableDlgItems(HWND dialog, const int* ids, BOOL enable);
void ShowDlgItems(HWND dialog, const int* ids, BOOL show);
// Checks the button of the id and unchecks the others of the list.
void CheckRadioInGroup(HWND dialog, const int* ids, int checkedId);
// The first id of the list whose button is checked; 0 when none is.
int GetCheckedRadioInGroup(HWND dialog, const int* ids);

// The string-table text of the key as an information balloon on the edit.
void ShowEditBalloonTip(HWND edit, const std::wstring& key);
// A balloon with the title (empty: none), the text and the icon (TTI_*) on the edit.
void ShowEditBalloonTip(HWND edit, const std::wstring& title, const std::wstring& text, int icon);
// A message box with the key's text (englishText when the string table has none) and the long product
// name as caption; the button pressed.
int ShowUIMessageBox(const std::wstring& key, UINT style, const std::wstring& englishText = L"");

// The thumbnail box of a picture: the longer side 50 (a square counts as taller), the other in proportion;
// 50 x 50 when neither side exceeds 50.
SIZE ThumbnailSize(int width, int height);
// Loads the picture file into the bitmap (replacing what it held). False, logged on "CIM", when the
// file holds no picture.
BOOL LoadBitmapFile(HDC dc, const std::wstring& path, HBITMAP& bitmap);
// Downloads the picture and makes its thumbnail (ThumbnailSize) in the bitmap. False for an empty URL,
// a failed download or no picture.
BOOL LoadUrlThumbnail(HBITMAP& bitmap, HDC dc, const std::wstring& url);
// The thumbnail (ThumbnailSize) of the picture in the bytes, in the bitmap (replacing what it held).
// False when they hold no picture.
BOOL MakeThumbnail(HBITMAP& bitmap, const void* bytes, size_t size);
