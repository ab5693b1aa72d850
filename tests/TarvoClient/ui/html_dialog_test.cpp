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
