// CMarkupStatic is the static control that shows a markup document (StackPanel, TextBlock, Bold, Image
// ...): bound to a static of a dialog, it keeps the text and its parsed element and paints it over the
// background the parent gives statics. The image-tag functions register bitmaps of the program or of the
// brand module with the markup image manager and give the element that shows them; a bitmap resource id
// N below 10,000 is the image N + 5000.
//
//   m_text.Attach(GetDlgItem(1440));
//   m_text.SetMarkupText(FillMarkupTemplate(kTemplate, {{L"msg", companyName}}, {{L"icon", MarkupImageTag(408, 0, 0)}}));
//
// UI thread only.
#pragma once

#include <map>
#include <string>

#include "win_markup.h"
#include "win_window.h"

class CMarkupStatic : public platform::ui::IPaintHandler {
 public:
  CMarkupStatic() = default;
  ~CMarkupStatic() override;
  CMarkupStatic(const CMarkupStatic&) = delete;
  CMarkupStatic& operator=(const CMarkupStatic&) = delete;

  // Binds the control (its text becomes the painted document); null unbinds.
  void Attach(HWND control);
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Parses and shows the text; the same text again does nothing. Text that does not parse leaves the
  // control blank.
  void SetMarkupText(const std::wstring& text);
  const std::wstring& GetMarkupText() const { return m_text; }
  // The parsed document, null when there is none; owned by the control.
  platform::markup::Element* GetElement() const { return m_element; }
  // The size the document wants within the space; 0 x 0 without one.
  SIZE MeasureMarkup(int width, int height) const;
  // The brand's markup resource (XML resource of catalog number 1) with its "%name%" placeholders filled.
  void SetBrandMarkupResource(const std::map<std::wstring, std::wstring>& values);
  // The hyperlink under the point (client coordinates) as last painted; empty for none.
  std::wstring HyperlinkAt(POINT point) const;

  void Paint(HWND window, HDC dc, const RECT& client) override;

 private:
  HWND m_hWnd = nullptr;
  std::wstring m_text;
  platform::markup::Element* m_element = nullptr;
};

// The command id a bitmap resource id is shown under: N + 5000 below 10,000, else N.
UINT MarkupImageCommandId(int bitmapId);
// Registers the bitmap resource of the current resource module (size 0 x 0: its own size).
bool RegisterMarkupImage(int bitmapId, SIZE size);
// The same with the brand module's resources.
bool RegisterBrandMarkupImage(int bitmapId, SIZE size);
// "<Image Source='5408' />"; "Width='w' Height='h' " before "/>" only when both are non-zero.
std::wstring BuildMarkupImageTag(int bitmapId, int height, int width);
// Registers the bitmap and gives its tag; empty when it cannot be registered.
std::wstring MarkupImageTag(int bitmapId, int height, int width);
// The tag of the brand's bitmap of the number (the brand's resources selected).
std::wstring BrandMarkupImageTag(int brandBitmap, int height, int width);

// A colour as the markup writes it: "#00" and its red, green and blue bytes in two upper-case hexadecimal
// digits each (white: "#00FFFFFF").
std::wstring ColorToMarkupText(COLORREF color);

// Fills a markup template's "%name%" placeholders: data values XML-escaped (so a name such as "AT&T"
// stays readable instead of blanking the document), markup fragments such as image tags as they are.
std::wstring FillMarkupTemplate(const std::wstring& markupTemplate, const std::map<std::wstring, std::wstring>& data,
                                const std::map<std::wstring, std::wstring>& fragments = {});
