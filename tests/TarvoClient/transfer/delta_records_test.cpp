// The delta configuration and the delta records as the server's message and the record file give them.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "Core/FileTools.h"
#include "DeltaTestSupport.h"
#include "StepTrials.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "transfer/DeltaConfiguration.h"
#include "transfer/DeltaRecordCache.h"
#include "transfer/LfsConfig.h"

namespace {

using tarvo::test::DeltaTest;

class DeltaConfigurationTest : public DeltaTest {
 protected:
  DeltaConfiguration m_configuration;
};

TEST_F(DeltaConfigurationTest, PercentageComesFromTheSillyDeltaProperty) {
  for (const auto& [value, expected] : std::vector<std::pair<std::wstring, double>>{
           {L"25", 0.25}, {L"abc", 0.0}, {L"50", 0.5}, {L"12.5", 0.125}}) {
    m_configuration.Parse(Parsed(Message(L"", L"<properties key=\"silly_delta_percentage\" value=\"" + value + L"\"/>")));
    EXPECT_DOUBLE_EQ(m_configuration.GetDeltaPercentage(), expected);
  }
  EXPECT_EQ(m_configuration.GetMaxRecordAge(), 864000);
}

TEST_F(DeltaConfigurationTest, FirstMatchingFilterInOrderGivesMethodAndSize) {
  m_configuration.Parse(Parsed(Message(Filter(L"fast", L"1024", L"\\.doc$") + Filter(L"precise", L"0", L"\\.d") +
                                       Filter(L"Fast", L"x", L"\\.txt$") + Filter(L"sbs", L"5", L"(unclosed"))));
  DeltaMethod method = DeltaMethodNative;
  int64_t minSize = -1;
  ASSERT_TRUE(m_configuration.Match(L"C:\\a\\b.doc", method, minSize));
  EXPECT_EQ(method, DeltaMethodFast);
  EXPECT_EQ(minSize, 1024);
  ASSERT_TRUE(m_configuration.Match(L"C:\\a\\b.dx", method, minSize));
  EXPECT_EQ(method, DeltaMethodPrecise);
  ASSERT_TRUE(m_configuration.Match(L"C:\\notes.txt", method, minSize));
  EXPECT_EQ(method, DeltaMethodNative);  // "Fast" is no word: native
  EXPECT_EQ(minSize, 0);                 // "x" is no number
  EXPECT_FALSE(m_configuration.Match(L"C:\\A\\B.DOC", method, minSize));  // case-sensitive
  EXPECT_FALSE(m_configuration.Match(L"C:\\(unclosed", method, minSize));  // does not compile: no match
  EXPECT_TRUE(Logged("Match found 2, minSize: 1024 C:\\a\\b.doc"));
  EXPECT_TRUE(Logged("No Match for: C:\\A\\B.DOC"));
  EXPECT_TRUE(Logged("LFS-FILTER Filter: Type=fast, MinSize=1024 [\\.doc$] "));

  // A message without a configuration leaves no filters; the properties stay.
  m_configuration.Parse(Parsed(L"<message/>"));
  EXPECT_FALSE(m_configuration.Match(L"C:\\a\\b.doc", method, minSize));
}

TEST_F(DeltaConfigurationTest, LibraryLinesReachTheLogOnlyAtInformation) {
  Sink().SetLevel(2);
  lfs::logPrintf("Sum: %u\n", 7u);
  Sink().SetLevel(3);
  lfs::logPrintf("Sum: %u\n", 8u);
  EXPECT_FALSE(Logged("Sum: 7"));
  EXPECT_TRUE(Logged("LFX Sum: 8"));
}

class DeltaRecordsTest : public DeltaTest {
 protected:
  std::wstring Hash(const std::wstring& name, const std::string& bytes = "\x01") {
    WriteFileBytes("cfg/lfs/" + std::string(name.begin(), name.end()), bytes);
    return Win(L"cfg\\lfs\\" + name);
  }
  void Age(const std::wstring& path, int64_t seconds) {
    ASSERT_EQ(SetFileDates(path, static_cast<int64_t>(std::time(nullptr)) - seconds), 0u);
  }
  DeltaConfiguration m_configuration;
  DeltaRecordCache m_cache{m_configuration};
};

TEST_F(DeltaRecordsTest, RecordFileKeepsRecordsAndConfigurationAcrossALoad) {
  m_cache.Load();
  m_configuration.Parse(Parsed(Message(Filter(L"precise", L"100", L"\\.x<y$"),
                                       L"<properties key=\"silly_delta_percentage\" value=\"40\"/>")));
  DeltaRecord record;
  record.committedItem = DeltaItem{L"C:\\h&1.hash", L"", L"aa", L"native"};
  record.pendingItem = DeltaItem{L"C:\\h2.hash", L"C:\\d.delta", L"bb", L"lfs-diff"};
  m_cache.Set(L"C:\\docs\\a&b.doc", record);
  m_cache.Save(false);
  EXPECT_EQ(ReadFileBytes("cfg/lfs/deltaconf.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
            "<delta-conf><records><rec><file>C:\\docs\\a&amp;b.doc</file>\r\n"
            "<committed><hash>C:\\h&amp;1.hash</hash>\r\n<md5>aa</md5>\r\n<type>native</type>\r\n<delta></delta>\r\n</committed>\r\n"
            "<pending><hash>C:\\h2.hash</hash>\r\n<md5>bb</md5>\r\n<type>lfs-diff</type>\r\n<delta>C:\\d.delta</delta>\r\n</pending>\r\n"
            "</rec>\r\n</records>\r\n"
            "<request><delta-configuration><properties><property key=\"silly_delta_percentage\" value=\"40\"></property>\r\n"
            "</properties>\r\n<filter destination=\"precise\" minimumsize=\"100\"><regexp expression=\"\\.x&lt;y$\"></regexp>\r\n"
            "</filter>\r\n</delta-configuration>\r\n</request>\r\n</delta-conf>\r\n");

  DeltaConfiguration reloaded;
  DeltaRecordCache cache(reloaded);
  cache.Load();
  DeltaRecord back;
  ASSERT_TRUE(cache.Get(L"C:\\docs\\a&b.doc", back));
  EXPECT_EQ(back.pendingItem.delta, L"C:\\d.delta");
  EXPECT_EQ(back.committedItem.hash, L"C:\\h&1.hash");
  EXPECT_DOUBLE_EQ(reloaded.GetDeltaPercentage(), 0.4);  // the stored properties are read back
  DeltaMethod method;
  int64_t minSize;
  EXPECT_TRUE(reloaded.Match(L"C:\\a.x<y", method, minSize));
}

TEST_F(DeltaRecordsTest, SavesOnlyWhenChangedUnlessForcedAndNeverBeforeLoading) {
  m_cache.Save(true);
  EXPECT_EQ(ReadFileBytes("cfg/lfs/deltaconf.xml"), "<missing>");
  m_cache.Load();
  m_cache.Save(false);
  EXPECT_EQ(ReadFileBytes("cfg/lfs/deltaconf.xml"), "<missing>");
  m_cache.Save(true);
  EXPECT_NE(ReadFileBytes("cfg/lfs/deltaconf.xml"), "<missing>");
}

TEST_F(DeltaRecordsTest, CommitMakesThePendingHalfTheBase) {
  m_cache.Load();
  EXPECT_FALSE(m_cache.Commit(L"C:\\none.doc"));
  EXPECT_TRUE(Logged("Committed FAILED: C:\\none.doc"));

  const std::wstring oldHash = Hash(L"old.hash"), newHash = Hash(L"new.hash");
  DeltaRecord record;
  record.committedItem = DeltaItem{oldHash, L"", L"aa", L"native"};
  record.pendingItem = DeltaItem{newHash, L"C:\\x.delta", L"bb", L"lfs-diff"};
  m_cache.Set(L"C:\\f.doc", record);
  ASSERT_TRUE(m_cache.Commit(L"C:\\f.doc"));
  DeltaRecord after;
  ASSERT_TRUE(m_cache.Get(L"C:\\f.doc", after));
  EXPECT_EQ(after.committedItem.hash, newHash);
  EXPECT_EQ(after.committedItem.md5, L"bb");
  EXPECT_EQ(after.committedItem.delta, L"");
  EXPECT_EQ(after.pendingItem.hash, L"");
  EXPECT_EQ(ReadFileBytes("cfg/lfs/old.hash"), "<missing>");
  EXPECT_EQ(ReadFileBytes("cfg/lfs/new.hash"), "\x01");
  EXPECT_TRUE(Logged("Committed delta: C:\\f.doc"));

  EXPECT_TRUE(m_cache.Remove(L"C:\\f.doc"));
  EXPECT_EQ(ReadFileBytes("cfg/lfs/new.hash"), "<missing>");
  EXPECT_FALSE(m_cache.Remove(L"C:\\f.doc"));
}

// A commit is kept at once: a start right after it (no save of the record file between, as after a kill)
// reads the committed record, whose base is there, so the next change goes as a delta. A commit line that
// a failed write cut short is skipped; the next save of the record file takes the journal's place.
TEST_F(DeltaRecordsTest, ACommitIsKeptAtOnce) {
  m_cache.Load();
  const std::wstring oldHash = Hash(L"old.hash"), newHash = Hash(L"new.hash");
  DeltaRecord record;
  record.committedItem = DeltaItem{oldHash, L"", L"aa", L"native"};
  record.pendingItem = DeltaItem{newHash, L"C:\\x.delta", L"bb", L"lfs-diff"};
  m_cache.Set(L"C:\\f.doc", record);
  m_cache.Save(false);
  ASSERT_TRUE(m_cache.Commit(L"C:\\f.doc"));

  DeltaConfiguration configuration;
  DeltaRecordCache next(configuration);
  next.Load();
  DeltaRecord after;
  ASSERT_TRUE(next.Get(L"C:\\f.doc", after));
  EXPECT_EQ(after.committedItem.hash, newHash);
  EXPECT_EQ(after.committedItem.md5, L"bb");
  EXPECT_EQ(after.pendingItem.hash, L"");
  EXPECT_EQ(ReadFileBytes("cfg/lfs/new.hash"), "\x01");

  // A second commit whose line was cut short: the first one still counts.
  const std::string journal = ReadFileBytes("cfg/lfs/deltaconf.journal");
  ASSERT_NE(journal, "<missing>");
  WriteFileBytes("cfg/lfs/deltaconf.journal", journal + journal.substr(0, journal.size() / 2));
  DeltaRecordCache cut(configuration);
  cut.Load();
  ASSERT_TRUE(cut.Get(L"C:\\f.doc", after));
  EXPECT_EQ(after.committedItem.hash, newHash);
  EXPECT_TRUE(Logged("is skipped"));
  // The save after the start writes the commit into the record file, and the journal goes.
  cut.Save(false);
  EXPECT_EQ(ReadFileBytes("cfg/lfs/deltaconf.journal"), "<missing>");
  EXPECT_NE(ReadFileBytes("cfg/lfs/deltaconf.xml").find("<committed><hash>C:\\cfg\\lfs\\new.hash"), std::string::npos);
}

// A commit (and the save of the next tick) killed before any of its write-type steps, or failing at them
// (a full disk from one step on, an I/O error at one step), on a clean record file or a damaged one
// beside its backup: the next start finds the record before the commit or after it, and its base is
// there either way; a commit that met no fault is found after it.
TEST_F(DeltaRecordsTest, ACommitCutShortAtAnyStepLosesNothing) {
  const std::wstring oldHash = Hash(L"old.hash"), newHash = Hash(L"new.hash");
  std::string saved;
  {
    m_cache.Load();
    DeltaRecord record;
    record.committedItem = DeltaItem{oldHash, L"", L"aa", L"native"};
    record.pendingItem = DeltaItem{newHash, L"C:\\x.delta", L"bb", L"lfs-diff"};
    m_cache.Set(L"C:\\f.doc", record);
    m_cache.Save(false);
    saved = ReadFileBytes("cfg/lfs/deltaconf.xml");
  }
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged record file" : "clean record file");
    const tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
        "*/cfg/lfs/*",
        [&] {
          for (const auto& entry : std::filesystem::directory_iterator(Posix("cfg/lfs")))
            std::filesystem::remove(entry.path());
          Hash(L"old.hash");
          Hash(L"new.hash");
          WriteFileBytes("cfg/lfs/deltaconf.xml", damaged ? saved.substr(0, saved.size() / 2) : saved);
          if (damaged) WriteFileBytes("cfg/lfs/deltaconf.xml.backup", saved);
        },
        [&] {
          DeltaConfiguration configuration;
          DeltaRecordCache cache(configuration);
          cache.Load();
          cache.Commit(L"C:\\f.doc");
          cache.Save(false);
        },
        [&](const tarvo::test::StepTrial& trial) {
          DeltaConfiguration configuration;
          DeltaRecordCache next(configuration);
          next.Load();
          DeltaRecord record;
          const bool found = next.Get(L"C:\\f.doc", record);
          const bool committed = found && record.committedItem.hash == newHash && record.pendingItem.hash.empty();
          const bool before = found && record.committedItem.hash == oldHash && record.pendingItem.hash == newHash;
          const bool based = found && FileExistsLong(record.committedItem.hash);
          const bool clean = !trial.killed && trial.stepsTaken < trial.step;
          EXPECT_TRUE(committed || (before && !clean)) << _W2S(record.committedItem.hash);
          EXPECT_TRUE(based) << "the record's base is there";
          return (committed || (before && !clean)) && based;
        });
    EXPECT_EQ(summary.losses, 0) << summary.Text();
    EXPECT_GT(summary.trials, 10) << summary.Text();
    std::printf("delta records (%s): %s\n", damaged ? "damaged" : "clean", summary.Text().c_str());
  }
}

TEST_F(DeltaRecordsTest, CleanUpDropsStaleRecordsAndOrphanedHashFilesAtMostEverySixHours) {
  m_cache.Load();
  struct Case {
    const wchar_t* source;
    bool sourceExists;
    const wchar_t* committed;
    const wchar_t* pending;
    int64_t age;
    bool kept;
  };
  const std::vector<Case> cases = {
      {L"fresh.doc", true, L"fresh.hash", L"", 100, true},
      {L"old.doc", true, L"old.hash", L"", 864000, false},          // a base ten days old
      {L"young.doc", true, L"young.hash", L"", 863990, true},
      {L"gone.doc", false, L"gone.hash", L"", 100, false},          // the source file was deleted
      {L"handdeleted.doc", true, L"missing.hash", L"", -1, false},  // the base was deleted by hand
      {L"firstpush.doc", true, L"", L"pending.hash", 100, true},    // not yet acknowledged
  };
  for (const Case& c : cases) {
    std::wstring source = Win(c.source);
    if (c.sourceExists) WriteFileBytes(std::string(source.begin() + 3, source.end()), "content");
    DeltaRecord record;
    const wchar_t* named = *c.committed ? c.committed : c.pending;
    std::wstring path = c.age >= 0 ? Hash(named) : Win(std::wstring(L"cfg\\lfs\\") + named);
    if (c.age >= 0) Age(path, c.age);
    (*c.committed ? record.committedItem : record.pendingItem) = DeltaItem{path, L"", L"m", L"native"};
    m_cache.Set(source, record);
  }
  Hash(L"orphan.hash");
  Hash(L"keep.txt");
  m_cache.CleanUp();
  for (const Case& c : cases) {
    DeltaRecord record;
    EXPECT_EQ(m_cache.Get(Win(c.source), record), c.kept) << std::string(c.source, c.source + wcslen(c.source));
  }
  EXPECT_EQ(ReadFileBytes("cfg/lfs/orphan.hash"), "<missing>");
  EXPECT_EQ(ReadFileBytes("cfg/lfs/old.hash"), "<missing>");
  EXPECT_EQ(ReadFileBytes("cfg/lfs/keep.txt"), "\x01");
  EXPECT_EQ(ReadFileBytes("cfg/lfs/fresh.hash"), "\x01");

  // The next tick within six hours does nothing.
  Hash(L"orphan2.hash");
  m_cache.CleanUp();
  EXPECT_EQ(ReadFileBytes("cfg/lfs/orphan2.hash"), "\x01");
}

}  // namespace
