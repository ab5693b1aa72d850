/*
 * Shows a waiting text in an HTML view and replaces it with a page from the web or from a local
 * file. For a web address the dialog creates a shared FetchedPage, gives it a fresh number and
 * queues a request; the request fills the page under its lock and posts the number back to the
 * window. WindowProc then shows the text if the number matches and the load succeeded. The number
 * has to be set before the request is queued, and the text stored before the message is posted.
 */
#include "ui/HtmlDialog.h"

#include <atomic>
#include <mutex>

#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/WebServices.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStrings.h"
#include "win_htmlview.h"
#include "win_resource.h"

namespace {

constexpr DWORD SS_BLACKFRAME = 0x07;

// Dialog 322 of the program's resources.
struct HtmlTemplate {
  // The resource entry is made from the address and size of the writer's buffer, so the writer is
  // a member that lives as long as the registration, and nothing may be added to it after this.
  HtmlTemplate() : writer(kPopupDialogStyles, 0, 0, 380, 342, L"%title", L"MS Shell Dlg", 8) {
    writer.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 324, 324, 50, 14, L"%close");
    writer.AddItem(IDC_HTML_FRAME, L"Static", SS_BLACKFRAME | WS_VISIBLE, 1, 1, 378, 318, L"");
    writer.AddItem(IDC_HTML_PRINT, L"Button", WS_TABSTOP | WS_VISIBLE, 6, 324, 50, 14, L"%print");
    entry = TARVO_RESOURCE_DATA(5, IDD_HTML, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~HtmlTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
// Registers the template when the program starts and removes it at exit, so the dialogs need no
// registration of their own.
const HtmlTemplate g_htmlTemplate;

std::atomic<WPARAM> g_lastFetch{0};

bool IsWebAddress(const std::wstring& address) {
  std::wstring lower = address.substr(0, 8);
  for (auto& c : lower) c = static_cast<wchar_t>(towlower(c));
  return lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0;
}

}  // namespace

struct CHtmlDialog::FetchedPage {
  std::mutex lock;
  WPARAM id = 0;
  bool loaded = false;
  std::string html;  // UTF-8
};

namespace {

class FetchHtmlPageRequest : public IRequest {
 public:
  FetchHtmlPageRequest(HWND reply, std::shared_ptr<CHtmlDialog::FetchedPage> page, std::string url)
      : m_reply(reply), m_page(std::move(page)), m_url(std::move(url)) {}
  // The download runs without the lock, which is held only to store the result, so the dialog
  // never waits on the network for it.
  void Execute(HANDLE) override {
    std::string html;
    bool loaded = WebServices::HttpGet(m_url, html);
    WPARAM id;
    {
      std::lock_guard<std::mutex> guard(m_page->lock);
      m_page->loaded = loaded;
      m_page->html = std::move(html);
      id = m_page->id;
    }
    // Posted after a failed load too; the loaded flag tells the dialog which it was. If the dialog
    // has closed, the shared page is still valid here and the message is simply not delivered.
    PostMessageW(m_reply, WM_HTML_PAGE_FETCHED, id, 0);
  }
  const char* GetName() override { return "reqFetchHtmlPage"; }

 private:
  HWND m_reply;
  std::shared_ptr<CHtmlDialog::FetchedPage> m_page;
  std::string m_url;
};

}  // namespace

CHtmlDialog::CHtmlDialog(std::wstring address, std::wstring section, HWND parent)
    : CTarvoDialog(IDD_HTML, FALSE, FALSE, parent), m_address(std::move(address)), m_section(std::move(section)) {}

BOOL CHtmlDialog::OnInitDialog() {
  if (!CTarvoDialog::OnInitDialog()) return 0;
  m_browser = CreateHtmlView(GetDlgItem(IDC_HTML_FRAME));
  // m_print is read only here, so SetPrint has to be called before the dialog opens.
  if (HWND print = GetDlgItem(IDC_HTML_PRINT)) ShowWindow(print, m_print ? SW_SHOW : SW_HIDE);
  std::wstring wait = GetUIStringWithAlternatesCString(m_section, L"wait");
  // The text is escaped because it is placed inside markup, where a "<" or "&" would be read as
  // HTML.
  HtmlViewSetHtml(m_browser, L"<HTML><BODY><B>" + XmlEscape(wait) + L"</B></BODY></HTML>");
  if (IsWebAddress(m_address)) {
    m_fetched = std::make_shared<FetchedPage>();
    // The counter is shared by all dialogs and the first fetch gets 1. No lock is needed yet, as
    // the request does not have the page before the next line.
    m_fetched->id = ++g_lastFetch;
    PostGlobalRequest(new FetchHtmlPageRequest(m_hWnd, m_fetched, _W2S(m_address)));
  } else if (!m_address.empty()) {
    HtmlViewLoadFile(m_browser, m_address);
  }
  return 1;
}

LRESULT CHtmlDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_HTML_PAGE_FETCHED) {
    if (!m_fetched) return 0;
    std::lock_guard<std::mutex> guard(m_fetched->lock);
    // A number from another fetch, or a failed load, leaves the waiting text standing.
    if (wParam == m_fetched->id && m_fetched->loaded)
      HtmlViewSetHtml(m_browser, _S2W(m_fetched->html));
    return 0;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

BOOL CHtmlDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_HTML_PRINT && HIWORD(wParam) == BN_CLICKED) {
    HtmlViewPrint(m_browser, L"&w&b&b&p", L"&d &t");
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}
