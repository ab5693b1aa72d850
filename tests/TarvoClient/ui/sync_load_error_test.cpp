// The sync-load error as the user meets it: Close ends it, the link first asks for the download page
// on a real scoreboard; both end it with IDCANCEL.
#include <gtest/gtest.h>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "ui/SyncLoadErrorDialog.h"

namespace tarvo::test {
namespace {

class SyncLoadErrorTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetUIString(L"ui.dialog.sync_load.link", L"Click Here & download");
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
  }
  void TearDown() override {
    board.Stop();
    UiTest::TearDown();
  }
  std::vector<std::wstring> Urls() {
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<std::wstring> urls;
    for (const CScoreboardNotification& envelope : recorder.Notifications()) {
      CScoreboardParameterList list;
      if (envelope.GetName() == L"load_url" && envelope.GetObject(list)) urls.push_back(list.GetString(L"url"));
    }
    return urls;
  }
  CTarvoScoreboard board{"load"};
  ScoreRecorder recorder;
};

TEST_F(SyncLoadErrorTest, CloseEndsItAndTheLinkAsksForTheDownloadFirst) {
  Scripted<CSyncLoadErrorDialog> closed(&board);
  closed.script = [](Scripted<CSyncLoadErrorDialog>& d) { platform::ui::test::Click(d.GetDlgItem(IDCANCEL)); };
  EXPECT_EQ(closed.DoModal(), IDCANCEL);
  EXPECT_TRUE(Urls().empty());

  Scripted<CSyncLoadErrorDialog> linked(&board);
  std::wstring markup;
  bool clicked = false;
  linked.script = [&](Scripted<CSyncLoadErrorDialog>& d) {
    markup = d.Message().GetMarkupText();
    HWND control = d.GetDlgItem(IDC_SYNC_LOAD_MESSAGE);
    UpdateWindow(control);  // the link's place is known once it is drawn
    for (int y = 0; y < 200 && !clicked; y += 2)
      for (int x = 0; x < 400 && !clicked; x += 4)
        if (!d.Message().HyperlinkAt({x, y}).empty()) {
          platform::ui::test::ClickAt(control, {x, y});
          clicked = true;
        }
  };
  EXPECT_EQ(linked.DoModal(), IDCANCEL);
  EXPECT_TRUE(clicked);
  // A text of the string table is shown as text, not taken for markup.
  EXPECT_NE(markup.find(L"<Hyperlink>Click Here &amp; download</Hyperlink>"), std::wstring::npos) << markup;
  EXPECT_EQ(Urls(), (std::vector<std::wstring>{kSyncRuntimeDownloadUrl}));
}

}  // namespace
}  // namespace tarvo::test
