/*
 * Parses markup text into an element and paints it through a handler installed on a static
 * control. SetMarkupText is where the element is replaced, Paint and the measuring and hyperlink
 * calls read it, and the brand resource goes through the same path after its placeholders are
 * filled. The free functions register bitmaps as images and write the tags that refer to them by
 * number.
 */
#include "ui/MarkupStatic.h"

#include <cwchar>

#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "ui/UIStrings.h"
#include "win_resource.h"

CMarkupStatic::~CMarkupStatic() {
  // The handler is removed before the element is released, so no later paint reaches this object.
  Attach(nullptr);
  platform::markup::Release(m_element);
}

void CMarkupStatic::Attach(HWND control) {
  // The old window may already be destroyed; its handler is cleared only while the handle is still
  // a window.
  if (m_hWnd && IsWindow(m_hWnd)) platform::ui::SetPaintHandler(m_hWnd, nullptr);
  m_hWnd = control;
  if (m_hWnd) platform::ui::SetPaintHandler(m_hWnd, this);
}

void CMarkupStatic::SetMarkupText(const std::wstring& text) {
  if (text == m_text) return;
  platform::markup::Release(m_element);
  m_element = platform::markup::Parse(text);
  if (m_hWnd && IsWindow(m_hWnd)) InvalidateRect(m_hWnd, nullptr, FALSE);
  m_text = text;
}

SIZE CMarkupStatic::MeasureMarkup(int width, int height) const {
  return platform::markup::Measure(m_element, width, height);
}

void CMarkupStatic::SetBrandMarkupResource(const std::map<std::wstring, std::wstring>& values) {
  std::string bytes;
  {
    // The scope selects the brand's resources for the lookup; the bytes are copied before it ends.
    CBrandResourceScope scope;
    IBrandInterface* brand = Brand() ? Brand()->GetInterface() : nullptr;
    HMODULE module = AfxGetResourceHandle();
    HRSRC found = brand ? FindResourceW(module, MAKEINTRESOURCEW(brand->GetXmlResourceId(1)), L"XML") : nullptr;
    const void* data = found ? LockResource(LoadResource(module, found)) : nullptr;
    if (data) bytes.assign(static_cast<const char*>(data), SizeofResource(module, found));
  }
  SetMarkupText(FillMarkupTemplate(_S2W(bytes), values));
}

std::wstring CMarkupStatic::HyperlinkAt(POINT point) const { return platform::markup::HyperlinkAt(m_element, point); }

void CMarkupStatic::Paint(HWND, HDC dc, const RECT& client) {
  if (m_element) platform::markup::Render(m_element, dc, client);
}

UINT MarkupImageCommandId(int bitmapId) { return static_cast<UINT>(bitmapId < 10000 ? bitmapId + 5000 : bitmapId); }

bool RegisterMarkupImage(int bitmapId, SIZE size) {
  HBITMAP bitmap = LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(bitmapId));
  bool registered = platform::markup::SetImage(MarkupImageCommandId(bitmapId), bitmap, size);
  // The loaded handle belongs to this function and is deleted whether or not the registration
  // succeeded.
  if (bitmap) DeleteObject(bitmap);
  return registered;
}

bool RegisterBrandMarkupImage(int bitmapId, SIZE size) {
  CBrandResourceScope scope;
  return RegisterMarkupImage(bitmapId, size);
}

std::wstring BuildMarkupImageTag(int bitmapId, int height, int width) {
  std::wstring tag = L"<Image Source='" + std::to_wstring(MarkupImageCommandId(bitmapId)) + L"' ";
  // The parameters come height first, the tag writes width first: height 16 and width 24 give
  // "Width='24' Height='16' ".
  if (width != 0 && height != 0)
    tag += L"Width='" + std::to_wstring(width) + L"' Height='" + std::to_wstring(height) + L"' ";
  return tag + L"/>";
}

std::wstring MarkupImageTag(int bitmapId, int height, int width) {
  return RegisterMarkupImage(bitmapId, {0, 0}) ? BuildMarkupImageTag(bitmapId, height, width) : std::wstring();
}

std::wstring BrandMarkupImageTag(int brandBitmap, int height, int width) {
  // Held through the call below, so that the bitmap is loaded from the brand module.
  CBrandResourceScope scope;
  return MarkupImageTag(Brand() ? Brand()->GetBitmapId(brandBitmap) : 0, height, width);
}

std::wstring ColorToMarkupText(COLORREF color) {
  wchar_t text[16] = {0};
  // RGB(255, 69, 0) becomes "#00FF4500".
  std::swprintf(text, 16, L"#00%02X%02X%02X", GetRValue(color), GetGValue(color), GetBValue(color));
  return text;
}

std::wstring FillMarkupTemplate(const std::wstring& markupTemplate, const std::map<std::wstring, std::wstring>& data,
                                const std::map<std::wstring, std::wstring>& fragments) {
  std::map<std::wstring, std::wstring> values = fragments;
  // Data is written over the fragments, so a name present in both takes the escaped data value.
  for (const auto& [name, value] : data) values[name] = XmlEscape(value);
  return CPlaceholderMap(values).Expand(markupTemplate);
}
