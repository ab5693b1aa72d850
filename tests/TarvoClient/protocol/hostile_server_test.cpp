// Bytes from a server that does not play by the protocol: valid packets cut short, bit-flipped, with
// sizes and types no packet has, a gzip stream that would inflate a thousandfold, all fed to the
// decoders the session runs on what it receives. Nothing may crash, read outside what came, hang or
// buffer without bound, and a header no packet can have must be refused, never read as a packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/ParameterList.h"
#include "Core/TextFile.h"
#include "Core/XMLServices.h"
#include "ProtocolTestSupport.h"
#include "protocol/CompressionHelper.h"
#include "protocol/LoginReply.h"
#include "protocol/PacketQueue.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageQueue.h"
#include "protocol/TarvoQueueOperator.h"

namespace tarvo::test {
namespace {

uint32_t DeclaredSize(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8) | uint32_t(p[5]);
}

bool ImpossibleSize(uint32_t size) { return size < 14 || size > kMaxIncomingPacketSize; }

class HostileServer : public ProtocolTest {
 protected:
  static void SetSize(std::string& packet, uint32_t size) {
    for (int i = 0; i < 4; ++i) packet[2 + i] = static_cast<char>(size >> (24 - 8 * i));
  }
  static void SetType(std::string& packet, uint16_t type) {
    packet[8] = static_cast<char>(type >> 8);
    packet[9] = static_cast<char>(type);
  }

  // What the session does with one message it took: every decoder that looks at the payload.
  void Decode(const CTarvoMessage& message) {
    const int32_t type = message.GetType();
    EXPECT_FALSE(CProtocolHelper::GetMessageName(type).empty());
    CProtocolHelper::IsQueuedType(message);
    CProtocolHelper::DiscardsPayload(type);
    CProtocolHelper::AwaitsReply(type);
    EXPECT_FALSE(message.Describe(true, true).empty());
    const std::wstring text = message.GetPayloadText();
    if (message.IsPayloadText()) {
      XMLElement document;
      message.ParsePayloadXml(document);
      CServerAccountInfo account;
      CLoginReplyParser(text, account).Parse();
      // The login token and key documents, and the "a;b" answers of the login exchange.
      CParameterList(text).GetString(L"logintoken");
      CStringTokenizer(text, L";").GetToken(1);
    }
    // The chunk record of a file the server sends: three numbers, then exactly the third one's bytes.
    CPayloadReader reader(message);
    uint32_t fileId = 0, chunkId = 0, chunkSize = 0;
    if (reader.ReadUInt32(fileId) && reader.ReadUInt32(chunkId) && reader.ReadUInt32(chunkSize)) {
      uint32_t count = 0;
      const BYTE* rest = reader.Rest(count);
      EXPECT_EQ(count, message.GetPayloadLength() - 12);
      if (count > 0) {
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(rest + count, message.GetPayload() + message.GetPayloadLength());
      }
    } else {
      EXPECT_LT(message.GetPayloadLength(), 12u);
    }
  }

  // Feeds the bytes to a packet queue in pieces and takes every packet out as the receiving pass does.
  // Each packet taken is exactly the one its header declares; the reading ends with a refusal exactly
  // when the next header declares a size no packet has, and otherwise with the bytes of an incomplete
  // packet left as they came. Counts the packets taken in *packets.
  void Receive(const std::string& bytes, std::mt19937& random, size_t* packets = nullptr) {
    CPacketQueue& queue = m_queue;
    queue.Clear();
    size_t fed = 0, taken = 0;
    if (packets) *packets = 0;
    bool refused = false;
    while (!refused) {
      if (fed < bytes.size()) {
        // Mostly small pieces (a header split anywhere), now and then a large one.
        const size_t piece = std::min<size_t>(bytes.size() - fed, 1 + random() % (random() % 4 ? 40 : 4096));
        queue.Append(bytes.data() + fed, static_cast<uint32_t>(piece));
        fed += piece;
      }
      CTarvoMessage message;
      while (!refused && queue.ReadMessage(message, &refused)) {
        const uint32_t size = DeclaredSize(bytes.substr(taken, 14));
        ASSERT_FALSE(ImpossibleSize(size));
        ASSERT_LE(taken + size, fed);
        ASSERT_EQ(message.GetPayloadLength(), size - 14);
        if (size > 14) {
          ASSERT_EQ(std::memcmp(message.GetPayload(), bytes.data() + taken + 14, size - 14), 0);
        }
        taken += size;
        if (packets) ++*packets;
        EXPECT_EQ(queue.GetBufferedBytes(), fed - taken);
        Decode(message);
        message = CTarvoMessage();
      }
      if (fed == bytes.size()) break;
    }
    const size_t left = fed - taken;
    ASSERT_EQ(queue.GetBufferedBytes(), left);
    if (refused) {
      ASSERT_GE(left, 14u);
      EXPECT_TRUE(ImpossibleSize(DeclaredSize(bytes.substr(taken, 14))));
    } else if (left >= 14) {
      EXPECT_LT(left, DeclaredSize(bytes.substr(taken, 14)));
    }
  }

  // The kit's read loop: 64 KiB at a time from a server that never stops sending, until the packet
  // queue says it holds enough. The bytes it buffered; stops at the cap when it never does.
  static uint64_t FloodUntilHeld(const std::string& header, uint64_t cap) {
    CPacketQueue queue;
    queue.Append(header.data(), static_cast<uint32_t>(header.size()));
    const std::string block(65536, 'x');
    while (!queue.HoldsEnough() && queue.GetBufferedBytes() < cap)
      queue.Append(block.data(), static_cast<uint32_t>(block.size()));
    return queue.GetBufferedBytes();
  }

  CPacketQueue m_queue;  // one for every stream: its first growth is a 1 MiB block

  std::vector<std::string> ValidPackets() {
    const std::string login =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings><account><properties><p name=\"fullname\">Ann "
        "\xC3\xA9</p></properties><capabilities><p name=\"desktop\">Y</p><p name=\"max_file_size\">99</p>"
        "</capabilities></account><desktop><p name=\"timeout\">30</p><p name=\"upload_speed_kbps\">12</p>"
        "</desktop><company><p name=\"policy_publiclink_allowed\">true</p></company></settings>";
    CByteBuffer chunk(64, false);
    chunk.AppendUInt32(7);
    chunk.AppendUInt32(2);
    chunk.AppendUInt32(5);
    chunk.Append("abcde", 5);
    // A gzip stream of 4 MiB of zeros behind a 32-bit original length that claims 16 bytes: the
    // agent never inflates what the server sends, so it is a payload of its own size.
    const std::string nothing(1u << 22, '\0');
    CByteBuffer zeros(1024, false);
    zeros.Append(nothing.data(), static_cast<DWORD>(nothing.size()));
    CByteBuffer bomb(1024, false);
    bomb.AppendUInt32(16);
    EXPECT_GT(CCompressionHelper::CompressBuffer(zeros, &bomb), 0u);
    EXPECT_LT(bomb.length, 16u * 1024);
    return {ServerPacket(srv_ok, 17, "done;5", 0x0005),
            ServerPacket(srv_ok, 1, login),
            ServerPacket(srv_notify_account_settings, 2, login),
            ServerPacket(srv_error, 3, "WAIT_RETRY 5"),
            ServerPacket(srv_login_token, 9, "<request><parameters><logintoken>t0k</logintoken></parameters></request>"),
            ServerPacket(srv_notify_login_delay, 4, "10;x"),
            ServerPacket(srv_post_file_chunk, 5, Bytes(chunk)),
            ServerPacket(srv_post_file_chunk, 6, Bytes(bomb), 0x0008),
            ServerPacket(srv_req_file, 0x01020304, "<request><file path=\"C:\\a\"/></request>"),
            ServerPacket(srv_ok, 8, "")};
  }
};

TEST_F(HostileServer, MutatedPacketsAreReadWholeOrRefusedAndNeverBeyondTheirBytes) {
  std::mt19937 random(20261217);
  const std::vector<std::string> valid = ValidPackets();
  std::string all;
  for (const std::string& packet : valid) all += packet;
  {
    SCOPED_TRACE("the valid stream");
    size_t packets = 0;
    Receive(all, random, &packets);
    EXPECT_EQ(packets, valid.size());
  }

  for (const std::string& packet : valid) {
    SCOPED_TRACE(&packet - valid.data());
    // Cut short at every length (the first 600 of the gzip packet's), alone and with a whole packet behind it.
    for (size_t cut = 0; cut < std::min<size_t>(packet.size(), 600); ++cut) {
      Receive(packet.substr(0, cut), random);
      Receive(packet.substr(0, cut) + valid[0], random);
    }
    // Every bit of the header flipped.
    for (size_t bit = 0; bit < 14 * 8; ++bit) {
      std::string flipped = packet;
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      Receive(flipped + valid[0], random);
    }
    // Sizes no packet has, sizes short of and past its bytes, sizes of a huge allocation.
    const uint32_t sizes[] = {0,          1,          13,         14,         uint32_t(packet.size() - 1),
                              uint32_t(packet.size() + 1), kMaxIncomingPacketSize, kMaxIncomingPacketSize + 1,
                              0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF2u, 0xFFFFFFFFu};
    for (uint32_t size : sizes) {
      SCOPED_TRACE(size);
      std::string resized = packet;
      SetSize(resized, size);
      Receive(resized, random);
      Receive(resized + valid[0], random);
    }
    // Types out of the table's range and at its edges.
    for (uint16_t type : {uint16_t(0), uint16_t(255), uint16_t(256), uint16_t(0x7FFF), uint16_t(0x8000), uint16_t(0xFFFF)}) {
      std::string retyped = packet;
      SetType(retyped, type);
      Receive(retyped, random);
    }
  }

  {
    // An account document nested a hundred thousand deep, as the login reply and as pushed settings.
    SCOPED_TRACE("deep document");
    std::string deep = "<?xml version=\"1.0\"?><settings><account>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    Receive(ServerPacket(srv_ok, 1, deep) + ServerPacket(srv_notify_account_settings, 2, deep + "</a></account>"), random);
  }

  // Seeded mutations of the whole stream: flipped bits, overwritten bytes, cuts and splices.
  for (int round = 0; round < 4000; ++round) {
    std::string mutated = all;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !mutated.empty(); ++e) {
      const size_t at = random() % mutated.size();
      switch (random() % 5) {
        case 0: mutated[at] = static_cast<char>(mutated[at] ^ (1 << (random() % 8))); break;
        case 1: mutated[at] = static_cast<char>(random()); break;
        case 2: mutated.resize(at); break;
        case 3: mutated.insert(at, std::string(1 + random() % 8, static_cast<char>(random()))); break;
        default: mutated.erase(at, 1 + random() % 16); break;
      }
    }
    SCOPED_TRACE(round);
    Receive(mutated, random);
    if (HasFatalFailure()) return;
  }
}

TEST_F(HostileServer, AHeaderNoPacketHasStopsTheReadingAtOnce) {
  // A server that declares a size and then sends on without end: the reading stops at the high-water
  // mark once the declared packet is whole, and there too when no packet can have that size.
  struct Case {
    uint32_t size;
    uint64_t mostBuffered;
  };
  const uint64_t block = 65536;
  const uint64_t mark = CPacketQueue::kHighWater + block;
  const Case cases[] = {
      {0, mark},
      {13, mark},
      {5u << 20, (5u << 20) + block},
      {kMaxIncomingPacketSize, kMaxIncomingPacketSize + block},
      {kMaxIncomingPacketSize + 1, mark},
      {0x80000000u, mark},
      {0xFFFFFFFFu, mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string header = ServerPacket(srv_post_file_chunk, 9, "");
    SetSize(header, c.size);
    EXPECT_LE(FloodUntilHeld(header, kMaxIncomingPacketSize + 8 * block), c.mostBuffered);
  }
}

TEST_F(HostileServer, AFloodOfEmptyPacketsFillsTheIncomingQueue) {
  // 14 bytes a message on the wire: what holds the socket back is what the waiting messages keep in
  // memory, so the queue is full long before the flood's objects run into hundreds of megabytes.
  CPacketQueue stream;
  CIncomingMessageQueue incoming;
  const std::string empty = ServerPacket(srv_ok, 1, "");
  const uint64_t limit = CTarvoQueueOperator::kIncomingHighWater / sizeof(CTarvoMessage) + 1;
  uint64_t queued = 0;
  while (incoming.GetQueuedBytes() < CTarvoQueueOperator::kIncomingHighWater && queued <= limit) {
    stream.Append(empty.data(), static_cast<uint32_t>(empty.size()));
    CTarvoMessage message;
    ASSERT_TRUE(stream.ReadMessage(message));
    incoming.Push(std::move(message));
    ++queued;
  }
  EXPECT_LE(queued, limit);
  CTarvoMessage message;
  while (incoming.Pop(message)) --queued;
  EXPECT_EQ(queued, 0u);
  EXPECT_EQ(incoming.GetQueuedBytes(), 0u);
}

}  // namespace
}  // namespace tarvo::test
