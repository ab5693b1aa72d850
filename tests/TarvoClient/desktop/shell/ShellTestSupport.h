// What the shell manager's tests share: the test brand and client settings, the program folder in the
// sandbox (C:\Program), recording stand-ins for outside programs, registry helpers and the reboot-time
// operations the layer recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BrandedClientTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "config/ModulePathForTests.h"
#include "config/TarvoClientSettings.h"
#include "desktop/ShellManager.h"
#include "platform_settings.h"

namespace tarvo::test {

class ShellTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    SetModulePathForTests(Win(L"Program\\Harrowmere.exe"));
  }
  void TearDown() override {
    SetModulePathForTests(L"");
    for (const char* name : {"TEST_BRAND_NO_DESKTOP", "TEST_BRAND_CLOUD", "TEST_BRAND_DOWNLOADS", "TEST_BRAND_ICONS"})
      unsetenv(name);
    BrandedClientTest::TearDown();
  }
  static void SetElevated(bool elevated) {
    setenv("TARVO_ELEVATED", elevated ? "1" : "0", 1);
    platform::ReloadSettings();
  }
  // A program under C: that writes its arguments, one a line, to "<program>.args" and ends with the code.
  void WriteRecorder(const std::string& relative, int exitCode = 0) {
    WriteFileBytes(relative, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit " +
                                 std::to_string(exitCode) + "\n");
    chmod(Posix(relative).c_str(), 0755);
  }
  // The machine's reboot-time operations: one "<flags>\t<from>\t<to>" a line.
  std::string PendingMoves() {
    std::string bytes;
    FILE* f = std::fopen((Box().Root() + "/state/machine/pending-moves").c_str(), "rb");
    if (!f) return "";
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    std::fclose(f);
    return bytes;
  }
  // The relative form under C: of a Windows path in the sandbox ("C:\a\b" gives "a\b").
  static std::string Relative(const std::wstring& path) { return _W2S(path.substr(3)); }
};

inline std::wstring ReadRegistryText(int32_t root, const std::wstring& path, const std::wstring& name,
                                     bool view64 = false) {
  CRegistryKey key(root, path, view64);
  std::wstring text = L"<none>";
  key.GetValue(text, name);
  return text;
}

inline std::vector<std::wstring> SubKeys(int32_t root, const std::wstring& path, bool view64 = false) {
  CRegistryKey key(root, path, view64);
  std::vector<std::wstring> names;
  key.EnumSubKeys(names);
  return names;
}

}  // namespace tarvo::test
