// What the tests of the top-level engines share: the sandboxed configuration of ConfigTest, the
// process's client settings, a running global request queue, and the way from an agent path on C: to
// the file the sandbox holds.
#pragma once

#include <memory>
#include <string>

#include "../../config/ConfigTestSupport.h"
#include "../engines/ServiceEngineTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"
#include "winreg.h"
#include "winsvc.h"

namespace tarvo::test {

// Makes an entry of the layer's service table (the caller needs full rights) and, with start, starts it.
// A built-in entry has no image path: starting and stopping it change only its state.
inline void InstallTestService(const std::wstring& name, DWORD startType, const std::wstring& image, bool builtIn,
                               bool start) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceW(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     startType, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  if (builtIn) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(), 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, L"ImagePath"), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  if (start) {
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  }
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

class AgentTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->Init();
    m_queue = std::make_unique<CGlobalRequestQueue>(2);
    m_queue->Start();
  }
  void TearDown() override {
    m_queue->OnShutdown();
    m_queue.reset();
    m_settings.reset();
    ConfigTest::TearDown();
  }
  TarvoClientSettings& Settings() { return *m_settings; }
  // The POSIX path of an agent path on C: ("C:\a\b" gives <root>/C/a/b).
  std::string PosixOf(const std::wstring& path) const {
    std::string text = _W2S(path.size() > 3 ? path.substr(3) : std::wstring());
    for (char& c : text)
      if (c == '\\') c = '/';
    return Posix(text);
  }

 private:
  std::unique_ptr<TarvoClientSettings> m_settings;
  std::unique_ptr<CGlobalRequestQueue> m_queue;
};

}  // namespace tarvo::test
