/*
 * Gives dialogs their formatted texts, switches groups of controls by id list, shows tips and
 * messages, and makes bitmaps from picture data. LoadUrlThumbnail downloads the bytes and hands
 * them to MakeThumbnail, which decodes them, asks ThumbnailSize for the box and scales. The bitmap
 * parameters own their handle: a successful load deletes the bitmap held before and stores the new
 * one, which the caller must delete in the end.
 */
#include "ui/UIHelpers.h"

#include "Core/LogFile.h"
#include "Core/RecordFile.h"
#include "Core/StringUtil.h"
#include "config/WebServices.h"
#include "ui/BrandPicture.h"
#include "ui/UIStrings.h"

CString FormatFileSizeCString(int64_t bytes) { return FormatFileSize(bytes); }

std::wstring FormatTransferRate(int64_t bytesPerSecond, BOOL inBits) {
  // The factor 8 is applied before the unit is chosen, so 1000 bytes per second are formatted as
  // 8000 bits.
  if (inBits) return FormatByteSize(bytesPerSecond * 8, L" bits/s", L" kbits/s", L" mbits/s", L" gbits/s");
  return FormatByteSize(bytesPerSecond, L" Bytes/s", L" KB/s", L" MB/s", L" GB/s");
}

CString FormatTransferRateCString(int64_t bytesPerSecond, BOOL inBits) {
  return FormatTransferRate(bytesPerSecond, inBits);
}

std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The buffer has one extra place for the null that GetWindowTextW writes; resizing to the
  // returned count drops it, and gives an empty string when nothing was copied.
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

void EnableDlgItems(HWND dialog, const int* ids, BOOL enable) {
  // A null list is accepted and does nothing.
  for (; ids && *ids; ++ids)
    if (HWND item = GetDlgItem(dialog, *ids)) EnableWindow(item, enable);
}

void ShowDlgItems(HWND dialog, const int* ids, BOOL show) {
  for (; ids && *ids; ++ids)
    if (HWND item = GetDlgItem(dialog, *ids)) ShowWindow(item, show ? SW_SHOW : SW_HIDE);
}

void CheckRadioInGroup(HWND dialog, const int* ids, int checkedId) {
  for (; ids && *ids; ++ids)
    if (HWND item = GetDlgItem(dialog, *ids)) SendMessageW(item, BM_SETCHECK, *ids == checkedId ? BST_CHECKED : BST_UNCHECKED, 0);
}

int GetCheckedRadioInGroup(HWND dialog, const int* ids) {
  for (; ids && *ids; ++ids) {
    HWND item = GetDlgItem(dialog, *ids);
    if (item && SendMessageW(item, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED)) return *ids;
  }
  return 0;
}

void ShowEditBalloonTip(HWND edit, const std::wstring& key) {
  ShowEditBalloonTip(edit, L"", GetUIStringCString(key, L""), TTI_INFO);
}

void ShowEditBalloonTip(HWND edit, const std::wstring& title, const std::wstring& text, int icon) {
  struct {
    DWORD size;
    LPCWSTR title;
    LPCWSTR text;
    // The fields follow the order of the Win32 EDITBALLOONTIP structure, whose first member must
    // hold its size.
    INT icon;
  } tip = {sizeof tip, title.empty() ? nullptr : title.c_str(), text.c_str(), icon};
  SendMessageW(edit, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
  InvalidateRect(edit, nullptr, TRUE);
  UpdateWindow(edit);
}

int ShowUIMessageBox(const std::wstring& key, UINT style, const std::wstring& englishText) {
  return MessageBoxW(nullptr, GetUIStringCString(key, englishText), GetLongProductName().c_str(), style);
}

SIZE ThumbnailSize(int width, int height) {
  constexpr int kBox = 50;
  if (width <= kBox && height <= kBox) return {kBox, kBox};
  // A 200 x 100 picture gives 100 * 50 / 200 = 25, so 50 x 25. The product is 64-bit so that large
  // sides cannot overflow it.
  if (width > height) return {kBox, static_cast<LONG>(static_cast<int64_t>(height) * kBox / width)};
  return {static_cast<LONG>(static_cast<int64_t>(width) * kBox / height), kBox};
}

BOOL LoadBitmapFile(HDC, const std::wstring& path, HBITMAP& bitmap) {
  // The old bitmap goes first, so a failed load leaves null here, whereas MakeThumbnail keeps the
  // old one on failure.
  if (bitmap) DeleteObject(bitmap);
  bitmap = nullptr;
  CBrandPicture picture;
  if (!picture.LoadFromFile(path)) {
    LogClient(L"CIM").Info(L"LoadBitmapFile Failed: Invalid file format on " + path);
    return FALSE;
  }
  bitmap = picture.Detach();
  return TRUE;
}

BOOL LoadUrlThumbnail(HBITMAP& bitmap, HDC, const std::wstring& url) {
  if (url.empty()) return FALSE;
  CRawBuffer bytes;
  // A thumbnail is a picture: a reply beyond this is no thumbnail and is not held in memory.
  constexpr size_t kMaxThumbnailBytes = 16u << 20;
  if (!WebServices::ReadUrl(url, bytes, kMaxThumbnailBytes)) return FALSE;
  return MakeThumbnail(bitmap, bytes.GetData(), bytes.GetSize());
}

BOOL MakeThumbnail(HBITMAP& bitmap, const void* bytes, size_t size) {
  HBITMAP loaded = platform::ui::CreateBitmapFromImageData(bytes, size);
  BITMAP info{};
  if (!loaded || !GetObjectW(loaded, sizeof info, &info)) {
    if (loaded) DeleteObject(loaded);
    return FALSE;
  }
  SIZE box = ThumbnailSize(info.bmWidth, info.bmHeight);
  HBITMAP thumbnail = platform::ui::ScaleBitmap(loaded, box.cx, box.cy);
  // If scaling fails, the picture is used at its full size.
  if (thumbnail) DeleteObject(loaded);
  else thumbnail = loaded;
  if (bitmap) DeleteObject(bitmap);
  bitmap = thumbnail;
  return TRUE;
}
