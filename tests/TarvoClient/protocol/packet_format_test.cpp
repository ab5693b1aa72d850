// Packets on the wire: header, chunk headers, length prefixes, ids, and reading packets back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "ProtocolTestSupport.h"
#include "protocol/Protocol.h"
#include "protocol/ProtocolHelper.h"

namespace tarvo::test {
namespace {

// The tests turn messages into packets and compare the hex, then go the other way and feed bytes
// to ReadFromBuffer and CPacketView. A packet opens with 4B 56, a 4-byte size, 2 bytes of flags, a
// 2-byte type and a 4-byte id, high byte first, which makes 14 bytes; a payload, a length prefix
// or a chunk header may follow. Message ids and transfer ids come from shared counters, so many
// expected bytes depend on how many messages were formatted earlier in the same test.
class PacketFormat : public ProtocolTest {
 protected:
  // A sparse file of the size under C:, returned as its Windows path.
  std::wstring SparseFile(const std::string& name, uint64_t size) {
    // The file has to exist before truncate can set its size. Growing it this way writes no data,
    // which is what makes files of 4 GiB usable in a test.
    WriteFileBytes(name, "");
    EXPECT_EQ(truncate(Posix(name).c_str(), static_cast<off_t>(size)), 0);
    return Win(_S2W(name));
  }
  static void Fill(CByteBuffer& buffer, const std::string& bytes) {
    buffer.Clear();
    buffer.Append(bytes.data(), static_cast<DWORD>(bytes.size()));
  }
};

TEST_F(PacketFormat, OkReplySerialisesToTheKnownBytes) {
  CTarvoMessage message;
  ASSERT_TRUE(Protocol::FormatOkMessage(message, 17, 2, L"OK"));
  // Size 0x10 is 16, the 14 header bytes plus two for the text. The flags carry priority 2, the id
  // 0x11 is 17, and 4F 4B is "OK".
  EXPECT_EQ(Hex(Packet(message)), "4B 56 00 00 00 10 00 02 00 20 00 00 00 11 4F 4B");
  EXPECT_FALSE(message.IsCompressed());  // compressible type, but nothing to compress
}

TEST_F(PacketFormat, EmptyPayloadOfALengthPrefixedTypeWritesLengthZero) {
  CTarvoMessage message(cl_thumb2);
  message.SetMessageId(5);
  ASSERT_TRUE(message.Validate());
  // The size 0x12 is 18: the header and a 4-byte length of zero. The prefix is written even when
  // no payload follows it.
  EXPECT_EQ(Hex(Packet(message)), "4B 56 00 00 00 12 00 43 00 71 00 00 00 05 00 00 00 00");
}

TEST_F(PacketFormat, UnvalidatedMessageIsReportedAndWrittenWithIdMinusOne) {
  CTarvoMessage message(cl_error);
  message.SetPayloadText(L"x");
  // Nothing gave this message an id, so the initial -1 goes out as FF FF FF FF. The failed checks
  // are logged but do not stop the packet from being written.
  EXPECT_EQ(Hex(Packet(message)), "4B 56 00 00 00 0F 00 03 00 04 FF FF FF FF 78");
  EXPECT_TRUE(Logged("Check Failed: \"CheckFlag( MFLAG_VALIDATED )\""));
  EXPECT_TRUE(Logged("Check Failed: \"message_id != -1\""));
}

TEST_F(PacketFormat, FirstMessageIdIsOneAndFirstTransferIdTwo) {
  CTarvoMessage ping;
  ASSERT_TRUE(Protocol::FormatPingRequestMessage(ping, L"p"));
  EXPECT_EQ(ping.GetMessageId(), 1);
  EXPECT_EQ(ping.GetTransferId(), 0u);  // no chunk header, no transfer id
  WriteFileBytes("small.bin", "0123456789");
  CTarvoMessage file;
  ASSERT_TRUE(Protocol::FormatFileMessage(file, 40, 3, 4, Win(L"small.bin"), true));
  EXPECT_EQ(file.GetMessageId(), 40);  // a reply keeps the request's id
  EXPECT_EQ(file.GetTransferId(), 2u);
  EXPECT_EQ(file.GetMemo(), Win(L"small.bin"));
  CTarvoMessage next;
  ASSERT_TRUE(Protocol::FormatPingRequestMessage(next, L"p"));
  // The id is 2 and not 3, because the file reply with its given id 40 took nothing from the
  // message id counter.
  EXPECT_EQ(next.GetMessageId(), 2);
  // cl_file: the 8-byte chunk header (remaining length 6, transfer id 2) and nothing else.
  EXPECT_EQ(Hex(Packet(file)), "4B 56 00 00 00 16 00 13 00 03 00 00 00 28 00 00 00 06 00 00 00 02");
}

TEST_F(PacketFormat, ChunkHeaderGrowsTo12BytesAt4GiBLessOne) {
  struct Case {
    uint64_t size;
    int header;
    const char* bytes;  // the chunk header
  };
  // 0xFFFFFFFE is the largest length sent in 4 bytes; from 0xFFFFFFFF on the header starts with
  // four zero or high bytes and grows to 12. In the second case the length is written as 8 bytes,
  // 00 00 00 00 FF FF FF FF. The transfer ids run 2, 3, 4 because each case formats one message.
  const Case cases[] = {{0xFFFFFFFEull, 8, "FF FF FF FE 00 00 00 02"},
                        {0xFFFFFFFFull, 12, "00 00 00 00 FF FF FF FF 00 00 00 03"},
                        {0x100000010ull, 12, "00 00 00 01 00 00 00 10 00 00 00 04"}};
  for (const Case& c : cases) {
    CTarvoMessage message;
    ASSERT_TRUE(Protocol::FormatFileMessage(message, 9, 1, 0, SparseFile("big.bin", c.size), false));
    EXPECT_EQ(message.GetChunkHeaderSize(), c.header) << c.size;
    EXPECT_EQ(message.GetFileSize(), c.size);
    const std::string packet = Packet(message);
    ASSERT_EQ(packet.size(), 14u + c.header);
    EXPECT_EQ(Hex(packet.substr(14)), c.bytes) << c.size;
    // The low flag byte joins priority 1 with a bit for the kind of chunk header: 0x10 for 8
    // bytes, 0x20 for 12. A reader needs it to know where the header ends.
    EXPECT_EQ(static_cast<unsigned char>(packet[7]), c.header == 8 ? 0x11 : 0x21);
  }
}

TEST_F(PacketFormat, StreamedFileIsCountedInPacketSizeAndATooLargeOneIsRefused) {
  WriteFileBytes("list.xml", std::string(300, 'a'));
  CTarvoMessage list;
  ASSERT_TRUE(Protocol::FormatRespFolderListMessage(list, 7, 3, Win(L"list.xml")));
  EXPECT_EQ(Hex(Packet(list).substr(0, 6)), "4B 56 00 00 01 3A");  // 14 + 300: the file follows the packet
  EXPECT_EQ(Packet(list).size(), 14u);

  CTarvoMessage huge;
  // A folder list is counted in the 4-byte packet size, and 14 + 0xFFFFFFFF does not fit there. A
  // cl_file of that length passes because its length travels in the chunk header. After the
  // refusal the output buffer and the envelope's packet both stay empty.
  EXPECT_FALSE(Protocol::FormatRespFolderListMessage(huge, 8, 3, SparseFile("huge.xml", 0xFFFFFFFFull)));
  CByteBuffer out(1024, false);
  EXPECT_FALSE(huge.GetTransmittableBytes(out));
  EXPECT_EQ(out.length, 0u);
  EXPECT_EQ(CMessageEnvelope(huge).m_Packet.length, 0u);
  EXPECT_TRUE(Logged("Check Failed: \"GetTransmittableBytes() < MAXDWORD\""));
}

TEST_F(PacketFormat, HoldAndPriorityReachTheHeaderFlags) {
  CTarvoMessage message(cl_request_test);
  message.SetPriority(7);
  message.AddFlags(MFLAG_HOLD | MFLAG_STORE_NOTIFY | MFLAG_SYNC_NOTIFY);
  ASSERT_TRUE(message.Validate());
  // Three flags are added, but beside the priority 7 the expected byte has just the bit 0x80, so
  // not all message flags travel in the packet.
  EXPECT_EQ(Hex(Packet(message).substr(6, 2)), "00 87");
}

TEST_F(PacketFormat, ReadsOnePacketAtATime) {
  const std::string first = ServerPacket(srv_ok, 17, "done", 0x0005);
  const std::string second = ServerPacket(srv_req_file, 0x01020304, "<request/>");
  CByteBuffer received(1024, false);
  // The buffer gets one whole packet and half of the next, as a stream may deliver them. Reading
  // must take out exactly the first and keep the rest in order.
  Fill(received, first + second.substr(0, second.size() / 2));

  CTarvoMessage message;
  // It starts as true so that the check below proves that a successful read sets it to false.
  bool refused = true;
  ASSERT_TRUE(message.ReadFromBuffer(received, &refused));
  EXPECT_FALSE(refused);
  EXPECT_EQ(message.GetType(), srv_ok);
  EXPECT_EQ(message.GetMessageId(), 17);
  EXPECT_EQ(message.GetPriority(), 5);
  EXPECT_TRUE(message.CheckFlag(MFLAG_VALIDATED));
  EXPECT_EQ(message.GetPayloadString(), "done");
  EXPECT_TRUE(message.IsPayloadText());
  EXPECT_EQ(Bytes(received), second.substr(0, second.size() / 2));  // the half packet waits

  CTarvoMessage waiting;
  // False with refused also false means "wait for more bytes", which a caller must keep apart from
  // a packet that can never be read.
  EXPECT_FALSE(waiting.ReadFromBuffer(received, &refused));
  EXPECT_FALSE(refused);
  received.Append(second.data() + second.size() / 2, static_cast<DWORD>(second.size() - second.size() / 2));
  ASSERT_TRUE(waiting.ReadFromBuffer(received));
  EXPECT_EQ(waiting.GetMessageId(), 0x01020304);
  EXPECT_EQ(waiting.GetPayloadText(), L"<request/>");
  EXPECT_EQ(received.length, 0u);

  CByteBuffer tiny(16, false);
  Fill(tiny, first.substr(0, 13));  // not even a header
  EXPECT_FALSE(waiting.ReadFromBuffer(tiny, &refused));
  EXPECT_FALSE(refused);
  EXPECT_EQ(tiny.length, 13u);
}

TEST_F(PacketFormat, ImpossiblePacketSizesAreRefused) {
  struct Case {
    uint32_t size;
    bool refused;
  };
  // Accepted sizes run from 14, the bare header, to 64 MiB inclusive; the values next to both ends
  // are tried as well. Each buffer holds 14 bytes, so the packet of size 14 is the single complete
  // one.
  const Case cases[] = {{0, true}, {13, true}, {14, false}, {64u * 1024 * 1024, false}, {64u * 1024 * 1024 + 1, true},
                        {0xFFFFFFFFu, true}};
  for (const Case& c : cases) {
    CByteBuffer received(32, false);
    received.AppendUInt16(0x4B56);
    received.AppendUInt32(c.size);
    received.AppendUInt16(0);
    received.AppendUInt16(srv_ok);
    received.AppendUInt32(1);
    CTarvoMessage message;
    bool refused = false;
    const bool read = message.ReadFromBuffer(received, &refused);
    EXPECT_EQ(refused, c.refused) << c.size;
    EXPECT_EQ(read, c.size == 14) << c.size;  // the 64 MiB packet is only incomplete
    // A refused packet is not taken out: its 14 bytes remain in the buffer, and it is up to the
    // caller to deal with them.
    EXPECT_EQ(received.length, c.size == 14 ? 0u : 14u) << c.size;
  }
}

TEST_F(PacketFormat, PostedFileChunkIsBinaryAndReadWithThePayloadReader) {
  CByteBuffer body(32, false);
  body.AppendUInt32(7);
  body.AppendUInt32(2);
  body.AppendUInt32(3);
  body.Append("xyz", 3);
  CByteBuffer received(64, false);
  Fill(received, ServerPacket(srv_post_file_chunk, 3, Bytes(body)));
  CTarvoMessage message;
  ASSERT_TRUE(message.ReadFromBuffer(received));
  EXPECT_FALSE(message.IsPayloadText());
  EXPECT_EQ(message.Describe(true, true), L"srv_post_file_chunk Id=3 Len=15 Pri=0");

  CPayloadReader reader(message);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(reader.ReadUInt32(a) && reader.ReadUInt32(b) && reader.ReadUInt32(c));
  // One sum checks the three values and their order: 7 * 100 + 2 * 10 + 3 = 723.
  EXPECT_EQ(a * 100 + b * 10 + c, 723u);
  uint32_t count = 0;
  const BYTE* rest = reader.Rest(count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest), count), "xyz");
  // Three bytes followed the numbers, too few for a 4-byte value, so this read has to fail whether
  // or not Rest moved the reader on.
  EXPECT_FALSE(reader.ReadUInt32(d));
}

TEST_F(PacketFormat, DescribeShowsShortTextsOnly) {
  CTarvoMessage message(cl_error);
  message.SetPayloadText(std::wstring(999, L'a'));
  // Texts of up to 999 characters are shown; at 1000 the Data part is left out while Len still
  // tells the length.
  EXPECT_NE(message.Describe(false, true).find(L" Data=\"aaa"), std::wstring::npos);
  message.SetPayloadText(std::wstring(1000, L'a'));
  EXPECT_EQ(message.Describe(false, true), L"cl_error Id=-1 Len=1000");

  CTarvoMessage detailed(cl_post_file_chunk_end);
  detailed.SetPayloadText(L"end");
  detailed.SetContext(12);
  detailed.AddFlags(MFLAG_HOLD | MFLAG_STORE_NOTIFY | MFLAG_SYNC_NOTIFY);
  // The first argument adds priority, hold, context and the notify flags. Pri=3 appears although
  // no priority was set, so that is what this message starts with.
  EXPECT_EQ(detailed.Describe(true, true), L"cl_post_file_chunk_end Id=-1 Len=3 Pri=3 Hold=1 Ctx=12 Data=\"end\"[SYNC_NOTIFY][STORE_NOTIFY]");
}

TEST_F(PacketFormat, PacketViewDumpsTextAndHidesBinaryTypes) {
  CByteBuffer received(64, false);
  Fill(received, ServerPacket(srv_ok, 4, "fine"));
  CPacketView view;
  ASSERT_TRUE(ReadPacketHeader(view, received, false));
  EXPECT_EQ(view.Dump(), L"srv_ok Id: 4 Length: 4 Data: fine");
  // The same buffer is read a second time, so reading a header takes nothing out of it. With true
  // the view keeps the length from the header but has no data to show.
  ASSERT_TRUE(ReadPacketHeader(view, received, true));
  EXPECT_EQ(view.Dump(), L"srv_ok Id: 4 Length: 4 Data: ");
  Fill(received, ServerPacket(cl_thumb2, 4, "secret"));
  ASSERT_TRUE(ReadPacketHeader(view, received, false));
  EXPECT_EQ(view.Dump(), L"cl_thumb2 Id: 4 Length: 6 Data: <not printed>");
}

TEST_F(PacketFormat, CopiesAndEnvelopesKeepEverything) {
  CTarvoMessage message;
  const BYTE data[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(message, 11, 0, 5, 4, data, false, L"C:\\memo.txt", true, false));
  CTarvoMessage copy(message);
  EXPECT_EQ(Packet(copy), Packet(message));
  EXPECT_EQ(copy.GetMemo(), L"C:\\memo.txt");
  CTarvoMessage assigned;
  assigned = copy;
  EXPECT_EQ(Bytes(assigned.GetChunkBuffer()), std::string("\1\2\3\4\5", 5));

  CMessageEnvelope envelope(message);
  EXPECT_EQ(Bytes(envelope.m_Packet), Packet(message));
  EXPECT_EQ(envelope.m_MessageType, cl_post_file_chunk);
  EXPECT_EQ(envelope.m_ChunkDataSize, 5);
  EXPECT_FALSE(envelope.m_AwaitsReply);
  EXPECT_FALSE(envelope.m_Chunked);
  EXPECT_FALSE(envelope.m_DeleteFile);
  // The id is 1, from the counter, so the 11 passed to the formatter is not the message id. Len=17
  // is 12 bytes in front of the data plus the 5 data bytes.
  EXPECT_EQ(envelope.m_Description, L"cl_post_file_chunk Id=1 Len=17 Pri=4[STORE_NOTIFY]");
}

// A chunk read into a buffer with room in front becomes its packet without a copy; the bytes are the
// same as the copied packet's in every case, also where the room is missing or the chunk is compressed.
TEST_F(PacketFormat, AMovedChunkPacketIsTheCopiedOne) {
  const std::string text(20000, 'a');
  std::string noise(3000, '\0');
  // The bytes depend on the index alone, so each run sees the same data. For i = 1 the shift gives
  // 324027, whose low byte is 0xBB.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    const std::string& data;
    bool compress;
    DWORD room;
    bool taken;  // the chunk's own storage became the packet (uncompressed cases)
  };
  const Case cases[] = {
      {"as it is", noise, false, CTarvoMessage::kChunkHeadRoom, true},
      {"compressed", text, true, CTarvoMessage::kChunkHeadRoom, false},
      {"no room in front", noise, false, 0, false},
      {"room too small", noise, false, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters are reset before each of the two messages so that both get the same ids;
    // otherwise the packets would differ even with equal chunks.
    CTarvoMessage::ResetIdCountersForTests();
    CTarvoMessage copied;
    ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(copied, 7, 3, static_cast<uint32_t>(c.data.size()), 2,
                                                     c.data.data(), c.compress, L"memo", false, true));
    CTarvoMessage::ResetIdCountersForTests();
    CByteBuffer block(16, false);
    // This leaves c.room bytes free in front of the data, where the packet's headers can later go.
    // The data and the length are then filled in by hand, as a file read would do.
    ASSERT_TRUE(block.ResetWithFrontRoom(c.room, static_cast<DWORD>(c.data.size())));
    std::memcpy(block.data, c.data.data(), c.data.size());
    block.length = static_cast<DWORD>(c.data.size());
    // The address is noted before formatting, since the formatter may take the storage away from
    // the block.
    const BYTE* storage = block.data;
    CTarvoMessage moved;
    ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(moved, 7, 3, 2, block, c.compress, L"memo", false, true));
    EXPECT_EQ(moved.GetChunkDataSize(), static_cast<int32_t>(c.data.size()));
    // A compressed chunk leaves the read buffer its bytes, to be read into again.
    EXPECT_EQ(block.length, c.compress ? c.data.size() : 0u);
    CMessageEnvelope envelope(std::move(moved));
    EXPECT_EQ(Bytes(envelope.m_Packet), Packet(copied));
    // The envelope reports the size before compression, so the compressed case still expects
    // 20000.
    EXPECT_EQ(envelope.m_ChunkDataSize, static_cast<int32_t>(c.data.size()));
    // The chunk is the tail of the packet, so its end minus the chunk size is where the chunk
    // begins. That equals the old address only if the bytes stayed where they were. A compressed
    // chunk has another length, so the sum does not apply to it.
    if (!c.compress) EXPECT_EQ(envelope.m_Packet.data + envelope.m_Packet.length - c.data.size() == storage, c.taken);
  }
}

TEST_F(PacketFormat, AFileThatCannotBeAttachedKeepsItsName) {
  CTarvoMessage message(cl_resp_folder_list);
  EXPECT_FALSE(message.AssociateTemporaryFile(Win(L"missing.xml")));
  EXPECT_EQ(message.GetFileName(), Win(L"missing.xml"));
  EXPECT_EQ(message.GetFileSize(), 0u);
  EXPECT_TRUE(Logged("associate temporary file failed.  (msg: cl_resp_folder_list Id=-1 Len=0) C:\\missing.xml"));

  CTarvoMessage file;
  EXPECT_FALSE(Protocol::FormatFileMessage(file, 1, 1, 0, Win(L"missing.bin"), false));
  EXPECT_FALSE(file.CheckFlag(MFLAG_VALIDATED));
  CTarvoMessage system;
  // Unlike the file message above, a system file notice succeeds without its file and announces a
  // remaining length of 0. Its transfer id is 2, the first one given out, so the failed attempt
  // before it used none up.
  EXPECT_TRUE(Protocol::FormatNotifySystemFileMessage(system, 2, 1, Win(L"missing.log"), false));
  EXPECT_EQ(Hex(Packet(system)), "4B 56 00 00 00 16 00 11 00 74 00 00 00 02 00 00 00 00 00 00 00 02");
}

}  // namespace
}  // namespace tarvo::test
