// The frame's own dialogs as a person meets them on a real X display (Xvfb with a window manager and a
// tray): the tray menu's About and the command verbs "About", "credits" and "editStrings" each open
// their dialog over the desktop, and a second About while one is open only brings that one forward.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameTestSupport.h"
#include "WindowChecks.h"
#include "XDisplay.h"
#include "config/LocalizedMessage.h"
#include "frame/UpdateDialog.h"
#include "win_window.h"

namespace tarvo::test {
namespace {

// A command the frame hands to its host: the test looks at the screen from inside the open dialog's loop.
constexpr UINT kLook = 40001;

std::wstring ToWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class LookingHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  void RunMenuCommand(UINT id) override {
    if (id == kLook && look) look();
    RecordingHost::RunMenuCommand(id);
  }
  std::function<void()> look;
};

class FrameDialogsOnScreen : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    m_display = std::make_unique<XDisplay>();
    if (!m_display->Available()) GTEST_SKIP() << m_display->Reason();
  }
  void TearDown() override {
    frame.reset();
    FrameTest::TearDown();
    m_display.reset();
  }
  std::unique_ptr<XDisplay> m_display;
};

TEST_F(FrameDialogsOnScreen, AboutCreditsAndTheStringEditorOpenFromTheMenuAndTheirVerbs) {
  LookingHost looking(&board);
  frame = std::make_unique<CMainFrame>(&looking);
  ASSERT_TRUE(frame->Create());
  const HWND window = frame->GetSafeHwnd();
  const struct {
    std::function<void()> open;
    const char* picture;
  } cases[] = {
      {[&] { SendMessageW(window, WM_COMMAND, 57664, 0); }, "FrameAboutBox"},
      {[&] { frame->RunUriCommand(L"About"); }, nullptr},
      {[&] { frame->RunUriCommand(L"credits"); }, "FrameCredits"},
      {[&] { frame->RunUriCommand(L"editStrings"); }, "FrameStringEditor"},
  };
  std::vector<std::wstring> captions;
  for (const auto& c : cases) {
    HWND seen = nullptr;
    int looks = 0;
    int tries = 0;
    looking.look = [&] {
      HWND open = GetForegroundWindow();
      // The window manager activates the new dialog a moment after it is shown.
      if ((!open || open == window || (looks > 0 && open != seen && tries < 100)) && tries++ < 200) {
        if (looks == 0 || open != seen) {
          Sleep(20);
          PostMessageW(window, WM_COMMAND, kLook, 0);
          return;
        }
      }
      ++looks;
      if (looks == 1) {
        seen = open;
        captions.push_back(open ? TextOf(open) : L"<none>");
        if (c.picture) platform::ui::test::SaveScreenPicture(ToWide(ScreenshotPath(c.picture)).c_str());
        // Asked again while it is open: the about box comes forward, no second one opens.
        if (open && captions.size() == 1) {
          PostMessageW(window, WM_COMMAND, 57664, 0);
          PostMessageW(window, WM_COMMAND, kLook, 0);
          return;
        }
      } else {
        EXPECT_EQ(open, seen) << "a second about box opened";
      }
      if (open) EndDialog(open, IDCANCEL);
    };
    PostMessageW(window, WM_COMMAND, kLook, 0);
    c.open();
    EXPECT_GE(looks, 1);
    EXPECT_NE(seen, nullptr);
    EXPECT_NE(seen, window);
  }
  ASSERT_EQ(captions.size(), 4u);
  EXPECT_EQ(captions[0], captions[1]);
  // Each caption is a real name, not its template's placeholder: the product for the about box.
  for (const std::wstring& caption : captions) {
    EXPECT_EQ(caption.find(L'%'), std::wstring::npos) << std::string(caption.begin(), caption.end());
    for (const wchar_t* placeholder : {L"Title", L"Dialog", L""}) EXPECT_NE(caption, placeholder);
  }
  const std::wstring product = CLocalizedMessage(L"ui.dialog.about").GetText(L"title");
  EXPECT_FALSE(product.empty());
  EXPECT_EQ(captions[0], product);
  EXPECT_EQ(captions[2], product + L" Credits");
  frame.reset();
}

// The offer of a downloaded update, as the frame opens it: the version's markup and the brand's icon
// inside the window, readable.
TEST_F(FrameDialogsOnScreen, TheUpdateOfferIsReadable) {
  CUpdateInformation info;
  info.state = 1;
  info.version = L"4.3.1";
  info.message = L"Update Available, New Version: 4.3.1";
  bool looked = false;
  std::wstring markup;
  bool picture = false;
  CUpdateDialog::SetUserForTests([&](CUpdateDialog& dialog) {
    looked = true;
    markup = dialog.MessageArea().GetMarkupText();
    picture = dialog.Picture() && IsWindowVisible(dialog.Picture());
    ExpectWindowLooksRight(dialog.GetSafeHwnd(), "UpdateOffer");
    dialog.EndDialog(IDCANCEL);
  });
  CUpdateDialog(info, nullptr).DoModal();
  CUpdateDialog::SetUserForTests(nullptr);
  ASSERT_TRUE(looked);
  EXPECT_NE(markup.find(L"(4.3.1)"), std::wstring::npos) << std::string(markup.begin(), markup.end());
  EXPECT_TRUE(picture) << "no picture beside the offer";
}

}  // namespace
}  // namespace tarvo::test
