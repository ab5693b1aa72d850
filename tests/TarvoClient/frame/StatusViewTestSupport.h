// What the status view's tests share: the frame's side as the view asks for it, recorded.
#pragma once

#include <string>
#include <vector>

#include "frame/StatusFormView.h"

namespace tarvo::test {

// Records what the status view asks of the frame as short words in one list, in call order, so a
// test can compare the whole sequence.
class RecordingViewActions : public IStatusViewActions {
 public:
  void ShowSettings(int page) override { asked.push_back(L"settings " + std::to_wstring(page)); }
  void OpenDashboard() override { asked.push_back(L"dashboard"); }
  void ShowLockEditor() override { asked.push_back(L"locks"); }
  void ConnectOrDisconnect() override { asked.push_back(L"connect"); }
  void CheckForUpdate() override { asked.push_back(L"update"); }
  void ShowProgressWindow() override { asked.push_back(L"progress"); }
  void ShowRestoreWindows() override { asked.push_back(L"restore"); }
  void OpenBrandWebsite() override { asked.push_back(L"website"); }
  bool CheckPassword(HWND) override {
    asked.push_back(L"password");
    return passwordPasses;
  }
  std::vector<std::wstring> asked;
  // The answer CheckPassword gives after noting the request; refusal is the default, so a test
  // must set it to get past the prompt.
  bool passwordPasses = false;
};

}  // namespace tarvo::test
