/*
 * Chooses who answers the process's message boxes: the display prompt, or a logger that derives
 * the answer from the box's type flags alone.
 */
#include "app/MessagePrompts.h"

#include "Core/LogFile.h"
#include "ui/BrandPickerWindow.h"
#include "win_displayprompt.h"

int CLoggedPrompt::ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
  const int answer = platform::DefaultMessageBoxAnswer(type);
  LogClient("APP").Info(L"Message box not shown (no display): \"" + caption + L"\": " + text + L" -> answer " +
                        std::to_wstring(answer));
  return answer;
}

bool InstallMessagePrompt(bool interactive) {
  // Static because SetPrompt receives its address, which must stay valid after this function
  // returns.
  static CLoggedPrompt logged;
  const bool shown = interactive && platform::ui::HasUserDisplay();
  platform::SetPrompt(shown ? &platform::ui::DisplayPrompt() : static_cast<platform::IPrompt*>(&logged));
  if (shown) InstallBrandPickerWindow();
  return shown;
}
