// The progress window on the offscreen screen: its pages by feature, made once, each a dialog of its
// template with its captions from its section and its title on its tab; dismissing it only hides it; at
// exit each page saves its completed items once, in tab order; a tab image asked for too early is applied
// when asked again; a page's own posted messages reach it.
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "config/FeatureManager.h"
#include "win_framewindow.h"
#include "config/TarvoClientSettings.h"
#include "ui/UnifiedProgressDialog.h"

namespace tarvo::test {
namespace {

// A page that records what the window asks of it in a log the test keeps.
class RecordingPage : public CUnifiedProgressPage {
 public:
  RecordingPage(int row, std::vector<std::string>& log) : CUnifiedProgressPage(300 + row), m_row(row), m_log(log) {}
  std::wstring GetPageTitleKey() override { return L"test.progress" + std::to_wstring(m_row); }
  void SaveCompletedItems() override { m_log.push_back("save " + std::to_string(m_row)); }
  BOOL OnInitDialog() override {
    if (!CUnifiedProgressPage::OnInitDialog()) return FALSE;
    initialisedWithWindow = GetSafeHwnd() != nullptr;
    return TRUE;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kPageNote) return CUnifiedProgressPage::WindowProc(message, wParam, lParam);
    m_log.push_back("note " + std::to_string(m_row) + " " + std::to_string(wParam));
    return 0;
  }

  static constexpr UINT kPageNote = WM_APP + 12;
  bool initialisedWithWindow = false;

 private:
  int m_row;
  std::vector<std::string>& m_log;
};

class ProgressWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    SetUIString(L"test.progress1.title", L"Workplace");
    SetUIString(L"test.progress2.title", L"Backup");
    SetUIString(L"test.progress3.title", L"Journal");
    SetFeatures(L"B120");
  }
  void TearDown() override {
    SetFeatureManager(nullptr);
    m_features.reset();
    m_registry.reset();
    UiTest::TearDown();
  }
  void SetFeatures(const std::wstring& cache) { m_settings->SetFeatureCache(cache); }
  CUnifiedProgressDialog::PageFactory Factory() {
    return [this](int row) {
      ++made;
      return std::make_unique<RecordingPage>(row, log);
    };
  }
  static std::wstring Title(HWND window) {
    wchar_t text[64] = {0};
    GetWindowTextW(window, text, 64);
    return text;
  }

  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CFeatureManager> m_features;
  std::vector<std::string> log;
  int made = 0;
};

TEST_F(ProgressWindowTest, PagesFollowTheFeaturesAndAreMadeOnce) {
  SetFeatures(L"B120");  // backup on, projects off, no debug value: one tab
  {
    CUnifiedProgressDialog progress(nullptr, Factory());
    progress.ShowProgressWindow();
    progress.ShowProgressWindow();
    ASSERT_NE(progress.GetSafeHwnd(), nullptr);
    EXPECT_EQ(made, 1);
    ASSERT_EQ(progress.Tabs().size(), 1u);
    EXPECT_EQ(progress.Tabs()[0].caption, L"Backup");
    EXPECT_EQ(Title(progress.GetSafeHwnd()), L"Progress");
    EXPECT_TRUE(IsWindowVisible(progress.GetSafeHwnd()));
    // A feature switched on later adds no page in this run.
    SetFeatures(L"B121");
    progress.CreatePages();
    EXPECT_EQ(progress.Tabs().size(), 1u);
  }
  made = 0;
  SetFeatures(L"B121");
  m_registry->SetDebug(1);
  CUnifiedProgressDialog progress(nullptr, Factory());
  progress.CreatePages();
  EXPECT_FALSE(IsWindowVisible(progress.GetSafeHwnd()));  // made hidden
  ASSERT_EQ(progress.Tabs().size(), 3u);
  EXPECT_EQ(progress.Tabs()[0].caption, L"Workplace");
  EXPECT_EQ(progress.Tabs()[2].caption, L"Journal");
}

TEST_F(ProgressWindowTest, EachPageIsADialogOfItsTemplateMadeWithTheWindow) {
  // The backup row's page (302) has a template among the program's resources; the journal's (303) not.
  DialogTemplateWriter writer(WS_CHILD | DS_SETFONT, 0, 0, 200, 120, L"", L"MS Shell Dlg", 8);
  writer.AddItem(1001, L"Static", WS_VISIBLE, 7, 7, 120, 10, L"%alert");
  RegisteredDialog registered(302, writer.Units());
  SetUIString(L"test.progress2.alert", L"Backup alert");
  SetFeatures(L"B120");
  m_registry->SetDebug(1);
  CUnifiedProgressDialog progress(nullptr, Factory());
  progress.CreatePages();
  HWND window = progress.GetSafeHwnd();
  ASSERT_NE(window, nullptr);
  // Every page's initialisation ran while the window was made, each with its window.
  ASSERT_EQ(platform::ui::SheetPageCount(window), 2);
  for (const auto& page : progress.Pages()) EXPECT_TRUE(static_cast<RecordingPage&>(*page).initialisedWithWindow);
  HWND backup = progress.Pages()[0]->GetSafeHwnd();
  EXPECT_EQ(backup, platform::ui::SheetPageWindow(window, 0));
  EXPECT_EQ(TextOf(backup), L"Backup");
  EXPECT_EQ(platform::ui::SheetTabText(window, 0), L"Backup");
  EXPECT_EQ(platform::ui::SheetTabText(window, 1), L"Journal");
  EXPECT_EQ(TextOf(GetDlgItem(backup, 1001)), L"Backup alert");
  EXPECT_NE(progress.Pages()[1]->GetSafeHwnd(), nullptr);  // an empty page without a template
  // The one button is "Close"; it hides the window.
  HWND close = GetDlgItem(window, CUnifiedProgressDialog::kCloseButton);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(TextOf(close), L"Close");
  progress.ShowProgressWindow();
  platform::ui::test::Click(close);
  EXPECT_FALSE(IsWindowVisible(window));
  // A page's own posted message reaches it on the interface's thread.
  PostMessageW(backup, RecordingPage::kPageNote, 7, 0);
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_EQ(log, std::vector<std::string>{"note 2 7"});
  // At exit the pages save and go before their windows: nothing reaches a page that is gone.
  PostMessageW(backup, RecordingPage::kPageNote, 8, 0);
  progress.DestroyProgressWindow();
  EXPECT_FALSE(IsWindow(backup));
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_EQ(log, (std::vector<std::string>{"note 2 7", "save 2", "save 3"}));
}

TEST_F(ProgressWindowTest, WithoutAPageThereIsNoWindowUntilAFeatureAllowsOne) {
  SetFeatures(L"B020");
  CUnifiedProgressDialog progress(nullptr, Factory());
  progress.ShowProgressWindow();
  EXPECT_EQ(progress.GetSafeHwnd(), nullptr);
  SetFeatures(L"B120");
  progress.ShowProgressWindow();
  EXPECT_NE(progress.GetSafeHwnd(), nullptr);
}

TEST_F(ProgressWindowTest, CloseEscapeAndTheCloseBoxOnlyHide) {
  SetFeatures(L"B121");
  CUnifiedProgressDialog progress(nullptr, Factory());
  progress.ShowProgressWindow();
  HWND window = progress.GetSafeHwnd();
  const CUnifiedProgressPage* first = progress.Pages()[0].get();
  // The Close button, and Escape, which is the cancel command.
  SendMessageW(window, WM_COMMAND, CUnifiedProgressDialog::kCloseButton, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  progress.ShowProgressWindow();
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  progress.ShowProgressWindow();
  EXPECT_EQ(progress.GetSafeHwnd(), window);
  EXPECT_EQ(progress.Pages()[0].get(), first);
  EXPECT_EQ(made, 2);
  EXPECT_TRUE(log.empty());
}

TEST_F(ProgressWindowTest, EachPageSavesOnceInTabOrderAtExitAndNeverWithoutTheWindow) {
  SetFeatures(L"B121");
  m_registry->SetDebug(1);
  {
    CUnifiedProgressDialog never(nullptr, Factory());
    never.DestroyProgressWindow();
  }
  EXPECT_TRUE(log.empty());
  CUnifiedProgressDialog progress(nullptr, Factory());
  progress.CreatePages();
  HWND window = progress.GetSafeHwnd();
  progress.DestroyProgressWindow();
  EXPECT_EQ(log, (std::vector<std::string>{"save 1", "save 2", "save 3"}));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(progress.Pages().empty());
  progress.DestroyProgressWindow();
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(ProgressWindowTest, TheTabStripShowsThePageTheUserChooses) {
  SetFeatures(L"B121");
  CUnifiedProgressDialog progress(nullptr, Factory());
  progress.ShowProgressWindow();
  HWND window = progress.GetSafeHwnd();
  ASSERT_EQ(platform::ui::SheetPageCount(window), 2);
  EXPECT_EQ(platform::ui::SheetTabText(window, 1), L"Backup");
  HWND first = progress.Pages()[0]->GetSafeHwnd();
  HWND second = progress.Pages()[1]->GetSafeHwnd();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(GetParent(second), window);
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_FALSE(IsWindowVisible(second));
  EXPECT_TRUE(platform::ui::SheetSelectPage(window, 1));
  EXPECT_EQ(platform::ui::SheetCurrentPage(window), 1);
  EXPECT_FALSE(IsWindowVisible(first));
  EXPECT_TRUE(IsWindowVisible(second));
  // Enter in a page ends nothing; Escape in a page hides the window, which keeps its pages.
  SendMessageW(second, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  SendMessageW(second, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(IsWindow(second));
  progress.ShowProgressWindow();
  EXPECT_TRUE(IsWindowVisible(second));
}

TEST_F(ProgressWindowTest, EarlyTabImageIsAppliedWhenAskedAgain) {
  SetFeatures(L"B120");
  CUnifiedProgressDialog progress(nullptr, Factory());
  RecordingPage early(2, log);
  early.SetOwner(&progress);
  early.SetTabImage(8);  // no tab strip yet
  EXPECT_EQ(early.GetTabImage(), -1);
  progress.CreatePages();
  CUnifiedProgressPage& page = *progress.Pages()[0];
  page.SetTabImage(8);
  EXPECT_EQ(page.GetTabImage(), 8);
  EXPECT_EQ(progress.Tabs()[0].image, 8);
  // A page the window does not hold has no tab.
  early.SetTabImage(7);
  EXPECT_EQ(early.GetTabImage(), -1);
}

}  // namespace
}  // namespace tarvo::test
