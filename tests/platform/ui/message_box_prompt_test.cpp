// Message boxes as a person meets them on a real X display (Xvfb with a window manager and a tray): each
// box shows the caption, text, buttons and icon its call asks for, is modal, and answers the button
// pressed; a box asked for on another thread is shown on the interface's thread and answers there.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "XDisplay.h"
#include "win_displayprompt.h"
#include "win_framewindow.h"
#include "win_prompt.h"
#include "win_window.h"

namespace {

using platform::ui::test::MessageBoxView;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(MessageBoxesOnScreen, EachBoxShowsWhatItsCallAsksAndAnswersTheButtonPressed) {
  tarvo::test::XDisplay display;
  if (!display.Available()) GTEST_SKIP() << display.Reason();
  ASSERT_TRUE(platform::ui::HasUserDisplay());
  platform::IPrompt* before = platform::SetPrompt(&platform::ui::DisplayPrompt());

  const struct {
    UINT type;
    std::vector<std::wstring> buttons;
    std::wstring defaultButton;
    UINT icon;
    std::wstring press;
    int answer;
    const char* picture;
  } cases[] = {
      {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2, {L"Yes", L"No", L"Cancel"}, L"No", MB_ICONQUESTION, L"Cancel",
       IDCANCEL, "MessageBoxYesNoCancel"},
      {MB_OK | MB_ICONERROR, {L"OK"}, L"OK", MB_ICONHAND, L"OK", IDOK, nullptr},
      {MB_OKCANCEL | MB_ICONWARNING, {L"OK", L"Cancel"}, L"OK", MB_ICONEXCLAMATION, L"OK", IDOK, nullptr},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {L"Abort", L"Retry", L"Ignore"}, L"Ignore", 0, L"Retry", IDRETRY, nullptr},
      {MB_CANCELTRYCONTINUE | MB_ICONINFORMATION, {L"Cancel", L"Try Again", L"Continue"}, L"Cancel", MB_ICONASTERISK,
       L"Try Again", IDTRYAGAIN, nullptr},
      // A default beyond the set's buttons is the first, as the system's box does.
      {MB_YESNO | MB_DEFBUTTON3, {L"Yes", L"No"}, L"Yes", 0, L"No", IDNO, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    MessageBoxView seen;
    bool pressed = false;
    platform::ui::test::SetMessageBoxScript([&](const MessageBoxView& view) {
      seen = view;
      if (c.picture) platform::ui::test::SaveScreenPicture(Wide(tarvo::test::ScreenshotPath(c.picture)).c_str());
      pressed = platform::ui::test::PressMessageBoxButton(c.press);
    });
    const int answer = MessageBoxW(nullptr, L"The backup of C:\\Users\\me could not start.\nTry again now?",
                                   L"Tarvo Desktop Agent", c.type);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(seen.caption, L"Tarvo Desktop Agent");
    EXPECT_EQ(seen.text, L"The backup of C:\\Users\\me could not start.\nTry again now?");
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.defaultButton, c.defaultButton);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_TRUE(seen.modal);
  }

  // Asked for on a worker: shown on the interface's thread (whose loop runs meanwhile), answered there,
  // top-most as asked.
  MessageBoxView seen;
  platform::ui::test::SetMessageBoxScript([&](const MessageBoxView& view) {
    seen = view;
    platform::ui::test::PressMessageBoxButton(L"No");
  });
  int answer = 0;
  std::thread worker([&] { answer = MessageBoxW(nullptr, L"Remove the service?", L"Uninstall", MB_YESNO | MB_TOPMOST); });
  for (int i = 0; i < 200 && answer == 0; ++i) platform::ui::ProcessEvents(20);
  worker.join();
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(seen.text, L"Remove the service?");
  EXPECT_TRUE(seen.topmost);
  // With nothing left open, a press finds no box.
  EXPECT_FALSE(platform::ui::test::PressMessageBoxButton(L"OK"));
  platform::SetPrompt(before);
}

}  // namespace
