// The single requests the frame carries out for its posted messages: web addresses opened through the
// shell (and nothing else), message boxes by type, the upgrade action, and the notice actions the
// program installs.
#include "FrameTestSupport.h"
#include "NoticeTestSupport.h"

#include <algorithm>
#include "win_prompt.h"

namespace tarvo::test {
namespace {

class FrameRequestTest : public FrameNoticeTest {
 protected:
  void SetUp() override {
    FrameNoticeTest::SetUp();
    m_previousPrompt = platform::SetPrompt(&prompt);
  }
  void TearDown() override {
    platform::SetPrompt(m_previousPrompt);
    FrameNoticeTest::TearDown();
  }
  LRESULT Post(UINT message, WPARAM wParam, const std::wstring& text) {
    return frame->WindowProc(message, wParam, reinterpret_cast<LPARAM>(new std::wstring(text)));
  }
  RecordingPrompt prompt;
  platform::IPrompt* m_previousPrompt = nullptr;
};

// "load_url" opens secure web pages and mail addresses only: a path, a program or a plain web address is
// not handed to the shell.
TEST_F(FrameRequestTest, OnlyWebAddressesAreOpened) {
  for (const wchar_t* refused :
       {L"C:\\Windows\\calc.exe", L"file:///etc/passwd", L"javascript:alert(1)", L"", L"http://w.test/plain"})
    Post(WM_FRAME_LOAD_URL, 0, refused);
  Post(WM_FRAME_LOAD_URL, 0, L"HTTPS://w.test/a?b=1");
  Post(WM_FRAME_LOAD_URL, 0, L"mailto:help@w.test");
  std::vector<std::string> lines = LauncherLines(2);
  ASSERT_EQ(lines.size(), 2u) << ReadLauncherLog();
  std::sort(lines.begin(), lines.end());  // each launcher runs on its own
  EXPECT_NE(lines[0].find("HTTPS://w.test/a?b=1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("mailto:help@w.test"), std::string::npos) << lines[1];
  EXPECT_EQ(CountLogged("Not a web address, not opened: "), 5u);
}

TEST_F(FrameRequestTest, MessageBoxesByType) {
  Post(WM_FRAME_SHOW_MESSAGE_BOX, 1, L"Shown");
  Post(WM_FRAME_SHOW_MESSAGE_BOX, 0, L"Only for developers");
  Post(WM_FRAME_SHOW_MESSAGE_BOX, 7, L"Unknown type");
  ASSERT_EQ(prompt.texts, std::vector<std::wstring>{L"Shown"});
  EXPECT_EQ(prompt.captions[0], L"Desktop Agent");
  frame->WindowProc(WM_FRAME_CREATE_NEW_RESTORE, 0, 0);
  EXPECT_EQ(prompt.texts.size(), 1u) << "a new restore request shows no box";
}

// The upgrade action becomes the score; "SHOW_BACKUP_DIALOG" also opens the backup options page.
TEST_F(FrameRequestTest, TheUpgradeActionIsStoredAndTheBackupDialogOpens) {
  for (const wchar_t* action : {L"SOMETHING_ELSE", L"SHOW_BACKUP_DIALOG"}) {
    const ATOM atom = GlobalAddAtomW(action);
    ASSERT_NE(atom, 0);
    frame->WindowProc(WM_FRAME_UPGRADE_ACTION, 0, atom);
    ASSERT_TRUE(recorder.Sync(board));
    EXPECT_EQ(board.GetUpgradeAction(), action);
    wchar_t name[64] = {0};
    EXPECT_EQ(GlobalGetAtomNameW(atom, name, 64), 0u) << "the atom is deleted";
  }
  EXPECT_EQ(host.Calls(), std::vector<std::wstring>{L"settings 422"});
}

}  // namespace
}  // namespace tarvo::test
