// CWebLink is the hyperlink static: its text is a line of simple HTML (text, <a href="...">links</a>,
// <b>bold</b>, <br>) shown with the links underlined and the hand cursor over the control. A click on
// a link opens its address in the browser, unless m_bNoNavigate is set: then the click gets the
// static's own processing, so a control with SS_NOTIFY reports it to its parent as STN_CLICKED and the
// parent acts on it. UI thread only.
#pragma once

#include <string>

#include "ui/MarkupStatic.h"

class CWebLink : public platform::ui::IMouseHandler {
 public:
  CWebLink();
  ~CWebLink() override;
  CWebLink(const CWebLink&) = delete;
  CWebLink& operator=(const CWebLink&) = delete;

  // Binds the static; its current text becomes the link text.
  void Attach(HWND control);
  void SetText(const std::wstring& html);
  // The whole text as one link to the address (the text is shown as it is), in the link colour when one
  // is set.
  void SetLink(const std::wstring& text, const std::wstring& address);
  // The colour SetLink's link is drawn in (underlined in it, as links are); unset: the markup's blue.
  void SetLinkColor(COLORREF color) {
    m_linkColor = color;
    m_hasLinkColor = true;
  }

  bool LeftButtonClicked(HWND window, POINT client) override;
  // The document shown, as last painted.
  const CMarkupStatic& Markup() const { return m_markup; }

  bool m_bNoNavigate = false;

 private:
  CMarkupStatic m_markup;
  HCURSOR m_hand;
  COLORREF m_linkColor = 0;
  bool m_hasLinkColor = false;
};

// The markup of a line of simple HTML: links become hyperlinks tagged with their address, <b> bold, <br>
// a line break; other tags are dropped and text is escaped.
std::wstring HtmlToMarkup(const std::wstring& html);
