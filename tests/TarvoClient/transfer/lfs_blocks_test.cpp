// Block sums, the hash store and file, the streams and the run settings of the delta library.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <vector>

#include "LfsTestSupport.h"
#include "transfer/FileHash.h"
#include "transfer/HashStore.h"
#include "transfer/Lfs.h"
#include "transfer/Md4.h"

namespace {

using namespace lfs::core;
using tarvo::test::HashLengths;
using tarvo::test::LfsTest;
using tarvo::test::RandomBytes;

// Digests bytes with OpenSSL as the independent reference for the library's own Md4. MD4 sits in
// OpenSSL 3's legacy provider, and loading a provider by hand turns off the automatic load of the
// default one, so both are loaded, once per process through the statics. If legacy cannot be
// loaded the result is an 18-character text, which can equal no 16-byte digest, so the comparisons
// fail with a readable reason instead of crashing.
std::string OpensslMd4(const std::string& bytes) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)standard;
  if (!legacy) return "no legacy provider";
  // A fetched EVP_MD is owned by the caller, hence the EVP_MD_free after the digest.
  EVP_MD* md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, md4, nullptr);
  EVP_MD_free(md4);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// Each byte enters the sums with 31 added: 'a', 'b', 'c' become 128, 129, 130. The low half is
// their sum, 387; the high half is the sum of the running totals, 128 + 257 + 387 = 772. The whole
// is 772 * 65,536 + 387 = 50,594,179, and the expected tag is the two halves added, 387 + 772 =
// 1159.
TEST(LfsSums, WeakSumAndTagOfAbc) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  uint32_t weak = WeakSum(abc, 3);
  EXPECT_EQ(weak & 0xFFFF, 387u);
  EXPECT_EQ(weak >> 16, 772u);
  EXPECT_EQ(weak, 50594179u);
  EXPECT_EQ(BlockTag(weak), 1159);
}

TEST(LfsSums, WeakSumWrapsBothHalvesAt65536) {
  // 2048 bytes of 0xFF: s1 = 2048 * 286 and s2 = 286 * (1 + ... + 2048), both reduced mod 65,536.
  std::string bytes(2048, '\xff');
  // 255 + 31 = 286 per byte. The low half is 585,728 mod 65,536 = 61,440 and the high half
  // 600,078,336 mod 65,536 = 30,720, so both have wrapped. A carry from the low half into the high
  // one would show here.
  uint32_t s1 = (2048u * 286u) % 65536u, s2 = static_cast<uint32_t>((286ull * 2048 * 2049 / 2) % 65536);
  EXPECT_EQ(WeakSum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), s2 << 16 | s1);
}

TEST(LfsSums, Md4AgreesWithOpenSslAroundItsBlockEdges) {
  // MD4 pads with one byte and an 8-byte length, so 55 bytes are the most that fit one 64-byte
  // block and 56 need a second; 119 and 120 are the same edge one block later.
  for (size_t length : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 2048, 4095}) {
    std::string bytes = RandomBytes(length, static_cast<uint32_t>(length));
    uint8_t digest[16];
    Md4(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16), OpensslMd4(bytes)) << length;
  }
}

// Many blocks at once (sixteen side by side where the processor allows) give each block's own digest,
// whatever their length and count.
TEST(LfsSums, Md4OfManyBlocksIsEachBlocksMd4) {
  for (size_t length : {0, 1, 55, 56, 64, 120, 2048, 3000}) {
    // Around a group of sixteen: one short of it, exactly one, one left over, and 40 as two groups
    // with 8 left over.
    for (size_t count : {1, 15, 16, 17, 40}) {
      const std::string bytes = RandomBytes(length * count, static_cast<uint32_t>(length + count));
      std::vector<uint8_t[16]> digests(count);
      Md4Blocks(reinterpret_cast<const uint8_t*>(bytes.data()), count, length, digests.data());
      for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(std::string(reinterpret_cast<char*>(digests[i]), 16), OpensslMd4(bytes.substr(i * length, length)))
            << length << " bytes, block " << i << " of " << count;
    }
  }
}

// A file size and the block lengths expected for it, in file order; the lengths add up to the
// size.
struct BlockCase {
  size_t size;
  std::vector<int64_t> lengths;
};

class LfsBlockRule : public LfsTest, public ::testing::WithParamInterface<BlockCase> {};

// A file has size / 2048 blocks, rounded down but at least one unless it is empty, and the last
// takes the remainder. 10,000 bytes give 4 blocks: three of 2048 and one of 2048 + 1808 = 3856.
TEST_P(LfsBlockRule, CutsTheFileIntoBlocksOfTheBlockSizeWithALongerLast) {
  std::string bytes = RandomBytes(GetParam().size, 5);
  std::string hash = HashOf(bytes);
  EXPECT_EQ(HashLengths(hash), GetParam().lengths);
  // The stored digests and weak sums are those of the blocks' bytes.
  int64_t offset = 0;
  for (size_t i = 0; i < GetParam().lengths.size(); ++i) {
    const auto* block = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    size_t length = static_cast<size_t>(GetParam().lengths[i]);
    uint8_t digest[16];
    Md4(block, length, digest);
    // After the version byte come records of 24 bytes, with the MD4 at 0 to 15 and the weak sum at
    // 16 to 19. For block 1 these lie at file offsets 25 and 41.
    EXPECT_EQ(0, memcmp(hash.data() + 1 + 24 * i, digest, 16));
    // The weak sum covers just the first 64 bytes of a block, or the whole block if it is shorter,
    // while the MD4 covers every byte.
    uint32_t weak = WeakSum(block, std::min<size_t>(64, length));
    EXPECT_EQ(0, memcmp(hash.data() + 17 + 24 * i, &weak, 4));
    offset += static_cast<int64_t>(length);
  }
}

// The builder fed the bytes as a copier reads them, in pieces of any length, writes the file getFileHash
// writes of them; fewer or more bytes than its size are no whole hash.
TEST_P(LfsBlockRule, TheBuilderFedInPiecesWritesTheSameHashFile) {
  const std::string bytes = RandomBytes(GetParam().size, 5);
  const std::string expected = HashOf(bytes);
  const lfsConfig config = Config();
  // Pieces smaller than a block, equal to one, straddling block edges, and larger than any file
  // here, so that one Add carries it whole. For size 0 Add is not called, and Finish must still
  // succeed.
  for (size_t piece : {size_t{1}, size_t{1000}, size_t{2048}, size_t{3000}, size_t{65536}}) {
    {
      lfs::ostream_type out(PathOf("built.hash"));
      lfs::CHashBuilder builder(out, config, static_cast<int64_t>(bytes.size()));
      for (size_t at = 0; at < bytes.size(); at += piece)
        builder.Add(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
      EXPECT_TRUE(builder.Finish()) << piece;
    }
    EXPECT_EQ(ReadFileBytes("built.hash"), expected) << "pieces of " << piece;
  }
  lfs::ostream_type out(PathOf("short.hash"));
  // The size given to the constructor is a promise that Finish checks: this builder is promised
  // one byte more than it gets, the next one byte less.
  lfs::CHashBuilder shorter(out, config, static_cast<int64_t>(bytes.size()) + 1);
  shorter.Add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_FALSE(shorter.Finish());
  lfs::CHashBuilder longer(out, config, static_cast<int64_t>(bytes.size()));
  longer.Add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  longer.Add(reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_FALSE(longer.Finish());
}

// 4095 is the largest size that stays one block and 4096 the smallest that splits; 6143 is the
// largest with two.
INSTANTIATE_TEST_SUITE_P(Sizes, LfsBlockRule,
                         ::testing::Values(BlockCase{0, {}}, BlockCase{1, {1}}, BlockCase{2047, {2047}},
                                           BlockCase{4095, {4095}}, BlockCase{4096, {2048, 2048}},
                                           BlockCase{5000, {2048, 2952}}, BlockCase{6143, {2048, 4095}},
                                           BlockCase{10000, {2048, 2048, 2048, 3856}}));

TEST_F(LfsTest, EmptyInputGivesTheVersionByteAlone) { EXPECT_EQ(HashOf(""), std::string(1, '\x01')); }

TEST_F(LfsTest, StoreLoadsWholeRecordsAndRefusesOtherVersions) {
  std::string hash = HashOf(RandomBytes(10000, 9));
  // Three whole records and 10 stray bytes: the incomplete fourth is dropped without an error.
  // Offsets are not taken from the file's order alone but add up from the lengths before them, 0,
  // 2048, 4096.
  WriteFileBytes("three.hash", hash.substr(0, 1 + 3 * 24) + std::string(10, 'x'));
  CHashStore store;
  lfs::istream_type in(PathOf("three.hash"));
  store.Load(in);
  ASSERT_EQ(store.Count(), 3u);
  EXPECT_EQ(store.At(0).offset, 0);
  EXPECT_EQ(store.At(1).offset, 2048);
  EXPECT_EQ(store.At(2).offset, 4096);
  EXPECT_EQ(store.Size(), 6144);
  EXPECT_THROW(store.At(3), std::runtime_error);

  // A first byte other than 1 and a file with no first byte get the same error, thrown as a plain
  // const char*, so a handler for std::exception would not catch it.
  for (const std::string& bad : {std::string("\x02") + hash.substr(1), std::string()}) {
    WriteFileBytes("bad.hash", bad);
    lfs::istream_type badIn(PathOf("bad.hash"));
    try {
      store.Load(badIn);
      ADD_FAILURE() << "loaded";
    } catch (const char* text) {
      EXPECT_STREQ(text, "wrong version");
    }
  }
  lfs::istream_type missing(PathOf("missing.hash"));
  EXPECT_THROW(store.Load(missing), const char*);
}

TEST_F(LfsTest, WholeFileSumsAreCompleteAfterAReadFarAhead) {
  const std::string bytes = RandomBytes(3 << 20, 12);
  WriteFileBytes("ahead.bin", bytes);
  lfs::istream_type in(PathOf("ahead.bin"));
  lfsConfig config = Config();
  CFileHash reader(in, config);
  ASSERT_NE(reader.BytesAt(static_cast<int64_t>(bytes.size()) - 100, 100), nullptr);  // the window skips 0..3 MiB-100
  // Going back to offset 10 after reading near the end must not spoil the sums: a sum fed simply
  // in the order of the requests would skip or reorder bytes.
  ASSERT_NE(reader.BytesAt(10, 10), nullptr);
  EXPECT_EQ(reader.Crc(), tarvo::test::ZlibCrc(bytes));
  uint8_t md5[16], again[16];
  reader.Md5(md5);
  reader.Md5ByReading(again);
  EXPECT_EQ(0, memcmp(md5, again, 16));
}

// The entries start at 0, 2048, 4096 and 6144. Search(2500) gives 2, an entry that starts after
// the offset although entry 1 contains it, so a caller of Search must check the offset found;
// FindExact answers -1 unless an entry starts exactly there.
TEST(LfsHashStore, SearchHalvesTowardsTheEntryAtOrNearTheOffset) {
  CHashStore store;
  // The length is assigned after Append has returned, and Size must still count it for the last
  // entry.
  for (int i = 0; i < 4; ++i) store.Append().length = 2048;
  EXPECT_EQ(store.Search(2048), 1u);
  EXPECT_EQ(store.Search(1000), 0u);
  EXPECT_EQ(store.Search(2500), 2u);
  EXPECT_EQ(store.FindExact(6144), 3);
  EXPECT_EQ(store.FindExact(2500), -1);
  EXPECT_EQ(store.Size(), 8192);
}

// Counts what a run tells its client.
class ProgressLog : public lfs::ClfsClient {
 public:
  void OnProgress(int percent) override { progress.push_back(percent); }
  void OnSpeed(double) override {}
  // With abortAfter at -1 the run is never stopped; with 1 the answer turns true at the second
  // progress report.
  bool IsAborted() override { return abortAfter >= 0 && static_cast<int>(progress.size()) > abortAfter; }
  std::vector<int> progress;
  int abortAfter = -1;
};

TEST_F(LfsTest, HashReportsProgressEvery4500BlocksAndStopsOnAbort) {
  ProgressLog log;
  lfsConfig config;
  config.client = &log;
  config.blockSize = 16;  // 9001 blocks in 144,016 bytes
  config.verbose = false;
  std::string bytes = RandomBytes(9001 * 16, 3);
  HashOf(bytes, config);
  // Reports fall at blocks 0, 4500 and 9000 and at the end. Percentages are cut, not rounded: 4500
  // of 9001 is 49.99, given as 49, and 9000 of 9001 is given as 99.
  EXPECT_EQ(log.progress, (std::vector<int>{0, 49, 99, 100}));

  ProgressLog stopping;
  stopping.abortAfter = 1;
  config.client = &stopping;
  std::string partial = HashOf(bytes, config);
  EXPECT_EQ(HashLengths(partial).size(), 4501u);  // blocks 0 to 4500; the check before block 4501 stops it
}

TEST_F(LfsTest, StreamsReportStateBitsInsteadOfThrowing) {
  lfs::istream_type missing(PathOf("nothing.bin"));
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.rdstate(), lfs::kStateBad);
  char buffer[32];
  missing.read(buffer, 24);
  EXPECT_EQ(missing.gcount(), 0u);
  EXPECT_EQ(missing.tell(), -1);

  WriteFileBytes("ten.bin", "0123456789");
  lfs::istream_type ten(PathOf("ten.bin"));
  ten.read(buffer, 24);
  EXPECT_EQ(ten.gcount(), 10u);
  // A short read sets the end bit alone, unlike std::istream, which would set the fail bit as
  // well; callers have to compare gcount with what they asked for.
  EXPECT_EQ(ten.rdstate(), lfs::kStateEof);

  lfs::nullstream_type none;
  none.read(buffer, 4);
  EXPECT_EQ(none.gcount(), 0u);
  EXPECT_EQ(none.rdstate(), lfs::kStateEof | lfs::kStateFail);

  lfs::ostream_type unwritable(PathOf("no-such-folder\\out.bin"));
  EXPECT_TRUE(unwritable.bad());
  unwritable.write("x", 1);
  EXPECT_EQ(unwritable.tell(), -1);
}

TEST(LfsConfig, ModeTakesOnlyTheThreeMatchers) {
  lfsConfig config;
  EXPECT_EQ(config.mode, 0);
  EXPECT_EQ(config.blockSize, 2048u);
  EXPECT_EQ(config.weakLength, 64u);
  EXPECT_TRUE(config.verbose);
  // Mode 0 is the default but cannot be set again through SetMode. A refused value leaves the mode
  // as it was, which the check after this loop confirms.
  for (int bad : {0, 4, -1}) {
    try {
      config.SetMode(bad);
      ADD_FAILURE() << bad;
    } catch (const lfs::CException& e) {
      EXPECT_STREQ(e.what(), "lfsConfig: out of range");
    }
  }
  EXPECT_EQ(config.mode, 0);
  for (int good : {1, 2, 3}) {
    config.SetMode(good);
    EXPECT_EQ(config.mode, good);
  }
}

}  // namespace
