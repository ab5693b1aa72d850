// The binary and structured payloads of the message builders, and the report's key lists.
#include <gtest/gtest.h>

#include <string>

#include "Core/FileTools.h"
#include "Core/ParameterList.h"
#include "Core/Secrets.h"
#include "ProtocolTestSupport.h"
#include "protocol/ConfigurationReportKeys.h"
#include "protocol/Protocol.h"

namespace tarvo::test {
namespace {

class MessageBuilders : public ProtocolTest {};

TEST_F(MessageBuilders, FileInfoIsTwentyFourBigEndianBytes) {
  FolderBrowser::FileInfo info;
  info.creationTime = 0x1122334455ll;  // only the low 32 bits travel
  info.accessTime = 0x01020304;
  info.writeTime = 0x7FFFFFFF;
  info.size = 0x0000000500000006ull;
  CTarvoMessage file;
  ASSERT_TRUE(Protocol::FormatFileInfo2Message(file, 21, 2, info));
  // Read in groups, this is creation, access and write time with four bytes each, the size with
  // eight, high half first (5, then 6), and four bytes that are zero for a file.
  EXPECT_EQ(Hex(file.GetPayloadString()),
            "22 33 44 55 01 02 03 04 7F FF FF FF 00 00 00 05 00 00 00 06 00 00 00 00");
  // 0x10 is the Windows attribute for a directory. It turns the last four bytes, which start after
  // 4 + 4 + 4 + 8 = 20, from zeros into FF.
  info.attributes = 0x10;
  CTarvoMessage folder;
  ASSERT_TRUE(Protocol::FormatFileInfo2Message(folder, 21, 2, info));
  EXPECT_EQ(Hex(folder.GetPayloadString().substr(20)), "FF FF FF FF");
  EXPECT_EQ(folder.GetMessageId(), 21);
  EXPECT_FALSE(folder.IsPayloadText());
}

TEST_F(MessageBuilders, ImageReplyHasAPaddedNameAndTwoLittleEndianValues) {
  WriteFileBytes("image.jpg", "JPEG");
  CTarvoMessage message;
  ASSERT_TRUE(Protocol::FormatRespImageMessage(message, 30, 1, L"pic\u00e9.jpg", 0x01020304, 640, Win(L"image.jpg")));
  const std::string payload = message.GetPayloadString();
  // 260 bytes of name and two values of four bytes each make 268. The name takes 9 bytes, its
  // accented letter being two, which leaves 251 zeros.
  ASSERT_EQ(payload.size(), 268u);
  EXPECT_EQ(payload.substr(0, 9), "pic\xc3\xa9.jpg");
  EXPECT_EQ(payload.substr(9, 251), std::string(251, 0));
  // The low byte goes first here, unlike in the file info: 640 is 0x280 and travels as 80 02 00
  // 00.
  EXPECT_EQ(Hex(payload.substr(260)), "04 03 02 01 80 02 00 00");
  EXPECT_TRUE(message.GetDeleteFile());
  EXPECT_EQ(message.GetFileSize(), 4u);

  // A long name is cut to at most 259 bytes, never inside a character, and keeps a terminating zero.
  CTarvoMessage cut;
  ASSERT_TRUE(Protocol::FormatRespImageMessage(cut, 30, 1, L"ab" + std::wstring(200, L'\u00e9'), 1, 2, Win(L"image.jpg")));
  std::string expected = "ab";
  // The name would need 2 + 200 * 2 = 402 bytes. Two letters and 128 accented ones take 258; one
  // more would make 260 and pass the limit of 259, so two zero bytes remain.
  for (int i = 0; i < 128; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(cut.GetPayloadString().substr(0, 260), expected + std::string(2, '\0'));
}

TEST_F(MessageBuilders, FileChunkAndItsEndCarryTheirFlags) {
  const char data[] = "chunk";
  CTarvoMessage chunk;
  ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(chunk, 0xA0B0C0D0, 3, 5, 6, data, false, L"C:\\f.txt", false, true));
  // The payload is just three numbers: the file id, the chunk number 3 and the data size 5. The
  // five data bytes themselves are not part of it.
  EXPECT_EQ(Hex(chunk.GetPayloadString()), "A0 B0 C0 D0 00 00 00 03 00 00 00 05");
  EXPECT_TRUE(chunk.CheckFlag(MFLAG_SYNC_NOTIFY));
  EXPECT_FALSE(chunk.CheckFlag(MFLAG_STORE_NOTIFY));
  EXPECT_EQ(chunk.GetMemo(), L"C:\\f.txt");

  CTarvoMessage end;
  // The end message is given the flags of its chunk, so the request for a sync notice carries over
  // to it.
  ASSERT_TRUE(Protocol::FormatPostFileChunkEndMessage(end, 6, L"md5", L"C:\\f.txt", chunk.GetFlags()));
  EXPECT_EQ(end.GetFlags(), MFLAG_SYNC_NOTIFY | MFLAG_NO_COMPRESSION | MFLAG_VALIDATED);  // validated anew, once
  EXPECT_FALSE(Logged("Check Failed"));
}

TEST_F(MessageBuilders, AnyFileAnswerAnnouncesItsSizeAsAParameterList) {
  WriteFileBytes("any.bin", std::string(10, 'z'));
  CTarvoMessage message;
  // The announced size does not fit in 32 bits, so a value cut down on the way would show. It is
  // independent of the real file, whose 10 bytes are what the chunk header counts.
  ASSERT_TRUE(Protocol::FormatRespAnyFileMessage(message, 12, 3, 5000000000ull, Win(L"any.bin"), false));
  EXPECT_FALSE(message.IsPayloadText());
  EXPECT_EQ(CParameterList(message.GetPayloadText()).GetInt64(L"size"), 5000000000ll);
  EXPECT_FALSE(message.GetDeleteFile());
  const std::string packet = Packet(message);
  // Chunk header (10 bytes left, transfer id 2), then the payload's length and the payload.
  CByteBuffer expected(64, false);
  expected.AppendUInt32(10);
  expected.AppendUInt32(2);
  expected.AppendUInt32(message.GetPayloadLength());
  // The chunk header is three numbers, 12 bytes, right after the 14-byte packet header, which puts
  // the payload at 14 + 12 = 26.
  EXPECT_EQ(Hex(packet.substr(14, 12)), Hex(Bytes(expected)));
  EXPECT_EQ(packet.substr(26), message.GetPayloadString());
}

TEST_F(MessageBuilders, FilePushCarriesItsCallbackAndNotices) {
  // The callback does nothing, as the test only compares its address with the one the envelope
  // holds.
  struct Recorder : IMessageSendNotification {
    void OnMessageSent(const CMessageEnvelope&) override {}
  } recorder;
  WriteFileBytes("push.bin", "0123456789");
  CTarvoMessage push;
  ASSERT_TRUE(Protocol::FormatFilePushMessage(push, L"<push/>", L"memo", Win(L"push.bin"), 3, 4, true, &recorder));
  EXPECT_EQ(push.GetFlags(), MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH | MFLAG_NO_COMPRESSION | MFLAG_VALIDATED);
  CMessageEnvelope envelope(push);
  EXPECT_EQ(envelope.m_SentCallback, &recorder);
  EXPECT_TRUE(envelope.m_AwaitsReply);
  EXPECT_TRUE(envelope.m_Chunked);
  EXPECT_FALSE(envelope.m_DeleteFile);
  EXPECT_EQ(envelope.m_StartOffset, 3u);
  CTarvoMessage missing;
  // A file that does not exist makes the formatting fail, and the message must then not carry the
  // mark of a validated one.
  EXPECT_FALSE(Protocol::FormatFilePushMessage(missing, L"", L"", Win(L"gone.bin"), 0, 4, false, nullptr));
  EXPECT_FALSE(missing.CheckFlag(MFLAG_VALIDATED));
}

TEST(ConfigurationReportKeys, SecretsAndPrivateKeysAreNeverReported) {
  // Names such as "ticket" match as a whole, since "ticket2" is reported below, while a leading $
  // or @ keeps a key out whatever follows.
  for (const wchar_t* key : {L"password", L"proxy_password", L"ticket", L"loglevel", L"filters", L"$beta_updates4.11",
                             L"$anything", L"@internal"})
    EXPECT_FALSE(Protocol::IsReportedKey(key)) << _W2S(key);
  for (const wchar_t* key : {L"desktop_name", L"username", L"dummy", L"ticket2"}) EXPECT_TRUE(Protocol::IsReportedKey(key));
  // Going through the shared list of credential keys makes this test fail as soon as a key is
  // added there that the report would still send.
  for (const std::wstring& key : CredentialKeys()) EXPECT_FALSE(Protocol::IsReportedKey(key)) << _W2S(key);
  EXPECT_EQ(Protocol::AlwaysReportedKeys().size(), 5u);
  EXPECT_EQ(Protocol::FlaggedReportKeys(), std::vector<std::wstring>{L"dummy"});
}

TEST(ConfigurationReportKeys, RemoteSettingsLeaveTheConsentAndSecurityKeysAlone) {
  for (const wchar_t* key : {L"remote_access_enable", L"print_enable", L"disable_encryption"})
    EXPECT_FALSE(Protocol::IsRemotelySettableKey(key)) << _W2S(key);
  // The barred names are compared whole and with case: a capital letter or an added "2" makes
  // another key. A leading $ is no bar here, unlike in the report.
  for (const wchar_t* key : {L"desktop_name", L"$Restart", L"Remote_access_enable", L"print_enable2"})
    EXPECT_TRUE(Protocol::IsRemotelySettableKey(key)) << _W2S(key);
}

}  // namespace
}  // namespace tarvo::test
