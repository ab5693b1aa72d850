// What the configuration tests share: a sandboxed log that can be read back, the process's one registry
// layer, and the brand modules beside the test program.
#pragma once

#include <cstdlib>
#include <string>

#include "../Core/LogTestSupport.h"
#include "Core/PlatformSupport.h"
#include "platform_settings.h"
#include "win_resource.h"

namespace tarvo::test {

class ConfigTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    Sink().SetLevel(5);
    // The registry layer lives for the whole process, as at the program entry.
    static PlatformSupport* platform = [] {
      auto* support = new PlatformSupport;
      support->SetImplementation(new CPlatformWindowsStd);
      return support;
    }();
    (void)platform;
    unsetenv("TEST_BRAND_CODE");
    unsetenv("TEST_BRAND_VAR");
    // The interactive agent runs unelevated; tests may run as root.
    setenv("TARVO_ELEVATED", "0", 1);
    // The test program and its brand modules lie outside the sandbox's C:; drive Z: reaches them.
    setenv("TARVO_DRIVE_Z", "/", 1);
    platform::ReloadSettings();
  }
  void TearDown() override {
    platform::test::ClearStringResources();
    unsetenv("TEST_BRAND_CODE");
    unsetenv("TEST_BRAND_VAR");
    unsetenv("TARVO_ELEVATED");
    unsetenv("TARVO_DRIVE_Z");
    platform::ReloadSettings();
    LogTest::TearDown();
  }
  // True when some log line's text contains the piece.
  bool Logged(const std::string& piece) const { return LogBytes().find(piece) != std::string::npos; }
  size_t CountLogged(const std::string& piece) const {
    size_t count = 0;
    std::string bytes = LogBytes();
    for (size_t at = bytes.find(piece); at != std::string::npos; at = bytes.find(piece, at + 1)) ++count;
    return count;
  }
};

}  // namespace tarvo::test
