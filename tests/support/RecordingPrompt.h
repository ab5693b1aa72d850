// A message-box prompt for tests: records every box it is shown and answers a fixed button.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace tarvo::test {

class RecordingPrompt : public platform::IPrompt {
 public:
  struct Box {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
  };
  explicit RecordingPrompt(int answer = IDOK) : answer(answer) {}
  int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    boxes.push_back({owner, text, caption, type});
    return answer;
  }
  int answer;
  std::vector<Box> boxes;
};

}  // namespace tarvo::test
