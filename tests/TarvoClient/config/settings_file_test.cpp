// The key=value file form and the registry binding of the settings store, on real files and the
// registry stand-in.
#include <gtest/gtest.h>

#include "Core/PlatformSupport.h"
#include "Core/StringUtil.h"
#include "SettingsTestSupport.h"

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
  EXPECT_EQ(ReadFileBytes("t.strings"), std::string(kHeader) + "a=x\r\nb=one\\ntwo\r\nc=tab\\there\\rcr\r\n");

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
