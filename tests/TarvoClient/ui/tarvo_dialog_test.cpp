// The dialog base on real dialogs: templates from the resources with their "%name" captions translated,
// the wizard page's navigation, placement and header, the page warning and the cancel question, and the
// string table applied again to an open dialog.
#include <gtest/gtest.h>

#include <map>

#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/BrandPicture.h"
#include "ui/TarvoDialog.h"

namespace tarvo::test {
namespace {

// Stands in for the wizard's controller with plain in-memory state. Tests set or read the public
// fields directly, for example error before a page opens and rect after it closes.
class FakeController : public CAccountHandlerCallback {
 public:
  void SetValue(const std::wstring& n, const std::wstring& v) override { values[n] = v; }
  // Looks with count first, because operator[] alone would insert an empty entry and HasValue
  // would then answer true for a name that was never set.
  std::wstring GetValue(const std::wstring& n) override { return values.count(n) ? values[n] : L""; }
  bool HasValue(const std::wstring& n) override { return values.count(n) != 0; }
  void RemoveValue(const std::wstring& n) override { values.erase(n); }
  void SetPageRect(const std::pair<int64_t, int64_t>& r) override { rect = r; }
  std::pair<int64_t, int64_t> GetPageRect() override { return rect; }
  CClientConfiguration& GetClientConfiguration() override { return *g_ClientSettings(); }
  // Has no object to return a reference to, so a test that reaches this call ends the whole test
  // process.
  CTarvoBackupConfiguration& GetBackupConfiguration() override { std::abort(); }
  int GetPageAttribute(int, int) override { return 0; }
  COLORREF GetControlTextColor(int) override { return 0; }
  COLORREF GetBackgroundColor(int) override { return 0xFFFFFF; }
  std::wstring GetStringSection(int state) override { return sections.count(state) ? sections[state] : L""; }
  // Reading does not use the error up: it stays until ClearNextError or an empty SetNextError, so
  // it can be polled repeatedly. When there is none, e is left untouched.
  bool GetNextError(std::wstring& e) override {
    if (error.empty()) return false;
    e = error;
    return true;
  }
  void SetNextError(const std::wstring& e) override { error = e; }
  void ClearNextError() override { error.clear(); }
  bool GetStepFlag(int) override { return false; }
  std::wstring GetValueString(const std::wstring& n) override { return GetValue(n); }
  void EraseValue(const std::wstring& n) override { values.erase(n); }

  std::map<std::wstring, std::wstring> values;
  std::map<int, std::wstring> sections;
  std::pair<int64_t, int64_t> rect{0, 0};
  std::wstring error;
};

constexpr UINT kPage = 9001;
constexpr UINT kLongPage = 9002;

// A page with a header static, Back, Next and Cancel, and a static "%intro".
std::vector<WORD> PageTemplate() {
  // A caption that starts with "%" is a key within the page's section: with ui.dialog.about,
  // "%intro" is looked up as ui.dialog.about.intro.
  DialogTemplateWriter t(0x80000000, 20, 20, 300, 150, L"%title", L"MS Shell Dlg", 8);
  t.AddItem(IDC_HEADLINE, L"Static", WS_VISIBLE, 10, 5, 200, 20, L"%headline");
  t.AddItem(1200, L"Static", WS_VISIBLE, 10, 40, 200, 20, L"%intro");
  t.AddItem(IDC_WIZARD_BACK, L"Button", WS_VISIBLE, 100, 120, 50, 14, L"%prev");
  t.AddItem(IDOK, L"Button", WS_VISIBLE | BS_DEFPUSHBUTTON, 160, 120, 50, 14, L"%next");
  t.AddItem(IDCANCEL, L"Button", WS_VISIBLE, 220, 120, 50, 14, L"%cancel");
  return t.Units();
}

class TarvoDialogTest : public UiTest {
 protected:
  // Texts exist only for title, intro and headline. The captions "%prev", "%next" and "%cancel"
  // have none here, and the first test relies on that for Cancel.
  void SetUp() override {
    UiTest::SetUp();
    SetUIString(L"ui.dialog.about.title", L"About the agent");
    SetUIString(L"ui.dialog.about.intro", L"Hello");
    SetUIString(L"ui.dialog.about.headline", L"Welcome");
  }
  // Keeps the template registered under kPage for the whole test. Tests that need another template
  // register it under an id of their own.
  RegisteredDialog m_page{kPage, PageTemplate()};
  FakeController m_controller;
};

// Ends the page with the button, as a click would.
void Press(CDialog& dialog, int id) { platform::ui::test::Click(dialog.GetDlgItem(id)); }

// Gives the dialog base a fixed string section and a cancel question that each test can set. While
// question is empty, Cancel is expected to end the page without asking.
class AboutPage : public CTarvoDialog {
 public:
  using CTarvoDialog::CTarvoDialog;
  std::wstring GetStringSection() override { return L"ui.dialog.about"; }
  std::wstring GetCancelConfirmation() override { return question; }
  std::wstring question;
};

TEST_F(TarvoDialogTest, TheTemplatesPercentCaptionsShowTheSectionsTexts) {
  // The second argument makes the page branded and the third makes it a wizard page; both are off
  // here, so only the caption translation is under test.
  Scripted<AboutPage> dialog(kPage, FALSE, FALSE, nullptr);
  std::wstring title, intro, missing;
  // The script runs while DoModal has the dialog open, so it must copy out whatever is checked
  // later and must also end the dialog, or DoModal would not return.
  dialog.script = [&](CDialog& d) {
    title = TextOf(d.m_hWnd);
    intro = TextOf(d.GetDlgItem(1200));
    missing = TextOf(d.GetDlgItem(IDCANCEL));  // "%cancel" has no text in the section
    Press(d, IDOK);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(title, L"About the agent");
  EXPECT_EQ(intro, L"Hello");
  EXPECT_EQ(missing, L"");
}

// The style is stored low word first, so 0x0040, 0x8000 reads as 0x80000040. The section does have
// a text for "title", so seeing "%title" unchanged shows that this kind of template is not
// translated.
TEST_F(TarvoDialogTest, AClassicTemplateIsShownUnchanged) {
  // DLGTEMPLATE: style, extended style, no items, position, no menu or class, title, font.
  std::vector<WORD> classic = {0x0040, 0x8000, 0, 0, 0, 0, 0, 100, 50, 0, 0, L'%', L't', L'i', L't', L'l', L'e', 0,
                               8, L'A', 0};
  RegisteredDialog resource(9003, classic);
  Scripted<AboutPage> dialog(9003, FALSE, FALSE, nullptr);
  std::wstring title;
  dialog.script = [&](CDialog& d) {
    title = TextOf(d.m_hWnd);
    // The template has no items, so there is no button to press and the script ends the dialog
    // itself.
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(title, L"%title");
}

// Each of the 30 captions grows from 6 to 60 characters, which makes 1800 characters of caption
// text where the template held 180.
TEST_F(TarvoDialogTest, ATemplateWhoseTranslationPassesTheOldBufferOpens) {
  DialogTemplateWriter t(0x80000000, 0, 0, 300, 200, L"%title", L"MS Shell Dlg", 8);
  for (int i = 0; i < 30; ++i) t.AddItem(1300 + i, L"Static", WS_VISIBLE, 1, 5 * i, 200, 5, L"%intro");
  RegisteredDialog resource(kLongPage, t.Units());
  SetUIString(L"ui.dialog.about.intro", std::wstring(60, L'y'));
  Scripted<AboutPage> dialog(kLongPage, FALSE, FALSE, nullptr);
  std::wstring last;
  dialog.script = [&](CDialog& d) {
    // 1329 is the last item, 1300 + 29. Its full text shows that the translated template was not
    // cut short anywhere before it.
    last = TextOf(d.GetDlgItem(1329));
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(last, std::wstring(60, L'y'));
}

// In the call below, 4 is the state answered for Next and 2 the one for Back, while Cancel answers
// -1 whatever states are passed.
TEST_F(TarvoDialogTest, RunWizardPageAnswersTheStateOfTheButtonThatEndedThePage) {
  struct Case {
    BOOL wizard;
    int button;
    int expected;
    BOOL finished;
  } cases[] = {
      {FALSE, IDCANCEL, IDCANCEL, FALSE},  // not a wizard page: the DoModal result
      {TRUE, IDOK, 4, TRUE},               // Next after SetFinishButtonText
      {TRUE, IDC_WIZARD_BACK, 2, TRUE},    // Back: the previous state, though the page ended with IDOK
      {TRUE, IDCANCEL, -1, FALSE},         // Cancel
  };
  for (const Case& c : cases) {
    Scripted<AboutPage> page(kPage, FALSE, c.wizard, nullptr);
    page.SetPageController(&m_controller);
    page.script = [&](Scripted<AboutPage>& d) {
      d.SetFinishButtonText();
      Press(d, c.button);
    };
    // Starts at 7, neither TRUE nor FALSE, so a wizard run that leaves the flag unwritten fails
    // the comparison below.
    BOOL finished = 7;
    EXPECT_EQ(page.RunWizardPage(&finished, 3, 4, 2), c.expected) << c.button;
    // The flag is checked for wizard pages only; the row without a wizard makes no promise about
    // it.
    if (c.wizard) {
      EXPECT_EQ(finished, c.finished) << c.button;
    }
  }
}

TEST_F(TarvoDialogTest, AWizardPageLaysOutItsButtonsAndHeaderAndHandsOnItsRectangle) {
  // The density is fixed before the page is created because the header's offset is computed from
  // it.
  platform::ui::test::SetLogPixels(96);
  // The order is left, top, right, bottom, the same as UnpackPageRect gives back at the end of the
  // test.
  m_controller.rect = PackPageRect(0, 0, 50, 40);  // a saved page near the top-left corner
  Scripted<AboutPage> page(kPage, FALSE, TRUE, nullptr);
  page.SetPageController(&m_controller);
  RECT window{}, header{}, back{}, next{}, cancel{};
  std::wstring nextText, backText;
  page.script = [&](Scripted<AboutPage>& d) {
    window = RectOf(d.m_hWnd);
    header = d.GetChildRectInParent(d.GetDlgItem(IDC_HEADLINE));
    back = d.GetChildRectInParent(d.GetDlgItem(IDC_WIZARD_BACK));
    next = d.GetChildRectInParent(d.GetDlgItem(IDOK));
    cancel = d.GetChildRectInParent(d.GetDlgItem(IDCANCEL));
    nextText = TextOf(d.GetDlgItem(IDOK));
    backText = TextOf(d.GetDlgItem(IDC_WIZARD_BACK));
    platform::ui::test::SaveScreenshot(d.m_hWnd, L"/tmp/ui_wizard_page.png");
    Press(d, IDOK);
  };
  // Starts as TRUE so that the FALSE expected below must have been written by the page. Unlike the
  // previous test, SetFinishButtonText is not called, so Next does not report the wizard as
  // finished.
  BOOL finished = TRUE;
  EXPECT_EQ(page.RunWizardPage(&finished, 3, 4, 2), 4);
  EXPECT_FALSE(finished);
  EXPECT_EQ(window.left, 10);  // the saved corner would put the page off the screen
  EXPECT_EQ(window.top, 10);
  EXPECT_EQ(header.top, 22);   // 2112 / 96
  EXPECT_EQ(header.left, 129); // the program's own logo (112 wide) + 17
  EXPECT_EQ(header.right - header.left, 470);
  // Takes the window's size as the client size, which holds only while the page has no caption or
  // border.
  RECT client{0, 0, window.right - window.left, window.bottom - window.top};
  // The buttons hang on one another from the bottom right corner: Cancel keeps 24 from the edge,
  // Next 24 from Cancel, Back 4 from Next. Moving Cancel therefore moves all three.
  EXPECT_EQ(cancel.right, client.right - 24);
  EXPECT_EQ(cancel.bottom, client.bottom - 8);
  EXPECT_EQ(next.right, cancel.left - 24);
  EXPECT_EQ(back.right, next.left - 4);
  EXPECT_EQ(nextText, L"Next >>");
  EXPECT_EQ(backText, L"<< Back");
  // The page handed its rectangle on for the next page.
  int32_t l, t, r, b;
  UnpackPageRect(m_controller.rect, l, t, r, b);
  EXPECT_EQ(l, window.left);
  EXPECT_EQ(b, window.bottom);
}

// A branded page with a 100 x 40 red logo, as the brand's LoadLogo would give it.
class LogoPage : public AboutPage {
 public:
  // The logo is put in place during construction, so it is there before DoModal creates the
  // window. The bitmap must be selected into the memory DC before FillRect, since a new memory DC
  // has only a 1 x 1 bitmap to draw on.
  LogoPage() : AboutPage(kPage, TRUE, FALSE, nullptr) {
    m_logo = CreateCompatibleBitmap(nullptr, 100, 40);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, m_logo);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all = {0, 0, 100, 40};
    FillRect(dc, &all, red);
    DeleteObject(red);
    DeleteDC(dc);
  }
};

TEST_F(TarvoDialogTest, ABrandedDialogPaintsTheLogoBandAndMovesItsControlsBelowIt) {
  platform::ui::test::SetLogPixels(96);
  Scripted<LogoPage> page;
  RECT header{}, intro{};
  const std::wstring shot = L"/tmp/ui_logo_page.png";
  page.script = [&](Scripted<LogoPage>& d) {
    header = d.GetChildRectInParent(d.GetDlgItem(IDC_HEADLINE));
    intro = d.GetChildRectInParent(d.GetDlgItem(1200));
    // Taken before the button is pressed, while the window still exists; the file is read back at
    // the end to check the painted logo.
    platform::ui::test::SaveScreenshot(d.m_hWnd, shot.c_str());
    Press(d, IDOK);
  };
  page.DoModal();
  EXPECT_EQ(header.left, 117);  // logo width + 17
  EXPECT_EQ(header.top, 22);
  // The same page unbranded: the intro static where the template puts it.
  RegisteredDialog probe(9004, PageTemplate());
  // The template's positions are in dialog units, so the unbranded place of the static is measured
  // on a real page instead of being written as a pixel number.
  Scripted<AboutPage> plain(9004, FALSE, FALSE, nullptr);
  RECT plainIntro{};
  plain.script = [&](Scripted<AboutPage>& d) {
    plainIntro = d.GetChildRectInParent(d.GetDlgItem(1200));
    Press(d, IDOK);
  };
  plain.DoModal();
  EXPECT_EQ(intro.top, plainIntro.top + 60);  // logo height + 20
  // The logo is drawn at the top-left corner of the client area.
  CBrandPicture file;
  ASSERT_TRUE(file.LoadFromFile(L"Z:" + shot));  // drive Z: is the machine's root
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, file.GetBitmap());
  // (50, 20) is the middle of the 100 x 40 logo, well away from its edges.
  EXPECT_EQ(GetPixel(dc, 50, 20), RGB(255, 0, 0));
  DeleteDC(dc);
}

TEST_F(TarvoDialogTest, TheHeaderSits2112DividedByTheDensityFromTheTop) {
  // The division drops the remainder: 2112 / 120 is 17.6 and gives 17, while 2112 / 96 is exactly
  // 22.
  for (auto [dpi, top] : {std::pair{96, 22}, std::pair{120, 17}}) {
    platform::ui::test::SetLogPixels(dpi);
    Scripted<AboutPage> page(kPage, TRUE, FALSE, nullptr);
    RECT header{};
    page.script = [&](Scripted<AboutPage>& d) {
      header = d.GetChildRectInParent(d.GetDlgItem(IDC_HEADLINE));
      Press(d, IDOK);
    };
    page.DoModal();
    EXPECT_EQ(header.top, top) << dpi;
  }
}

// Ends itself once its controller's error is gone (the warning comes 500 ms after the page opened).
class WatchingPage : public Scripted<AboutPage> {
 public:
  using Scripted<AboutPage>::Scripted;
  // Timer 77 belongs to this test. Every other id goes on to the base class, so that timers set
  // there still do their work.
  void OnTimer(UINT_PTR id) override {
    if (id != 77) {
      Scripted<AboutPage>::OnTimer(id);
      return;
    }
    std::wstring pending;
    if (!GetPageController()->GetNextError(pending)) EndDialog(IDOK);
  }
};

TEST_F(TarvoDialogTest, ThePendingErrorIsShownOnceThePageIsVisibleThenCleared) {
  RecordingPrompt prompt;
  InstalledPrompt installed(&prompt);
  m_controller.error = L"The password was wrong.";
  WatchingPage page(kPage, FALSE, TRUE, nullptr);
  page.SetPageController(&m_controller);
  // Polls every 50 ms instead of pressing a button, which keeps the page open until the warning
  // has been shown. If the error were never cleared, the page would not end.
  page.script = [](Scripted<AboutPage>& d) { SetTimer(d.m_hWnd, 77, 50, nullptr); };
  page.RunWizardPage(nullptr, 3, 4, 2);
  ASSERT_EQ(prompt.boxes.size(), 1u);
  EXPECT_EQ(prompt.boxes[0].text, L"The password was wrong.");
  EXPECT_EQ(prompt.boxes[0].type, MB_ICONWARNING);
  EXPECT_TRUE(m_controller.error.empty());
}

// With No, the dialog is still visible after Cancel, so the script presses OK and DoModal returns
// IDOK. With Yes, Cancel itself ends it with IDCANCEL.
TEST_F(TarvoDialogTest, TheCancelQuestionIsAskedWithSingleAmpersandsAndNoKeepsTheDialog) {
  for (int answer : {IDNO, IDYES}) {
    // A new prompt for each answer starts with an empty list, so the count of one below belongs to
    // this run alone.
    RecordingPrompt prompt(answer);
    InstalledPrompt installed(&prompt);
    Scripted<AboutPage> dialog(kPage, FALSE, FALSE, nullptr);
    dialog.question = L"Stop && leave?";
    bool stillOpen = false;
    dialog.script = [&](Scripted<AboutPage>& d) {
      Press(d, IDCANCEL);
      stillOpen = IsWindowVisible(d.m_hWnd) != FALSE;
      if (stillOpen) Press(d, IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), answer == IDNO ? IDOK : IDCANCEL);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, L"Stop & leave?");
    EXPECT_EQ(prompt.boxes[0].type, MB_YESNO);
    EXPECT_EQ(stillOpen, answer == IDNO);
  }
}

TEST_F(TarvoDialogTest, TheStringTableIsAppliedAgainToAnOpenDialog) {
  Scripted<AboutPage> dialog(kPage, FALSE, FALSE, nullptr);
  std::wstring before, after;
  dialog.script = [&](CDialog& d) {
    HWND intro = d.GetDlgItem(1200);
    // Opening the dialog has already replaced the caption with "Hello", so the key is put back to
    // give the second pass something to translate.
    SetWindowTextW(intro, L"%intro");
    SetUIString(L"ui.dialog.about.intro", L"Hello again");
    // Read after the table has changed but before the message is sent: a new string alone does not
    // alter an open dialog.
    before = TextOf(intro);
    SendMessageW(d.m_hWnd, WM_LOAD_DIALOG_STRINGS, 0, 0);
    after = TextOf(intro);
    Press(d, IDOK);
  };
  dialog.DoModal();
  EXPECT_EQ(before, L"%intro");
  EXPECT_EQ(after, L"Hello again");
  EXPECT_TRUE(Logged("Loading Dialog Strings"));
}

TEST_F(TarvoDialogTest, ADialogReachingBelowTheTaskbarIsMovedUpToIt) {
  RECT desktop = RectOf(GetDesktopWindow());
  RECT taskbar = {desktop.left, desktop.bottom - 40, desktop.right, desktop.bottom};
  platform::ui::test::SetTaskbarRect(&taskbar);
  Scripted<AboutPage> dialog(kPage, FALSE, FALSE, nullptr);
  RECT before{}, after{};
  dialog.script = [&](CDialog& d) {
    before = RectOf(d.m_hWnd);
    // Puts the top 50 above the desktop's bottom edge, which is 10 above the 40 high taskbar, so
    // the rest of the dialog reaches below the taskbar's top.
    MoveWindow(d.m_hWnd, 30, desktop.bottom - 50, before.right - before.left, before.bottom - before.top, TRUE);
    FitWindowToWorkArea(d.m_hWnd);
    after = RectOf(d.m_hWnd);
    Press(d, IDOK);
  };
  dialog.DoModal();
  EXPECT_EQ(after.bottom, taskbar.top);
  // Only the vertical position may change: the left edge stays at 30 and the width is kept.
  EXPECT_EQ(after.left, 30);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
}

}  // namespace
}  // namespace tarvo::test
