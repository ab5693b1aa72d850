// The network browse against a real file server on loopback (smbd): a computer's shares as the browse
// returns them, the buffer rules, the computers the setting names, names that cannot be addresses, and
// a computer that never answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HttpTestServers.h"
#include "Sandbox.h"
#include "SmbTestServer.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

using tarvo::test::SandboxTest;
using tarvo::test::SmbTestServer;

struct Entry {
  std::wstring remoteName;
  std::wstring comment;
  DWORD displayType;
  DWORD usage;
  bool operator==(const Entry&) const = default;
};

// Every entry of the container, read in rounds of the given buffer size; the last error in *error.
std::vector<Entry> ReadAll(const wchar_t* container, DWORD bufferSize, DWORD* error) {
  NETRESOURCEW resource{};
  resource.lpRemoteName = const_cast<LPWSTR>(container);
  HANDLE handle = nullptr;
  std::vector<Entry> entries;
  *error = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, container ? &resource : nullptr, &handle);
  if (*error) return entries;
  std::vector<NETRESOURCEW> buffer(bufferSize / sizeof(NETRESOURCEW) + 1);
  for (;;) {
    DWORD count = static_cast<DWORD>(-1), size = bufferSize;
    *error = WNetEnumResourceW(handle, &count, buffer.data(), &size);
    if (*error) break;
    for (DWORD i = 0; i < count; ++i)
      entries.push_back({buffer[i].lpRemoteName, buffer[i].lpComment, buffer[i].dwDisplayType, buffer[i].dwUsage});
  }
  EXPECT_EQ(WNetCloseEnum(handle), static_cast<DWORD>(NO_ERROR));
  return entries;
}

class NetworkBrowseTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_server = std::make_unique<SmbTestServer>(Box().Root() + "/smb");
    if (!m_server->SkipReason().empty()) GTEST_SKIP() << m_server->SkipReason();
    m_server->PointTheLayerAtIt();
  }
  void TearDown() override {
    m_server.reset();
    SandboxTest::TearDown();
  }
  std::unique_ptr<SmbTestServer> m_server;
};

TEST_F(NetworkBrowseTest, AComputersDiskSharesAreListedWithoutHiddenOnesInAnyBufferThatHoldsOne) {
  const Entry publicShare{L"\\\\127.0.0.1\\Public", L"Shared files", RESOURCEDISPLAYTYPE_SHARE,
                          RESOURCEUSAGE_CONNECTABLE};
  DWORD error = 0;
  EXPECT_EQ(ReadAll(L"\\\\127.0.0.1", 16384, &error), std::vector<Entry>{publicShare});
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  // A trailing backslash names the same computer.
  EXPECT_EQ(ReadAll(L"\\\\127.0.0.1\\", 16384, &error), std::vector<Entry>{publicShare});

  // Too small for the one entry: the size it needs, and the entry is still there for the next call.
  NETRESOURCEW resource{};
  resource.lpRemoteName = const_cast<LPWSTR>(L"\\\\127.0.0.1");
  HANDLE handle = nullptr;
  ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &resource, &handle), static_cast<DWORD>(NO_ERROR));
  std::vector<NETRESOURCEW> buffer(64);
  DWORD count = static_cast<DWORD>(-1), size = sizeof(NETRESOURCEW);
  EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.data(), &size), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_GT(size, sizeof(NETRESOURCEW));
  ASSERT_LE(size, buffer.size() * sizeof(NETRESOURCEW));
  count = static_cast<DWORD>(-1);
  ASSERT_EQ(WNetEnumResourceW(handle, &count, buffer.data(), &size), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(buffer[0].lpRemoteName, L"\\\\127.0.0.1\\Public");
  EXPECT_EQ(buffer[0].lpLocalName, nullptr);
  EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.data(), &size), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(WNetCloseEnum(handle), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(WNetCloseEnum(handle), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(NetworkBrowseTest, TheWholeNetworkEndsWithTheNamedComputersAndNamesThatAreNoAddressesAreRefused) {
  setenv("TARVO_NETWORK_COMPUTERS", "127.0.0.1;guest@127.0.0.1;;LOOPSRV", 1);
  platform::ReloadSettings();
  DWORD error = 0;
  std::vector<Entry> top = ReadAll(nullptr, 16384, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  ASSERT_GE(top.size(), 2u);
  // No browse service answers here, but one might elsewhere: its workgroups come first.
  const Entry last[] = {{L"\\\\127.0.0.1", L"", RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER},
                        {L"\\\\LOOPSRV", L"", RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER}};
  EXPECT_EQ(top[top.size() - 2], last[0]);
  EXPECT_EQ(top[top.size() - 1], last[1]);

  for (const wchar_t* name : {L"\\\\guest@127.0.0.1", L"\\\\127.0.0.1:445", L"\\\\a/b", L"WG;x", L"\\\\%31"}) {
    NETRESOURCEW resource{};
    resource.lpRemoteName = const_cast<LPWSTR>(name);
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &resource, &handle),
              static_cast<DWORD>(ERROR_BAD_NET_NAME))
        << name;
    EXPECT_EQ(handle, nullptr);
  }
}

// A computer that takes the connection and never says a word: the listing ends on its own in a few
// seconds with nothing, and the next listing is not held up beyond its own bound.
using NetworkBrowseSilenceTest = SandboxTest;

TEST_F(NetworkBrowseSilenceTest, AComputerThatNeverAnswersEndsTheListingInAFewSeconds) {
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof(address);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  setenv("TARVO_SMB_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
  platform::ReloadSettings();

  auto start = std::chrono::steady_clock::now();
  DWORD error = 0;
  EXPECT_TRUE(ReadAll(L"\\\\127.0.0.1", 16384, &error).empty());
  EXPECT_NE(error, static_cast<DWORD>(NO_ERROR));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  close(silent);
}

}  // namespace
