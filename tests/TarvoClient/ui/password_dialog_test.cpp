// The password dialogs against the web API's peer on loopback (verifyAccount answered from a file), and
// the brand picker's window.
#include <gtest/gtest.h>

#include "../account/WebApiTestSupport.h"
#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/BrandPickerDialog.h"
#include "config/TarvoClientSettings.h"
#include "ui/BrandPickerWindow.h"
#include "ui/PasswordDialog.h"

namespace tarvo::test {
namespace {

// A password dialog whose script goes on when an answer of the server has been handled.
template <class Dialog>
class CheckedDialog : public Scripted<Dialog> {
 public:
  using Scripted<Dialog>::Scripted;
  // Runs after the dialog itself has handled the answer, so a script sees the finished state: the
  // balloon shown, the field cleared, OK enabled again. Left empty, it is skipped.
  std::function<void(CheckedDialog&, bool accepted)> afterAnswer;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = Scripted<Dialog>::WindowProc(message, wParam, lParam);
    // The base call above may have destroyed the window, so the handle is tested before the script
    // touches the dialog's controls.
    if ((message == WM_PASSWORD_ACCEPTED || message == WM_PASSWORD_REFUSED) && afterAnswer && this->m_hWnd)
      afterAnswer(*this, message == WM_PASSWORD_ACCEPTED);
    return result;
  }
};

// Returns while the check is still out. The answer comes later as a window message, so a caller
// can look at the waiting state or press Cancel right after this call.
void TypeAndPressOk(CDialog& dialog, const wchar_t* password) {
  SetWindowTextW(dialog.GetDlgItem(IDC_PASSWORD_EDIT), password);
  platform::ui::test::Click(dialog.GetDlgItem(IDOK));
}

class PasswordDialogTest : public UiTest {
 protected:
  // The server must run before its address is written to the registry, because Base() is read for
  // the WebServices value. The default check is switched on since that is the state in which the
  // lock asks for a password.
  void SetUp() override {
    UiTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Test.brand");
    ASSERT_TRUE(m_brand->LoadBrand());
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    std::filesystem::create_directories(Posix("api"));
    m_server.Start(Posix("api"), false, true);
    PlatformSupport::m_pSingleton->WriteString(m_registry->GetAgentLocation(), L"WebServices",
                                               std::wstring(m_server.Base().begin(), m_server.Base().end()) + L"/");
    m_queue = new CGlobalRequestQueue(1);
    m_settings->SetEmail(L"ann@example.com");
    m_settings->SetUsername(L"ann");
    m_settings->SetDefaultCheck(true);
    // This setting is static and outlives the dialog, so TearDown puts 2000 back for whatever runs
    // next in the process.
    CPasswordDialog2::SetReconnectDelayForTests(0);
  }
  // Takes things down roughly in reverse: the queue goes while the server and the settings still
  // exist. It also runs when SetUp stopped at its assertion; m_queue is then null, and deleting
  // null does nothing.
  void TearDown() override {
    delete m_queue;
    m_server.Stop();
    CPasswordDialog2::SetReconnectDelayForTests(2000);
    m_registry.reset();
    UiTest::TearDown();
  }
  // Sets what the server replies from now on, so a test can change the result between two tries.
  // In these tests 0 is accepted and 5 refused.
  void Answer(int code) {
    WriteFileBytes("api/verifyAccount.xml", "<r><responseCode>" + std::to_string(code) + "</responseCode></r>");
  }
  // One entry for each line the server logged. A file that does not exist gives an empty list,
  // which is how a test shows that nothing was sent.
  std::vector<std::string> Requests() {
    std::vector<std::string> lines;
    std::ifstream in(Posix("api/requests.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<TarvoClientSettings> m_registry;
  WebApiServer m_server;
  CGlobalRequestQueue* m_queue = nullptr;
};

TEST_F(PasswordDialogTest, TheLockAsksOnlyWhileDefaultCheckIsOnAndNeverForADisabledAgent) {
  struct Case {
    bool defaultCheck, disabled, expected;
    const wchar_t* box;  // the message box shown, or null
  };
  for (const Case& c : {Case{false, false, true, nullptr}, Case{false, true, false, L"This agent has been disabled."},
                        Case{true, true, false, L"This agent has been disabled."}}) {
    m_settings->SetDefaultCheck(c.defaultCheck);
    m_registry->SetAgentDisabled(c.disabled);
    if (!c.disabled) m_settings->SetDefaultCheck(c.defaultCheck);  // disabling turns the lock back on
    RecordingPrompt prompt;
    InstalledPrompt installed(&prompt);
    bool opened = false;
    Scripted<CPasswordDialog> lock(nullptr, true);
    // Only runs if a dialog opens against expectation. It cancels at once, so the test fails on
    // the opened flag and does not hang in the modal loop.
    lock.script = [&](auto& d) {
      opened = true;
      d.EndDialog(IDCANCEL);
    };
    EXPECT_EQ(lock.CheckPassword(), c.expected) << c.defaultCheck << c.disabled;
    EXPECT_FALSE(opened);
    ASSERT_EQ(prompt.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(prompt.boxes[0].text, c.box);
    }
  }
  // All three cases were decided locally, without asking the server.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(PasswordDialogTest, AcceptedPasswordOpensTheLockAndRememberTurnsItOffOnlyWithTheRememberFlag) {
  Answer(0);
  struct Case {
    bool rememberFlag, ticked, lockStaysOn;
  };
  for (const Case& c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true}}) {
    m_settings->SetDefaultCheck(true);
    // Starts as the opposite of the expected value, so the check below fails if the script never
    // ran.
    bool boxVisible = !c.rememberFlag;
    std::wstring caption, prompt, rememberText, okText;
    Scripted<CPasswordDialog> lock(nullptr, c.rememberFlag);
    lock.script = [&](auto& d) {
      HWND remember = d.GetDlgItem(IDC_PASSWORD_REMEMBER);
      boxVisible = IsWindowVisible(remember);
      caption = TextOf(d.m_hWnd);
      prompt = TextOf(d.GetDlgItem(IDC_PASSWORD_PROMPT));
      rememberText = TextOf(remember);
      // In the third case the box is hidden yet still gets ticked by message. The lock must stay
      // on there, which shows that the tick counts only together with the flag.
      if (c.ticked) SendMessageW(remember, BM_SETCHECK, BST_CHECKED, 0);
      TypeAndPressOk(d, L"right one");
      okText = IsWindowEnabled(d.GetDlgItem(IDOK)) ? L"enabled" : L"disabled while the check is out";
    };
    EXPECT_TRUE(lock.CheckPassword());
    EXPECT_EQ(boxVisible, c.rememberFlag);
    // The program's own texts (a language file may replace them), with the brand's product names.
    EXPECT_EQ(caption, L"Sync Online");
    EXPECT_EQ(prompt, L"Enter your Sync account password");
    EXPECT_EQ(rememberText, L"Remember Password");
    EXPECT_EQ(okText, L"disabled while the check is out");
    EXPECT_EQ(m_settings->GetDefaultCheck(), c.lockStaysOn) << c.rememberFlag << c.ticked;
  }
  std::vector<std::string> requests = Requests();
  // One request for each case. This has to be an ASSERT because the lines below index the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].find("command=verifyAccount"), std::string::npos);
  EXPECT_NE(requests[0].find("password=right%20one"), std::string::npos);
  // The name sent is the e-mail address, not the user name "ann", and the dot is escaped as well
  // as the @.
  EXPECT_NE(requests[0].find("username=ann%40example%2Ecom"), std::string::npos);
}

TEST_F(PasswordDialogTest, ARefusalShowsTheErrorBalloonAndClearsTheFieldForAnotherTry) {
  Answer(5);
  std::wstring title, text, left;
  int icon = 0;
  bool balloon = false, okEnabled = false;
  int answers = 0;
  CheckedDialog<CPasswordDialog> lock(nullptr, false);
  lock.script = [&](auto& d) { TypeAndPressOk(d, L"wrong"); };
  lock.afterAnswer = [&](auto& d, bool accepted) {
    // The second answer is only counted. Without this return it would overwrite the values
    // captured from the refusal and type the password again.
    if (++answers > 1) return;
    EXPECT_FALSE(accepted);
    HWND edit = d.GetDlgItem(IDC_PASSWORD_EDIT);
    balloon = platform::ui::test::LastBalloonTip(edit, &title, &text, &icon);
    left = TextOf(edit);
    okEnabled = IsWindowEnabled(d.GetDlgItem(IDOK));
    // The reply must be changed before OK is pressed again, or the second try would be refused
    // too.
    Answer(0);
    TypeAndPressOk(d, L"right");
  };
  EXPECT_TRUE(lock.CheckPassword());
  EXPECT_EQ(answers, 2);
  ASSERT_TRUE(balloon);
  EXPECT_EQ(title, L"Password Mismatch");
  EXPECT_EQ(text, L"Please enter your Sync account password");
  EXPECT_EQ(icon, TTI_ERROR);
  EXPECT_EQ(left, L"");
  EXPECT_TRUE(okEnabled);
  EXPECT_TRUE(m_settings->GetDefaultCheck());
}

TEST_F(PasswordDialogTest, NoServerAnswerIsARefusal) {
  // TearDown calls Stop again, so it has to bear a second call.
  m_server.Stop();  // the address now leads nowhere
  bool refused = false;
  CheckedDialog<CPasswordDialog> lock(nullptr, false);
  lock.script = [&](auto& d) { TypeAndPressOk(d, L"any"); };
  lock.afterAnswer = [&](auto& d, bool accepted) {
    refused = !accepted && platform::ui::test::LastBalloonTip(d.GetDlgItem(IDC_PASSWORD_EDIT), nullptr, nullptr, nullptr);
    // A refusal leaves the dialog open for another try, so the script must close it or
    // CheckPassword would not return.
    d.EndDialog(IDCANCEL);
  };
  EXPECT_FALSE(lock.CheckPassword());
  EXPECT_TRUE(refused);
}

TEST_F(PasswordDialogTest, TheNewPasswordIsStoredProtectedAndAppearsNeitherInTheStoreNorInTheLog) {
  Answer(0);
  const std::wstring secret = L"Quokka&Sky7";
  std::wstring message, caption, prompt;
  CheckedDialog<CPasswordDialog2> relogin(nullptr);
  relogin.script = [&](auto& d) {
    message = TextOf(d.GetDlgItem(IDC_PASSWORD_MESSAGE));
    caption = TextOf(d.m_hWnd);
    prompt = TextOf(d.GetDlgItem(IDC_PASSWORD_PROMPT));
    TypeAndPressOk(d, secret.c_str());
  };
  EXPECT_TRUE(relogin.DoModalOK());
  EXPECT_EQ(message, L"Sync & Share is unable to login as \"ann@example.com\".  Your password is incorrect.  Please correct this.");
  EXPECT_EQ(caption, L"Sync - Password");
  EXPECT_EQ(prompt, L"Enter your Sync account password");
  // The wait cursor of the reconnect is gone again.
  EXPECT_EQ(platform::ui::test::ShownCursor(), nullptr);
  EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  EXPECT_EQ(m_settings->GetPassword(), secret);
  // Reads the raw stored value, while GetPassword above gives the plain text back. The test for
  // empty matters: a search in an empty string would also find nothing and prove nothing.
  std::wstring stored = m_settings->GetString(L"password");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(L"Quokka"), std::wstring::npos);
  std::string log = LogBytes();
  // Only the letters before the & are searched for, since URL escaping leaves them unchanged. An
  // escaped password in a logged request would be found as well.
  EXPECT_EQ(log.find("Quokka"), std::string::npos);
  EXPECT_EQ(log.find("UXVva2th"), std::string::npos);  // nor its Base64 form
}

TEST_F(PasswordDialogTest, CancelWhileTheCheckIsOutLeavesTheStoredPasswordAndALateAnswerIsIgnored) {
  Answer(0);
  m_settings->SetPassword(L"old");
  CheckedDialog<CPasswordDialog2> relogin(nullptr);
  relogin.script = [&](auto& d) {
    TypeAndPressOk(d, L"typed");
    // Cancel is pressed in the same script run, before the message loop can deliver the answer to
    // the check just started.
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_FALSE(relogin.DoModalOK());
  // Makes sure the check really went out, so the case tested is a cancelled request and not one
  // that was never sent.
  ASSERT_TRUE(WaitUntil([&] { return Requests().size() == 1; }, std::chrono::seconds(10), "the check's request"));
  // A new dialog (which may get the same handle) takes no answer that was not to its own check.
  CheckedDialog<CPasswordDialog2> next(nullptr);
  next.script = [&](auto& d) {
    // This dialog has started no check, so the number matches none of its own. Posted messages
    // keep their order: the false acceptance is handled before WM_CLOSE, and had it counted, the
    // result would not be IDCANCEL.
    PostMessageW(d.m_hWnd, WM_PASSWORD_ACCEPTED, 12345, 0);
    PostMessageW(d.m_hWnd, WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(next.DoModal(), IDCANCEL);
  EXPECT_EQ(m_settings->GetPassword(), L"old");
}

using BrandPickerWindowTest = UiTest;
using ScriptedPicker = Scripted<CBrandPickerWindow>;

TEST_F(BrandPickerWindowTest, TheLastChoiceLeadsTheReversedListAndADoubleClickPicks) {
  InstallBrandPickerWindow();
  std::vector<std::wstring> lines;
  bool okEnabled = false;
  std::wstring caption;
  ScriptedPicker run(nullptr, std::vector<std::wstring>{L"a.brand", L"b.brand", L"c.brand"}, std::wstring(L"b.brand"),
          std::wstring(L"Select Language"));
  run.script = [&](auto& d) {
    HWND list = d.GetDlgItem(IDC_BRANDPICKER_LIST);
    lines = ListLines(list);
    okEnabled = IsWindowEnabled(d.GetDlgItem(IDOK));
    caption = TextOf(d.m_hWnd);
    platform::ui::test::SelectListLine(list, 2, true);
  };
  EXPECT_EQ(run.Run(), L"a.brand");
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"b.brand", L"c.brand", L"a.brand"}));
  EXPECT_TRUE(okEnabled);
  EXPECT_EQ(caption, L"Select Language");
  // The installed picker is static state, so it is removed for the tests that follow.
  CBrandPickerDialog::SetPicker(nullptr);
}

TEST_F(BrandPickerWindowTest, WithoutALastChoiceNothingIsSelectedUntilTheUserPicks) {
  bool okAtFirst = true, okAfter = false;
  std::wstring caption;
  ScriptedPicker run(nullptr, std::vector<std::wstring>{L"x.brand", L"y.brand"}, std::wstring(), std::wstring());
  run.script = [&](auto& d) {
    okAtFirst = IsWindowEnabled(d.GetDlgItem(IDOK));
    caption = TextOf(d.m_hWnd);
    platform::ui::test::SelectListLine(d.GetDlgItem(IDC_BRANDPICKER_LIST), 0, false);
    okAfter = IsWindowEnabled(d.GetDlgItem(IDOK));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(run.Run(), L"y.brand");
  EXPECT_FALSE(okAtFirst);
  EXPECT_TRUE(okAfter);
  EXPECT_EQ(caption, L"Pick a brand file");

  // With no names at all the last choice is still offered as the only line, and Cancel gives an
  // empty string.
  ScriptedPicker cancelled(nullptr, std::vector<std::wstring>{}, std::wstring(L"last.brand"), std::wstring());
  std::vector<std::wstring> lines;
  cancelled.script = [&](auto& d) {
    lines = ListLines(d.GetDlgItem(IDC_BRANDPICKER_LIST));
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(cancelled.Run(), L"");
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"last.brand"}));
}

TEST_F(BrandPickerWindowTest, OneNameIsAnsweredWithoutAWindow) {
  InstallBrandPickerWindow();
  // The single name wins even over a different last choice. The picker is installed, so a window
  // could have opened, and with no script to close it the test would hang.
  EXPECT_EQ(CBrandPickerDialog(nullptr).Pick({L"only.brand"}, L"other.brand"), L"only.brand");
  CBrandPickerDialog::SetPicker(nullptr);
}

}  // namespace
}  // namespace tarvo::test
