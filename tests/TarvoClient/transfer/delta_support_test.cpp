// The delta engine over a push cache in the sandbox: what each push of a file gives, as the push manager
// and the server meet it (the result, the record, the files in the delta folder, the journal).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "DeltaTestSupport.h"
#include "LfsTestSupport.h"
#include "Core/FileTools.h"
#include "Core/StringUtil.h"
#include "transfer/DeltaSupport.h"
#include "transfer/Lfs.h"

namespace {

using tarvo::test::ApplyDelta;
using tarvo::test::DeltaTest;
using tarvo::test::RandomBytes;

// Keeps the latest progress report only, which is enough to see that a run was reported for the
// right file and ended at 100.
class RecordingSink : public IDeltaProgressSink {
 public:
  void OnDeltaProgress(const std::wstring& file, int percent) override {
    this->file = file;
    last = percent;
  }
  std::wstring file;
  // -1 is no percentage, so it tells a sink that was never called from one that got 0.
  int last = -1;
};

// Plays both the copier and the server around one engine. Push writes the cache file and runs
// ProcessFile, which leaves a pending half in the file's record; CommitDelta, the server's
// acknowledgement, turns that half into the committed base. A later Push that names the base's MD5
// as the server's version can then give a delta.
class DeltaSupportTest : public DeltaTest {
 protected:
  void SetUp() override {
    // The base comes first: the engine works in the configuration folder that it sets.
    DeltaTest::SetUp();
    m_engine = std::make_unique<CDeltaSupport>(nullptr);
    m_engine->Start();
    // Here .doc files count from 4096 bytes on and .bin files from any size; other names match no
    // filter.
    m_engine->ApplyConfiguration(
        Message(Filter(L"fast", L"4096", L"\\.doc$") + Filter(L"precise", L"0", L"\\.bin$")));
  }
  void TearDown() override {
    // The engine goes while the settings and the scoreboard, which the base's TearDown removes,
    // are still there.
    m_engine.reset();
    DeltaTest::TearDown();
  }
  // Copies the bytes into the push cache as the copier would and runs the engine on them.
  bool Push(const std::wstring& source, const std::string& bytes, const std::wstring& serverMd5,
            CDeltaSupport::DeltaResult& result, const std::wstring& copyMd5 = L"") {
    // Every push reuses this one cache file, so it holds the bytes of the latest push only.
    WriteFileBytes("cfg/push-cache/copy", bytes);
    // Without a copyMd5 the MD5 is that of the bytes themselves. A test passes another one to play
    // a cache file that differs from what was copied.
    CDeltaSupport::optsIn in{source, Win(L"cfg\\push-cache\\copy"), serverMd5, copyMd5.empty() ? Md5Hex(bytes) : copyMd5};
    // True means that there is a delta to send. False is no failure in itself: a first push
    // returns it too, after hashing the file and leaving a pending record.
    return m_engine->ProcessFile(in, result, &m_sink);
  }
  // A first push of the bytes, acknowledged by the server: the record's base.
  void PushAcknowledged(const std::wstring& source, const std::string& bytes) {
    CDeltaSupport::DeltaResult result;
    EXPECT_FALSE(Push(source, bytes, L"", result));
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(m_engine->CommitDelta(source));
  }
  // Takes a full Windows path and drops its "C:\". It hides the inherited Posix for
  // sandbox-relative names, which is why the tests call Box().Posix for those.
  std::string Posix(const std::wstring& windowsPath) { return Box().Posix(_W2S(windowsPath.substr(3))); }
  // The hash file getFileHash writes of the bytes.
  std::string HashOf(const std::string& bytes) {
    WriteFileBytes("hash.in", bytes);
    {
      lfs::ClfsDummyClient client;
      lfsConfig config;
      config.client = &client;
      lfs::istream_type in(Win(L"hash.in"));
      lfs::ostream_type out(Win(L"hash.out"));
      // The block around this call ends both streams before hash.out is read back, so that what
      // was written is in the file.
      lfs::getFileHash(in, out, config);
    }
    return ReadFileBytes("hash.out");
  }
  std::unique_ptr<CDeltaSupport> m_engine;
  RecordingSink m_sink;
};

// Follows one file through its whole cycle: first push, acknowledgement, a small change sent as a
// delta, and the second acknowledgement.
TEST_F(DeltaSupportTest, FirstPushHashesThenTheAcknowledgedVersionIsTheBaseOfADelta) {
  const std::wstring source = L"C:\\docs\\report.doc";
  const std::string first = RandomBytes(100000, 1);
  CDeltaSupport::DeltaResult result;
  EXPECT_FALSE(Push(source, first, L"", result));
  EXPECT_TRUE(result.DeltaFile.empty());
  DeltaRecord record;
  ASSERT_TRUE(m_engine->GetRecord(source, record));
  EXPECT_EQ(record.pendingItem.type, L"native");
  EXPECT_EQ(record.pendingItem.md5, Md5Hex(first));
  // Nothing is committed yet; until the server acknowledges, the new hash is no base for a delta.
  EXPECT_EQ(record.committedItem.hash, L"");
  const std::wstring folder = Win(L"cfg\\lfs\\report.doc.");
  EXPECT_EQ(record.pendingItem.hash.substr(0, folder.size()), folder);
  EXPECT_EQ(record.pendingItem.hash.substr(record.pendingItem.hash.size() - 5), L".hash");
  EXPECT_TRUE(std::filesystem::exists(Posix(record.pendingItem.hash)));
  // The block hashes tell of the file: the agent's own.
  EXPECT_EQ(std::filesystem::status(Posix(record.pendingItem.hash)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // So is their folder: the hash files are named after the backed-up files.
  EXPECT_EQ(std::filesystem::status(Posix(Win(L"cfg\\lfs"))).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(Logged("unknown item: C:\\docs\\report.doc"));
  EXPECT_TRUE(Logged("Hash completed on C:\\docs\\report.doc"));

  ASSERT_TRUE(m_engine->CommitDelta(source));
  std::string second = first;
  // Ten bytes change in place and the length stays 100,000, so most blocks can still be copied
  // from the old version.
  second.replace(50000, 10, "0123456789");
  // The server's MD5 equals that of the committed base, which is what lets the engine build a
  // delta on it.
  ASSERT_TRUE(Push(source, second, Md5Hex(first), result));
  EXPECT_EQ(result.PushType, L"lfs-diff");
  EXPECT_EQ(result.Md5, Md5Hex(second));
  EXPECT_EQ(result.DeltaFile.substr(result.DeltaFile.size() - 6), L".delta");
  EXPECT_EQ(result.DeltaFile.substr(0, Win(L"cfg\\Data\\~").size()), Win(L"cfg\\Data\\~"));
  std::string rebuilt;
  // The delta is judged by the file it rebuilds from the first version, not by its own bytes. The
  // helper wants a sandbox-relative name, hence the cut after "C:\".
  ASSERT_TRUE(ApplyDelta(first, ReadFileBytes(_W2S(result.DeltaFile.substr(3))), rebuilt));
  EXPECT_EQ(std::filesystem::status(Posix(result.DeltaFile)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(rebuilt == second);
  EXPECT_EQ(m_sink.file, source);
  EXPECT_EQ(m_sink.last, 100);
  // Between the push and its acknowledgement the record has both halves: the committed one still
  // names the first version's hash file, the pending one the second's.
  ASSERT_TRUE(m_engine->GetRecord(source, record));
  EXPECT_EQ(record.pendingItem.type, L"lfs-diff");
  EXPECT_EQ(record.pendingItem.delta, result.DeltaFile);
  EXPECT_TRUE(Logged("Delta Completed: C:\\docs\\report.doc"));

  // Acknowledged again: the old base's hash file goes, the new one is the base.
  const std::wstring oldBase = record.committedItem.hash;
  // The old base's path was taken from the record before this call, because the commit puts the
  // pending half in its place.
  ASSERT_TRUE(m_engine->CommitDelta(source));
  EXPECT_FALSE(std::filesystem::exists(Posix(oldBase)));
}

// The copier asks before it copies whether a fresh hash is due, feeds it the bytes it copies, and the
// engine takes that hash instead of reading the cache file again: here the cache file holds other bytes
// than the ones copied, and the record's hash is that of the copied ones. Files with a usable base, or
// that no filter takes, get none.
TEST_F(DeltaSupportTest, AFreshHashBuiltFromTheCopysBytesIsTakenWithoutReadingTheCacheAgain) {
  const std::wstring source = L"C:\\docs\\budget.doc";
  const std::string copied = RandomBytes(100000, 21);
  // The empty MD5 says that the server has no version of the file, and the size is what the copier
  // promises to feed.
  std::unique_ptr<CDeltaSupport::CFreshHash> hash =
      m_engine->BeginFreshHash(source, L"", static_cast<int64_t>(copied.size()));
  ASSERT_NE(hash, nullptr);
  // 100,000 bytes go in as 65,536 and 34,464; the block hashes must not depend on how the copy was
  // cut.
  for (size_t at = 0; at < copied.size(); at += 65536)
    hash->Add(reinterpret_cast<const uint8_t*>(copied.data()) + at, std::min<size_t>(65536, copied.size() - at));
  // Other bytes of the same size, so a size check could not tell them apart; only a second read of
  // the file would change the hash.
  WriteFileBytes("cfg/push-cache/copy", RandomBytes(copied.size(), 22));
  CDeltaSupport::optsIn in{source, Win(L"cfg\\push-cache\\copy"), L"", Md5Hex(copied), hash.get()};
  CDeltaSupport::DeltaResult result;
  EXPECT_FALSE(m_engine->ProcessFile(in, result, &m_sink));
  // The object goes before its hash file is read below: once the engine has taken the hash, the
  // file belongs to the record and must outlive the object.
  hash.reset();
  DeltaRecord record;
  ASSERT_TRUE(m_engine->GetRecord(source, record));
  EXPECT_EQ(record.pendingItem.md5, Md5Hex(copied));
  EXPECT_EQ(ReadFileBytes(_W2S(record.pendingItem.hash.substr(3))), HashOf(copied));
  EXPECT_EQ(m_sink.last, 100);
  EXPECT_TRUE(Logged("unknown item: C:\\docs\\budget.doc"));
  EXPECT_TRUE(Logged("Hash completed on C:\\docs\\budget.doc"));

  ASSERT_TRUE(m_engine->CommitDelta(source));
  EXPECT_EQ(m_engine->BeginFreshHash(source, Md5Hex(copied), 100000), nullptr) << "a usable base: a delta comes";
  // The returned object dies at the end of this statement, and its unfinished hash file with it;
  // the count at the end of the test relies on that.
  EXPECT_NE(m_engine->BeginFreshHash(source, L"another", 100000), nullptr) << "the server holds another version";
  // One byte below the filter's 4096.
  EXPECT_EQ(m_engine->BeginFreshHash(L"C:\\docs\\small.doc", L"", 4095), nullptr);
  EXPECT_EQ(m_engine->BeginFreshHash(L"C:\\docs\\notes.txt", L"", 100000), nullptr);

  // A hash that did not get the copy's whole size is not taken: the cache file is hashed.
  const std::wstring other = L"C:\\docs\\cut.doc";
  hash = m_engine->BeginFreshHash(other, L"", static_cast<int64_t>(copied.size()));
  ASSERT_NE(hash, nullptr);
  // 5,000 of the promised 100,000 bytes, as from a copy that broke off.
  hash->Add(reinterpret_cast<const uint8_t*>(copied.data()), 5000);
  WriteFileBytes("cfg/push-cache/copy", copied);
  CDeltaSupport::optsIn cut{other, Win(L"cfg\\push-cache\\copy"), L"", Md5Hex(copied), hash.get()};
  EXPECT_FALSE(m_engine->ProcessFile(cut, result, &m_sink));
  hash.reset();
  ASSERT_TRUE(m_engine->GetRecord(other, record));
  EXPECT_EQ(ReadFileBytes(_W2S(record.pendingItem.hash.substr(3))), HashOf(copied));
  size_t hashes = 0;
  // What may remain is the committed base of budget.doc and the pending hash of cut.doc.
  for (const auto& entry : std::filesystem::directory_iterator(Box().Posix("cfg/lfs")))
    hashes += entry.path().extension() == ".hash";
  EXPECT_EQ(hashes, 2u) << "the hash not taken went with its object";
}

// The comparison with the server's MD5 is case-sensitive: the same digest in capitals counts as
// another version, although the content has not changed.
TEST_F(DeltaSupportTest, ABaseTheServerDoesNotHoldStartsAFreshHash) {
  const std::wstring source = L"C:\\docs\\plan.doc";
  const std::string bytes = RandomBytes(20000, 2);
  PushAcknowledged(source, bytes);
  CDeltaSupport::DeltaResult result;
  std::wstring upper = Md5Hex(bytes);
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_FALSE(Push(source, bytes, upper, result));
  EXPECT_TRUE(Logged("MD5 mismatch, expected: " + _W2S(Md5Hex(bytes)) + ", server: " + _W2S(upper)));
  EXPECT_TRUE(Logged("Fresh Hash on C:\\docs\\plan.doc"));
  DeltaRecord record;
  ASSERT_TRUE(m_engine->GetRecord(source, record));
  // The mismatch empties the committed half, so no delta can be built on that base any more; the
  // fresh hash waits in the pending half.
  EXPECT_EQ(record.committedItem.hash, L"");
  EXPECT_EQ(record.pendingItem.type, L"native");
}

TEST_F(DeltaSupportTest, ACorruptBaseAbortsTheDeltaAndForgetsTheRecord) {
  const std::wstring source = L"C:\\docs\\broken.doc";
  const std::string bytes = RandomBytes(20000, 3);
  PushAcknowledged(source, bytes);
  CDeltaSupport::DeltaResult result;
  DeltaRecord record;
  ASSERT_TRUE(m_engine->GetRecord(source, record));
  // The first byte of a hash file is its version and has to be 1.
  WriteFileBytes(_W2S(record.committedItem.hash.substr(3)), "\x07garbage");
  // The server's MD5 matches the record, so the engine gets past that check and on to reading the
  // damaged base.
  EXPECT_FALSE(Push(source, bytes, Md5Hex(bytes), result));
  EXPECT_TRUE(Logged("Exception getFileDiff() wrong version ABORTING DELTA"));
  // Without its record the file is unknown again, as before its first push.
  EXPECT_FALSE(m_engine->GetRecord(source, record));
  for (const auto& entry : std::filesystem::directory_iterator(Box().Posix("cfg/Data")))
    EXPECT_NE(entry.path().extension(), ".delta") << entry.path();
}

TEST_F(DeltaSupportTest, InDeveloperModeAFailedDeltaLeavesABoundedSetOfErrorArchives) {
  m_settings->Init();  // the registry behind the debug value; it resets the configuration folder
  m_settings->SetConfigFolder(Win(L"cfg"));
  m_settings->SetDebug(DeveloperModeCode());
  ASSERT_TRUE(m_settings->IsDeveloperDebug());
  // Twelve earlier archives, two of them older than a week.
  for (int i = 0; i < 12; ++i) {
    std::string name = "cfg/diff_error_" + std::to_string(1000 + i) + ".zip";
    WriteFileBytes(name, "old");
    // The first two archives are eight days old. The others are about an hour old and get younger
    // with the number: 1002 is 3,598 seconds old, 1011 only 3,589.
    ASSERT_EQ(SetFileDates(Win(_S2W(name)), static_cast<int64_t>(std::time(nullptr)) - (i < 2 ? 8 * 86400 : 3600 - i)), 0u);
  }
  const std::wstring source = L"C:\\docs\\archived.doc";
  const std::string bytes = RandomBytes(20000, 7);
  PushAcknowledged(source, bytes);
  DeltaRecord record;
  ASSERT_TRUE(m_engine->GetRecord(source, record));
  WriteFileBytes(_W2S(record.committedItem.hash.substr(3)), "\x02broken");
  CDeltaSupport::DeltaResult result;
  // The broken base makes getFileDiff fail, and in developer mode that failure writes an archive.
  EXPECT_FALSE(Push(source, bytes, Md5Hex(bytes), result));
  m_settings->ClearDebug();

  std::vector<std::string> archives;
  for (const auto& entry : std::filesystem::directory_iterator(Box().Posix("cfg")))
    if (entry.path().filename().string().rfind("diff_error_", 0) == 0) archives.push_back(entry.path().string());
  // Ten old archives are left once the two past the age are gone; room for the new one is made by
  // dropping from the oldest on.
  EXPECT_EQ(archives.size(), CDeltaSupport::kMaxErrorArchives);
  EXPECT_FALSE(std::filesystem::exists(Box().Posix("cfg/diff_error_1000.zip")));  // past the age
  EXPECT_FALSE(std::filesystem::exists(Box().Posix("cfg/diff_error_1001.zip")));
  EXPECT_FALSE(std::filesystem::exists(Box().Posix("cfg/diff_error_1002.zip")));  // the oldest, for room
  // The new archive is looked for at the end, so its name has to sort after diff_error_1011 as
  // text.
  std::sort(archives.begin(), archives.end());
  // -Z1 prints the bare entry names, one to a line.
  FILE* pipe = popen(("unzip -Z1 '" + archives.back() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) listing += line;
  EXPECT_EQ(pclose(pipe), 0);
  // The archive holds the two inputs of the failed run: the cache file first, then the base's hash
  // file under its name without the folder.
  EXPECT_EQ(listing, "copy\n" + _W2S(record.committedItem.hash.substr(record.committedItem.hash.rfind(L'\\') + 1)) + "\n");
}

// The cache file has four bytes more than the copy's MD5 speaks for, as if it had changed after
// copying. The server's MD5 matches, so a delta is built first and then dropped when the MD5 of
// what was read differs from CopyMd5.
TEST_F(DeltaSupportTest, ADeltaOfOtherContentThanTheCopyIsDropped) {
  const std::wstring source = L"C:\\docs\\moving.doc";
  const std::string bytes = RandomBytes(20000, 4);
  PushAcknowledged(source, bytes);
  CDeltaSupport::DeltaResult result;
  EXPECT_FALSE(Push(source, bytes + "more", Md5Hex(bytes), result, Md5Hex(bytes)));
  EXPECT_TRUE(result.DeltaFile.empty());
  EXPECT_TRUE(Logged("Check Failed: \"f.pendingItem.md5 == optsIn.CopyMd5\""));
  for (const auto& entry : std::filesystem::directory_iterator(Box().Posix("cfg/Data")))
    EXPECT_NE(entry.path().extension(), ".delta") << entry.path();
}

// The minimum size is inclusive: 4095 bytes are too few and 4096 are enough.
TEST_F(DeltaSupportTest, OnlyMatchingFilesOfTheFiltersMinimumSizeAreProcessed) {
  CDeltaSupport::DeltaResult result;
  EXPECT_FALSE(Push(L"C:\\docs\\small.doc", std::string(4095, 'a'), L"", result));
  EXPECT_TRUE(Logged("File too small to delta: C:\\docs\\small.doc"));
  Push(L"C:\\docs\\exact.doc", std::string(4096, 'a'), L"", result);
  EXPECT_TRUE(Logged("Hash completed on C:\\docs\\exact.doc"));
  EXPECT_FALSE(Push(L"C:\\docs\\notes.txt", "text", L"", result));
  EXPECT_TRUE(Logged("No Backup type found for: C:\\docs\\notes.txt"));
  CDeltaSupport::optsIn missing{L"C:\\docs\\x.doc", Win(L"cfg\\push-cache\\none"), L"", L""};
  // A null sink is allowed here; the missing file ends the run with a log line.
  EXPECT_FALSE(m_engine->ProcessFile(missing, result, nullptr));
  EXPECT_TRUE(Logged("file not found: " + _W2S(Win(L"cfg\\push-cache\\none"))));

  WriteFileBytes("docs/candidate.doc", std::string(5000, 'c'));
  WriteFileBytes("docs/tiny.doc", "c");
  // This question is about the source file on disk, not a cache copy, so the files are written
  // under docs. An absent file is simply no candidate.
  EXPECT_TRUE(m_engine->IsDeltaCandidate(Win(L"docs\\candidate.doc")));
  EXPECT_FALSE(m_engine->IsDeltaCandidate(Win(L"docs\\tiny.doc")));
  EXPECT_FALSE(m_engine->IsDeltaCandidate(Win(L"docs\\absent.doc")));
}

TEST_F(DeltaSupportTest, ADeltaLargerThanTheShareOfTheFileIsNotSent) {
  // Filters match; 10 % of the file is the most a delta may take.
  m_engine->ApplyConfiguration(Message(Filter(L"fast", L"0", L"\\.doc$"),
                                       L"<properties key=\"silly_delta_percentage\" value=\"10\"/>"));
  const std::wstring source = L"C:\\docs\\rewritten.doc";
  PushAcknowledged(source, RandomBytes(50000, 5));
  CDeltaSupport::DeltaResult result;
  DeltaRecord before;
  ASSERT_TRUE(m_engine->GetRecord(source, before));
  // Random bytes of another seed share no blocks with the base, so the delta has to carry about
  // all 50,000 bytes, far above the limit of 5,000.
  const std::string rewritten = RandomBytes(50000, 6);
  EXPECT_FALSE(Push(source, rewritten, before.committedItem.md5, result));
  EXPECT_TRUE(Logged("Delta for C:\\docs\\rewritten.doc exceeded max size 5000 (real "));
  DeltaRecord after;
  ASSERT_TRUE(m_engine->GetRecord(source, after));
  // Unlike a corrupt base, a delta that is too large leaves the committed half alone: the server
  // still holds that version, and a later, smaller change can build on it.
  EXPECT_EQ(after.committedItem.hash, before.committedItem.hash);
}

TEST(DeltaSizeLimit, IsTheTruncatedShareOfTheFile) {
  EXPECT_EQ(CDeltaSupport::DeltaSizeLimit(0.7, 1000000), 700000);  // 700,000 is sent, 700,001 is not
  EXPECT_EQ(CDeltaSupport::DeltaSizeLimit(0.5, 1000001), 500000);
  // A share of 0 means no limit below the file's own size, not a limit of zero bytes. A percentage
  // that is no number also parses to 0.
  EXPECT_EQ(CDeltaSupport::DeltaSizeLimit(0.0, 1234), 1234);
  // 2.5 is cut to 2, never rounded up.
  EXPECT_EQ(CDeltaSupport::DeltaSizeLimit(0.25, 10), 2);
}

TEST_F(DeltaSupportTest, AnUnparsableConfigurationKeepsTheStoredOneAndIsSavedAnyway) {
  // Called here to have the record file written; the engine goes on working afterwards.
  m_engine->OnShutdown();
  const std::string saved = ReadFileBytes("cfg/lfs/deltaconf.xml");
  ASSERT_NE(saved.find("\\.doc$"), std::string::npos);
  // With the file gone, its return below can only come from the timer's save.
  std::filesystem::remove(Box().Posix("cfg/lfs/deltaconf.xml"));
  // The broken text leaves the filters in force as they were but still marks the configuration as
  // changed, otherwise the timer would write nothing.
  m_engine->ApplyConfiguration(L"<broken");
  m_engine->OnMaintenanceTimer();  // saves what is dirty
  EXPECT_EQ(ReadFileBytes("cfg/lfs/deltaconf.xml"), saved);
}

// Only the last part of the path goes into the name, so these two would share one hash file, and
// overwrite each other's base, if nothing else told them apart.
TEST_F(DeltaSupportTest, HashFileNamesOfSameNamedFilesInOneSecondDiffer) {
  const std::wstring a = CDeltaSupport::MakeHashFileName(L"C:\\one\\same.doc");
  const std::wstring b = CDeltaSupport::MakeHashFileName(L"C:\\two\\same.doc");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, Win(L"cfg\\lfs\\same.doc.").size()), Win(L"cfg\\lfs\\same.doc."));
  EXPECT_EQ(b.substr(b.size() - 5), L".hash");
  // The global pointer names the fixture's engine while that engine lives.
  EXPECT_EQ(g_pDeltaSupport, m_engine.get());
}

}  // namespace
