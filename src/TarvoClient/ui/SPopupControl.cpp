/*
 * Places timed popups at the corner of the work area and closes them when their time is up; two
 * derived classes lay out the items they show. ShowMessage is the path of a notification: it
 * closes what is on screen, rebuilds the items, fills in captions and picture, sets the delay and
 * shows the window. Closing depends on the owner polling IsMouseOver and CheckAutoClose, as no
 * timer is started here. Each popup creates its fonts with the helper at the top and deletes them
 * itself.
 */
#include "ui/SPopupControl.h"

#include <cstring>

#include "config/BrandLoader.h"
#include "win_resource.h"

namespace {

constexpr COLORREF kBorderGrey = 0x918D8B;
constexpr LONG FW_MEDIUM_WEIGHT = 500;
constexpr LONG FW_HEAVY_WEIGHT = 900;

// A positive height asks for the cell height, not the character height. The caller owns the
// returned font and has to delete it.
HFONT PopupFont(LONG height, LONG weight, bool underline) {
  LOGFONTW font{};
  font.lfHeight = height;
  font.lfWeight = weight;
  font.lfUnderline = underline ? 1 : 0;
  font.lfCharSet = 1;            // DEFAULT_CHARSET
  font.lfOutPrecision = 4;       // OUT_TT_PRECIS
  font.lfQuality = 2;            // PROOF_QUALITY
  font.lfPitchAndFamily = 0x30;  // FF_MODERN
  wcscpy(font.lfFaceName, L"Arial");
  return CreateFontIndirectW(&font);
}

LONG BrandColour(int index) { return Brand() ? static_cast<LONG>(Brand()->GetColor(index)) : 0; }

}  // namespace

// --- CSPopupControl.

BOOL CSPopupControl::Show(HWND parent) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  SetPopupAnchor(POINT{work.right, work.bottom});
  m_showTick = Now();
  m_bClosed = FALSE;
  return CPopupControl::Show(parent);
}

BOOL CSPopupControl::IsMouseOver() {
  if (!GetSafeHwnd()) {
    m_bMouseOver = FALSE;
    return FALSE;
  }
  // A held item counts as being over the popup even when the pointer has slid off it, so a popup
  // is not closed in the middle of a press.
  m_bMouseOver = PointerInside() || GetPressedItem() != nullptr;
  return m_bMouseOver;
}

// With a delay of 5000 ms the collapse starts once more than 5300 ms have passed since Show. The
// state is then read afresh, so a popup that closes at once also loses its window in this call.
void CSPopupControl::CheckAutoClose() {
  if (GetPopupState() == PopupShown && Now() - m_showTick > GetShowDelay() + 300) OnCollapsing();
  if (GetPopupState() == PopupClosed) {
    // The result of DestroyWindow becomes the flag, so after a failure the popup does not count as
    // closed and the next call tries again.
    if (GetSafeHwnd()) m_bClosed = DestroyWindow();
    else m_bClosed = TRUE;
  }
}

// --- CSPopupMessage.

CSPopupMessage::CSPopupMessage()
    : m_titleFont(PopupFont(16, FW_HEAVY_WEIGHT, false)),
      m_textFont(PopupFont(14, FW_MEDIUM_WEIGHT, false)),
      m_linkFont(PopupFont(14, FW_BOLD, true)) {
  if (CBrandLoader* brand = Brand()) {
    // An id of 0 means there is no such icon: icon 1 stands in for icon 6, and without either
    // m_defaultIcon stays null.
    int id = brand->GetIconId(6);
    if (id == 0) id = brand->GetIconId(1);
    if (id != 0) m_defaultIcon = LoadIconW(brand->GetBrandModule(), MAKEINTRESOURCEW(id));
  }
  m_closeStrip = LoadBitmapW(nullptr, MAKEINTRESOURCEW(324));
}

CSPopupMessage::~CSPopupMessage() {
  // The items were given the fonts and the strip, so they are removed before those handles are
  // deleted.
  Close();
  RemoveAllItems();
  for (HFONT font : {m_titleFont, m_textFont, m_linkFont}) {
    if (font) DeleteObject(font);
  }
  if (m_defaultIcon) DestroyIcon(m_defaultIcon);
  if (m_closeStrip) DeleteObject(m_closeStrip);
}

void CSPopupMessage::BuildLayout() {
  RemoveAllItems();
  // These pointed at the items just removed. Whoever took an item from a getter has to fetch it
  // again after a rebuild.
  m_textItem = m_linkItem = m_iconItem = m_titleItem = nullptr;
  SetAnimateStyle(1);
  SetTheme(5);
  SetAnimateDelay(200);
  SetPopupSize(350, 90);

  CPopupItem* frame = AddItem(RECT{0, 0, 350, 90}, L"");
  frame->SetBackgroundColor(BrandColour(3));
  frame->SetBorderColor(kBorderGrey);
  frame->SetID(1);

  m_titleItem = AddItem(RECT{3, 2, 349, 21}, L"");
  m_titleItem->SetBackgroundColor(BrandColour(3));
  m_titleItem->SetTextColor(BrandColour(4));
  m_titleItem->SetTextFont(m_titleFont);
  m_titleItem->SetTextAlignment(DT_VCENTER);
  m_titleItem->SetHyperLink(false);
  m_titleItem->SetID(0);

  CPopupItem* body = AddItem(RECT{1, 22, 349, 89}, L"");
  body->SetBackgroundColor(BrandColour(6));
  body->SetBorderColor(kBorderGrey);
  body->SetID(1);

  m_textItem = AddItem(RECT{65, 23, 341, 68}, L"");
  m_textItem->SetBackgroundColor(BrandColour(6));
  m_textItem->SetTextColor(BrandColour(5));
  m_textItem->SetTextFont(m_textFont);
  m_textItem->SetTextAlignment(DT_VCENTER | DT_WORDBREAK);
  m_textItem->SetHyperLink(false);
  m_textItem->SetButton(false);
  m_textItem->SetID(1);

  m_linkItem = AddItem(RECT{65, 69, 341, 88}, L"");
  m_linkItem->SetBackgroundColor(BrandColour(6));
  m_linkItem->SetTextColor(BrandColour(2));
  m_linkItem->SetTextFont(m_linkFont);
  m_linkItem->SetHyperLink(false);
  m_linkItem->SetID(1);

  CPopupItem* close = AddItem(RECT{332, 5, 349, 20}, L"");
  close->SetHyperLink(false);
  close->SetButton(true);
  close->SetImageStrip(m_closeStrip, 13, 13, 0x000000);
  close->SetID(0);

  m_iconItem = AddItem(RECT{5, 27, 55, 88}, L"");
  m_iconItem->SetBackgroundColor(0xFFFFFF);
  m_iconItem->SetID(1);
}

BOOL CSPopupMessage::ShowMessage(HWND parent, int seconds, const std::wstring& text, const std::wstring& linkText,
                                 HBITMAP image) {
  Close();
  // Has to come before the captions, since the item pointers are null until the first layout.
  // Rebuilding also keeps the previous message's picture from carrying over.
  BuildLayout();
  m_titleItem->SetCaption(ShownProductName(false));
  m_textItem->SetCaption(text);
  m_linkItem->SetCaption(linkText);
  if (image) m_iconItem->SetBitmap(image, 0xFFFFFF);
  else m_iconItem->SetIcon(m_defaultIcon);
  SetShowDelay(static_cast<DWORD>(seconds) * 1000);
  RedrawControl();
  return Show(parent);
}

// --- CSPopupStatus.

CSPopupStatus::CSPopupStatus() : m_font(PopupFont(16, FW_MEDIUM_WEIGHT, false)) {
  m_icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));  // IDI_INFORMATION
  AllowMarkup(true);
  SetTheme(kThemeGradient);
  SetPopupSize(400, 300);
  CPopupItem* frame = AddItem(RECT{0, 0, 400, 300}, L"");
  frame->SetBackgroundColor(BrandColour(3));
  frame->SetBorderColor(kBorderGrey);
  frame->SetID(1);
  CPopupItem* panel = AddItem(RECT{1, 1, 399, 299}, L"");
  panel->SetBackgroundColor(BrandColour(6));
  panel->SetBorderColor(kBorderGrey);
  panel->SetID(3);
  m_textItem = AddItem(RECT{60, 2, 391, 298}, L"");
  m_textItem->SetBackgroundColor(BrandColour(6));
  m_textItem->SetTextFont(m_font);
  m_textItem->SetTextColor(BrandColour(5));
  m_textItem->SetTextAlignment(DT_VCENTER | DT_WORDBREAK);
  m_textItem->SetHyperLink(false);
  m_textItem->SetButton(false);
  m_textItem->SetID(5);
  m_iconItem = AddItem(RECT{10, 11, 50, 298}, L"");
  m_iconItem->SetBackgroundColor(0xFFFFFF);
  m_iconItem->SetIcon(m_icon);
  m_iconItem->SetID(4);
}

CSPopupStatus::~CSPopupStatus() {
  Close();
  RemoveAllItems();
  if (m_font) DeleteObject(m_font);
  if (m_icon) DestroyIcon(m_icon);
}
