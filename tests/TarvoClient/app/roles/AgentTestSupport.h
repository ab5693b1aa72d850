// What the tests of the top-level engines share: the sandboxed configuration of ConfigTest, the
// process's client settings, a running global request queue, and the way from an agent path on C: to
// the file the sandbox holds.
#pragma once

#include <memory>
#include <string>

#include "../../config/ConfigTestSupport.h"
#include "../engines/ServiceEngineTestSupport.h"
#include "Core/GlobalRequestQueue.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"

namespace tarvo::test {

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
