// The frame's notices that tell or ask the user: the mass-delete confirmation kept up to date while it
// is open, restored deletes, a backup copy short of disk space, the journal item from outside and the
// engine's exit request, checked in the markup the user sees and what reaches the scoreboard.
#include "Core/Shutdown.h"
#include "PromptTestSupport.h"

namespace tarvo::test {
namespace {

using FrameWarningTest = FramePromptTest;

// Both counts 0 open nothing; while the warning is open new counts reach it, and a file count of 0
// ends it with OK even when folders remain.
TEST_F(FrameWarningTest, TheDeleteConfirmationFollowsTheCounts) {
  Deliver(WM_FRAME_CONFIRM_DELETE, {{L"fileCount", L"0"}, {L"folderCount", L"0"}, {L"path", L"C:\\Work"}});
  EXPECT_TRUE(hooks.calls.empty());
  hooks.whileOpen = [&] {
    Deliver(WM_FRAME_CONFIRM_DELETE, {{L"fileCount", L"3"}, {L"folderCount", L"1"}});
    Deliver(WM_FRAME_CONFIRM_DELETE, {{L"fileCount", L"0"}, {L"folderCount", L"4"}});
  };
  Deliver(WM_FRAME_CONFIRM_DELETE, {{L"fileCount", L"5"}, {L"folderCount", L"2"}});
  EXPECT_EQ(hooks.calls, (std::vector<std::wstring>{L"delete-warning 2,5", L"delete-counts 1,3", L"delete-counts 4,0",
                                                    L"delete-end 1"}));
  // Ended, the next request opens a new warning.
  Deliver(WM_FRAME_CONFIRM_DELETE, {{L"folderCount", L"1"}});
  EXPECT_EQ(hooks.calls.back(), L"delete-warning 1,0");
  EXPECT_EQ(CountLogged("CMainFrame::OnSyncConfirmDelete"), 5u);
}

// The engine tells of deleted files it restored: the message names them relative to the projects folder,
// escaped. With no count there is nothing to tell.
TEST_F(FrameWarningTest, RestoredDeletesNameThePathEscaped) {
  Deliver(WM_FRAME_ILLEGAL_DELETES, {{L"fileCount", L"0"}, {L"folderCount", L"0"}, {L"path", Win(L"Work\\D")}});
  EXPECT_TRUE(boxes.empty());
  Deliver(WM_FRAME_ILLEGAL_DELETES, {{L"fileCount", L"3"}, {L"path", Win(L"Work\\R&D\\<a>.txt")}});
  Deliver(WM_FRAME_ILLEGAL_DELETES, {{L"folderCount", L"2"}, {L"path", Win(L"Else\\b.txt")}});
  Deliver(WM_FRAME_ILLEGAL_DELETES, {{L"folderCount", L"1"}});
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].m_Key, L"illegal_file_delete");
  EXPECT_EQ(boxes[0].m_BitmapId, 385);
  EXPECT_EQ(boxes[0].m_Title, GetUIString(L"ui.dialog.delete_warning.title", L""));
  const std::wstring& text = boxes[0].m_Text;
  EXPECT_EQ(text.rfind(L"<StackPanel><TextBlock FontSize='16'", 0), 0u) << text;
  EXPECT_NE(text.find(L">R&amp;D\\&lt;a&gt;.txt</TextBlock>"), std::wstring::npos) << text;
  const std::wstring counts = XmlEscape(CPlaceholderMap({{L"files", L"3"}, {L"folders", L"0"}})
                                            .Expand(GetUIString(L"ui.dialog.delete_warning.msg1", L"")));
  EXPECT_NE(text.find(L">" + counts + L"</TextBlock>"), std::wstring::npos) << text;
  EXPECT_NE(boxes[1].m_Text.find(L">" + Win(L"Else\\b.txt") + L"</TextBlock>"), std::wstring::npos)
      << "a path elsewhere is named whole: " << boxes[1].m_Text;
  EXPECT_EQ(boxes[2].m_Text.find(L"%path%"), std::wstring::npos) << "no path: an empty line, not the placeholder";
}

TEST_F(FrameWarningTest, TheBackupDiskSpaceNoticeNamesTheFile) {
  SetUIString(L"ui.dialog.backup_error_disk_space.msg1", L"%bytes% more needed on %drive%");
  SetUIString(L"ui.dialog.backup_error_disk_space.filep", L"File & name:");
  WriteFileBytes("data/R&D 1.bin", std::string(2048, 'x'));
  const std::wstring file = Win(L"data\\R&D 1.bin");
  Deliver(WM_FRAME_BACKUP_ERROR, {{L"file", file}, {L"msg", L"NO_DISK_SPACE"}});
  Deliver(WM_FRAME_BACKUP_ERROR, {{L"file", Win(L"data\\missing.bin")}, {L"msg", L"NO_DISK_SPACE_TO_COPY"}});
  EXPECT_TRUE(boxes.empty()) << "another error word, or a file that cannot be read, shows nothing";

  Deliver(WM_FRAME_BACKUP_ERROR, {{L"file", file}, {L"msg", L"NO_DISK_SPACE_TO_COPY"}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].m_Key, L"backup_disk_space");
  const std::wstring& text = boxes[0].m_Text;
  EXPECT_NE(text.find(L">C:\\data\\R&amp;D 1.bin</TextBlock>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L">2 KB</TextBlock>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"<Bold>File &amp; name:</Bold>"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L" more needed on C:</Bold>"), std::wstring::npos) << text;

  m_settings->SetBool(DontShowSettingName(L"backup_disk_space"), true);
  Deliver(WM_FRAME_BACKUP_ERROR, {{L"file", file}, {L"msg", L"NO_DISK_SPACE_TO_COPY"}});
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(FrameWarningTest, AJournalItemFromOutsideIsPostedAndItsAtomsDeleted) {
  const ATOM type = GlobalAddAtomW(L"Sync");
  const ATOM text = GlobalAddAtomW(L"Folder moved");
  frame->WindowProc(WM_FRAME_JOURNAL_ITEM, type, text);
  const std::vector<CScoreboardParameterList> items = Sent(L"notify.journalling.item");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].GetString(L"type"), L"Sync");
  EXPECT_EQ(items[0].GetString(L"msg"), L"Folder moved");
  wchar_t name[64] = {0};
  EXPECT_EQ(GlobalGetAtomNameW(type, name, 64), 0u);
  EXPECT_EQ(GlobalGetAtomNameW(text, name, 64), 0u);
}

TEST_F(FrameWarningTest, TheExitRequestIsHonouredOnce) {
  frame->WindowProc(WM_FRAME_AGENT_EXIT, 0, 0);
  frame->WindowProc(WM_FRAME_AGENT_EXIT, 0, 0);
  EXPECT_EQ(CountLogged("StopThreads: CMainFrame::TerminateClient"), 1u);
  ResetShutdownForTests();
}

}  // namespace
}  // namespace tarvo::test
