// The frame's prompts for project sync: lock results as short popups or message boxes, the unlock
// question for a file another user locked, conflicts, permission violations and the single violations
// dialog, checked as the user meets them (the popup's text and picture, the box's markup and key).
#include <ctime>

#include "PromptTestSupport.h"
#include "WindowChecks.h"
#include "XDisplay.h"
#include "config/FeatureManager.h"

namespace tarvo::test {
namespace {

class SyncPromptTest : public FramePromptTest {
 protected:
  void SetUp() override {
    FramePromptTest::SetUp();
    for (const auto& [key, text] : kConflictEnglish) SetUIString(key, text);
  }
  void Lock(const std::wstring& file, const std::wstring& op, const std::wstring& code, const std::wstring& silent) {
    Deliver(WM_FRAME_SYNC_LOCK, {{L"file", file}, {L"op", op}, {L"code", code}, {L"silent", silent}});
  }
  static inline const std::vector<std::pair<std::wstring, std::wstring>> kConflictEnglish = {
      {L"ui.sync_lock.lock_success", L"Lock Success!"},
      {L"ui.sync_lock.lock_remind", L"When done working with this file, don't forget to unlock it!"},
      {L"ui.sync_lock.unlock_success", L"Unlock Success!"},
      {L"ui.sync_lock.unlock_message", L"Your file is now unlocked."},
      {L"ui.sync_lock.op_invalid", L"Lock Invalid"},
      {L"ui.sync_lock.op_exists", L"Lock Exists"},
      {L"ui.sync_lock.op_message", L"If you are unsure why you got this message, please contact technical support."},
      {L"ui.sync_lock.op_deferredL", L"Lock Deferred"},
      {L"ui.sync_lock.op_deferredU", L"Unlock Deferred"},
      {L"ui.sync_lock.lock_ok_short", L"LOCKED: %file%"},
      {L"ui.sync_lock.unlock_ok_short", L"UNLOCKED: %file%"},
      {L"ui.sync_lock.lock_err_short", L"%msg%\n%file%"},
      {L"ui.sync_lock.unlock_err_short", L"%msg%\n%file%"},
      {L"ui.sync.file_not_synced", L"File will not be synced:"},
      {L"ui.sync.not_allowed", L"you dont have permission to create new project folders."},
      {L"ui.sync.rename_permissions_denied", L"You don't have permissions to rename files in this folder."},
      {L"ui.sync.delete_permissions_denied", L"You don't have permissions to delete files in this folder."},
      {L"error.sync_conflict.title", L"Sync Conflict"},
      {L"error.sync_conflict.msg1", L"A sync conflict file was created"},
      {L"error.sync_conflict.msg2", L"Sync Conflicts may happen when others update the same files as you."},
      {L"error.sync_conflict.msg3", L"You may prevent by using 'Lock For Me' on the file."},
      {L"error.sync_conflict.project", L"Project:"},
      {L"error.sync_conflict.old_file", L"Old File:"},
      {L"error.sync_conflict.new_file", L"New File:"},
      {L"error.sync_conflict.popup", L"Sync conflict on %file% (%project%)"},
      {L"ui.dialog.unlock_file.title", L"Unlock File"},
      {L"ui.dialog.unlock_file.msg1", L"This file was locked by %name% on %time%."},
      {L"ui.dialog.unlock_file.msg2", L"Are you sure you want to unlock it?"},
      {L"ui.dialog.unlock_file.project", L"Project:"},
      {L"ui.dialog.unlock_file.file", L"File:"},
      {L"ui.dialog.unlock_file.yes_button", L"Unlock File"},
      {L"ui.dialog.unlock_file.no_button", L"Cancel"},
  };
};

// A silent result is a two-second popup of kind 4 with the file within its project.
TEST_F(SyncPromptTest, SilentLockResultsArePopups) {
  struct Case {
    const wchar_t *op, *code, *text, *image;
  };
  const Case cases[] = {
      {L"L", L"-1", L"Lock Deferred\nsub\\a.txt", L"369"},
      {L"U", L"-1", L"Unlock Deferred\nsub\\a.txt", L"369"},
      {L"L", L"0", L"LOCKED: sub\\a.txt", L"418"},
      {L"U", L"0", L"UNLOCKED: sub\\a.txt", L"417"},
      {L"L", L"5", L"Lock Exists\nsub\\a.txt", L"369"},
      {L"L", L"42", L"\nsub\\a.txt", L"369"},  // a code outside the table: empty texts, still shown
  };
  for (const Case& c : cases) {
    Lock(Win(L"Work\\Docs\\sub\\a.txt"), c.op, c.code, L"true");
    std::vector<QueuedNotice> popups = TakePopups();
    ASSERT_EQ(popups.size(), 1u) << c.op << c.code;
    EXPECT_EQ(popups[0].text, c.text);
    EXPECT_EQ(popups[0].image, c.image);
    EXPECT_EQ(popups[0].duration, 2);
    EXPECT_EQ(popups[0].kind, kPopupServerMessage);
  }
  EXPECT_TRUE(boxes.empty());
  // Outside the projects folder nothing shows, silent or not.
  Lock(Win(L"Elsewhere\\Docs\\a.txt"), L"L", L"0", L"true");
  Lock(Win(L"Elsewhere\\Docs\\a.txt"), L"L", L"0", L"false");
  EXPECT_TRUE(TakePopups().empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(SyncPromptTest, LoudLockResultsAreMessageBoxesTheUserCanSuppress) {
  Lock(Win(L"Work\\R&D <1>\\a.txt"), L"U", L"0", L"");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].m_Title, L"Unlock Success!");
  EXPECT_EQ(boxes[0].m_Key, L"unlock_ok");
  EXPECT_EQ(boxes[0].m_BitmapId, 385);
  EXPECT_EQ(boxes[0].m_NoBeep, 1);
  const std::wstring& text = boxes[0].m_Text;
  EXPECT_NE(text.find(L"<Bold>Your file is now unlocked.</Bold>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L">R&amp;D &lt;1&gt;</TextBlock>"), std::wstring::npos) << "the project, escaped: " << text;
  EXPECT_NE(text.find(L"<TextBlock Margin='0,16,0,0' TextWrapping='Wrap'></TextBlock>"), std::wstring::npos)
      << "no second message: " << text;

  Lock(Win(L"Work\\Docs\\a.txt"), L"L", L"3", L"false");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].m_Title, L"Error");
  EXPECT_EQ(boxes[1].m_Key, L"");
  EXPECT_NE(boxes[1].m_Text.find(L"Lock Invalid"), std::wstring::npos);
  EXPECT_NE(boxes[1].m_Text.find(L"please contact technical support."), std::wstring::npos);

  // Once the user chose not to see it again, a successful unlock shows nothing; a lock still shows.
  m_settings->SetBool(DontShowSettingName(L"unlock_ok"), true);
  Lock(Win(L"Work\\Docs\\a.txt"), L"U", L"0", L"false");
  EXPECT_EQ(boxes.size(), 2u);
  Lock(Win(L"Work\\Docs\\a.txt"), L"L", L"0", L"false");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].m_Key, L"lock_ok");
  EXPECT_NE(boxes[2].m_Text.find(L"don't forget to unlock it!"), std::wstring::npos);
}

// The user is asked; only "Unlock File" sends the forced unlock of the whole path. The lock time is the
// user's local time.
TEST_F(SyncPromptTest, ARemoteLockIsUnlockedOnlyWhenTheUserAgrees) {
  const char* savedZone = std::getenv("TZ");
  const std::string saved = savedZone ? savedZone : "";
  setenv("TZ", "XXX-2", 1);  // two hours east of UTC
  tzset();
  const std::wstring path = Win(L"Work\\Docs\\a.txt");
  std::vector<bool> answers = {false, true};
  answerBox = [&](ScriptedMessageBox&) {
    const bool ok = answers.front();
    answers.erase(answers.begin());
    return ok;
  };
  for (int i = 0; i < 2; ++i)
    Deliver(WM_FRAME_REMOTE_UNLOCK, {{L"file", path}, {L"owner", L"Ann <boss>"}, {L"locktime", L"86400"}});
  if (savedZone) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].m_CancelText, L"Cancel");
  EXPECT_EQ(boxes[0].m_Key, L"") << "no don't-show choice";
  const std::wstring& text = boxes[0].m_Text;
  EXPECT_NE(text.find(L"This file was locked by Ann &lt;boss&gt; on Fri Jan  2 02:00:00 1970."), std::wstring::npos)
      << text;
  EXPECT_NE(text.find(L">Docs</TextBlock>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L">a.txt</TextBlock>"), std::wstring::npos) << text;
  const std::vector<CScoreboardParameterList> unlocks = Sent(L"forced_unlock");
  ASSERT_EQ(unlocks.size(), 1u) << "the cancelled question sends nothing";
  EXPECT_EQ(unlocks[0].GetString(L"file"), path);
}

TEST_F(SyncPromptTest, AConflictIsAPopupAndAMessageNamingBothFiles) {
  CFeatureManager features(nullptr);
  SetFeatureManager(&features);
  const std::wstring copy = Win(L"Work\\Docs\\a (conflict).txt");
  for (const wchar_t* locking : {L"L0", L"L1"}) {
    m_settings->SetFeatureCache(locking);
    Deliver(WM_FRAME_SYNC_CONFLICT, {{L"old", Win(L"Work\\Docs\\a.txt")}, {L"new", copy}});
  }
  SetFeatureManager(nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].m_Title, L"Sync Conflict");
  EXPECT_EQ(boxes[0].m_Key, L"sync_conflict");
  EXPECT_EQ(boxes[0].m_NoBeep, 0);
  const std::wstring alone =
      L"<Bold>Sync Conflicts may happen when others update the same files as you.</Bold></TextBlock></StackPanel>";
  EXPECT_NE(boxes[0].m_Text.find(alone), std::wstring::npos) << boxes[0].m_Text;
  EXPECT_NE(boxes[0].m_Text.find(L">" + copy + L"</TextBlock>"), std::wstring::npos) << "the new file whole";
  EXPECT_NE(boxes[1].m_Text.find(L"same files as you.  You may prevent by using 'Lock For Me' on the file."),
            std::wstring::npos)
      << boxes[1].m_Text;
  const std::vector<CScoreboardParameterList> popups = Sent(L"notify.server_message");
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[0].GetString(L"msg"), L"Sync conflict on a.txt (Docs)");
}

// A lost sync database sets the whole projects folder aside ("...Projects 1"): the notice names the folder
// and where it went, never a conflict of an empty project and file.
TEST_F(SyncPromptTest, TheProjectsFolderSetAsideIsNamedToTheUser) {
  const std::wstring folder = Win(L"Work");
  const std::wstring aside = folder + L" 1";
  Deliver(WM_FRAME_SYNC_CONFLICT, {{L"old", folder}, {L"new", aside}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].m_Title, L"Projects Folder Set Aside");
  EXPECT_EQ(boxes[0].m_Key, L"sync_folder_set_aside");
  const std::wstring& text = boxes[0].m_Text;
  EXPECT_EQ(text.find(L"Sync Conflict"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"<Bold>Your projects folder was set aside with all its files.</Bold>"), std::wstring::npos)
      << text;
  EXPECT_NE(text.find(L">" + XmlEscape(folder) + L"</TextBlock>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L">" + XmlEscape(aside) + L"</TextBlock>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"Files that were not synced yet are in the folder set aside."), std::wstring::npos) << text;
  const std::vector<CScoreboardParameterList> popups = Sent(L"notify.server_message");
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].GetString(L"msg"), L"Your projects folder was set aside as " + aside);
}

TEST_F(SyncPromptTest, ViolationsNameTheirReason) {
  struct Case {
    const wchar_t *reason, *first, *second;
  };
  const Case cases[] = {
      {L"2", L"File will not be synced:", L"you dont have permission to create new project folders."},
      {L"5", L"File will not be synced:", L"You don't have permissions to rename files in this folder."},
      {L"6", L"You don't have permissions to delete files in this folder.", L""},
      {L"9", L"", L""},
  };
  for (const Case& c : cases) {
    boxes.clear();
    Deliver(WM_FRAME_SYNC_VIOLATION_ERROR, {{L"file", Win(L"Work\\Docs\\a.txt")}, {L"reason", c.reason}});
    ASSERT_EQ(boxes.size(), 1u) << c.reason;
    EXPECT_EQ(boxes[0].m_Key, L"permission_error");
    EXPECT_NE(boxes[0].m_Text.find(L"<Bold>" + std::wstring(c.first) + L"</Bold>"), std::wstring::npos) << c.reason;
    EXPECT_NE(boxes[0].m_Text.find(L"<Bold>" + std::wstring(c.second) + L"</Bold></TextBlock></StackPanel>"),
              std::wstring::npos)
        << c.reason;
  }
  // A file outside the projects folder leaves project and file empty; the message still shows.
  boxes.clear();
  Deliver(WM_FRAME_SYNC_VIOLATION_ERROR, {{L"file", Win(L"Elsewhere\\a.txt")}, {L"reason", L"3"}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].m_Text.find(L"Elsewhere"), std::wstring::npos);
}

// One violations dialog at a time: a second request while it runs brings it forward; after it ended
// the next request opens a new one. The tray command does the same.
TEST_F(SyncPromptTest, TheViolationsDialogIsOpenOnce) {
  hooks.whileOpen = [&] {
    frame->WindowProc(WM_FRAME_SYNC_VIOLATIONS_DIALOG, 0, 0);
    frame->OnCommand(32817);
  };
  frame->WindowProc(WM_FRAME_SYNC_VIOLATIONS_DIALOG, 0, 0);
  EXPECT_EQ(hooks.calls, std::vector<std::wstring>{L"violations"});
  frame->OnCommand(32817);
  EXPECT_EQ(hooks.calls, (std::vector<std::wstring>{L"violations", L"violations"}));
}

// A caching error with files raises the sticky popup the frame registered; a count of 0 lowers it.
TEST_F(SyncPromptTest, TheCachingErrorRaisesAndLowersItsStickyPopup) {
  frame->RegisterStickyPopups();
  Deliver(WM_FRAME_SYNC_CACHING_ERROR, {{L"fileCount", L"3"}});
  EXPECT_TRUE(frame->Tracker().IsStickyShowing());
  EXPECT_EQ(frame->Tracker().GetRaisedSticky().key, L"sync_caching_error");
  Deliver(WM_FRAME_SYNC_CACHING_ERROR, {{L"fileCount", L"0"}});
  EXPECT_FALSE(frame->Tracker().IsStickyShowing());
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The frame's sync prompts on a real display with the agent's own brand, as a person reads them. (Each
// on-screen suite runs in a process of its own.)
class SyncPromptsOnScreen : public FramePromptTest {
 protected:
  void SetUp() override {
    if (!display.Available()) GTEST_SKIP() << display.Reason();
    FramePromptTest::SetUp();
    set = true;
    ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  }
  void TearDown() override {
    if (set) FramePromptTest::TearDown();
  }
  XDisplay display;
  bool set = false;
};

// A lost sync database: the box names the projects folder and where it was set aside.
TEST_F(SyncPromptsOnScreen, TheProjectsFolderSetAsideIsNamedOnTheScreen) {
  const std::wstring folder = Win(L"Work");
  const std::wstring aside = folder + L" 1";
  std::vector<std::wstring> texts;
  std::wstring title;
  answerBox = [&](ScriptedMessageBox& box) {
    title = platform::ui::test::ShownText(box.GetSafeHwnd());
    for (const auto& text : platform::ui::test::ShownTexts(box.GetSafeHwnd())) texts.push_back(text.text);
    ExpectWindowLooksRight(box.GetSafeHwnd(), "ProjectsFolderSetAside");
    return true;
  };
  Deliver(WM_FRAME_SYNC_CONFLICT, {{L"old", folder}, {L"new", aside}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(title, L"Tarvo - Projects Folder Set Aside");
  std::wstring all;
  for (const std::wstring& text : texts) all += text + L"|";
  EXPECT_NE(all.find(L"|" + folder + L"|"), std::wstring::npos) << Narrow(all);
  EXPECT_NE(all.find(L"|" + aside + L"|"), std::wstring::npos) << Narrow(all);
  EXPECT_EQ(all.find(L"Sync Conflict"), std::wstring::npos) << Narrow(all);
}

}  // namespace
}  // namespace tarvo::test
