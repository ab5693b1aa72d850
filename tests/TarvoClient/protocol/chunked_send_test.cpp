/*
 * Sends one file from the outgoing queue through a real socket to a test server, then checks both
 * directions. The queue turns the message into packets, the socket carries them, and the server's
 * records show what arrived. The reply is matched by the end packet's id, so that id is kept while
 * sending.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ProtocolTestServer.h"
#include "ProtocolTestSupport.h"
#include "protocol/MySocket.h"
#include "protocol/OutgoingMessageQueue.h"
#include "WaitUntil.h"

namespace {

using tarvo::test::ProtocolTestServer;

// Pseudo-random bytes, which no compression shrinks.
std::string RandomishBytes(size_t size) {
  std::string bytes(size, '\0');
  // The state must not be zero: shifts and xors of zero stay zero, and all bytes would be equal.
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

class ChunkedSendTest : public tarvo::test::ProtocolTest {
 protected:
  // The expected thumbprints and the environment belong to the whole process, so both are cleared
  // for the next test.
  void TearDown() override {
    CMySocket::SetExpectedThumbprints({});
    unsetenv("TARVO_CA_FILE");
    ProtocolTest::TearDown();
  }
};

// The server joins the chunks it receives: their digest, the agent's end packet and md5sum agree, and
// the server's scripted answer comes back through the socket's packet queue.
TEST_F(ChunkedSendTest, AFileSentInChunksArrivesWholeWithTheDigestMd5sumGives) {
  ProtocolTestServer server;
  server.Start(Box().Root(), R"({"replies": [{"on": 129, "type": 5, "payload": "stored"}]})");
  ASSERT_FALSE(HasFatalFailure());
  CMySocket::SetExpectedThumbprints({server.Thumbprint()});
  CMySocket socket;
  ASSERT_TRUE(socket.Connect(L"127.0.0.1", server.Port(), true));

  // Three full chunks and one of 1000 bytes, hence the four chunk records expected below.
  const std::string bytes = RandomishBytes(3 * g_ChunkBufferSize + 1000);
  WriteFileBytes("upload.bin", bytes);
  CTarvoMessage message(cl_file);
  message.SetMemo(L"upload.bin");
  message.AssociatePersistentFile(Win(L"upload.bin"), 0);
  message.Validate();
  COutgoingMessageQueue queue;
  queue.Add(message);

  int32_t endId = -1;
  bool sent = true;
  // A null envelope means no packet is ready yet, so false asks for another poll. A failed send
  // leaves the loop with true, which ends the wait at once for the check on sent.
  tarvo::test::WaitUntil([&] {
    while (sent && endId < 0) {
      std::unique_ptr<CMessageEnvelope> envelope(queue.Next());
      if (!envelope) return false;
      sent = socket.SendAll(envelope->m_Packet.data, envelope->m_Packet.length);
      if (envelope->m_MessageType == cl_post_file_chunk_end) endId = envelope->m_MessageId;
    }
    return true;
  }, std::chrono::seconds(20), "the end packet from the queue");
  ASSERT_TRUE(sent);
  ASSERT_GE(endId, 0);
  CTarvoMessage reply;
  tarvo::test::WaitUntil([&] {
    socket.Tickle();
    return socket.GetPacketQueue().ReadMessage(reply);
  }, std::chrono::seconds(20), "the server's reply to the end packet");
  EXPECT_EQ(reply.GetType(), srv_ok);
  EXPECT_EQ(reply.GetMessageId(), endId);
  EXPECT_EQ(reply.GetPayloadString(), "stored");

  const std::string md5sum = DigestBy("md5sum", bytes);
  size_t chunks = 0;
  std::string endLine;
  for (const std::string& line : server.Records()) {
    std::string type = ProtocolTestServer::Field(line, "type");
    if (type == "60") ++chunks;
    if (type == "129") endLine = line;
    if (type == "3") {
      EXPECT_EQ(ProtocolTestServer::Field(line, "remaining"), std::to_string(bytes.size()));
    }
  }
  EXPECT_EQ(chunks, 4u);
  EXPECT_EQ(ProtocolTestServer::Field(endLine, "md5"), md5sum);
  // Different first and last positions mean the digest stands in the line at least twice. If it
  // were missing, both searches would give npos and the check would fail.
  EXPECT_NE(endLine.find(md5sum), endLine.rfind(md5sum)) << "the agent's end packet names the same digest";
}

}  // namespace
