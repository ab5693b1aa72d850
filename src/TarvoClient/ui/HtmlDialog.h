// A web page in a dialog (the upgrade notes, the storage error page): a waiting text until the page
// has loaded, then the page. The view shows HTML only: a page's scripts never run, and it fetches
// nothing on its own. A page on the web is fetched on the process-wide request queue; a local file is
// read at once. A page that does not load leaves the waiting text.
//
//   CHtmlDialog(address, L"ui.dialog.upgrade", parent).DoModal();
//
// UI thread only, except the fetch.
#pragma once

#include <memory>
#include <string>

#include "ui/TarvoDialog.h"

constexpr UINT IDD_HTML = 322;
constexpr int IDC_HTML_FRAME = 1287;
constexpr int IDC_HTML_PRINT = 1288;
// Posted by the fetch to the dialog (wParam: the fetch's number) when the page's text is there.
constexpr UINT WM_HTML_PAGE_FETCHED = WM_USER + 1287;

class CHtmlDialog : public CTarvoDialog {
 public:
  CHtmlDialog(std::wstring address, std::wstring section, HWND parent);
  std::wstring GetStringSection() override { return m_section; }
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The print button prints the page: its title and the page number at the top, the date and time at
  // the bottom.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void SetPrint(bool print) { m_print = print; }
  HWND GetBrowser() const { return m_browser; }

  // What a fetch hands back; shared by the dialog and its request, so either may go first.
  struct FetchedPage;

 private:
  HWND m_browser = nullptr;
  std::wstring m_address;
  std::wstring m_section;
  bool m_print = false;
  std::shared_ptr<FetchedPage> m_fetched;
};
