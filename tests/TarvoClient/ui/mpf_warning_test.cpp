// The projects-folder warning as the user meets it: each kind's text, the folder path escaped, the
// button only where a new folder helps, and the folder chooser's answer.
#include <gtest/gtest.h>

#include <vector>

#include "UiTestSupport.h"
#include "ui/MpfWarning.h"

namespace tarvo::test {
namespace {

class MpfWarningTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The ampersand in the path is there on purpose: the tests look for it escaped in the markup.
    m_settings->SetProjectsFolderPath(L"C:\\R&D Projects");
    SetUIString(L"ui.dialog.mpf_warning.mpf_missing", L"Your project folder is missing.");
    SetUIString(L"ui.dialog.mpf_warning.mpf_invalid_watcher", L"Unsupported volume.");
    SetUIString(L"ui.dialog.mpf_warning.msg2", L"Location:");
  }
  void TearDown() override {
    // The callback a test installs captures that test's local variables by reference, so it must
    // be removed before another test could open a folder chooser.
    platform::ui::test::SetFolderBrowserUser(nullptr);
    UiTest::TearDown();
  }
};

TEST_F(MpfWarningTest, EachKindShowsItsTextAndTheButtonOnlyWhereANewFolderHelps) {
  struct Case {
    int kind;
    const wchar_t* text;
    bool button;
  };
  // A null text means that only the button and the location line are checked for that kind. Kinds
  // 2 and 5 share a text and differ in the button.
  const Case cases[] = {{1, L"Your project folder is missing.", true}, {2, L"Unsupported volume.", false},
                        {5, L"Unsupported volume.", true},            {6, nullptr, true},
                        {7, nullptr, true},                           {8, nullptr, false},
                        {9, nullptr, false}};
  for (const Case& c : cases) {
    // The preset value shows that a cancelled dialog leaves the caller's string alone; an empty
    // one could not tell this from clearing it.
    std::wstring folder = L"unchanged";
    Scripted<CMpfWarning> dialog(c.kind, &folder, nullptr);
    std::wstring markup;
    bool shown = false;
    dialog.script = [&](Scripted<CMpfWarning>& d) {
      markup = d.GetMessageMarkup();
      shown = IsWindowVisible(d.GetDlgItem(IDOK));
      // If the hidden button did react, the dialog would not end with the IDCANCEL expected below.
      if (!c.button) platform::ui::test::Click(d.GetDlgItem(IDOK));  // Enter on the hidden button: nothing
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL) << c.kind;
    EXPECT_EQ(shown, c.button) << c.kind;
    EXPECT_EQ(folder, L"unchanged");
    if (c.text) {
      EXPECT_NE(markup.find(std::wstring(L"<Bold>") + c.text + L"</Bold>"), std::wstring::npos) << markup;
    }
    EXPECT_NE(markup.find(L"<Bold>Location:</Bold> C:\\R&amp;D Projects</TextBlock>"), std::wstring::npos) << markup;
  }
}

TEST_F(MpfWarningTest, CancellingTheChooserKeepsItOpenAndAChosenFolderClosesIt) {
  int browsed = 0;
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    // The first call cancels and every later one chooses the folder, so the count also tells how
    // often the dialog opened the chooser.
    if (++browsed == 1) return user.Cancel();
    user.GoTo(Win(L"NewPlace"));
    user.PressOk();
  });
  std::filesystem::create_directories(Posix("NewPlace"));
  std::wstring folder;
  Scripted<CMpfWarning> dialog(7, &folder, nullptr);
  bool openAfterCancel = false;
  dialog.script = [&](Scripted<CMpfWarning>& d) {
    platform::ui::test::Click(d.GetDlgItem(IDOK));
    // The cancelled chooser must not have written a folder. That the dialog is still open is shown
    // by the second click, which has to open the chooser again for browsed to reach 2.
    openAfterCancel = folder.empty();
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(openAfterCancel);
  EXPECT_EQ(browsed, 2);
  EXPECT_EQ(folder, Win(L"NewPlace"));
}

// The warning picture is the icon 369 of the module the dialog comes from: the program's own warning sign
// (32 pixels), or the icon a module registered under that number in its place.
TEST_F(MpfWarningTest, TheWarningPictureIsIcon369WhereTheModuleHasOne) {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
      0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xe0, 0x12, 0x91, 0x03, 0x00, 0x00, 0x68, 0x00, 0x3d, 0x54,
      0x08, 0xa3, 0xf7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // Registration is given the address of this entry, so the entry and the bytes it refers to are
  // static and outlive every dialog opened here.
  static const platform::ResourceEntry icon = TARVO_RESOURCE_DATA(14, kMpfWarningIcon, kPng, sizeof kPng);
  // The round without the icon comes first, because the registration made in the second stays in
  // force until the end of the test.
  for (bool withIcon : {false, true}) {
    SCOPED_TRACE(withIcon);
    if (withIcon) platform::RegisterResources(&icon, &icon, 1);
    std::wstring folder;
    Scripted<CMpfWarning> dialog(1, &folder, nullptr);
    std::vector<LONG> widths;
    dialog.script = [&](Scripted<CMpfWarning>& d) {
      // EnumChildWindows takes a plain function pointer, so the lambda captures nothing and gets
      // the list through the LPARAM.
      EnumChildWindows(
          d.m_hWnd,
          [](HWND child, LPARAM list) {
            BITMAP info{};
            // Every child is asked for its image; those that return none, such as the buttons, are
            // skipped.
            if (auto image = reinterpret_cast<HGDIOBJ>(SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0));
                image && GetObjectW(image, sizeof info, &info))
              reinterpret_cast<std::vector<LONG>*>(list)->push_back(info.bmWidth);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&widths));
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Comparing the whole list also checks that exactly one child shows a picture.
    EXPECT_EQ(widths, std::vector<LONG>{withIcon ? 1 : 32});
  }
  // Takes the same address that was registered. Without this, later tests in the same process
  // would find this icon instead of the program's own. The checks above do not end the test early,
  // so this line is reached even when one fails.
  platform::UnregisterResources(&icon);
}

}  // namespace
}  // namespace tarvo::test
