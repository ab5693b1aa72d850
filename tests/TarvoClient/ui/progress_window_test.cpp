// The progress window on the offscreen screen: its pages by feature, made once; dismissing it only hides
// it; at exit each page saves its completed items once, in tab order; a tab image asked for too early is
// applied when asked again.
#include <memory>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "config/FeatureManager.h"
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
  HWND strip = GetDlgItem(progress.GetSafeHwnd(), CUnifiedProgressDialog::kTabStrip);
  ASSERT_EQ(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0), 2);
  wchar_t text[32] = {0};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = 32;
  SendMessageW(strip, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(std::wstring(text), L"Backup");
  HWND first = progress.Pages()[0]->GetSafeHwnd();
  HWND second = progress.Pages()[1]->GetSafeHwnd();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(GetParent(second), progress.GetSafeHwnd());
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_FALSE(IsWindowVisible(second));
  platform::ui::test::SelectTab(strip, 1);
  EXPECT_EQ(progress.GetActivePage(), 1);
  EXPECT_FALSE(IsWindowVisible(first));
  EXPECT_TRUE(IsWindowVisible(second));
  // Escape in a page hides the window, which keeps its pages.
  SendMessageW(second, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(progress.GetSafeHwnd()));
  EXPECT_TRUE(IsWindow(second));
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
