// The session controller's streaming of a file body: the blocks it writes, a start offset, and the
// ends of a send that cannot go on (a file that became shorter, a write error, no connection).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../Core/LogTestSupport.h"
#include "protocol/ServerCtrl.h"

namespace tarvo::test {
namespace {

// A connection that keeps every block written to it; a hook may act after a block.
class BlockRecorder : public IServerConnection {
 public:
  bool IsConnected() override { return connected; }
  bool SendBytes(const void* bytes, uint32_t length) override {
    blocks.push_back(length);
    received.append(static_cast<const char*>(bytes), length);
    if (afterBlock) afterBlock();
    return !failWrite;
  }
  bool connected = true;
  bool failWrite = false;
  std::vector<uint32_t> blocks;
  std::string received;
  std::function<void()> afterBlock;
};

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

class SessionFileBodyTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    ctrl.SetConnection(&connection);
    ctrl.Init();
  }
  void TearDown() override {
    ctrl.Shutdown();
    LogTest::TearDown();
  }
  bool Send(const std::string& bytes, uint64_t offset) {
    WriteFileBytes("body.bin", bytes);
    error.clear();
    sent = 12345;
    return ctrl.SendFileBody(Win(L"body.bin"), error, sent, offset);
  }

  ServerCtrl ctrl;
  BlockRecorder connection;
  std::wstring error;
  uint64_t sent = 0;
};

struct BodyCase {
  size_t size;
  uint64_t offset;
  std::vector<uint32_t> blocks;
};

TEST_F(SessionFileBodyTest, BodyGoesOutInBlocksOfAtMost100KFromTheOffset) {
  const BodyCase cases[] = {
      {102400, 0, {102400}},
      {102401, 0, {102400, 1}},
      {250000, 0, {102400, 102400, 45200}},
      {1000, 100, {900}},
      {1000, 1000, {}},  // an offset equal to the size sends nothing and is done
      {0, 0, {}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.offset));
    connection.blocks.clear();
    connection.received.clear();
    const std::string bytes = PatternBytes(c.size);
    EXPECT_TRUE(Send(bytes, c.offset));
    EXPECT_EQ(connection.blocks, c.blocks);
    EXPECT_EQ(connection.received, bytes.substr(c.offset));
    EXPECT_EQ(sent, c.size - c.offset);
    EXPECT_TRUE(error.empty());
  }
}

TEST_F(SessionFileBodyTest, FileThatBecomesShorterEndsTheSendAsInterrupted) {
  connection.afterBlock = [&] { std::filesystem::resize_file(Posix("body.bin"), 1000); };
  EXPECT_FALSE(Send(PatternBytes(300000), 0));
  EXPECT_EQ(connection.blocks, std::vector<uint32_t>{102400});
  EXPECT_EQ(sent, 102400u);
  EXPECT_EQ(error, L"Send file interrupted! connected=1 Running=1");
}

TEST_F(SessionFileBodyTest, WriteErrorMissingFileAndLostConnectionEndTheSend) {
  connection.failWrite = true;
  EXPECT_FALSE(Send(PatternBytes(300000), 0));
  EXPECT_EQ(connection.blocks.size(), 1u);
  EXPECT_EQ(error, L"Socket error while sending file");

  error.clear();
  EXPECT_FALSE(ctrl.SendFileBody(Win(L"missing.bin"), error, sent, 0));

  connection.failWrite = false;
  connection.connected = false;
  connection.blocks.clear();
  EXPECT_FALSE(Send(PatternBytes(5000), 0));
  EXPECT_TRUE(connection.blocks.empty());
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(error, L"Send file interrupted! connected=0 Running=1");
}

}  // namespace
}  // namespace tarvo::test
