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
#include <vector>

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
// when there is no view or nothing could be printed. They are page-setup texts: "&w" the document's
// title (the dialog's caption when the page has none), "&u" nothing (the view has no address), "&d" and
// "&D" the date (short, long), "&t" and "&T" the time (with seconds, 24-hour), "&p" the page number,
// "&P" the page count, "&&" an "&"; "&b" moves what follows to the centre, a second "&b" to the right.
bool HtmlViewPrint(HWND view, const std::wstring& header, const std::wstring& footer);
// The text with each "&" doubled, so that it prints as it is.
std::wstring HtmlViewPrintLiteral(const std::wstring& text);

namespace platform::ui::test {
// Sends printing into a PDF file at the (POSIX) path instead of the printer; empty: the printer.
void SetPrintToFile(const std::string& pdfPath);
// The page texts of the last print, per page: header left, centre, right, then footer left, centre,
// right.
std::vector<std::vector<std::wstring>> LastPrintedPageTexts();
}  // namespace platform::ui::test
