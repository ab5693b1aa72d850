// An HTML view for a dialog, the stand-in for an embedded browser: rich text shown read-only in place of
// a placeholder control. It runs no scripts (it has no script engine), loads no plug-in and nothing from
// anywhere (images and style sheets that the page names are not fetched) and follows no link, so a page
// that comes from a server can only be looked at. It prints its document with a header and a footer
// text on every page.
//
//   HWND view = CreateHtmlView(GetDlgItem(dialog, 1000));
//   HtmlViewSetHtml(view, licence);
#pragma once

#include <string>

#include "win_window.h"

// A child of the placeholder's dialog at the placeholder's place (the placeholder is hidden); null when
// the placeholder is no live control. It goes with its dialog.
HWND CreateHtmlView(HWND placeholder);
// Replaces the document; an empty text clears it.
void HtmlViewSetHtml(HWND view, const std::wstring& html);
// Shows the page of a local file (a Windows path or a "file:" address); false, the view unchanged, when
// it cannot be read.
bool HtmlViewLoadFile(HWND view, const std::wstring& path);
// The document's text as shown (without markup).
std::wstring HtmlViewGetText(HWND view);
// Prints the document on the default printer; the header and the footer are drawn on every page. False
// when there is no view or nothing could be printed.
bool HtmlViewPrint(HWND view, const std::wstring& header, const std::wstring& footer);

namespace platform::ui::test {
// Sends printing into a PDF file at the (POSIX) path instead of the printer; empty: the printer.
void SetPrintToFile(const std::string& pdfPath);
}  // namespace platform::ui::test
