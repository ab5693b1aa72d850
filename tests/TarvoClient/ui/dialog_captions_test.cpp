// Every "%name" caption of the dialogs' templates shows a text once the dialog is open, read from the
// widgets themselves (a group box's title, a button's caption, a static's text), with the built-in texts.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "ui/FilterDialog.h"
#include "ui/LogDialog.h"
#include "ui/MpfWarning.h"
#include "ui/ProxyDialog.h"
#include "ui/SyncLoadErrorDialog.h"
#include "ui/SyncSetupDialog.h"
#include "ui/WirelessDongleWarningDialog.h"

namespace tarvo::test {
namespace {

class DialogCaptionsTest : public UiTest {
 protected:
  // Opens the dialog, takes what it shows, and closes it.
  template <class Dialog, class... Args>
  std::vector<std::wstring> RawCaptionsOf(std::wstring* title, Args&&... args) {
    Scripted<Dialog> dialog(std::forward<Args>(args)...);
    std::vector<std::wstring> raw;
    dialog.script = [&](Scripted<Dialog>& d) {
      raw = RawCaptions(d.m_hWnd);
      *title = platform::ui::test::ShownText(d.m_hWnd);
      ::EndDialog(d.m_hWnd, IDCANCEL);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    return raw;
  }
};

TEST_F(DialogCaptionsTest, NoDialogShowsATemplatesRawCaption) {
  std::list<std::wstring> masks, files;
  std::wstring folder, title;
  const std::vector<std::wstring> none;
  EXPECT_EQ(RawCaptionsOf<CFilterDialog>(&title, &masks, &files, nullptr), none);
  EXPECT_EQ(title, L"Exclude Files");
  EXPECT_EQ(RawCaptionsOf<CSyncSetupDialog>(&title, int64_t(1) << 30, 10, std::wstring(L"C:")), none);
  EXPECT_EQ(title, L"Desktop Agent - Agent Setup");
  EXPECT_EQ(RawCaptionsOf<CSyncLoadErrorDialog>(&title, nullptr), none);
  EXPECT_EQ(title, L"Desktop Agent");
  EXPECT_EQ(RawCaptionsOf<CWirelessDongleWarningDialog>(&title, nullptr), none);
  EXPECT_EQ(RawCaptionsOf<CMpfWarning>(&title, 1, &folder, nullptr), none);
  EXPECT_EQ(title, L"Desktop Agent - Select Sync Folder");
  EXPECT_EQ(RawCaptionsOf<CLogDialog>(&title, nullptr), none);
  EXPECT_EQ(RawCaptionsOf<CAutoProxyHelpDialog>(&title, nullptr), none);
}

}  // namespace
}  // namespace tarvo::test
