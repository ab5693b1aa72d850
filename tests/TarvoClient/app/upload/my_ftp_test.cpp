#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "UploadTestSupport.h"
#include "app/CrashLogServer.h"
#include "app/MyFTP.h"

namespace {

using tarvo::test::UploadTest;

using FtpUploadClient = UploadTest;

TEST_F(FtpUploadClient, PassiveOnlyServerSucceedsOnTheThirdModeAndUploadsTwice) {
  // The environment's proxy refuses, so the two modes with proxy detection fail; the passive-only server
  // refuses the active mode.
  StartServer(true);
  setenv("all_proxy", "socks5://127.0.0.1:1", 1);
  WriteFileBytes("cfg/a.zip", "archive bytes");
  CMyFTP ftp;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ftp.Connect(L"127.0.0.1", L"crashlog", L"vamp7tric", m_server.Port()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * kAttemptPauseMs))
      << "three attempts, each with its pause";
  EXPECT_EQ(CountLogged("FTP Disconnected "), 2u);
  EXPECT_EQ(CountLogged("FTP Connected "), 1u);

  FtpUploadTarget target{CrashLogFolders(), L"label_1.zip"};
  EXPECT_TRUE(ftp.Upload(Win(L"cfg\\a.zip"), target));
  // The same folders again: their creation fails and the upload goes on.
  target.fileName = L"label_2.zip";
  EXPECT_TRUE(ftp.Upload(Win(L"cfg\\a.zip"), target));
  ftp.Logoff();
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"/crashlogs/win/4.3.0.55/Sync/label_1.zip",
                                                      "/crashlogs/win/4.3.0.55/Sync/label_2.zip"}));
  EXPECT_EQ(ReadFileBytes("ftproot/crashlogs/win/4.3.0.55/Sync/label_2.zip"), "archive bytes");
  EXPECT_TRUE(Logged("FTP upload starting..."));
  EXPECT_TRUE(Logged("FTP Uploading crash package....100%"));
  EXPECT_EQ(CountLogged("FTP upload completed..."), 2u);
  EXPECT_TRUE(Logged("FTP Error reported: ")) << "the existing folders";
  // The protocol trail is logged at level 5, with the password masked.
  EXPECT_TRUE(Logged("PASS ********"));
  EXPECT_FALSE(Logged("vamp7tric"));
}

// A failed connect waits out the four attempts' pauses (20 s in the agent).
TEST_F(FtpUploadClient, FailedConnectTakesFourPausesAndAFileWithoutFolders) {
  CMyFTP refused;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(refused.Connect(L"127.0.0.1", L"crashlog", L"vamp7tric", 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * kAttemptPauseMs));
  EXPECT_EQ(CountLogged("FTP Error reported: "), 4u);

  StartServer();
  WriteFileBytes("cfg/b.zip", "b");
  CMyFTP ftp;
  ASSERT_TRUE(ftp.Connect(L"127.0.0.1", L"crashlog", L"vamp7tric", m_server.Port()));
  EXPECT_TRUE(ftp.Upload(Win(L"cfg\\b.zip"), FtpUploadTarget{{}, L"top.zip"}));
  EXPECT_FALSE(ftp.Upload(Win(L"cfg\\missing.zip"), FtpUploadTarget{{}, L"none.zip"}));
  // An empty level (the neutral brand has no product name) is left out: no "//" in the path.
  EXPECT_TRUE(ftp.Upload(Win(L"cfg\\b.zip"), FtpUploadTarget{{L"crashlogs", L"", L"win", L""}, L"neutral.zip"}));
  ftp.Logoff();
  EXPECT_EQ(ServerFiles(), (std::vector<std::string>{"/crashlogs/win/neutral.zip", "/top.zip"}));
  EXPECT_FALSE(Logged("//"));
}

}  // namespace
