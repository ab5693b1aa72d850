#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RecordingPrompt.h"
#include "SetupTestSupport.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "backup/BackupFolder.h"
#include "ui/UIHelpers.h"
#include "ui/setup/OptionsPage.h"

namespace {

using tarvo::test::Scripted;
using tarvo::test::SetupTest;
using namespace tarvo::test;

// An options page whose default folder, drive kinds and folder browser the test sets.
class TestOptions : public CBrisknoteSetupDialog3 {
 public:
  using CBrisknoteSetupDialog3::CBrisknoteSetupDialog3;
  std::wstring defaultPath;
  std::wstring picked;  // empty: the user cancels the browser
  bool realBrowser = false;
  const std::wstring& TypesMarkup() const { return m_types.GetMarkupText(); }
  const CMarkupStatic& Header() const { return m_header; }

 protected:
  std::wstring DefaultPath() override { return defaultPath; }
  bool ChooseFolder(std::wstring& path) override {
    if (realBrowser) return CBrisknoteSetupDialog3::ChooseFolder(path);
    if (picked.empty()) return false;
    path = picked;
    return true;
  }
};

class OptionsPageTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    std::filesystem::create_directories(Posix("Documents"));
    std::filesystem::create_directories(Posix("Other"));
  }
  int Run(TestOptions& page, const std::function<void(Scripted<TestOptions>&)>& script) {
    auto& scripted = static_cast<Scripted<TestOptions>&>(page);
    scripted.script = script;
    BOOL finished = FALSE;
    return scripted.RunWizardPage(&finished, 13, 14, 0);
  }
  std::vector<std::wstring> Included() {
    std::vector<FolderDescriptor> folders;
    m_controller.GetBackupConfiguration().GetFolderDescriptors(folders);
    std::vector<std::wstring> paths;
    for (const FolderDescriptor& f : folders)
      if (f.kind == 0) paths.push_back(f.path);
    return paths;
  }
  ScriptedHandler m_controller;
};

// A default folder on a network or removable drive (a USB or IEEE 1394 disk too) is refused unless the
// account allows external drives: the page then starts on "Select other folder" with Browse on.
TEST_F(OptionsPageTest, ARefusedDefaultFolderStartsOnTheOtherFolderWithBrowseOn) {
  struct Case {
    const char* drive;  // the settings of drive E:, which holds the default folder
    const wchar_t* allowExternal;
    const wchar_t* allowOptical;
    bool refused;
  } cases[] = {
      {";type=fixed", L"", L"", false},          {";type=remote", L"", L"", true},
      {";type=remote", L"true", L"", false},     {";type=removable", L"TRUE", L"", true},
      {";type=cdrom", L"true", L"", true},       {";type=cdrom", L"", L"true", false},
      {";type=fixed;bus=usb", L"", L"", true},   {";type=fixed;bus=1394", L"", L"", true},
      {";type=fixed;bus=usb", L"true", L"", false}, {";type=fixed;bus=sata", L"", L"", false},
  };
  RecordingPrompt yes(IDYES);
  InstalledPrompt installed(&yes);
  std::filesystem::create_directories(Posix("E/Documents"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + (c.allowExternal[0] ? " x" : "") + (c.allowOptical[0] ? " o" : ""));
    setenv("TARVO_DRIVE_E", (Posix("E") + c.drive).c_str(), 1);
    platform::ReloadSettings();
    m_controller.SetValue(L"backup_allowexter", c.allowExternal);
    m_controller.SetValue(L"backup_allowromfs", c.allowOptical);
    Scripted<TestOptions> page(&m_controller);
    page.defaultPath = L"E:\\Documents";
    EXPECT_EQ(Run(page, [&](Scripted<TestOptions>& d) {
      EXPECT_EQ(Checked(d.m_hWnd, IDC_OPTIONS_OTHER), c.refused);
      EXPECT_EQ(Checked(d.m_hWnd, IDC_OPTIONS_DEFAULT), !c.refused);
      EXPECT_EQ(Enabled(d.m_hWnd, IDC_OPTIONS_DEFAULT), !c.refused);
      EXPECT_EQ(Enabled(d.m_hWnd, IDC_OPTIONS_BROWSE), c.refused);
      EXPECT_EQ(TextOf(GetDlgItem(d.m_hWnd, IDC_OPTIONS_DEFAULT)), L"Documents");
      Click(d.m_hWnd, IDC_OPTIONS_SKIP);
      EXPECT_FALSE(Enabled(d.m_hWnd, IDC_OPTIONS_BROWSE));
      Click(d.m_hWnd, IDC_OPTIONS_OTHER);
      EXPECT_TRUE(Enabled(d.m_hWnd, IDC_OPTIONS_BROWSE));
      EXPECT_FALSE(Checked(d.m_hWnd, IDC_OPTIONS_SKIP));
      EXPECT_FALSE(Enabled(d.m_hWnd, IDC_WIZARD_BACK));
      Click(d.m_hWnd, IDCANCEL);  // asks first; the prompt says yes
    }), -1);
  }
  unsetenv("TARVO_DRIVE_E");
  platform::ReloadSettings();
  EXPECT_EQ(yes.boxes.size(), std::size(cases));
}

// A brand that names no default folder (the neutral one): no nameless choice is offered, the page starts
// on "Select other folder", and "Skip for now" goes on without a folder.
TEST_F(OptionsPageTest, WithoutADefaultFolderOnlyTheOtherFolderAndSkipAreOffered) {
  Scripted<TestOptions> page(&m_controller);
  EXPECT_EQ(Run(page, [&](Scripted<TestOptions>& d) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_OPTIONS_DEFAULT)));
    EXPECT_TRUE(Checked(d.m_hWnd, IDC_OPTIONS_OTHER));
    Click(d.m_hWnd, IDC_OPTIONS_SKIP);
    Click(d.m_hWnd, IDOK);
  }), 14);
  EXPECT_TRUE(Included().empty());
}

// The folder browser as the user meets it: OK only where the page would take the folder.
TEST_F(OptionsPageTest, TheBrowsersOkIsEnabledOnlyForFoldersThePageTakes) {
  std::filesystem::create_directories(Posix("E/Stick"));
  setenv("TARVO_DRIVE_E", (Posix("E") + ";type=fixed;bus=usb").c_str(), 1);
  platform::ReloadSettings();
  struct Step {
    std::wstring folder;
    bool ok;
  };
  const std::vector<Step> steps = {{Win(L"Other"), true}, {L"E:\\Stick", false}, {L"E:\\", false},
                                   {Win(L"Documents"), true}, {L"E:\\Stick", false}};
  std::vector<bool> seen;
  bool pressedRefused = false;
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    for (const Step& step : steps) {
      user.GoTo(step.folder);
      seen.push_back(user.OkEnabled());
    }
    user.PressOk();  // at a refused folder: nothing happens
    pressedRefused = true;
    user.GoTo(Win(L"Other"));
    user.PressOk();
  });
  RecordingPrompt yes(IDYES);
  InstalledPrompt installed(&yes);
  Scripted<TestOptions> page(&m_controller);
  page.defaultPath = Win(L"Documents");
  page.realBrowser = true;
  std::wstring label;
  Run(page, [&](Scripted<TestOptions>& d) {
    Click(d.m_hWnd, IDC_OPTIONS_OTHER);
    Click(d.m_hWnd, IDC_OPTIONS_BROWSE);
    label = TextOf(GetDlgItem(d.m_hWnd, IDC_OPTIONS_FOLDER_LABEL));
    Click(d.m_hWnd, IDCANCEL);  // asks first; the prompt says yes
  });
  platform::ui::test::SetFolderBrowserUser(nullptr);
  unsetenv("TARVO_DRIVE_E");
  platform::ReloadSettings();
  std::vector<bool> expected;
  for (const Step& step : steps) expected.push_back(step.ok);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(pressedRefused);
  EXPECT_EQ(label, Win(L"Other"));
}

// Before a folder was picked the browser opens in the user's home, not in the program's working folder.
TEST_F(OptionsPageTest, TheBrowserOpensInTheUsersHome) {
  std::filesystem::create_directories(Posix("Elsewhere"));
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(Posix("Elsewhere"));
  std::wstring shown;
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    shown = user.ShownFolder();
    user.Cancel();
  });
  RecordingPrompt yes(IDYES);
  InstalledPrompt installed(&yes);
  Scripted<TestOptions> page(&m_controller);
  page.defaultPath = Win(L"Documents");
  page.realBrowser = true;
  Run(page, [&](Scripted<TestOptions>& d) {
    Click(d.m_hWnd, IDC_OPTIONS_OTHER);
    Click(d.m_hWnd, IDC_OPTIONS_BROWSE);
    Click(d.m_hWnd, IDCANCEL);
  });
  platform::ui::test::SetFolderBrowserUser(nullptr);
  std::filesystem::current_path(working);
  EXPECT_EQ(shown, Win(L"home"));  // the sandbox's HOME
  EXPECT_NE(shown, Win(L"Elsewhere"));
}

TEST_F(OptionsPageTest, ThePickedFolderSizesItsLabelAndNextIncludesTheChosenFolder) {
  Scripted<TestOptions> page(&m_controller);
  page.defaultPath = Win(L"Documents");
  std::wstring longPath = Win(L"Other") + L"\\" + std::wstring(60, L'w');
  std::filesystem::create_directories(Posix("Other/" + std::string(60, 'w')));
  int state = Run(page, [&](Scripted<TestOptions>& d) {
    HWND label = GetDlgItem(d.m_hWnd, IDC_OPTIONS_FOLDER_LABEL);
    EXPECT_FALSE(IsWindowVisible(label));
    Click(d.m_hWnd, IDC_OPTIONS_OTHER);
    Click(d.m_hWnd, IDOK);  // no folder yet: the page stays
    EXPECT_TRUE(IsWindowVisible(d.m_hWnd));
    d.picked = L"C:\\";  // a drive root is refused
    Click(d.m_hWnd, IDC_OPTIONS_BROWSE);
    EXPECT_FALSE(IsWindowVisible(label));
    d.picked = L"C:\\ab";
    Click(d.m_hWnd, IDC_OPTIONS_BROWSE);
    RECT shortRect = RectOf(label);
    EXPECT_TRUE(IsWindowVisible(label));
    EXPECT_GT(shortRect.right - shortRect.left, 0);
    EXPECT_LE(shortRect.right - shortRect.left, 150);
    d.picked = longPath;
    Click(d.m_hWnd, IDC_OPTIONS_BROWSE);
    RECT longRect = RectOf(label);
    EXPECT_EQ(longRect.right - longRect.left, 240);
    EXPECT_EQ(RectOf(GetDlgItem(d.m_hWnd, IDC_OPTIONS_BROWSE)).left, longRect.right + 15);
    EXPECT_EQ(TextOf(GetDlgItem(d.m_hWnd, IDC_OPTIONS_OTHER)), L"Select other folder:");
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, 14);
  EXPECT_EQ(m_controller.GetValue(L"ExtraShare"), longPath);
  EXPECT_EQ(m_controller.GetValue(L"autostart"), L"true");
  ASSERT_EQ(Included().size(), 1u);
  EXPECT_EQ(Included()[0].substr(0, longPath.size()), longPath);
}

TEST_F(OptionsPageTest, NextWithTheDefaultFolderIncludesItAndSkipIncludesNothing) {
  for (int radio : {IDC_OPTIONS_DEFAULT, IDC_OPTIONS_SKIP}) {
    m_controller.GetBackupConfiguration().IncludeFolder(Win(L"Other"));
    Scripted<TestOptions> page(&m_controller);
    page.defaultPath = Win(L"Documents");
    EXPECT_EQ(Run(page, [radio](Scripted<TestOptions>& d) {
                Click(d.m_hWnd, radio);
                Click(d.m_hWnd, IDOK);
              }),
              14);
    std::vector<std::wstring> included = Included();
    if (radio == IDC_OPTIONS_DEFAULT) {
      ASSERT_EQ(included.size(), 1u);
      EXPECT_EQ(included[0].substr(0, Win(L"Documents").size()), Win(L"Documents"));
    } else {
      EXPECT_TRUE(included.empty()) << "the earlier selection is cleared";
    }
  }
}

// The brand's backup types are the rows the page shows (texts as text, at most 20); a brand without a list
// says that every type is backed up.
TEST_F(OptionsPageTest, TheBrandsBackupTypesAreListedAndWithoutThemAllTypesAreNamed) {
  std::string many;
  for (int i = 0; i < 25; ++i) many += (i ? ";" : "") + std::string("T") + std::to_string(i);
  const std::wstring row = L"<WrapPanel Height='22'><TextBlock Margin='8, 0, 0, 0'>";
  std::wstring twenty = L"<StackPanel>";
  for (int i = 0; i < 20; ++i) twenty += row + L"T" + std::to_wstring(i) + L"</TextBlock></WrapPanel>";
  const struct {
    const char* types;  // TEST_BRAND_BACKUP_TYPES, null: the brand has no list
    std::wstring markup;
    bool allTypesNamed;
  } cases[] = {
      {nullptr, L"", true},
      {"", L"", true},
      {"Photos & <Pictures>|0;Music|99999",
       L"<StackPanel>" + row + L"Photos &amp; &lt;Pictures&gt;</TextBlock></WrapPanel>" + row +
           L"Music</TextBlock></WrapPanel></StackPanel>",
       false},
      {many.c_str(), twenty + L"</StackPanel>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types ? c.types : "(none)");
    if (c.types) setenv("TEST_BRAND_BACKUP_TYPES", c.types, 1);
    else unsetenv("TEST_BRAND_BACKUP_TYPES");
    Scripted<TestOptions> page(&m_controller);
    page.defaultPath = Win(L"Documents");
    std::wstring markup, label;
    Run(page, [&](Scripted<TestOptions>& d) {
      markup = d.TypesMarkup();
      wchar_t text[256] = {};
      GetWindowTextW(GetDlgItem(d.m_hWnd, IDC_OPTIONS_TYPES_LABEL), text, 256);
      label = text;
      Click(d.m_hWnd, IDCANCEL);
    });
    EXPECT_EQ(markup, c.markup);
    EXPECT_EQ(label.find(L"backs up all file types.") != std::wstring::npos, c.allTypesNamed) << _W2S(label);
  }
  unsetenv("TEST_BRAND_BACKUP_TYPES");
}

class OptionsPageOnScreen : public OnScreen<OptionsPageTest> {};

TEST_F(OptionsPageOnScreen, TheBrandsBackupTypesStandInRowsBelowTheFolderChoice) {
  // More rows than the template's box holds: the box grows into the free room above the note.
  setenv("TEST_BRAND_BACKUP_TYPES", "Documents|0;Photos & Pictures|0;Music and Video|0;E-mail|0", 1);
  Scripted<TestOptions> page(&m_controller);
  page.defaultPath = Win(L"Documents");
  bool looked = false;
  Run(page, [&](Scripted<TestOptions>& d) {
    looked = true;
    ExpectWindowLooksRight(d.m_hWnd, "OptionsPageBackupTypes");
    Click(d.m_hWnd, IDCANCEL);
  });
  EXPECT_TRUE(looked);
  unsetenv("TEST_BRAND_BACKUP_TYPES");
}

// The picture beside the note that names the tray icon is the brand's bitmap 1, whole, in the control of
// the size the template gives it, and the header is the brand's markup with the page's texts; a brand
// without them (the test brand) leaves both empty.
TEST_F(OptionsPageTest, TheBrandsPictureStandsBesideTheTrayNoteAndItsHeaderAboveTheChoices) {
  for (const wchar_t* brand : {L"Test.brand", L"tarvo.brand"}) {
    SCOPED_TRACE(std::string(brand, brand + wcslen(brand)));
    platform::test::SetStringResource(nullptr, 2, brand);
    ASSERT_TRUE(m_brand.LoadBrand());
    const bool drawn = m_brand.GetBitmapId(1) != 0;
    EXPECT_EQ(drawn, std::wstring(brand) == L"tarvo.brand");
    Scripted<TestOptions> page(&m_controller);
    page.defaultPath = Win(L"Documents");
    Run(page, [&](Scripted<TestOptions>& d) {
      HWND picture = GetDlgItem(d.m_hWnd, IDC_OPTIONS_PICTURE);
      EXPECT_EQ(platform::ui::test::ShowsPicture(picture), drawn);
      const std::wstring header = d.Header().GetMarkupText();
      EXPECT_EQ(header.find(L"<Bold>Protect Your Data</Bold>") != std::wstring::npos, drawn) << Narrow(header);
      EXPECT_EQ(header.find(L"%protect"), std::wstring::npos);
      RECT expected = {170, 202, 170 + 15, 202 + 13};
      MapDialogRect(d.m_hWnd, &expected);
      const RECT placed = ChildRectInParent(d.m_hWnd, picture);
      EXPECT_EQ(placed.right - placed.left, expected.right - expected.left);
      EXPECT_EQ(placed.bottom - placed.top, expected.bottom - expected.top);
      if (drawn) {
        BITMAP bitmap{};
        GetObjectW(reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0)), sizeof bitmap, &bitmap);
        EXPECT_GT(bitmap.bmWidth, 0);
        EXPECT_LE(bitmap.bmWidth, expected.right - expected.left) << "the whole picture shows";
        EXPECT_LE(bitmap.bmHeight, expected.bottom - expected.top);
      }
      Click(d.m_hWnd, IDOK);
    });
  }
}

}  // namespace
