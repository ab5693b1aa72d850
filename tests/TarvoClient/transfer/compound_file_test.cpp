// The compound-file reader against files built from the published layout, cross-checked with olefile.
#include <gtest/gtest.h>

#include <cstdio>

#include "CfbBuilder.h"
#include "Core/StringUtil.h"
#include "LfsTestSupport.h"
#include "transfer/CompoundFile.h"

namespace {

using namespace tarvo::signatures;
using tarvo::test::CfbBuilder;
using tarvo::test::RandomBytes;

// The tests build a document in memory, let OpenBuilt write it to the sandbox and open it, then
// look at it through Paths and StreamBytes. Those two need an OpenBuilt call before them, since
// m_compound is null until then.
class CompoundFileTest : public tarvo::test::SandboxTest {
 protected:
  // Writes the file and opens the reader on it.
  bool OpenBuilt(const std::string& bytes) {
    // The name is the same on every call, so a second OpenBuilt in one test replaces both the file
    // and the reader of the first.
    WriteFileBytes("doc.bin", bytes);
    // The reader is handed m_file while that is still unopened; the && below then opens the file
    // before the reader's Open.
    m_compound = std::make_unique<CCompoundFile>(m_file);
    return m_file.Open(_W2S(Win(L"doc.bin"))) && m_compound->Open();
  }
  StreamPaths Paths() {
    StreamPaths paths;
    m_compound->ListStreams(paths);
    return paths;
  }
  // The stream's bytes read sector by sector, or "<closed>".
  std::string StreamBytes(const std::wstring& path) {
    CCompoundStream stream;
    // The marker keeps a stream that does not open apart from an empty one, which gives "".
    if (!m_compound->OpenStream(path, stream)) return "<closed>";
    std::string bytes;
    // OpenStream already stands on the first sector, so its bytes are taken before NextSector is
    // asked. ValidLength keeps the unused tail of the last sector out of the result.
    do {
      bytes.append(reinterpret_cast<const char*>(stream.Content()), stream.ValidLength());
    } while (stream.NextSector());
    return bytes;
  }
  CWindowsFile m_file;
  // Declared after m_file and so destroyed before it.
  std::unique_ptr<CCompoundFile> m_compound;
};

TEST_F(CompoundFileTest, ReadsShortAndLongStreamsByteForByte) {
  CfbBuilder doc;
  // The sizes sit around the layout's borders: 4096 is the smallest stream kept in ordinary
  // sectors, and 5000 fills nine 512-byte sectors and 392 bytes of a tenth.
  const std::string small = RandomBytes(100, 1), large = RandomBytes(4096, 2), odd = RandomBytes(5000, 3);
  doc.AddStream(L"Small", small);
  doc.AddStream(L"Large", large);
  doc.AddStream(L"Odd", odd);
  doc.AddStream(L"Empty", "");
  ASSERT_TRUE(OpenBuilt(doc.Build()));
  EXPECT_EQ(Paths(), (StreamPaths{L"Empty", L"Large", L"Odd", L"Small"}));
  EXPECT_EQ(StreamBytes(L"Small"), small);  // below "Min Stream Size": short sectors
  EXPECT_EQ(StreamBytes(L"Large"), large);
  EXPECT_EQ(StreamBytes(L"Odd"), odd);
  EXPECT_EQ(StreamBytes(L"Empty"), "");
  EXPECT_EQ(StreamBytes(L"Missing"), "<closed>");

  CCompoundStream stream;
  ASSERT_TRUE(m_compound->OpenStream(L"Small", stream));
  uint8_t bytes[100];
  // 100 bytes take two 64-byte short sectors, so this one Read has to cross from the first into
  // the second.
  stream.Read(bytes, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 100), small);
  try {
    // The second short sector has 28 more bytes after the stream's end; the limit is the stream's
    // size, not the sector's.
    stream.ReadByte();
    ADD_FAILURE() << "read past the size";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "end of file");
  }
}

// An independent reader guards against the builder and our reader sharing one mistake. Paths and
// sizes are compared, not contents, and the test needs python3 with olefile installed.
TEST_F(CompoundFileTest, OlefileReadsTheSameStreamsFromOurFixtures) {
  CfbBuilder doc;
  int storage = doc.AddStorage(L"Folder");
  doc.AddStream(L"Inner", RandomBytes(300, 4), storage);
  doc.AddStream(L"Big", RandomBytes(9000, 5));
  std::string bytes = doc.Build();
  ASSERT_TRUE(OpenBuilt(bytes));
  std::string ours;
  // The line format is that of the Python print below, for example "Folder/Inner 300".
  for (const std::wstring& path : Paths()) ours += _W2S(path) + " " + std::to_string(StreamBytes(path).size()) + "\n";
  std::string command = "/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                        "[print('/'.join(p), len(o.openstream(p).read())) for p in sorted(o.listdir())]\" '" +
                        Posix("doc.bin") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string theirs;
  char line[256];
  while (fgets(line, sizeof(line), pipe)) theirs += line;
  // A Python error, such as a missing olefile, ends with a nonzero status and stops here instead
  // of showing up as a difference in the lists.
  ASSERT_EQ(pclose(pipe), 0) << theirs;
  EXPECT_EQ(ours, theirs);
}

// A leading control unit is shown as "&" and its number. A storage with children appears only as
// the front of their paths, while the childless Hollow is listed itself.
TEST_F(CompoundFileTest, NamesShowControlUnitsAndStoragesWithoutChildrenAreListed) {
  CfbBuilder doc;
  doc.oldSignature = true;
  doc.AddStream(std::wstring(1, L'\x05') + L"SummaryInformation", "s");
  doc.AddStream(std::wstring(1, L'\x01') + L"CompObj", "c");
  doc.AddStorage(L"Hollow");
  int storage = doc.AddStorage(L"Folder");
  doc.AddStream(L"Workbook", "w", storage);
  doc.AddStream(L"Twin", "first");
  doc.AddStream(L"Twin", "second");
  ASSERT_TRUE(OpenBuilt(doc.Build()));
  EXPECT_EQ(Paths(), (StreamPaths{L"&1CompObj", L"&5SummaryInformation", L"Folder/Workbook", L"Hollow", L"Twin"}));
  EXPECT_EQ(StreamBytes(L"Twin"), "second");  // the sibling placed later
  EXPECT_EQ(StreamBytes(L"Folder/Workbook"), "w");
}

TEST_F(CompoundFileTest, ACyclicStreamChainDoesNotOpen) {
  CfbBuilder doc;
  int looped = doc.AddStream(L"Looped", RandomBytes(5000, 6));
  doc.AddStream(L"ShortLoop", RandomBytes(200, 7));
  doc.AddStream(L"Fine", "fine");
  doc.tamper = [&](std::vector<uint32_t>& longTable, std::vector<uint32_t>& shortTable) {
    // Read inside the callback, where the stream's start sector is known; 5000 bytes take ten
    // sectors, so the chain's last is first + 9.
    uint32_t first = doc.At(looped).start;
    longTable[first + 9] = first;  // the last sector leads back to the first
    shortTable[3] = 0;             // ShortLoop's last short sector leads back to its first
  };
  // The file itself still opens: a looped chain costs only the stream it belongs to.
  ASSERT_TRUE(OpenBuilt(doc.Build()));
  EXPECT_EQ(StreamBytes(L"Looped"), "<closed>");
  EXPECT_EQ(StreamBytes(L"ShortLoop"), "<closed>");
  EXPECT_EQ(StreamBytes(L"Fine"), "fine");
}

TEST_F(CompoundFileTest, CraftedFilesAreRefused) {
  CfbBuilder plain;
  plain.AddStream(L"A", "a");
  const std::string good = plain.Build();
  // The untouched file has to open first, so that the refusals below are owed to the one thing
  // changed in each copy.
  ASSERT_TRUE(OpenBuilt(good));

  std::string badSignature = good;
  badSignature[0] = 'X';
  EXPECT_FALSE(OpenBuilt(badSignature));
  std::string bigSectors = good;
  bigSectors[30] = 16;  // 65,536-byte sectors
  EXPECT_FALSE(OpenBuilt(bigSectors));
  std::string tinyShort = good;
  // Byte 32 is the exponent of the short sector size, so 2 would mean 4-byte short sectors.
  tinyShort[32] = 2;
  EXPECT_FALSE(OpenBuilt(tinyShort));
  // 300 bytes end inside the 512-byte header.
  EXPECT_FALSE(OpenBuilt(good.substr(0, 300)));

  CfbBuilder loopedDirectory;
  loopedDirectory.AddStream(L"A", "a");
  // Sector 1 follows itself. Unlike a looped stream, a looped directory leaves nothing to list, so
  // the whole file is refused.
  loopedDirectory.tamper = [](std::vector<uint32_t>& longTable, std::vector<uint32_t>&) { longTable[1] = 1; };
  EXPECT_FALSE(OpenBuilt(loopedDirectory.Build()));

  CfbBuilder empty;
  EXPECT_FALSE(OpenBuilt(empty.Build()));  // a root without children
}

TEST_F(CompoundFileTest, ADeepTreeIsBuiltWithoutRecursion) {
  CfbBuilder doc;
  int parent = 0;
  // Each storage goes into the one before it, starting at the root, 0. A walk that called itself
  // per level would nest 20,000 calls deep.
  for (int depth = 0; depth < 20000; ++depth) parent = doc.AddStorage(L"d", parent);
  doc.AddStream(L"leaf", "x", parent);
  ASSERT_TRUE(OpenBuilt(doc.Build()));
  StreamPaths paths = Paths();
  ASSERT_EQ(paths.size(), 1u);
  // 20,000 times "d/" and then "leaf" make 40,004 characters.
  EXPECT_EQ(paths.begin()->size(), 20000u * 2 + 4);
}

}  // namespace
