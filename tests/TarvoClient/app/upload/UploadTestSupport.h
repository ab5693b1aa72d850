// What the upload tests share: the test brand ("Sync") and client settings with the configuration
// folder C:\cfg, a pyftpdlib server as the crash-log server (named in the agent's "CrashLogServer"),
// and readers of what reached it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BrandedClientTestSupport.h"
#include "Core/PlatformSupport.h"
#include "app/MyFTP.h"
#include "FtpTestServer.h"

namespace tarvo::test {

class UploadTest : public BrandedClientTest {
 protected:
  // The pause after each logon attempt in these tests (5 s in the agent).
  static constexpr DWORD kAttemptPauseMs = 250;
  void SetUp() override {
    BrandedClientTest::SetUp();
    m_pauseBefore = CMyFTP::SetAttemptPauseForTests(kAttemptPauseMs);
    m_settings->SetConfigFolder(Win(L"cfg"));
    std::filesystem::create_directories(Posix("ftproot"));
    // The installation's passwords of the crash-log server and of its archives.
    SetAgentValue(L"CrashLogPassword", L"vamp7tric");
    SetAgentValue(L"CrashLogArchivePassword", L"quibo");
  }
  void TearDown() override {
    m_server.Stop();
    unsetenv("all_proxy");
    CMyFTP::SetAttemptPauseForTests(m_pauseBefore);
    BrandedClientTest::TearDown();
  }
  // Starts the crash-log server and names it in the agent's settings.
  void StartServer(bool passiveOnly = false, const std::string& permissions = "elradfmwMT") {
    m_server.Start(Posix("ftproot"), "crashlog", "vamp7tric", passiveOnly, permissions);
    SetAgentValue(L"CrashLogServer", L"127.0.0.1:" + std::to_wstring(m_server.Port()));
  }
  void SetAgentValue(const std::wstring& name, const std::wstring& value) {
    PlatformSupport::m_pSingleton->WriteString(m_settings->GetAgentLocation(), name, value);
  }
  void SetUserLabel(const std::wstring& user, const std::wstring& email) {
    RegistryLocation configuration = m_settings->GetRegistryLocation(L"configuration");
    PlatformSupport::m_pSingleton->WriteString(configuration, L"username", user);
    PlatformSupport::m_pSingleton->WriteString(configuration, L"email", email);
  }
  // The files that reached the server, as paths below its root ("/crashlogs/..."), in name order.
  std::vector<std::string> ServerFiles() {
    std::vector<std::string> files;
    const std::string root = Posix("ftproot");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) files.push_back(entry.path().string().substr(root.size()));
    std::sort(files.begin(), files.end());
    return files;
  }
  // The names directly in a folder under C:, in name order.
  std::vector<std::string> Names(const std::string& relative) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(Posix(relative))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(Posix(relative)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  FtpTestServer m_server;
  DWORD m_pauseBefore = 0;
};

}  // namespace tarvo::test
