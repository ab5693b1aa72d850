// The message boxes of a process that has a person in front of a display: MessageBoxW shown as a
// modal box over the owner window, with the buttons and the icon the call asks for, its answer the
// button pressed; GetOpenFileNameW and GetSaveFileNameW as the toolkit's file dialog over the
// owner. The user interface installs it (platform::SetPrompt) once its application runs on a
// real display; without one (the offscreen screen, a service) nobody could answer, and the box keeps
// its default answer.
//
//   if (platform::ui::HasUserDisplay()) platform::SetPrompt(&platform::ui::DisplayPrompt());
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win_prompt.h"

namespace platform::ui {

// Whether the interface shows its windows on a display a person sees (not Qt's offscreen or minimal
// screens). Makes the interface's application when there is none yet.
bool HasUserDisplay();

// The one prompt of the process. Any thread may ask: a box asked for off the interface's thread is
// shown on it, and the caller waits for the answer.
platform::IPrompt& DisplayPrompt();

namespace test {
// What an open box shows, read from its widgets.
struct MessageBoxView {
  std::wstring caption;
  std::wstring text;
  std::vector<std::wstring> buttons;  // in the order shown
  std::wstring defaultButton;
  // MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK, or 0 for none.
  UINT icon = 0;
  bool modal = false;
  bool topmost = false;
};
// While set, the next box the prompt shows runs the script once it is up (on the interface's thread,
// inside the box's loop) with what it shows; the script answers it through PressMessageBoxButton.
void SetMessageBoxScript(std::function<void(const MessageBoxView&)> script);
// Presses the button of the open box whose text is given (without "&"); false when there is none.
bool PressMessageBoxButton(const std::wstring& text);
}  // namespace test

}  // namespace platform::ui
