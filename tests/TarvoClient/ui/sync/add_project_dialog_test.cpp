// The add-project dialog: which projects of the list it offers and how they start, the picks handed
// back as changes of the caller's two pending sets, and the room check on the projects drive against
// a free-space figure the test gives (500 MB must stay free after the need).
#include <gtest/gtest.h>

#include "../../synchost/FixedProjectList.h"
#include "UiTestSupport.h"
#include "config/DisplayFormats.h"
#include "synchost/SyncProjectList.h"
#include "ui/sync/AddProjectDialog.h"
#include "win_listviewevents.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

constexpr int64_t kKeepFree = 524288000;

SyncProjectRecord Project(const wchar_t* id, bool subscribed, bool known, int64_t size, bool outOfQuota = false) {
  SyncProjectRecord record;
  record.id = id;
  record.name = std::wstring(L"Name ") + id;
  record.owner = std::wstring(L"Owner ") + id;
  record.subscribed = subscribed;
  record.known = known;
  record.totalSize = size;
  record.totalFiles = 3;
  record.outOfQuota = outOfQuota;
  return record;
}

class RecordingPrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT) override {
    texts.push_back(text);
    captions.push_back(caption);
    return IDOK;
  }
  std::vector<std::wstring> texts;
  std::vector<std::wstring> captions;
};

class TestAddProjectDialog : public Scripted<CAddProjectDialog> {
 public:
  using Scripted::Scripted;
  bool service = true;
  int64_t freeBytes = 0;
  std::vector<std::wstring> askedPaths;

 protected:
  bool ChecksDiskSpace() override { return service; }
  int64_t GetFreeDiskSpace(const std::wstring& path) override {
    askedPaths.push_back(path);
    return freeBytes;
  }
};

// A row as shown: key, check, name and status.
struct Shown {
  std::wstring key;
  bool checked;
  std::wstring status;
  bool operator==(const Shown& o) const { return key == o.key && checked == o.checked && status == o.status; }
};
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << testing::PrintToString(s.key) << (s.checked ? " checked " : " clear ") << testing::PrintToString(s.status);
}

std::vector<Shown> ShownRows(CSReportCtrl& report) {
  std::vector<Shown> rows;
  for (int i = 0; i < report.GetRowCount(); ++i) {
    CSReportRow* row = report.GetReportRow(i);
    rows.push_back({row->GetKey(), row->IsItemChecked(0), row->GetItem(3)->GetCaption()});
  }
  return rows;
}

// Clicks the check box of the row with the key, as the user would in the list.
void ClickRowBox(CAddProjectDialog& d, const std::wstring& key) {
  CSReportCtrl& report = d.Report();
  for (int i = 0; i < report.GetRowCount(); ++i)
    if (report.GetReportRow(i)->GetKey() == key)
      platform::ui::test::ClickListViewCell(d.GetDlgItem(IDC_ADD_PROJECT_LIST), i, 0, false);
  platform::ui::test::ProcessListViewEvents();
}

class AddProjectDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetUIString(L"ui.dialog.add_project.proj_status", L"%files% files, %bytes%");
    SetUIString(L"ui.dialog.add_project.outOfQuota", L"{out of space}");
    SetUIString(L"ui.dialog.add_project.space_error",
                L"Not enough disc space available for your selections totaling %bytes%");
    m_settings->SetString(L"projects_folderpath", L"C:\\Projects");
    m_previous = platform::SetPrompt(&prompt);
  }
  void TearDown() override {
    platform::SetPrompt(m_previous);
    UiTest::TearDown();
  }
  void Load(const SyncProjectRecords& records) { list.OnProjectListReceived(true, records); }

  FixedProjectList list;
  RecordingPrompt prompt;
  platform::IPrompt* m_previous = nullptr;
};

TEST_F(AddProjectDialogTest, OffersUnsubscribedAndPendingUnsyncProjectsAndShowNewOnlyKeepsTheNewOnes) {
  Load({Project(L"subscribed", true, true, 10), Project(L"pending", true, true, 20), Project(L"picked", false, true, 30),
        Project(L"known", false, true, 40), Project(L"new", false, false, 50, true)});
  std::set<std::wstring> subscribe{L"picked"}, unsubscribe{L"pending"};
  TestAddProjectDialog dialog(nullptr, &list, &subscribe, &unsubscribe, false);
  std::vector<Shown> all, newOnly, back;
  dialog.script = [&](auto& d) {
    all = ShownRows(d.Report());
    platform::ui::test::Click(d.GetDlgItem(IDC_ADD_PROJECT_SHOW_NEW_ONLY));
    newOnly = ShownRows(d.Report());
    platform::ui::test::Click(d.GetDlgItem(IDC_ADD_PROJECT_SHOW_NEW_ONLY));
    back = ShownRows(d.Report());
    d.EndDialog(IDCANCEL);
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  const std::wstring status = L"3 files, " + FormatFileSize(50) + L" {out of space}";
  std::vector<Shown> expected{{L"known", false, L"3 files, " + FormatFileSize(40)},
                              {L"new", true, status},
                              {L"pending", false, L"3 files, " + FormatFileSize(20)}};
  auto byKey = [](std::vector<Shown> rows) {
    std::sort(rows.begin(), rows.end(), [](const Shown& a, const Shown& b) { return a.key < b.key; });
    return rows;
  };
  EXPECT_EQ(byKey(all), expected);
  EXPECT_EQ(newOnly, (std::vector<Shown>{{L"new", true, status}}));
  EXPECT_EQ(byKey(back), expected);
  EXPECT_EQ(subscribe, (std::set<std::wstring>{L"picked"}));  // Cancel changes nothing
  EXPECT_EQ(unsubscribe, (std::set<std::wstring>{L"pending"}));
}

// Checking a project whose unsync is pending drops the unsync; a picked new project joins the
// subscriptions. The need is the picked sizes less the unsynced ones, and free space less the need
// must stay above 500 MB: exactly 500 MB left is refused.
TEST_F(AddProjectDialogTest, PicksFitOnlyWithMoreThanTheKeptSpaceLeft) {
  Load({Project(L"pending", true, true, 1000), Project(L"new", false, false, 6000), Project(L"gone", true, true, 2000)});
  struct Case {
    int64_t freeBytes;
    bool fits;
  } cases[] = {{kKeepFree + 4000, false}, {kKeepFree + 4001, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    prompt.texts.clear();
    std::set<std::wstring> subscribe, unsubscribe{L"pending", L"gone"};
    TestAddProjectDialog dialog(nullptr, &list, &subscribe, &unsubscribe, false);
    dialog.freeBytes = c.freeBytes;
    std::vector<Shown> afterRefusal;
    dialog.script = [&](auto& d) {
      ClickRowBox(d, L"pending");  // "new" starts checked
      platform::ui::test::Click(d.GetDlgItem(IDOK));
      if (c.fits) return;
      // A refusal keeps the dialog open with the rows back in their first state.
      afterRefusal = ShownRows(d.Report());
      d.EndDialog(IDCANCEL);
    };
    const INT_PTR result = dialog.DoModal();
    EXPECT_EQ(dialog.askedPaths, (std::vector<std::wstring>{L"C:\\Projects"}));
    if (c.fits) {
      EXPECT_EQ(result, IDOK);
      EXPECT_EQ(subscribe, (std::set<std::wstring>{L"new"}));
      EXPECT_EQ(unsubscribe, (std::set<std::wstring>{L"gone"}));
      EXPECT_TRUE(prompt.texts.empty());
    } else {
      EXPECT_EQ(result, IDCANCEL);
      EXPECT_TRUE(subscribe.empty());
      EXPECT_EQ(unsubscribe, (std::set<std::wstring>{L"pending", L"gone"}));
      EXPECT_EQ(prompt.texts, (std::vector<std::wstring>{
                                  L"Not enough disc space available for your selections totaling " + FormatFileSize(4000)}));
      std::sort(afterRefusal.begin(), afterRefusal.end(), [](const Shown& a, const Shown& b) { return a.key < b.key; });
      EXPECT_EQ(afterRefusal.size(), 3u);
      if (afterRefusal.size() == 3u) {
        EXPECT_TRUE(afterRefusal[1].checked);  // "new" listed again, checked as at first
        EXPECT_EQ(afterRefusal[1].key, L"new");
      }
    }
  }
}

// A need of 0 or less fits whatever the drive holds, and without the service engine nothing is checked.
TEST_F(AddProjectDialogTest, ANegativeNeedAlwaysFitsAndNoCheckRunsWithoutTheServiceEngine) {
  Load({Project(L"pending", true, true, 1000), Project(L"huge", false, false, 1LL << 50)});
  struct Case {
    bool service;
    const wchar_t* pick;
    std::set<std::wstring> subscribe, unsubscribe;
    bool asked;
  } cases[] = {
      {true, L"pending", {}, {}, false},           // only a pending unsync dropped: the need is 0
      {true, nullptr, {}, {L"pending"}, false},    // nothing checked: a negative need
      {false, L"huge", {L"huge"}, {L"pending"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    std::set<std::wstring> subscribe, unsubscribe{L"pending"};
    TestAddProjectDialog dialog(nullptr, &list, &subscribe, &unsubscribe, false);
    dialog.service = c.service;
    dialog.script = [&](auto& d) {
      ClickRowBox(d, L"huge");  // starts checked: cleared
      if (c.pick) ClickRowBox(d, c.pick);
      platform::ui::test::Click(d.GetDlgItem(IDOK));
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(subscribe, c.subscribe);
    EXPECT_EQ(unsubscribe, c.unsubscribe);
    EXPECT_EQ(!dialog.askedPaths.empty(), c.asked);
    EXPECT_TRUE(prompt.texts.empty());
  }
}

TEST_F(AddProjectDialogTest, SelectAllChecksAndClearsEveryRow) {
  Load({Project(L"a", false, true, 1), Project(L"b", false, false, 1)});
  std::set<std::wstring> subscribe, unsubscribe;
  TestAddProjectDialog dialog(nullptr, &list, &subscribe, &unsubscribe, false);
  dialog.freeBytes = 1LL << 40;
  dialog.script = [&](auto& d) {
    platform::ui::test::Click(d.GetDlgItem(IDC_ADD_PROJECT_SELECT_ALL));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(subscribe, (std::set<std::wstring>{L"a", L"b"}));
  std::set<std::wstring> none, none2;
  TestAddProjectDialog clearing(nullptr, &list, &none, &none2, false);
  clearing.script = [&](auto& d) {
    platform::ui::test::Click(d.GetDlgItem(IDC_ADD_PROJECT_SELECT_ALL));
    platform::ui::test::Click(d.GetDlgItem(IDC_ADD_PROJECT_SELECT_ALL));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(clearing.DoModal(), IDOK);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tarvo::test
