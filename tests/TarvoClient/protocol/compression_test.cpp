// Compressed chunks and attached files, checked by gzip itself.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Core/FileTools.h"
#include "ProtocolTestSupport.h"
#include "protocol/CompressionHelper.h"
#include "protocol/Protocol.h"

namespace tarvo::test {
namespace {

// Checks that compression keeps content intact and is applied only where it pays. Seeded random
// bytes stand for data that will not shrink and repetitive text for data that will. The tests pass
// these through memory chunks, attached files and the compression helper, then compare flags,
// sizes and exact packet bytes. What was compressed is unpacked again with Gunzip and must equal
// the input. The fixture supplies the configuration and the file helpers, which take short names
// while the client code gets the path made by Win.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Line numbers wrap at 97, so the text keeps repeating and compresses well. The loop may run past
// count, and substr then cuts the last line to give exactly count bytes.
std::string TextBytes(size_t count) {
  std::string text;
  for (int line = 0; text.size() < count; ++line) text += "<file name=\"report-" + std::to_string(line % 97) + ".docx\"/>\n";
  return text.substr(0, count);
}

class Compression : public ProtocolTest {};

TEST_F(Compression, CompressedChunkIsItsLengthAndAGzipStream) {
  const std::string data = TextBytes(100000);
  CTarvoMessage chunk;
  ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(chunk, 2, 1, static_cast<uint32_t>(data.size()), 0, data.data(),
                                                   true, L"memo", false, false));
  EXPECT_TRUE(chunk.IsCompressed());
  // The data size stays that of the uncompressed input, although the buffer is now much smaller.
  EXPECT_EQ(chunk.GetChunkDataSize(), 100000);
  const std::string buffer = Bytes(chunk.GetChunkBuffer());
  ASSERT_GT(buffer.size(), 4u);
  EXPECT_LT(buffer.size(), data.size() / 4);
  // The prefix is the uncompressed length, high byte first: 100000 is 0x000186A0. The gzip stream
  // starts right after it, at offset 4.
  EXPECT_EQ(Hex(buffer.substr(0, 4)), "00 01 86 A0");
  EXPECT_EQ(Gunzip(buffer.substr(4)), data);

  const std::string packet = Packet(chunk);
  EXPECT_EQ(static_cast<unsigned char>(packet[7]) & 0x08, 0x08);  // the header's compressed bit
  EXPECT_EQ(packet.size(), 14u + 12 + buffer.size());
  // After the 14-byte header come three four-byte numbers: the 2 and 1 passed above, then 100000,
  // again the uncompressed size.
  EXPECT_EQ(Hex(packet.substr(14, 12)), "00 00 00 02 00 00 00 01 00 01 86 A0");
}

TEST_F(Compression, ChunkStaysPlainWhenNotAskedOrSwitchedOff) {
  const std::string data = TextBytes(20000);
  CTarvoMessage plain;
  ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(plain, 2, 1, 20000, 0, data.data(), false, L"", false, false));
  EXPECT_FALSE(plain.IsCompressed());
  EXPECT_TRUE(plain.CheckFlag(MFLAG_NO_COMPRESSION));
  // A plain chunk carries no length prefix, so its buffer equals the input byte for byte.
  EXPECT_EQ(Bytes(plain.GetChunkBuffer()), data);

  m_configuration.SetValue(L"EnableCompression", L"false", false);
  CTarvoMessage off;
  // Compression is requested here, so only the configuration switch can keep the chunk plain.
  ASSERT_TRUE(Protocol::FormatPostFileChunkMessage(off, 2, 1, 20000, 0, data.data(), true, L"", false, false));
  EXPECT_FALSE(off.IsCompressed());
  EXPECT_EQ(Bytes(off.GetChunkBuffer()), data);
}

TEST_F(Compression, SampleDecidesWhetherToCompress) {
  const std::string random = RandomBytes(5000, 7);
  const std::string zeros(5000, '\0');
  EXPECT_FALSE(CCompressionHelper::IsCompressible(random.data(), 5000));
  EXPECT_TRUE(CCompressionHelper::IsCompressible(zeros.data(), 5000));
  // Zero length answers false even though the same buffer was compressible at 5000 bytes.
  EXPECT_FALSE(CCompressionHelper::IsCompressible(zeros.data(), 0));
  // Only the first 5,000 bytes count: random bytes followed by text stay incompressible.
  const std::string mixed = random + TextBytes(100000);
  EXPECT_FALSE(CCompressionHelper::IsCompressible(mixed.data(), static_cast<uint32_t>(mixed.size())));

  WriteFileBytes("empty.xml", "");
  WriteFileBytes("random.bin", random);
  // At 3000 bytes the file is shorter than the 5,000-byte sample and must still be judged by what
  // it has.
  WriteFileBytes("text.xml", TextBytes(3000));
  EXPECT_FALSE(CCompressionHelper::IsFileCompressible(Win(L"empty.xml")));
  EXPECT_FALSE(CCompressionHelper::IsFileCompressible(Win(L"random.bin")));
  EXPECT_FALSE(CCompressionHelper::IsFileCompressible(Win(L"missing.xml")));
  EXPECT_TRUE(CCompressionHelper::IsFileCompressible(Win(L"text.xml")));
}

TEST_F(Compression, CompressibleAttachedFileTravelsGzippedWithItsSizeAppended) {
  const std::string text = TextBytes(70000);  // more than four 16 KiB pieces
  WriteFileBytes("share.xml", text);
  CTarvoMessage message;
  ASSERT_TRUE(Protocol::FormatShareInfoMessage(message, Win(L"share.xml")));
  EXPECT_TRUE(message.IsCompressed());
  EXPECT_TRUE(message.CheckFlag(MFLAG_FILE_SIZE_APPENDED));
  // The appended size is that of the original file: 70000 is 0x00011170.
  EXPECT_EQ(Hex(message.GetPayloadString()), "00 01 11 70");
  EXPECT_EQ(ReadFileBytes("share.xml"), "<missing>");  // the temporary original is gone
  const std::wstring compressed = message.GetFileName();
  EXPECT_NE(compressed, Win(L"share.xml"));
  EXPECT_TRUE(message.GetDeleteFile());

  FolderBrowser::FileInfo info;
  ASSERT_TRUE(FolderBrowser::GetFileInfo(info, compressed));
  // The file size, by contrast, is that of the gzip file now attached.
  EXPECT_EQ(message.GetFileSize(), info.size);
  std::string path = _W2S(compressed);
  // Dropping three characters removes the drive, colon and separator, leaving the relative name
  // ReadFileBytes expects.
  std::string gz = ReadFileBytes(path.substr(3));  // below C:
  EXPECT_EQ(Gunzip(gz), text);
  // PacketSize counts the compressed file that follows the packet.
  const std::string packet = Packet(message);
  // The 18 is the 14-byte header plus the four appended size bytes. The top byte is written as
  // zero, which holds while the total stays below 16 MiB.
  EXPECT_EQ(Hex(packet.substr(2, 4)), Hex(std::string{char(0), char((18 + gz.size()) >> 16),
                                                       char(((18 + gz.size()) >> 8) & 0xFF), char((18 + gz.size()) & 0xFF)}));
  EXPECT_EQ(static_cast<unsigned char>(packet[7]), 0x0A);
}

TEST_F(Compression, LengthPrefixLeavesOutTheAppendedSize) {
  WriteFileBytes("thumb.txt", TextBytes(6000));
  CTarvoMessage message(cl_thumb2);
  message.SetPayload("ab", 2, false);
  ASSERT_TRUE(message.AssociateTemporaryFile(Win(L"thumb.txt")));
  ASSERT_TRUE(message.Validate());
  ASSERT_TRUE(message.IsCompressed());
  // The prefix counts only "ab", so it is 2 and not 6; the original size follows the payload, 6000
  // being 0x1770.
  EXPECT_EQ(Hex(Packet(message).substr(14)), "00 00 00 02 61 62 00 00 17 70");
}

TEST_F(Compression, FilesThatDoNotShrinkOrMayNotBeCompressedGoAsTheyAre) {
  struct Case {
    const char* name;
    std::string bytes;
    bool noCompression;
  };
  // Each case has its own reason to stay plain: nothing to compress, no gain, and text that would
  // shrink but carries the forbidding flag.
  const Case cases[] = {{"empty.xml", "", false}, {"random.xml", RandomBytes(8000, 3), false},
                        {"forbidden.xml", TextBytes(8000), true}};
  for (const Case& c : cases) {
    WriteFileBytes(c.name, c.bytes);
    CTarvoMessage message(cl_share_info);
    if (c.noCompression) message.AddFlags(MFLAG_NO_COMPRESSION);
    ASSERT_TRUE(message.AssociateTemporaryFile(Win(_S2W(c.name))));
    ASSERT_TRUE(message.Validate());
    EXPECT_FALSE(message.IsCompressed()) << c.name;
    EXPECT_FALSE(message.CheckFlag(MFLAG_FILE_SIZE_APPENDED)) << c.name;
    EXPECT_EQ(message.GetFileName(), Win(_S2W(c.name)));
    EXPECT_EQ(message.GetFileSize(), c.bytes.size());
    EXPECT_EQ(ReadFileBytes(c.name), c.bytes);
  }
}

TEST_F(Compression, CompressFileLeavesNothingBehindOnFailure) {
  std::wstring out = L"unchanged";
  EXPECT_FALSE(CCompressionHelper::CompressFile(Win(L"absent.bin"), out));
  // The output name is replaced only on success, so a caller's earlier value survives a failure.
  EXPECT_EQ(out, L"unchanged");
  const std::string bytes = RandomBytes(16384 * 2, 9);  // an exact multiple of the piece size
  WriteFileBytes("exact.bin", bytes);
  // Random bytes are accepted here, so CompressFile does not itself refuse data that gains
  // nothing.
  ASSERT_TRUE(CCompressionHelper::CompressFile(Win(L"exact.bin"), out));
  EXPECT_EQ(Gunzip(ReadFileBytes(_W2S(out).substr(3))), bytes);
}

}  // namespace
}  // namespace tarvo::test
