// A prompt for tests: records every message box and certificate problem it is shown, and answers a
// fixed button and a fixed decision.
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
  struct CertificateProblem {
    DWORD error;
    std::wstring address;
  };
  bool AcceptCertificateProblem(HWND, DWORD error, const std::wstring& address) override {
    certificateProblems.push_back({error, address});
    return acceptCertificates;
  }
  int answer;
  std::vector<Box> boxes;
  bool acceptCertificates = false;
  std::vector<CertificateProblem> certificateProblems;
};

// Installs a prompt for its own life and puts the previous one back.
class InstalledPrompt {
 public:
  explicit InstalledPrompt(platform::IPrompt* prompt) : m_previous(platform::SetPrompt(prompt)) {}
  ~InstalledPrompt() { platform::SetPrompt(m_previous); }
  InstalledPrompt(const InstalledPrompt&) = delete;
  InstalledPrompt& operator=(const InstalledPrompt&) = delete;

 private:
  platform::IPrompt* m_previous;
};

}  // namespace tarvo::test
