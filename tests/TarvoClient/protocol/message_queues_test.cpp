/*
 * Exercises three first-in, first-out stores for messages. One holds whole messages, one holds
 * messages already turned into packets together with a running byte total, and one collects raw
 * received bytes and cuts messages out of them. The expected packets come from the fixture's
 * Packet helper, so sizes and bytes are compared with a real encoding instead of fixed numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ProtocolTestSupport.h"
#include "protocol/EnvelopeQueue.h"
#include "protocol/PacketQueue.h"
#include "protocol/TarvoMessageQueue.h"

namespace {

class MessageQueuesTest : public tarvo::test::ProtocolTest {
 protected:
  static CTarvoMessage Message(int32_t type, const std::wstring& text) {
    CTarvoMessage message(type);
    message.SetPayloadText(text);
    message.Validate();
    return message;
  }
};

TEST_F(MessageQueuesTest, IncomingMessagesComeOutOldestFirstAsCopies) {
  CIncomingMessageQueue queue;
  CTarvoMessage first = Message(cl_ok, L"one");
  queue.Push(first);
  queue.Push(Message(cl_error, L"two"));
  // The queued entry must still read "one" below, so Push may not keep a reference to the caller's
  // object.
  first.SetPayloadText(L"changed after the push");

  // Starts with a type that neither pushed message has, so the type check cannot pass on a
  // leftover value.
  CTarvoMessage out(cl_file_push);
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.GetType(), cl_ok);
  EXPECT_EQ(out.GetPayloadText(), L"one");
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.GetPayloadText(), L"two");
  // Empty: the caller's message stays as it was.
  EXPECT_FALSE(queue.Pop(out));
  EXPECT_EQ(out.GetType(), cl_error);
  EXPECT_EQ(out.GetPayloadText(), L"two");

  queue.Push(first);
  queue.Clear();
  EXPECT_FALSE(queue.Pop(out));
}

TEST_F(MessageQueuesTest, TheEnvelopeQueueCountsItsPacketBytes) {
  CEnvelopeQueue queue;
  EXPECT_EQ(queue.Front(), nullptr);
  EXPECT_EQ(queue.PopFront(), nullptr);
  CTarvoMessage a = Message(cl_ok, L"a");
  CTarvoMessage b = Message(cl_ok, L"bbbb");
  queue.Add(a);
  // The test keeps no pointer to this envelope, so the queue owns it from here; PopFront hands
  // ownership back, hence the unique_ptr below.
  queue.AddEnvelope(new CMessageEnvelope(b));
  EXPECT_EQ(queue.GetCount(), 2u);
  // The total counts whole packets, not just the payload texts.
  EXPECT_EQ(queue.GetQueuedBytes(), Packet(a).size() + Packet(b).size());
  std::unique_ptr<CMessageEnvelope> front(queue.PopFront());
  EXPECT_EQ(front->m_MessageId, a.GetMessageId());
  EXPECT_EQ(Bytes(front->m_Packet), Packet(a));
  EXPECT_EQ(queue.GetQueuedBytes(), Packet(b).size());
  EXPECT_EQ(queue.Front()->m_MessageId, b.GetMessageId());
  queue.Clear();
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_EQ(queue.GetQueuedBytes(), 0u);
}

// Bytes arrive in any pieces: a packet comes out only once its last byte is in, two in one piece come
// out by two reads, and each read removes exactly its packet.
TEST_F(MessageQueuesTest, ThePacketQueueCutsWholePacketsFromAnyPieces) {
  const std::string one = Packet(Message(cl_ok, L"first packet"));
  const std::string two = Packet(Message(cl_error, L"second"));
  const std::string three = Packet(Message(cl_ok, L"third"));
  CPacketQueue queue;
  CTarvoMessage out;
  // Stops one byte short: for a packet of n bytes, i runs from 0 to n - 2.
  for (size_t i = 0; i + 1 < one.size(); ++i) {
    queue.Append(one.data() + i, 1);
    ASSERT_FALSE(queue.ReadMessage(out)) << "after byte " << i;
  }
  // One piece holds the end of the first packet, the whole second and five bytes of the third,
  // which must stay buffered after two reads.
  const std::string rest = one.substr(one.size() - 1) + two + three.substr(0, 5);
  queue.Append(rest.data(), static_cast<uint32_t>(rest.size()));
  ASSERT_TRUE(queue.ReadMessage(out));
  EXPECT_EQ(out.GetPayloadString(), "first packet");
  ASSERT_TRUE(queue.ReadMessage(out));
  EXPECT_EQ(out.GetType(), cl_error);
  EXPECT_EQ(out.GetPayloadString(), "second");
  EXPECT_FALSE(queue.ReadMessage(out));
  EXPECT_EQ(queue.GetBufferedBytes(), 5u);

  // A header no packet can have is refused, not buffered for ever.
  queue.Clear();
  const unsigned char bad[14] = {0x4B, 0x56, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 32, 0, 0, 0, 1};
  queue.Append(bad, sizeof bad);
  // ReadMessage returns false both for "not complete yet" and for a refused header; only this flag
  // tells them apart.
  bool refused = false;
  EXPECT_FALSE(queue.ReadMessage(out, &refused));
  EXPECT_TRUE(refused);
}

}  // namespace
