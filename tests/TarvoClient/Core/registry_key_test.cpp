// CRegistryKey and the typed registry layer against the Windows layer's real registry files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "LogTestSupport.h"
#include "platform_settings.h"

namespace {

// Opens the log for each test and undoes the elevation override afterwards, so a test that drops
// elevation does not change the next one.
class RegistryKeyTest : public tarvo::test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
  }
  void TearDown() override {
    // The variable goes before the reload, because the reload is what makes the changed
    // environment take effect.
    unsetenv("TARVO_ELEVATED");
    platform::ReloadSettings();
    LogTest::TearDown();
  }
  bool LogHas(const std::string& text) {
    for (const auto& line : LogTexts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(RegistryKeyTest, StringsAndNumbersRoundTrip) {
  // The first argument picks the root: 2 shows up as HKCU and 3 as HKLM in the names checked
  // below. The last one selects the 64-bit hive.
  CRegistryKey key(2, L"Software\\X", false);
  ASSERT_TRUE(key.IsOpen());
  EXPECT_FALSE(key.readOnly);
  std::wstring exact(1024, L'a');
  ASSERT_TRUE(key.SetValue(exact, L"exact"));
  std::wstring text;
  ASSERT_TRUE(key.GetValue(text, L"exact"));
  EXPECT_EQ(text, exact);

  // The largest 32-bit unsigned number must come back as 4294967295 and not as -1.
  ASSERT_TRUE(key.SetValue(4294967295u, L"max"));
  ASSERT_TRUE(key.GetValue(text, L"max"));
  EXPECT_EQ(text, L"4294967295");
  int number = 0;
  // A number can be read from text: the spaces are skipped and reading stops at the a, giving -12.
  ASSERT_TRUE(key.SetValue(std::wstring(L"  -12abc"), L"n"));
  ASSERT_TRUE(key.GetValue(number, L"n"));
  EXPECT_EQ(number, -12);

  CByteBuffer bytes;
  bytes.Append("\x01\x02", 2);
  ASSERT_TRUE(key.SetBinary(L"bin", bytes));
  // A value of the wrong type fails without touching the target or setting lastError, unlike a
  // missing value, which sets error 2.
  text = L"kept";
  EXPECT_FALSE(key.GetValue(text, L"bin")) << "another type";
  EXPECT_EQ(key.lastError, 0u);
  EXPECT_EQ(text, L"kept");
}

// Values longer than the first read buffer are read again with the size the registry reports.
TEST_F(RegistryKeyTest, LongValuesReadBackWhole) {
  CRegistryKey key(2, L"Software\\X", false);
  std::wstring filter(5000, L'f');
  ASSERT_TRUE(key.SetValue(filter, L"filter"));
  std::wstring text;
  ASSERT_TRUE(key.GetValue(text, L"filter"));
  EXPECT_EQ(text, filter);
  CByteBuffer big;
  std::string blob(9000, 'b');
  big.Append(blob.data(), static_cast<DWORD>(blob.size()));
  ASSERT_TRUE(key.SetBinary(L"feature_cache", big));
  CByteBuffer out;
  ASSERT_TRUE(key.GetBinary(L"feature_cache", out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), blob);
}

TEST_F(RegistryKeyTest, FailedReadNamesTheErrorKeyAndValue) {
  CRegistryKey key(2, L"Software\\X", false);
  std::wstring text;
  EXPECT_FALSE(key.GetValue(text, L"Foo"));
  EXPECT_EQ(key.lastError, 2u);
  // After a failure the full name carries the error text in front and the value name in brackets.
  // The successful write below brings back the plain name.
  EXPECT_EQ(key.GetFullName(),
            L"Error(2) The system cannot find the file specified.\r\n: HKCU\\Software\\X(Foo)");
  EXPECT_TRUE(key.SetValue(std::wstring(L"v"), L"Foo"));
  EXPECT_EQ(key.GetFullName(), L"HKCU\\Software\\X");
  CRegistryKey wide(2, L"Software\\X", true);
  EXPECT_EQ(wide.GetFullName(), L"HKCU\\Software\\X (64-bit hive)");
}

TEST_F(RegistryKeyTest, UnelevatedMachineKeyOpensReadOnlyOrNotAtAll) {
  { CRegistryKey make(3, L"Software\\Tarvo", false); }
  // The key is created before elevation is dropped, since an unelevated open of a missing machine
  // key fails, as the second half of this test shows.
  setenv("TARVO_ELEVATED", "0", 1);
  platform::ReloadSettings();
  Sink().SetLevel(6);
  CRegistryKey existing(3, L"Software\\Tarvo", false);
  EXPECT_TRUE(existing.IsOpen());
  EXPECT_TRUE(existing.readOnly);
  EXPECT_FALSE(existing.SetValue(std::wstring(L"x"), L"v"));
  // 5 is the Windows code for access denied.
  EXPECT_EQ(existing.lastError, 5u);
  EXPECT_TRUE(LogHas("ReadOnly: HKLM\\Software\\Tarvo"));
  CRegistryKey missing(3, L"Software\\Missing", false);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_NE(missing.lastError, 0u);
  // Filled beforehand, so a failed enumeration that cleared the container would be noticed.
  std::vector<std::wstring> names{L"kept"};
  EXPECT_FALSE(missing.EnumSubKeys(names)) << "no handle: false, the container untouched";
  EXPECT_EQ(names.size(), 1u);
  std::wstring text;
  EXPECT_FALSE(missing.GetValue(text, L"v"));
}

TEST_F(RegistryKeyTest, CopyToTurnsNumbersIntoTextAndCopiesSubKeys) {
  CRegistryKey source(2, L"Software\\Src", false);
  source.SetValue(5u, L"count");
  source.SetValue(std::wstring(L"t"), L"name");
  CByteBuffer b;
  // The length is given explicitly because the first byte is zero and would end a C string at
  // once.
  b.Append("\x00\x07", 2);
  source.SetBinary(L"bin", b);
  { CRegistryKey sub(2, L"Software\\Src\\Sub\\Deep", false); sub.SetValue(std::wstring(L"d"), L"deep"); }
  CRegistryKey dest(3, L"Software\\Dst", false);
  source.CopyTo(dest);
  EXPECT_TRUE(LogHas("CopySource:      HKCU\\Software\\Src"));
  EXPECT_TRUE(LogHas("CopyDestination: HKLM\\Software\\Dst"));

  std::map<std::wstring, DWORD> types;
  dest.EnumValues(types);
  // Looking up an absent name in the map yields 0, which is neither REG_SZ nor REG_BINARY, so a
  // value that was not copied fails here. The number 5 arrives as text, while binary keeps its
  // type.
  EXPECT_EQ(types[L"count"], REG_SZ);
  EXPECT_EQ(types[L"bin"], REG_BINARY);
  std::wstring text;
  ASSERT_TRUE(dest.GetValue(text, L"count"));
  EXPECT_EQ(text, L"5");
  CByteBuffer out;
  ASSERT_TRUE(dest.GetBinary(L"bin", out));
  EXPECT_EQ(out.length, 2u);
  // Opening can create the key, so an open handle proves nothing; the value read from it shows
  // that the nested copy took place.
  CRegistryKey deep(3, L"Software\\Dst\\Sub\\Deep", false);
  ASSERT_TRUE(deep.GetValue(text, L"deep"));
  EXPECT_EQ(text, L"d");
}

TEST_F(RegistryKeyTest, EraseAllRemovesValuesAndNestedKeysQuietly) {
  {
    CRegistryKey key(2, L"Software\\E", false);
    key.SetValue(std::wstring(L"s"), L"s");
    CByteBuffer b;
    b.Append("x", 1);
    key.SetBinary(L"b", b);
    // Two levels deep on purpose: Windows does not delete a key that still has subkeys through its
    // plain delete call, so erasing has to work from the bottom up.
    CRegistryKey sub(2, L"Software\\E\\A\\B", false);
    sub.SetValue(1u, L"n");
  }
  // Counted before the erase, so a line logged by it or by the enumerations shows as a difference.
  size_t linesBefore = LogTexts().size();
  CRegistryKey key(2, L"Software\\E", false);
  key.EraseAll();
  std::map<std::wstring, DWORD> values;
  std::vector<std::wstring> subKeys;
  // Enumeration returns false for an open key with nothing in it, so false alone does not mean an
  // error.
  EXPECT_FALSE(key.EnumValues(values));
  EXPECT_FALSE(key.EnumSubKeys(subKeys));
  EXPECT_EQ(LogTexts().size(), linesBefore);
}

TEST(RegistryLocationPaths, AppendSplitAndRemove) {
  // The cases cover a trailing backslash that must not be doubled, an empty base that must not
  // gain a leading one, and an empty name that adds nothing.
  struct Case {
    std::wstring path, name, expected;
  } appends[] = {{L"A\\", L"B", L"A\\B"}, {L"", L"B", L"B"}, {L"A", L"", L"A"}};
  for (const auto& c : appends) {
    RegistryLocation l(2, c.path);
    AppendKeyPath(l, c.name);
    EXPECT_EQ(l.path, c.expected) << c.path;
  }
  RegistryLocation l(2, L"A\\B\\C\\");
  std::wstring name;
  // The trailing backslash is ignored, so the last component is C and not an empty name.
  SplitKeyPath(l, name);
  EXPECT_EQ(l.path, L"A\\B");
  EXPECT_EQ(name, L"C");
  RegistryLocation single(2, L"A");
  name = L"untouched";
  // With a single component there is nothing to split off, and both arguments stay as they were.
  SplitKeyPath(single, name);
  EXPECT_EQ(single.path, L"A");
  EXPECT_EQ(name, L"untouched");
  // The path was already cut to A\B by the split above, so removing B leaves A.
  RemoveLastKeyComponent(l);
  EXPECT_EQ(l.path, L"A");
}

// Gives each test its own PlatformSupport on top of the log and registry setup. Tests choose the
// implementation themselves, since some need it to be absent.
class PlatformSupportTest : public RegistryKeyTest {
 protected:
  void SetUp() override {
    RegistryKeyTest::SetUp();
    // Cleared before construction and again after destruction, so no test meets a pointer to an
    // object that belonged to another.
    PlatformSupport::m_pSingleton = nullptr;
    m_support = std::make_unique<PlatformSupport>();
  }
  void TearDown() override {
    m_support.reset();
    PlatformSupport::m_pSingleton = nullptr;
    RegistryKeyTest::TearDown();
  }
  std::unique_ptr<PlatformSupport> m_support;
  RegistryLocation m_where{2, L"Software\\Tarvo", false};
};

TEST_F(PlatformSupportTest, NumbersAreTextAndMissingValuesAreQuiet) {
  m_support->SetImplementation(new CPlatformWindowsStd);
  m_support->WriteNumber(m_where, L"n", -5);
  CRegistryKey key(m_where);
  std::map<std::wstring, DWORD> types;
  key.EnumValues(types);
  EXPECT_EQ(types[L"n"], REG_SZ);
  int32_t number = 0;
  EXPECT_TRUE(m_support->ReadNumber(m_where, L"n", number));
  EXPECT_EQ(number, -5);
  key.SetValue(7u, L"d");
  key.SetValue(std::wstring(L"12abc"), L"s");
  // Reading accepts a real number value as well as text, and text with trailing letters gives its
  // leading digits.
  EXPECT_TRUE(m_support->ReadNumber(m_where, L"d", number));
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(m_support->ReadNumber(m_where, L"s", number));
  EXPECT_EQ(number, 12);

  size_t before = LogTexts().size();
  std::wstring text = L"x";
  EXPECT_FALSE(m_support->ReadString(m_where, L"missing", text));
  // On failure the text is emptied, unlike CRegistryKey::GetValue, which keeps the old content. A
  // missing value stays out of the log; a wrong type, checked below, does not.
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(LogTexts().size(), before);
  CByteBuffer b;
  b.Append("z", 1);
  m_support->WriteBinary(m_where, L"bin", b);
  text = L"x";
  EXPECT_FALSE(m_support->ReadString(m_where, L"bin", text));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(LogHas("HKCU\\Software\\Tarvo")) << "a value of another type is logged";
}

// Numbers read are kept while the registry's files stay as they were; any write in between, here
// through a key of its own after the files settled, is read at the next call.
TEST_F(PlatformSupportTest, AKeptNumberFollowsEveryWrite) {
  m_support->SetImplementation(new CPlatformWindowsStd);
  int32_t number = 0;
  EXPECT_FALSE(m_support->ReadNumber(m_where, L"debug", number));
  m_support->WriteNumber(m_where, L"debug", 1);
  EXPECT_TRUE(m_support->ReadNumber(m_where, L"debug", number));
  EXPECT_EQ(number, 1);
  // The extra 100000000 ns is 0.1 s, which puts the reads below clearly past the settling time.
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::kRegistryMarkSettleNs + 100000000));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(m_support->ReadNumber(m_where, L"debug", number));
    EXPECT_EQ(number, 1);
  }
  number = 0;
  // Asked for while still absent, so that the write at the end also shows that a remembered
  // absence does not hide a new value.
  EXPECT_FALSE(m_support->ReadNumber(m_where, L"missing", number));
  EXPECT_EQ(number, 0) << "a value not there leaves the number alone";

  // Written past m_support, so it gets no direct notice of the change and has to detect it by
  // itself.
  CRegistryKey(m_where).SetValue(std::wstring(L"83957"), L"debug");
  EXPECT_TRUE(m_support->ReadNumber(m_where, L"debug", number));
  EXPECT_EQ(number, 83957);
  CRegistryKey(m_where).EraseValue(L"debug");
  // A value the registry never held here, so both a stale 83957 and a reset to zero would show.
  number = 4;
  EXPECT_FALSE(m_support->ReadNumber(m_where, L"debug", number));
  EXPECT_EQ(number, 4);
  CRegistryKey(m_where).SetValue(7u, L"missing");
  EXPECT_TRUE(m_support->ReadNumber(m_where, L"missing", number));
  EXPECT_EQ(number, 7);
}

TEST_F(PlatformSupportTest, WithoutImplementationForwardersReportChecks) {
  int32_t number = 3;
  EXPECT_FALSE(m_support->ReadNumber(m_where, L"n", number));
  EXPECT_FALSE(LogHas("Check Failed")) << "ReadNumber reports nothing";
  std::wstring text;
  EXPECT_FALSE(m_support->ReadString(m_where, L"n", text));
  EXPECT_TRUE(LogHas("Check Failed: \"FALSE\" @PlatformSupport:68"));
  m_support->SetImplementation(new CPlatformWindowsStd);
  // Shutdown drops the implementation, and later calls behave as if none had been set: the write
  // reports a check and stores nothing.
  m_support->Shutdown();
  EXPECT_EQ(m_support->impl, nullptr);
  m_support->WriteString(m_where, L"n", L"v");
  EXPECT_TRUE(LogHas("@PlatformSupport:57"));
  // Read through a key of its own, because m_support can no longer reach the registry.
  CRegistryKey key(m_where);
  EXPECT_FALSE(key.GetValue(text, L"n")) << "nothing was written";
}

TEST_F(PlatformSupportTest, LocalAppDataFolderFollowsTheEnvironment) {
  EXPECT_EQ(GetLocalAppDataFolder(), L"C:\\home\\.local\\share");
  // Copied into strings at once, since the pointers from getenv may not survive the changes that
  // follow.
  std::string saved = getenv("XDG_DATA_HOME"), home = getenv("HOME");
  setenv("XDG_DATA_HOME", "", 1);
  unsetenv("HOME");
  EXPECT_EQ(GetLocalAppDataFolder(), L"") << "nothing to resolve";
  // Put back by hand: the environment belongs to the whole process, so later tests would otherwise
  // run without these folders.
  setenv("XDG_DATA_HOME", saved.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
}

}  // namespace
