// The matchers and the delta file: what each writes, and that every delta rebuilds its file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "LfsTestSupport.h"
#include <cstring>

#include "transfer/DeltaFile.h"
#include "transfer/FileHash.h"

namespace {

using tarvo::test::ApplyDelta;
using tarvo::test::DescribeDelta;
using tarvo::test::HashLengths;
using tarvo::test::LfsTest;
using tarvo::test::RandomBytes;
using Records = std::vector<std::string>;

// Gives the MD5 as lowercase hex, high half of each byte first, the form in which Diff carries its
// md5.
std::string OpensslMd5Hex(const std::string& bytes) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) text += std::string{kHex[b >> 4], kHex[b & 15]};
  return text;
}

class LfsMatchers : public LfsTest {
 protected:
  // With blocks of 2048 the old file has entries at 0, 2048, 4096 and 6144, the last 3856 bytes
  // long. The expected records below follow from these numbers.
  const std::string m_old = RandomBytes(10000, 11);
};

TEST_F(LfsMatchers, UnchangedFileIsOneCopyAndTheSameHashFile) {
  std::string hash = HashOf(m_old);
  for (int mode : {0, 1, 2, 3}) {
    Diff diff = DiffOf(m_old, hash, mode);
    ASSERT_TRUE(diff.completed) << mode;
    // DescribeDelta's texts: H is the header, whose second number is the mode, C a copy as old
    // offset + length, L a literal's length, E the end record. The four blocks lie next to each
    // other in the old file, so their copies merge into one.
    EXPECT_EQ(DescribeDelta(diff.delta), (Records{"H1." + std::to_string(mode), "C0+10000", "E"})) << mode;
    EXPECT_EQ(diff.hash, hash) << mode;
    EXPECT_EQ(diff.md5, OpensslMd5Hex(m_old)) << mode;
  }
}

TEST_F(LfsMatchers, ChangedFirstBlockIsALiteralAndOneCopy) {
  std::string changed = m_old;
  // Inverting the bits changes every byte, so no part of the first block can match by chance.
  for (int i = 0; i < 2048; ++i) changed[i] = static_cast<char>(~changed[i]);
  std::string hash = HashOf(m_old);
  for (int mode : {0, 1, 2, 3}) {
    Diff diff = DiffOf(changed, hash, mode);
    // The three untouched blocks merge: 2048 + 2048 + 3856 = 7952.
    EXPECT_EQ(DescribeDelta(diff.delta), (Records{"H1." + std::to_string(mode), "L2048", "C2048+7952", "E"})) << mode;
    EXPECT_EQ(HashLengths(diff.hash), (std::vector<int64_t>{2048, 2048, 2048, 3856})) << mode;
  }
}

TEST_F(LfsMatchers, PreciseFindsBlocksMovedByAnInsertionAndWidensTheShortLiteral) {
  std::string inserted = "0123456789" + m_old;
  Diff diff = DiffOf(inserted, HashOf(m_old), 1);
  ASSERT_TRUE(diff.completed);
  // Old block 0 now starts at offset 10. Ten literal bytes alone would be a very short block, so
  // the literal takes in the copy after it, 10 + 2048 = 2058, and the copies start at old block 1.
  // The new hash file has that 2058-byte block too, so its cuts differ from those of a plain hash
  // of the same file.
  EXPECT_EQ(DescribeDelta(diff.delta), (Records{"H1.1", "L2058", "C2048+7952", "E"}));
  EXPECT_EQ(HashLengths(diff.hash), (std::vector<int64_t>{2058, 2048, 2048, 3856}));
  // The fast matcher keeps to block boundaries and finds nothing; the last 1818 bytes are the tail.
  EXPECT_EQ(DescribeDelta(DiffOf(inserted, HashOf(m_old), 2).delta),
            (Records{"H1.2", "L2048", "L2048", "L2048", "L2048", "L1818", "E"}));
}

TEST_F(LfsMatchers, PreciseResynchronisesAfterAChangeInsideTheFirstBlock) {
  std::string changed = m_old;
  // The change stays inside block 0, so old block 1 is the first that can be found again, at its
  // old place 2048.
  for (int i = 100; i < 200; ++i) changed[i] = static_cast<char>(~changed[i]);
  Diff diff = DiffOf(changed, HashOf(m_old), 1);
  EXPECT_EQ(DescribeDelta(diff.delta), (Records{"H1.1", "L2048", "C2048+7952", "E"}));
}

TEST_F(LfsMatchers, PreciseShortLiteralAtTheEndTakesInTheCopyBeforeIt) {
  std::string appended = m_old + "tail!";
  Diff diff = DiffOf(appended, HashOf(m_old), 1);
  // Old blocks 0-2 are found, the old last block is not at the end any more: 3856 + 5 literal bytes.
  EXPECT_EQ(DescribeDelta(diff.delta), (Records{"H1.1", "C0+6144", "L3861", "E"}));
  std::string rebuilt;
  EXPECT_TRUE(ApplyDelta(m_old, diff.delta, rebuilt));
  EXPECT_EQ(rebuilt, appended);
}

// A block whose length is not the block size can match only if it is the old file's last and ends
// the new file exactly. The 3000-byte block and the 2952-byte one do so at first. With 100 bytes
// added the latter no longer ends the file, and the 3052 bytes after the first copy go out as 2048
// + 1004.
TEST_F(LfsMatchers, OldBlocksOfOtherLengthsMatchOnlyAsTheExactLastBlock) {
  std::string three = RandomBytes(3000, 4);
  EXPECT_EQ(DescribeDelta(DiffOf(three, HashOf(three), 2).delta), (Records{"H1.2", "C0+3000", "E"}));
  std::string five = RandomBytes(5000, 6);
  EXPECT_EQ(DescribeDelta(DiffOf(five, HashOf(five), 2).delta), (Records{"H1.2", "C0+5000", "E"}));
  EXPECT_EQ(DescribeDelta(DiffOf(five + std::string(100, 'z'), HashOf(five), 2).delta),
            (Records{"H1.2", "C0+2048", "L2048", "L1004", "E"}));
}

TEST_F(LfsMatchers, EmptyOldStoreSendsTheWholeFileAsItsBlocks) {
  std::string bytes = RandomBytes(7000, 8);
  Diff diff = DiffOf(bytes, std::string(1, '\x01'), 2);
  ASSERT_TRUE(diff.completed);
  // Without old blocks the header's first number is 2 instead of 1, and the literals follow the
  // hash file's cut with its longer last block, 7000 - 4096 = 2904, rather than leaving a separate
  // short tail.
  EXPECT_EQ(DescribeDelta(diff.delta), (Records{"H2.2", "L2048", "L2048", "L2904", "E"}));
  EXPECT_EQ(diff.hash, HashOf(bytes));
  EXPECT_EQ(diff.md5, OpensslMd5Hex(bytes));
}

TEST_F(LfsMatchers, ANewFileShorterThanABlockIsLiteral) {
  std::string small = m_old.substr(0, 100);
  EXPECT_EQ(DescribeDelta(DiffOf(small, HashOf(m_old), 2).delta), (Records{"H1.2", "L100", "E"}));
}

TEST_F(LfsMatchers, SideBySideStopsComparingWhereTheOldLastBlockNoLongerEndsTheFile) {
  std::string grown = m_old + "x";
  // From offset 6144 nothing more is compared, and the rest goes out as one literal of 3856 + 1
  // bytes, not cut into blocks.
  EXPECT_EQ(DescribeDelta(DiffOf(grown, HashOf(m_old), 3).delta), (Records{"H1.3", "C0+6144", "L3857", "E"}));
}

TEST_F(LfsMatchers, AnOldEntryOfNoBytesNeverMatches) {
  // A damaged hash file: one entry of length 0 with the weak sum of the new file's first 64 bytes and
  // the MD4 of nothing, before the real blocks.
  std::string hash = HashOf(m_old);
  // The last four bytes stay zero and are the entry's length. The offsets of the entries behind it
  // therefore do not shift. Its sums agree with the new file's start, so only its length can rule
  // it out: a copy of no bytes would cover nothing of the new file.
  std::string empty(24, '\0');
  const uint8_t none[16] = {0x31, 0xd6, 0xcf, 0xe0, 0xd1, 0x6a, 0xe9, 0x31, 0xb7, 0x3c, 0x59, 0xd7, 0xe0, 0xc0, 0x89, 0xc0};
  memcpy(&empty[0], none, 16);
  uint32_t weak = lfs::core::WeakSum(reinterpret_cast<const uint8_t*>(m_old.data()), 64);
  memcpy(&empty[16], &weak, 4);
  hash.insert(1, empty);
  for (int mode : {1, 2, 3}) {
    Diff diff = DiffOf(m_old, hash, mode);
    ASSERT_TRUE(diff.completed) << mode;
    std::string rebuilt;
    EXPECT_TRUE(ApplyDelta(m_old, diff.delta, rebuilt)) << mode;
    EXPECT_TRUE(rebuilt == m_old) << mode;
  }
}

TEST_F(LfsMatchers, ACorruptOldHashFileIsTheWrongVersionError) {
  std::string hash = HashOf(m_old);
  // The store's version error must pass out through the diff as the same const char*, not turn
  // into a run that merely did not complete.
  hash[0] = 2;
  try {
    DiffOf(m_old, hash, 2);
    ADD_FAILURE() << "no error";
  } catch (const char* text) {
    EXPECT_STREQ(text, "wrong version");
  }
}

// Every matcher rebuilds every kind of change, and its MD5 is the file's, over window refills too.
TEST_F(LfsMatchers, EveryDeltaRebuildsItsFileWithAMatchingCrc) {
  // 3 MiB, so that the changes and matches fall in different fillings of the read window. The one
  // old hash file serves all versions and modes.
  const std::string old = RandomBytes(3 << 20, 21);
  std::string oldHash = HashOf(old);
  std::vector<std::pair<const char*, std::string>> versions;
  versions.emplace_back("same", old);
  std::string scattered = old;
  // XOR with a nonzero value is sure to change the byte. The changes are 150,000 bytes apart, so
  // each spoils a single block and leaves many whole ones between.
  for (size_t at = 1000; at < scattered.size(); at += 150000) scattered[at] ^= 0x5A;
  versions.emplace_back("scattered bytes", scattered);
  // 13 bytes added here and 777 removed in the next version shift what follows off the 2048-byte
  // boundaries, where a matcher bound to them finds little or nothing; the delta must still
  // rebuild the file, if with more literals.
  versions.emplace_back("insert", old.substr(0, 1 << 20) + "inserted text" + old.substr(1 << 20));
  versions.emplace_back("delete", old.substr(0, 500000) + old.substr(500777));
  versions.emplace_back("truncate", old.substr(0, 2000000));
  versions.emplace_back("new", RandomBytes(100000, 22));
  versions.emplace_back("empty", "");
  for (const auto& [name, bytes] : versions) {
    for (int mode : {0, 1, 2, 3}) {
      Diff diff = DiffOf(bytes, oldHash, mode);
      ASSERT_TRUE(diff.completed) << name << " " << mode;
      std::string rebuilt;
      EXPECT_TRUE(ApplyDelta(old, diff.delta, rebuilt)) << name << " " << mode;
      EXPECT_TRUE(rebuilt == bytes) << name << " " << mode;
      EXPECT_EQ(diff.md5, OpensslMd5Hex(bytes)) << name << " " << mode;
      // The new hash file describes the new version block for block.
      int64_t total = 0;
      for (int64_t length : HashLengths(diff.hash)) total += length;
      EXPECT_EQ(total, static_cast<int64_t>(bytes.size())) << name << " " << mode;
    }
  }
}

// A client that asks the run to stop at once.
class StopAtOnce : public lfs::ClfsClient {
 public:
  void OnProgress(int) override {}
  void OnSpeed(double) override {}
  bool IsAborted() override { return true; }
};

TEST_F(LfsMatchers, AnAbortedRunDoesNotCompleteAndWritesNoEndRecord) {
  StopAtOnce stop;
  std::string hash = HashOf(m_old);
  WriteFileBytes("abort.in", m_old);
  WriteFileBytes("abort.old", hash);
  for (int mode : {1, 2, 3}) {
    lfsConfig config;
    config.client = &stop;
    config.SetMode(mode);
    uint8_t md5[16];
    bool completed;
    {
      lfs::istream_type in(PathOf("abort.in")), old(PathOf("abort.old"));
      lfs::ostream_type outHash(PathOf("abort.hash")), outDelta(PathOf("abort.delta"));
      // The streams live in this inner scope so that they are closed before the delta is read
      // back.
      completed = lfs::getFileDiff(in, old, outHash, outDelta, config, md5);
    }
    EXPECT_FALSE(completed) << mode;
    Records records = DescribeDelta(ReadFileBytes("abort.delta"));
    // The run may stop before it has written a record, so the empty case is allowed, and tested
    // first because back() on an empty vector is undefined.
    EXPECT_TRUE(records.empty() || records.back() != "E") << mode;
  }
}

// An input whose reads stop early at a given offset, as a file that shrank under the run.
class ShortInput : public lfs::istream_type {
 public:
  ShortInput(const std::wstring& path, int64_t limit) : lfs::istream_type(path), m_limit(limit) {}
  void read(void* buffer, size_t count) override {
    int64_t at = tell();
    if (at >= m_limit) {
      // Reset by hand because the base read is not called here; otherwise the count of the
      // previous read would still stand.
      m_gcount = 0;
      m_state |= lfs::kStateEof;
      return;
    }
    // A read across the limit is cut to what is left: 4096 bytes asked for 100 before the limit
    // give 100.
    lfs::istream_type::read(buffer, std::min<size_t>(count, static_cast<size_t>(m_limit - at)));
  }

 private:
  int64_t m_limit;
};

TEST_F(LfsMatchers, AnInputThatEndsBeforeItsSizeAbortsTheRun) {
  const std::string old = RandomBytes(3 << 20, 31);
  WriteFileBytes("short.in", old);
  WriteFileBytes("short.old", HashOf(old));
  for (int mode : {1, 2, 3}) {
    lfsConfig config = Config();
    config.SetMode(mode);
    uint8_t md5[16];
    // The file holds 3 MiB but gives 2 MiB. Unlike an abort by the client, which returns false,
    // this ends in a thrown const char*.
    ShortInput in(PathOf("short.in"), 2 << 20);
    lfs::istream_type oldHash(PathOf("short.old"));
    lfs::ostream_type outHash(PathOf("short.hash")), outDelta(PathOf("short.delta"));
    EXPECT_THROW(lfs::getFileDiff(in, oldHash, outHash, outDelta, config, md5), const char*) << mode;
  }
}

TEST_F(LfsTest, CopiesMergeOnlyWhileTheyStayBelowTheLengthLimit) {
  {
    // Copies carry an offset and a length and no file bytes, so an input without data is enough.
    lfs::nullstream_type input;
    lfs::ostream_type out(PathOf("merge.delta"));
    lfs::core::CSDeltaFile delta(input, out, 1, 2);
    delta.AddCopy(0, 2048);
    delta.AddCopy(2048, 2048);     // merges
    delta.AddCopy(8192, 100);      // not adjacent
    delta.AddCopy(8292, 0xFFFFFFFFu - 101);  // 100 + this = 4,294,967,294: still merges
    // It is adjacent, since 8192 + 4,294,967,294 = 4,294,975,486, so the length limit alone keeps
    // it from merging.
    delta.AddCopy(0xFFFFFFFFull + 8191, 1);  // would reach 4,294,967,295: a new record
    delta.Finish(0);
  }
  EXPECT_EQ(DescribeDelta(ReadFileBytes("merge.delta")),
            (Records{"H1.2", "C0+4096", "C8192+4294967294", "C4294975486+1", "E"}));
}

}  // namespace
