// The key=value file form and the registry binding of the settings store, on real files and the
// registry stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Core/PlatformSupport.h"
#include "Core/StringUtil.h"
#include "SettingsTestSupport.h"
#include "StepTrials.h"

namespace tarvo::test {
namespace {

using SettingsFile = SettingsTest;

const char kHeader[] = ";\r\n;Desktop Agent\r\n;\r\n;type:teststore\r\n;encoding: utf-8\r\n;\r\n";

TEST_F(SettingsFile, SavesTheHeaderAndEscapedValuesAndReadsThemBack) {
  TestStore table(true);
  table.SetValue(L"a", L"x", false);
  table.SetValue(L"b", L"one\ntwo", false);
  table.SetValue(L"c", L"tab\there\rcr", false);
  table.Save(Win(L"t.strings"));
  EXPECT_EQ(ReadFileBytes("t.strings"),
            std::string(kHeader) + ";lines: 3\r\na=x\r\nb=one\\ntwo\r\nc=tab\\there\\rcr\r\n");

  TestStore back(true);
  EXPECT_TRUE(back.Bind(Win(L"t.strings"), false));
  EXPECT_EQ(back.Items(), table.Items());
}

TEST_F(SettingsFile, AnUnescapedLineFeedSplitsTheValue) {
  TestStore store;
  store.SetValue(L"b", L"one\nc=two", false);
  store.Save(Win(L"p.cfg"));
  TestStore back;
  back.Bind(Win(L"p.cfg"), false);
  EXPECT_EQ(back.Items(), (std::map<std::wstring, std::wstring>{{L"b", L"one"}, {L"c", L"two"}}));
}

TEST_F(SettingsFile, ReadsLineEndsBlanksCommentsAndLongLines) {
  std::string longValue(3000, 'v');
  WriteFileBytes("r.cfg", "k1=a\r\n;comment=x\nk2 = b=c\nnoequals\n=empty\nlong=" + longValue + "\nlast=z");
  TestStore store;
  EXPECT_TRUE(store.Bind(Win(L"r.cfg"), false));
  EXPECT_EQ(store.Items(), (std::map<std::wstring, std::wstring>{{L"k1", L"a"}, {L"k2 ", L" b=c"}, {L"", L"empty"},
                                                                  {L"long", _S2W(longValue)}, {L"last", L"z"}}));
  EXPECT_FALSE(store.IsDirty());
}

TEST_F(SettingsFile, AByteOrderMarkBelongsToTheFirstLine) {
  WriteFileBytes("bom.cfg", "\xEF\xBB\xBFk=v\nj=w\n");
  TestStore store;
  store.Bind(Win(L"bom.cfg"), false);
  EXPECT_EQ(store.Items(), (std::map<std::wstring, std::wstring>{{L"\xFEFFk", L"v"}, {L"j", L"w"}}));
  WriteFileBytes("bom2.cfg", "\xEF\xBB\xBF;\nj=w\n");
  store.Bind(Win(L"bom2.cfg"), false);
  EXPECT_EQ(store.Items(), (std::map<std::wstring, std::wstring>{{L"j", L"w"}}));
}

TEST_F(SettingsFile, AMissingFileFallsBackToItsBackup) {
  WriteFileBytes("m.cfg.backup", "k=old\n");
  TestStore store;
  EXPECT_TRUE(store.Bind(Win(L"m.cfg"), false));
  EXPECT_EQ(store.GetString(L"k"), L"old");
  EXPECT_TRUE(Logged("unable to load teststore, using backup"));
  EXPECT_EQ(store.GetFilePath(), Win(L"m.cfg"));

  TestStore none;
  EXPECT_FALSE(none.Bind(Win(L"nothing.cfg"), false));
  EXPECT_TRUE(Logged("teststore: file not loaded"));
}

// A save that did not reach the disk leaves an empty file (or one that cannot be read) beside the
// backup of the save before: the backup's values are loaded.
TEST_F(SettingsFile, AnEmptyOrUnreadableFileFallsBackToItsBackup) {
  struct Case {
    const char* name;
    bool folder;          // the file's name is taken by a folder
    const char* content;  // else the file's bytes
  } cases[] = {{"empty.cfg", false, ""}, {"folder.cfg", true, nullptr}};
  for (const Case& c : cases) {
    std::string name = c.name;
    if (c.folder)
      WriteFileBytes(name + "\\x", "");
    else
      WriteFileBytes(name, c.content);
    WriteFileBytes(name + ".backup", "k=good\n");
    TestStore store;
    EXPECT_TRUE(store.Bind(Win(_S2W(name)), false)) << name;
    EXPECT_EQ(store.Items(), (std::map<std::wstring, std::wstring>{{L"k", L"good"}})) << name;
    EXPECT_EQ(store.GetFilePath(), Win(_S2W(name)));
  }
  EXPECT_EQ(CountLogged("unable to load teststore, using backup"), 2u);

  // Without a backup an empty file gives no values and is set aside.
  WriteFileBytes("alone.cfg", "");
  TestStore alone;
  EXPECT_FALSE(alone.Bind(Win(L"alone.cfg"), false));
  EXPECT_TRUE(alone.Items().empty());
  EXPECT_EQ(ReadFileBytes("alone.cfg"), "<missing>");
}

// A file that does not parse (cut short, zeroed, random bytes) is damaged: the values come from the
// backup, the damaged file is kept aside and said so, and the next save leaves the good backup alone.
TEST_F(SettingsFile, ADamagedFileFallsBackToItsBackupAndNeverReplacesIt) {
  TestStore full;
  for (int i = 0; i < 40; ++i) full.SetValue(L"key" + std::to_wstring(100 + i), L"value " + std::to_wstring(i), false);
  full.Save(Win(L"d.cfg"));
  const std::string good = ReadFileBytes("d.cfg");
  std::string random;
  for (uint32_t x = 12345; random.size() < good.size();) random.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {{"cut short", good.substr(0, good.size() / 2 + 3)},
                {"cut between CR and LF", good.substr(0, good.size() - 1)},
                {"zeroed", std::string(good.size(), '\0')},
                {"zeroed tail", good.substr(0, 200) + std::string(good.size() - 200, '\0')},
                {"random", random}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (bool withBackup : {true, false}) {
      std::remove(Posix("d.cfg.backup").c_str());
      if (withBackup) WriteFileBytes("d.cfg.backup", good);
      WriteFileBytes("d.cfg", c.bytes);
      TestStore store;
      EXPECT_EQ(store.Bind(Win(L"d.cfg"), false), withBackup);
      EXPECT_EQ(store.Items().size(), withBackup ? 40u : 0u);
      EXPECT_EQ(ReadFileBytes("d.cfg"), "<missing>");
      size_t aside = 0;
      for (const auto& entry : std::filesystem::directory_iterator(Posix(""))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("d.cfg.damaged-", 0) != 0) continue;
        ++aside;
        EXPECT_EQ(ReadFileBytes(name), c.bytes);
        std::filesystem::remove(entry.path());
      }
      EXPECT_EQ(aside, 1u);
      EXPECT_TRUE(Logged("d.cfg is damaged, kept as "));
      if (!withBackup) continue;
      store.SetValue(L"key100", L"changed", false);
      store.Save(Win(L"d.cfg"));
      EXPECT_EQ(ReadFileBytes("d.cfg.backup"), good);
    }
  }
  // What a person writes stays readable: no line end after the last line, a lone zero byte.
  WriteFileBytes("hand.cfg", "a=1\nb=2");
  TestStore hand;
  EXPECT_TRUE(hand.Bind(Win(L"hand.cfg"), false));
  EXPECT_EQ(hand.Items().size(), 2u);
}

// A saved file cut right after any of its line ends (in the header too) is damaged: the values come
// from the backup and the cut file is kept aside, never copied over the backup. Files without the count
// line (of earlier versions) stay readable, and so do lines added to a saved file by hand.
TEST_F(SettingsFile, AFileCutAtALineEndIsDamaged) {
  TestStore full;
  for (int i = 0; i < 40; ++i) full.SetValue(L"key" + std::to_wstring(100 + i), L"value " + std::to_wstring(i), false);
  full.Save(Win(L"c.cfg"));
  const std::string good = ReadFileBytes("c.cfg");
  size_t cuts = 0;
  for (size_t end = good.find('\n'); end + 1 < good.size(); end = good.find('\n', end + 1)) {
    SCOPED_TRACE(end);
    ++cuts;
    WriteFileBytes("c.cfg", good.substr(0, end + 1));
    WriteFileBytes("c.cfg.backup", good);
    TestStore store;
    EXPECT_TRUE(store.Bind(Win(L"c.cfg"), false));
    EXPECT_EQ(store.Items().size(), 40u);
    EXPECT_EQ(ReadFileBytes("c.cfg"), "<missing>") << "set aside";
    for (const auto& entry : std::filesystem::directory_iterator(Posix("")))
      if (entry.path().filename().string().rfind("c.cfg.damaged-", 0) == 0) std::filesystem::remove(entry.path());
  }
  EXPECT_EQ(cuts, 6u + 1u + 40u - 1u);
  EXPECT_EQ(CountLogged("c.cfg is damaged, kept as "), cuts);

  // An older file (no count line) and a saved file with lines added by hand read whole.
  const size_t count = good.find(";lines: ");
  ASSERT_NE(count, std::string::npos);
  const std::string older = good.substr(0, count) + good.substr(good.find('\n', count) + 1);
  std::remove(Posix("c.cfg.backup").c_str());
  for (const std::string& bytes : {older, good + "added=by hand\r\n"}) {
    WriteFileBytes("c.cfg", bytes);
    TestStore store;
    EXPECT_TRUE(store.Bind(Win(L"c.cfg"), false));
    EXPECT_GE(store.Items().size(), 39u);
    EXPECT_NE(ReadFileBytes("c.cfg"), "<missing>");
  }
}

// A save killed before any of its write-type steps, or failing at them (a full disk from one step on,
// an I/O error at one step), on a clean file or on a damaged one beside its good backup: the next load
// reads all the values, the old ones or the new ones, and the backup is never a damaged file.
TEST_F(SettingsFile, ASaveCutShortAtAnyStepLosesNothing) {
  auto values = [](const std::wstring& generation) {
    std::map<std::wstring, std::wstring> items;
    for (int i = 0; i < 40; ++i) items[L"key" + std::to_wstring(100 + i)] = generation + std::to_wstring(i);
    return items;
  };
  auto saved = [&](const std::wstring& generation) {
    TestStore store;
    store.SetAll(values(generation), true);
    store.Save(Win(L"s.cfg"));
    std::string bytes = ReadFileBytes("s.cfg");
    std::remove(Posix("s.cfg").c_str());
    std::remove(Posix("s.cfg.backup").c_str());
    return bytes;
  };
  const std::string older = saved(L"older "), old = saved(L"old "), fresh = saved(L"new ");
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged file" : "clean file");
    const tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
        "*/s.cfg*",
        [&] {
          for (const auto& entry : std::filesystem::directory_iterator(Posix("")))
            if (entry.path().filename().string().rfind("s.cfg", 0) == 0) std::filesystem::remove(entry.path());
          WriteFileBytes("s.cfg", damaged ? old.substr(0, old.rfind('\n', old.size() - 2) + 1) : old);
          WriteFileBytes("s.cfg.backup", damaged ? old : older);
        },
        [&] {
          TestStore store;
          store.Bind(Win(L"s.cfg"), false);
          store.SetAll(values(L"new "), true);
          store.Save(Win(L"s.cfg"));
        },
        [&](const tarvo::test::StepTrial&) {
          TestStore next;
          next.Bind(Win(L"s.cfg"), false);
          const auto items = next.Items();
          const bool whole = items == values(L"old ") || items == values(L"new ");
          EXPECT_TRUE(whole) << items.size() << " values";
          const std::string backup = ReadFileBytes("s.cfg.backup");
          // (Missing only between a save's two renames, while the file itself is whole.)
          const bool backupGood = backup == old || backup == older || backup == fresh || backup == "<missing>";
          EXPECT_TRUE(backupGood) << backup.size() << " bytes";
          return whole && backupGood;
        });
    EXPECT_EQ(summary.losses, 0) << summary.Text();
    EXPECT_GT(summary.trials, 10) << summary.Text();
    std::printf("settings file (%s): %s\n", damaged ? "damaged" : "clean", summary.Text().c_str());
  }
}

// Each line stands on its own: a zero byte ends the line's text and never joins it to the next one,
// even in a line longer than the read buffer.
TEST_F(SettingsFile, AZeroByteEndsItsLineAndNeverJoinsTwo) {
  std::string longValue(1500, 'v');
  using namespace std::string_literals;
  std::string bytes = "a=1\0junk\nb=2\n"s + "\0x=1\nc=3\n"s + "long=" + longValue + "\0tail=9\n"s + "d=4";
  WriteFileBytes("z.cfg", bytes);
  TestStore store;
  EXPECT_TRUE(store.Bind(Win(L"z.cfg"), false));
  EXPECT_EQ(store.Items(), (std::map<std::wstring, std::wstring>{
                               {L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}, {L"long", _S2W(longValue)}, {L"d", L"4"}}));
}

// A registry save that fails (the state folder full: 1016) keeps nothing and leaves the store dirty;
// the next tick saves it.
TEST_F(SettingsFile, AFailedRegistrySaveKeepsTheOldValuesAndIsRetried) {
  TestStore store;
  store.RegistryBind(L"full", L"");
  store.SetValue(L"a", L"old", false);
  store.Save(L"");
  ASSERT_FALSE(store.IsDirty());
  RegistryLocation location = m_clientSettings->GetRegistryLocation(L"full");

  store.SetValue(L"a", L"new", false);
  store.SetValue(L"b", L"added", false);
  platform::test::InjectFault("*/registry.db", "RegSetValueExW", ERROR_REGISTRY_IO_FAILED);
  store.Tick();
  EXPECT_TRUE(store.IsDirty());
  std::map<std::wstring, std::wstring> stored;
  PlatformSupport::m_pSingleton->ReadAllStrings(location, stored);
  EXPECT_EQ(stored, (std::map<std::wstring, std::wstring>{{L"FileVersion", L"1"}, {L"a", L"old"}}));

  platform::test::ClearFaults();
  store.Tick();
  EXPECT_FALSE(store.IsDirty());
  stored.clear();
  PlatformSupport::m_pSingleton->ReadAllStrings(location, stored);
  EXPECT_EQ(stored, (std::map<std::wstring, std::wstring>{{L"FileVersion", L"1"}, {L"a", L"new"}, {L"b", L"added"}}));
}

TEST_F(SettingsFile, AFileWithoutFileVersionIsUpgradedAndStaysDirty) {
  WriteFileBytes("v.strings", "k=v\n");
  TestStore table(true, true);
  table.Bind(Win(L"v.strings"), false);
  EXPECT_EQ(table.upgrades, 1);
  EXPECT_TRUE(table.IsDirty());
  table.Save(L"");
  EXPECT_NE(ReadFileBytes("v.strings").find("FileVersion=1\r\n"), std::string::npos);
  TestStore again(true, true);
  again.Bind(Win(L"v.strings"), false);
  EXPECT_EQ(again.upgrades, 0);
  EXPECT_FALSE(again.IsDirty());
}

TEST_F(SettingsFile, AFailedSaveKeepsTheOldFileAndStaysDirty) {
  WriteFileBytes("f.cfg", "k=old\n");
  TestStore store;
  store.Bind(Win(L"f.cfg"), false);
  store.SetValue(L"k", L"new", false);
  store.Save(Win(L"missing\\folder\\f.cfg"));
  EXPECT_TRUE(store.IsDirty());  // retried on the next tick
  EXPECT_EQ(ReadFileBytes("f.cfg"), "k=old\n");
  store.Save(Win(L"f.cfg"));
  EXPECT_FALSE(store.IsDirty());
  EXPECT_NE(ReadFileBytes("f.cfg").find("k=new"), std::string::npos);
}

TEST_F(SettingsFile, MigratesTheOlderFileOnceThenReadsTheRegistry) {
  WriteFileBytes("old.cfg", "a=1\nd=5\n");
  {
    TestStore first;
    first.defaults[L"d"] = L"5";
    first.required.insert(L"must");
    first.defaults[L"must"] = L"computed";
    EXPECT_TRUE(first.RegistryBind(L"mig", Win(L"old.cfg")));
    EXPECT_TRUE(first.IsDirty());
    EXPECT_FALSE(first.HasValue(L"must"));  // migration does not ask for the required keys
  }
  std::map<std::wstring, std::wstring> stored;
  PlatformSupport::m_pSingleton->ReadAllStrings(m_clientSettings->GetRegistryLocation(L"mig"), stored);
  EXPECT_EQ(stored, (std::map<std::wstring, std::wstring>{{L"a", L"1"}, {L"FileVersion", L"1"}}));

  WriteFileBytes("old.cfg", "a=changed\n");
  TestStore second;
  second.required.insert(L"must");
  second.defaults[L"must"] = L"computed";
  EXPECT_TRUE(second.RegistryBind(L"mig", Win(L"old.cfg")));
  EXPECT_EQ(second.GetString(L"a"), L"1");
  EXPECT_TRUE(second.HasValue(L"must"));
  PlatformSupport::m_pSingleton->ReadAllStrings(m_clientSettings->GetRegistryLocation(L"mig"), stored);
  EXPECT_EQ(stored[L"must"], L"computed");
}

}  // namespace
}  // namespace tarvo::test
