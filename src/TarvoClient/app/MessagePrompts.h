// Who answers the process's message boxes (MessageBoxW) and its choices of a brand or a language: for the
// interactive agent on a display a person sees, modal boxes and the picker window over the agent's
// windows; for every other role, and an agent without such a display, nobody: a box keeps its default
// answer, and its caption and text go to the log so that what it said is not lost, and no brand or
// language is picked (unless there is only one to pick).
//
//   InstallMessagePrompt(command->RunsUI());   // once, before the command runs
#pragma once

#include <string>

#include "win_prompt.h"

// Installs the prompt for the process's role and answers whether boxes are shown to a person.
bool InstallMessagePrompt(bool interactive);

// The prompt of a role nobody answers: every box answers its default button and is logged (channel "APP").
class CLoggedPrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
};
