// The proxy dialog as the user meets it: which controls each proxy type shows, what OK hands back
// (the type of the chosen entry, the port's leading number, the texts of hidden controls), the
// automatic detection's answer from the environment's proxy variables and its time limit, and the
// Internet Options failure; the automatic-proxy help's title and download button.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "config/TarvoClientSettings.h"
#include "ui/ProxyDialog.h"
#include "ui/UIStrings.h"
#include "win_commctrl.h"

namespace tarvo::test {
namespace {

// SetUp and TearDown remove each of these, so neither a proxy set on the machine running the tests
// nor one left by an earlier test decides what the detection finds.
const char* const kProxyDialogVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};

// The dialog that ends itself once its detection text shows an answer (first running onAnswer).
class AnsweringProxyDialog : public Scripted<CProxyDialog> {
 public:
  using Scripted<CProxyDialog>::Scripted;
  // The base class handles the message first, so the detection text is read as that message left
  // it. The window may be gone by then, hence the check of m_hWnd. The answer is stored before
  // onAnswer and EndDialog run, so messages arriving during those calls find it filled and do not
  // end the dialog a second time.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = Scripted<CProxyDialog>::WindowProc(message, wParam, lParam);
    if (m_hWnd && message != WM_DESTROY && answer.empty()) {
      std::wstring shown = TextOf(GetDlgItem(IDC_PROXY_DETECTION));
      if (!shown.empty()) {
        answer = shown;
        if (onAnswer) onAnswer();
        EndDialog(IDCANCEL);
      }
    }
    return result;
  }
  std::wstring answer;
  std::function<void()> onAnswer;
};

// A detection that answers only once the test lets it.
std::mutex g_heldDetectionLock;
// Serves both directions: the test wakes the detection through g_heldDetectionFree, and the
// detection wakes the test through g_heldDetectionDone. Each side waits with its own predicate, so
// a wake-up meant for the other side does no harm.
std::condition_variable g_heldDetectionReleased;
// Both flags are read and written only under g_heldDetectionLock. They outlive a test, so the test
// using them clears them before it installs the detection.
bool g_heldDetectionFree = false;
bool g_heldDetectionDone = false;
// Must run on another thread than the dialog's, because it blocks until the dialog's onAnswer sets
// the free flag. The result claims a found proxy with a host of its own, so it cannot be mistaken
// for the text of a detection that found nothing.
DetectedProxy HeldDetection(const std::string&) {
  std::unique_lock<std::mutex> lock(g_heldDetectionLock);
  g_heldDetectionReleased.wait(lock, [] { return g_heldDetectionFree; });
  g_heldDetectionDone = true;
  g_heldDetectionReleased.notify_all();
  DetectedProxy late;
  late.found = true;
  late.label = L"HTTP";
  late.host = L"late.example";
  late.port = 1;
  return late;
}

class ProxyDialogTest : public UiTest {
 protected:
  // The settings are reloaded after the variables are removed, as after every change of the
  // environment in these tests; otherwise values read earlier could still apply.
  void SetUp() override {
    UiTest::SetUp();
    for (const char* name : kProxyDialogVariables) unsetenv(name);
    platform::ReloadSettings();
  }
  void TearDown() override {
    // Keeps HeldDetection and its short limit from reaching a later test, where nothing would
    // release it.
    CProxyDialog::SetDetectionForTests(nullptr, 0);
    for (const char* name : kProxyDialogVariables) unsetenv(name);
    platform::ReloadSettings();
    UiTest::TearDown();
  }
  // Meaningful only while the dialog is open, so it is called from inside a script and not after
  // DoModal.
  static bool Shown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
  // Chooses the list's entry of the type as the user does.
  static void ChooseType(HWND dialog, int type) {
    // Entries are matched by their item data, which holds the type, not by their position in the
    // list. A type without an entry leaves the selection as it was.
    HWND list = GetDlgItem(dialog, IDC_PROXY_TYPE);
    for (int i = 0; i < SendMessageW(list, CB_GETCOUNT, 0, 0); ++i)
      if (SendMessageW(list, CB_GETITEMDATA, i, 0) == type) platform::ui::test::SelectComboLine(list, i);
  }
  // Runs the dialog of the type until its detection answers; the answer shown.
  std::wstring DetectionAnswer() {
    // Each call opens a fresh dialog, so the detection runs again with the settings loaded last.
    // DoModal returns once AnsweringProxyDialog has seen a text.
    AnsweringProxyDialog dialog(999, false, L"", 0, L"", L"", nullptr);
    dialog.DoModal();
    return dialog.answer;
  }
};

TEST_F(ProxyDialogTest, EachTypeShowsItsControls) {
  struct Case {
    int type;
    bool authentication;
    bool server, check, credentials, detection;
  };
  // The authentication flag matters for types 3 and 4 only: with it they show the user and
  // password, without it just the check box. Types 1 and 2 show neither even when it is true.
  const Case cases[] = {
      {999, true, false, false, false, true},  {0, true, false, false, false, false},
      {4, false, true, true, false, false},    {4, true, true, true, true, false},
      {1, true, true, false, false, false},    {2, true, true, false, false, false},
      {3, true, true, true, true, false},      {3, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.authentication);
    Scripted<CProxyDialog> dialog(c.type, c.authentication, L"proxy.example", 3128, L"user", L"secret", nullptr);
    std::vector<bool> shown;
    dialog.script = [&](Scripted<CProxyDialog>& d) {
      // The order of these ids must match the expected vector below, where the server flag stands
      // for three controls and the credentials flag for two. For {3, false} the expected result is
      // 1, 1, 1, 1, 0, 0, 0.
      for (int id : {IDC_PROXY_SERVER, IDC_PROXY_PORT, IDC_PROXY_SERVER_LABEL, IDC_PROXY_AUTHENTICATION, IDC_PROXY_USER,
                     IDC_PROXY_PASSWORD, IDC_PROXY_DETECTION})
        shown.push_back(Shown(d.m_hWnd, id));
      d.EndDialog(IDCANCEL);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(shown, (std::vector<bool>{c.server, c.server, c.server, c.check, c.credentials, c.credentials, c.detection}));
  }
}

TEST_F(ProxyDialogTest, OkHandsBackTheChosenTypeThePortsLeadingNumberAndHiddenTexts) {
  struct Case {
    int storedType;
    int chosenType;  // -1: the user keeps the entry shown
    const wchar_t* portText;
    int type, port;
  };
  const Case cases[] = {
      {5, -1, L"8080", 999, 8080},     // a stored type not in the list shows automatic detection
      {4, -1, L"8080abc", 4, 8080},    // digits followed by letters
      {4, 0, L"abc", 0, 0},            // no leading digits; "No Proxy" hides server and port
      {1, 3, L" 1080", 3, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portText);
    Scripted<CProxyDialog> dialog(c.storedType, true, L"old.example", 1, L"user", L"secret", nullptr);
    std::wstring selectedText;
    dialog.script = [&](Scripted<CProxyDialog>& d) {
      // Choosing comes before the texts are set, so in the "No Proxy" case the server and port are
      // written into controls already hidden.
      if (c.chosenType >= 0) ChooseType(d.m_hWnd, c.chosenType);
      HWND list = d.GetDlgItem(IDC_PROXY_TYPE);
      wchar_t text[64] = {};
      SendMessageW(list, CB_GETLBTEXT, SendMessageW(list, CB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(text));
      selectedText = text;
      SetWindowTextW(d.GetDlgItem(IDC_PROXY_SERVER), L"new.example");
      SetWindowTextW(d.GetDlgItem(IDC_PROXY_PORT), c.portText);
      SetWindowTextW(d.GetDlgItem(IDC_PROXY_PASSWORD), L"typed secret");
      platform::ui::test::Click(d.GetDlgItem(IDOK));
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_nProxyType, c.type);
    EXPECT_EQ(dialog.m_nProxyPort, c.port);
    // Holds for types 999 and 0 too, although they do not show the authentication check box.
    EXPECT_TRUE(dialog.m_bRequiresAuthentication);
    EXPECT_EQ(dialog.m_strProxyServer, L"new.example");
    // The script does not touch the user field, so this is the text given to the constructor
    // coming back through the control.
    EXPECT_EQ(dialog.m_strProxyUser, L"user");
    EXPECT_EQ(dialog.m_strProxyPassword, L"typed secret");
    if (c.storedType == 5) {
      EXPECT_EQ(selectedText, L"Auto detect proxy");
    }
  }

  // Cancel hands back what the dialog was given.
  Scripted<CProxyDialog> cancelled(4, false, L"old.example", 1, L"", L"", nullptr);
  cancelled.script = [](Scripted<CProxyDialog>& d) {
    SetWindowTextW(d.GetDlgItem(IDC_PROXY_PORT), L"99");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_EQ(cancelled.m_nProxyPort, 1);
}

TEST_F(ProxyDialogTest, DetectionShowsTheEnvironmentsProxyOrThatThereIsNone) {
  EXPECT_EQ(DetectionAnswer(), L"No Proxy Detected");
  setenv("http_proxy", "http://proxy.example:3128", 1);
  platform::ReloadSettings();
  EXPECT_EQ(DetectionAnswer(), L"Detected HTTP proxy at: proxy.example:3128");
  setenv("https_proxy", "http://secure.example:8443", 1);
  platform::ReloadSettings();
  EXPECT_EQ(DetectionAnswer(), L"Detected HTTPS proxy at: secure.example:8443");
}

TEST_F(ProxyDialogTest, ADetectionThatDoesNotAnswerInTimeFindsNothingAndItsLateAnswerIsDropped) {
  {
    std::lock_guard<std::mutex> lock(g_heldDetectionLock);
    g_heldDetectionFree = false;
    g_heldDetectionDone = false;
  }
  CProxyDialog::SetDetectionForTests(&HeldDetection, 50);
  AnsweringProxyDialog dialog(999, false, L"", 0, L"", L"", nullptr);
  // The limit passed with the detection held; the detection answers while the dialog is still open.
  dialog.onAnswer = [&] {
    // This runs on the dialog's thread and holds it until the detection is done. The wait gives up
    // the lock meanwhile, which HeldDetection needs to wake and set its flag.
    std::unique_lock<std::mutex> lock(g_heldDetectionLock);
    g_heldDetectionFree = true;
    g_heldDetectionReleased.notify_all();
    g_heldDetectionReleased.wait(lock, [] { return g_heldDetectionDone; });
  };
  dialog.DoModal();
  // The text was read when the limit passed, before onAnswer let the detection go.
  EXPECT_EQ(dialog.answer, L"No Proxy Detected");
}

TEST_F(ProxyDialogTest, InternetOptionsThatCannotOpenAreReportedAndTheDialogStays) {
  RecordingPrompt prompt;
  // Declared after the prompt it points to, so it is destroyed first.
  InstalledPrompt installed(&prompt);
  Scripted<CProxyDialog> dialog(0, false, L"", 0, L"", L"", nullptr);
  bool open = false;
  dialog.script = [&](Scripted<CProxyDialog>& d) {
    platform::ui::test::Click(d.GetDlgItem(IDC_PROXY_INTERNET_PROPERTIES));
    // Checked inside the script, since the window is gone once DoModal returns.
    open = IsWindow(d.m_hWnd) != FALSE;
    d.EndDialog(IDCANCEL);
  };
  dialog.DoModal();
  EXPECT_TRUE(open);
  ASSERT_EQ(prompt.boxes.size(), 1u);
  EXPECT_EQ(prompt.boxes[0].text, L"Error opening \"Internet Options\"");
  EXPECT_EQ(prompt.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

TEST_F(ProxyDialogTest, HelpIsTitledWithTheProductAndItsButtonOpensTheDownloadPage) {
  WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  chmod(Posix("tools/launcher").c_str(), 0755);
  setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
  platform::ReloadSettings();
  Scripted<CAutoProxyHelpDialog> help(nullptr);
  std::wstring title, button;
  help.script = [&](Scripted<CAutoProxyHelpDialog>& d) {
    title = TextOf(d.m_hWnd);
    button = TextOf(d.GetDlgItem(IDC_DOTNET_DOWNLOAD));
    platform::ui::test::Click(d.GetDlgItem(IDC_DOTNET_DOWNLOAD));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(help.DoModal(), IDOK);
  unsetenv("TARVO_LAUNCHER");
  platform::ReloadSettings();
  EXPECT_EQ(title, GetLongProductName());
  // In a button's text a doubled ampersand displays as a single one; a lone one would mark a
  // shortcut key.
  EXPECT_EQ(button, L"Download && Install Microsoft .NET");
  std::string launched;
  // The launcher is a separate process and may finish after the dialog has closed, so its file is
  // polled; "<missing>" means that it is not there yet.
  WaitUntil([&] { return (launched = ReadFileBytes("tools/launcher.args")) != "<missing>"; }, std::chrono::seconds(20),
            "the launcher's file tools/launcher.args");
  EXPECT_EQ(launched, "https://dotnet.microsoft.com/download/dotnet-framework");
}

}  // namespace
}  // namespace tarvo::test
