// What the frame does with changed scores: the backup-setting popups with their journal entries, the
// server's connection errors and their support mail, going online, and the proxy error box.
#include "FrameTestSupport.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

// Scores set on the board, or messages sent directly to the frame's WindowProc, drive the frame,
// and the tests compare the popups, prompts, journal entries and host calls that result. Popups
// pile up in one shared list, so tests clear it once the frame exists and then index it in order
// of appearance. ConnectionJournal first syncs the recorder with the board, so that entries still
// on their way are counted. It then keeps the items of the Connection type and cuts off that
// prefix, which is 11 characters long with its bar.
class ScoreChangesTest : public FrameTest {
 protected:
  std::vector<std::wstring> ConnectionJournal() {
    std::vector<std::wstring> entries;
    EXPECT_TRUE(recorder.Sync(board));
    for (const std::wstring& item : recorder.JournalItems())
      if (item.rfind(L"Connection|", 0) == 0) entries.push_back(item.substr(11));
    return entries;
  }
};

TEST_F(ScoreChangesTest, BackupSettingChangesShowTheirPopupAndJournalEntry) {
  MakeFrame();
  popups.clear();
  Deliver(L"enum.backup.setting", L"0");  // 0 right after the start: nothing
  EXPECT_TRUE(popups.empty());

  Deliver(L"enum.backup.setting", L"1");
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].text, L"Backup Suspended, not enabled on current connection.");
  EXPECT_EQ(popups[0].kind, 14);
  EXPECT_EQ(popups[0].duration, 10);
  EXPECT_EQ(popups[0].image, L"369");
  EXPECT_EQ(popups[0].linkText, L"Click to change this setting.");
  EXPECT_FALSE(popups[0].setsClickTarget);
  EXPECT_EQ(frame->GetBackupSetting(), 1);

  Deliver(L"enum.backup.setting", L"1");  // unchanged: nothing
  Deliver(L"enum.backup.setting", L"0");
  Deliver(L"enum.backup.setting", L"3");  // no text, but remembered
  EXPECT_EQ(frame->GetBackupSetting(), 3);
  Deliver(L"enum.backup.setting", L"0");
  Deliver(L"enum.backup.setting", L"2");
  // Of the six deliveries after the clearing that follow the first 0, the repeated 1 and the 3
  // show nothing, which leaves four. The 0 after the 3 resumes again, so the silent 3 did count as
  // a change.
  ASSERT_EQ(popups.size(), 4u);
  EXPECT_EQ(popups[1].text, L"Backup Resuming.");
  EXPECT_EQ(popups[1].image, L"");
  EXPECT_EQ(popups[2].text, L"Backup Resuming.");
  EXPECT_EQ(popups[3].text, L"Current network connection will not be used.");
  EXPECT_EQ(ConnectionJournal(),
            (std::vector<std::wstring>{L"Backup Suspended, not enabled on current connection.", L"Backup Resuming.",
                                       L"Backup Resuming.", L"Current network connection will not be used."}));
}

TEST_F(ScoreChangesTest, ConnectionErrorsShowTheirTextAndTheSupportMailWhereItHelps) {
  struct Case {
    const wchar_t* code;
    const char* support;  // null: the brand's "help@brook.example"
    const wchar_t* text;
    const wchar_t* link;
    const wchar_t* target;
  };
  // The mail link needs a support value that is a mail address: with a bare host name the same
  // error has no link. In the subject a space becomes %20 and an underscore %5F. A code without a
  // text of its own is shown as it came, with no link.
  const Case cases[] = {
      {L"AUTHENTICATION_FAILED", nullptr, L"Username or Password is incorrect.", L"", L""},
      {L"UNKNOWN_ERROR", nullptr, L"Server Error.", L"Contact technical support",
       L"mailto:help@brook.example?subject=Agent%20Error:UNKNOWN%5FERROR"},
      {L"LOGIN_DENIED_SCRIPT", nullptr, L"Server Error.", L"Contact technical support",
       L"mailto:help@brook.example?subject=Agent%20Error:LOGIN%5FDENIED%5FSCRIPT"},
      {L"UNKNOWN_ERROR", "support.brook.example", L"Server Error.", L"", L""},
      {L"SOMETHING NEW&x=1", nullptr, L"SOMETHING NEW&x=1", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(_W2S(c.code));
    // The environment outlives the test. The last case has no support value, so the variable ends
    // up unset; a case with one added at the end would leave it set for later tests.
    if (c.support) setenv("FRAME_BRAND_SUPPORT", c.support, 1);
    else unsetenv("FRAME_BRAND_SUPPORT");
    CMainFrame::ResetLastOnlineStatusForTests();
    MakeFrame();
    // A new subscriber is handed the scores the board holds: the previous case's code is not this one's.
    ASSERT_TRUE(recorder.Sync(board));
    // The old scores must be handled before the list is cleared, or the popup of the previous code
    // could be counted with this one.
    platform::ui::ProcessEvents(0);
    popups.clear();
    Deliver(L"string.error.server", c.code);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].text, c.text);
    EXPECT_EQ(popups[0].linkText, c.link);
    EXPECT_EQ(popups[0].clickTarget, c.target);
    EXPECT_EQ(popups[0].kind, 4);
    EXPECT_EQ(popups[0].duration, 30);
    EXPECT_EQ(popups[0].image, L"369");
    EXPECT_TRUE(popups[0].setsClickTarget);
    frame.reset();
  }
  // An empty code shows nothing.
  popups.clear();
  MakeFrame();
  Deliver(L"string.error.server", L"");
  EXPECT_TRUE(popups.empty());
}

TEST_F(ScoreChangesTest, OnlyOnlineStatusThreePostsWentOnlineAndItRunsTheUpgradeSteps) {
  MakeFrame();
  Deliver(L"enum.online.status", L"2");
  Deliver(L"enum.online.status", L"3");
  ASSERT_TRUE(PumpUntil([&] { return host.upgradeSteps > 0; }));
  // The wait above ends at the first run. This extra time lets a second one show up, so a count of
  // 1 also proves that status 2 started nothing.
  platform::ui::ProcessEvents(50);
  EXPECT_EQ(host.upgradeSteps, 1);
}

TEST_F(ScoreChangesTest, AProxyErrorShowsItsBoxThenTheProxyPage) {
  MakeFrame();
  RecordingPrompt prompt;
  platform::IPrompt* previous = platform::SetPrompt(&prompt);
  // The record is made with new and never deleted here: ownership goes to the frame with the
  // message.
  frame->WindowProc(WM_FRAME_PROXY_ERROR, 0, reinterpret_cast<LPARAM>(new CProxyErrorRecord{4, L""}));
  frame->WindowProc(WM_FRAME_PROXY_ERROR, 0, reinterpret_cast<LPARAM>(new CProxyErrorRecord{2, L"denied"}));
  // The prompt lives on this test's stack, so the previous one goes back before the ASSERT below,
  // which can leave the function early.
  platform::SetPrompt(previous);
  ASSERT_EQ(prompt.texts.size(), 2u);
  EXPECT_EQ(prompt.texts[0],
            L"Proxy Error:\n\nPlease verify that your proxy settings are correct.\n"
            L"Please contact your network administrator for help.");
  // Only the second record carries a server message. The exact comparison above shows that an
  // empty one adds no line to the box.
  EXPECT_NE(prompt.texts[1].find(L"\nProxy Server Message: denied"), std::wstring::npos);
  EXPECT_EQ(prompt.captions[0], L"Frame Agent");
  EXPECT_EQ(host.settingsPages, (std::vector<int>{113, 113}));
}

TEST_F(ScoreChangesTest, ACancelOfATransferReachesTheCommunicationsSide) {
  MakeFrame();
  frame->WindowProc(WM_FRAME_CANCEL_TRANSFER, 0, reinterpret_cast<LPARAM>(new std::wstring(L"C:\\big.iso")));
  frame->WindowProc(WM_FRAME_CANCEL_TRANSFER, 0, 0);
  // The string is handed over like the proxy records. A message with no string must add no entry,
  // hence one path after two messages.
  EXPECT_EQ(host.cancelled, std::vector<std::wstring>{L"C:\\big.iso"});
}

}  // namespace
}  // namespace tarvo::test
