// The HTML dialog: the waiting text, a local page and a page from a peer on loopback, and pages whose
// scripts must not run.
#include <gtest/gtest.h>

#include "../account/WebApiTestSupport.h"
#include "UiTestSupport.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "ui/HtmlDialog.h"
#include "win_htmlview.h"

namespace tarvo::test {
namespace {

// A page that would change what it shows, and fetch an address, if its script ran.
const char kScriptedPage[] =
    "<html><body><p id='p'>Release notes</p>"
    "<script>document.getElementById('p').innerHTML='SCRIPT RAN'; document.write('WRITTEN');"
    "new Image().src='http://127.0.0.1:9/beacon';</script>"
    "<p onclick=\"alert('x')\">Second line</p></body></html>";

// Looks at the view every 20 ms until it shows what the test waits for (the guard ends it after 20 s).
class PollingHtmlDialog : public Scripted<CHtmlDialog> {
 public:
  using Scripted<CHtmlDialog>::Scripted;
  std::function<bool(const std::wstring&)> ready;
  std::wstring shown;
  bool printVisible = true;
  BOOL OnInitDialog() override {
    BOOL result = Scripted<CHtmlDialog>::OnInitDialog();
    printVisible = IsWindowVisible(GetDlgItem(IDC_HTML_PRINT));
    shown = HtmlViewGetText(GetBrowser());
    SetTimer(m_hWnd, 91, 20, nullptr);
    return result;
  }
  void OnTimer(UINT_PTR id) override {
    if (id != 91) return Scripted<CHtmlDialog>::OnTimer(id);
    std::wstring now = HtmlViewGetText(GetBrowser());
    if (ready(now)) {
      shown = now;
      EndDialog(IDOK);
    }
  }
};

class HtmlDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetUIString(L"ui.dialog.upgrade.wait", L"Please wait <loading>");
    SetUIString(L"ui.dialog.upgrade.title", L"Upgrade");
  }
  static bool HasNotes(const std::wstring& text) { return text.find(L"Release notes") != std::wstring::npos; }
};

TEST_F(HtmlDialogTest, ALocalPageHoldingAScriptShowsItsTextAndRunsNothing) {
  WriteFileBytes("notes.html", kScriptedPage);
  PollingHtmlDialog dialog(std::wstring(Win(L"notes.html")), std::wstring(L"ui.dialog.upgrade"), nullptr);
  dialog.ready = HasNotes;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_NE(dialog.shown.find(L"Second line"), std::wstring::npos);
  EXPECT_EQ(dialog.shown.find(L"SCRIPT RAN"), std::wstring::npos);
  EXPECT_EQ(dialog.shown.find(L"WRITTEN"), std::wstring::npos);
  EXPECT_FALSE(dialog.printVisible);
}

TEST_F(HtmlDialogTest, APageThatDoesNotLoadLeavesTheWaitingText) {
  std::wstring atStart;
  PollingHtmlDialog dialog(std::wstring(Win(L"missing.html")), std::wstring(L"ui.dialog.upgrade"), nullptr);
  dialog.ready = [](const std::wstring&) { return true; };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.shown, L"Please wait <loading>");
}

TEST_F(HtmlDialogTest, ThePrintButtonPrintsThePageWithItsTitlePageNumbersDateAndTime) {
#if defined(__SANITIZE_THREAD__)
  // Qt scales and prints through its own thread pool, whose synchronisation the thread checker cannot
  // see (Qt is not built for it): only Qt's threads would be reported. No thread of ours runs here.
  GTEST_SKIP() << "Qt's thread pool under ThreadSanitizer";
#endif
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "<p>Release notes, line " + std::to_string(i) + "</p>";
  struct Case {
    const char* head;
    const wchar_t* title;  // on every page
  };
  for (const Case& c : {Case{"<head><title>Notes &amp; fixes</title></head>", L"Notes & fixes"},
                        Case{"", L"Upgrade"}}) {  // no title: the dialog's caption
    WriteFileBytes("long.html", std::string("<html>") + c.head + "<body>" + lines + "</body></html>");
    std::string pdf = Posix("printed.pdf");
    std::filesystem::remove(pdf);
    platform::ui::test::SetPrintToFile(pdf);
    bool visible = false;
    PollingHtmlDialog dialog(std::wstring(Win(L"long.html")), std::wstring(L"ui.dialog.upgrade"), nullptr);
    dialog.SetPrint(true);
    dialog.ready = [&](const std::wstring& text) {
      if (!HasNotes(text)) return false;
      visible = IsWindowVisible(dialog.GetDlgItem(IDC_HTML_PRINT));
      platform::ui::test::Click(dialog.GetDlgItem(IDC_HTML_PRINT));
      return true;
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    platform::ui::test::SetPrintToFile("");
    EXPECT_TRUE(visible);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(ReadFileBytes("printed.pdf").substr(0, 5), "%PDF-");
    auto pages = platform::ui::test::LastPrintedPageTexts();
    ASSERT_GE(pages.size(), 2u);
    for (size_t i = 0; i < pages.size(); ++i) {
      ASSERT_EQ(pages[i].size(), 6u);
      // The title at the left, the page number at the right; the date and time at the bottom left.
      EXPECT_EQ(pages[i][0], c.title);
      EXPECT_EQ(pages[i][1], L"");
      EXPECT_EQ(pages[i][2], std::to_wstring(i + 1));
      EXPECT_NE(pages[i][3].find(L' '), std::wstring::npos);
      EXPECT_GT(pages[i][3].size(), 6u);
      EXPECT_EQ(pages[i][4] + pages[i][5], L"");
    }
  }
}

class HtmlDialogWebTest : public HtmlDialogTest {
 protected:
  void SetUp() override {
    HtmlDialogTest::SetUp();
    std::filesystem::create_directories(Posix("web"));
    m_server.Start(Posix("web"), false, true);
    m_queue = new CGlobalRequestQueue(1);
  }
  void TearDown() override {
    delete m_queue;
    m_server.Stop();
    HtmlDialogTest::TearDown();
  }
  WebApiServer m_server;
  CGlobalRequestQueue* m_queue = nullptr;
};

TEST_F(HtmlDialogWebTest, APageFromTheWebIsFetchedOffTheWindowAndItsScriptDoesNotRun) {
  // The peer answers "command=<c>" with the file "<c>.xml" of its folder, whatever the file holds.
  WriteFileBytes("web/notes.xml", kScriptedPage);
  std::wstring address = _S2W(m_server.Base()) + L"/TarvoWebApi?command=notes&clientId=x";
  PollingHtmlDialog dialog(address, std::wstring(L"ui.dialog.upgrade"), nullptr);
  dialog.ready = HasNotes;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.shown.find(L"SCRIPT RAN"), std::wstring::npos);
  // Only the page itself was asked for: no beacon, no image.
  std::ifstream in(Posix("web/requests.txt"));
  std::string line, all;
  while (std::getline(in, line)) all += line + "\n";
  EXPECT_EQ(all, "command=notes&clientId=x\n");
}

}  // namespace
}  // namespace tarvo::test
