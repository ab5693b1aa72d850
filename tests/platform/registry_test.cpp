// The registry keeps keys and typed values as Windows does, in the sandbox's SQLite files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

#include "DesktopEntries.h"
#include "Sandbox.h"
#include "StepTrials.h"
#include "platform_settings.h"
#include "ktmw32.h"
#include "windows.h"

namespace {

class Registry : public tarvo::test::SandboxTest {
 protected:
  void TearDown() override {
    unsetenv("TARVO_ELEVATED");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  static void Unelevated() {
    setenv("TARVO_ELEVATED", "0", 1);
    platform::ReloadSettings();
  }
  static HKEY Create(HKEY root, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, disposition), ERROR_SUCCESS) << path;
    return key;
  }
  static LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * sizeof(WCHAR)));
  }
  static LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  static LSTATUS Query(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
  }
  static std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
      DWORD size = 64;
      if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.push_back(name);
    }
    return names;
  }
  // Starts the helper program with the arguments (see helper/service_helper.cpp).
  static pid_t StartHelper(std::vector<const char*> args) {
    std::string helper = TARVO_SERVICE_HELPER;
    args.insert(args.begin(), helper.c_str());
    args.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
      execv(helper.c_str(), const_cast<char**>(args.data()));
      _exit(127);
    }
    return child;
  }
  static int ExitCodeOf(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string UserDatabase() {
    return Box().Root() + "/state/users/" + getpwuid(geteuid())->pw_name + "/registry.db";
  }
};

TEST_F(Registry, StringWithoutTerminatorReadsBackWholeAndShortBufferGives234WithSize) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Tarvo");
  std::wstring exact(1024, L'x'), longer(1025, L'y');
  ASSERT_EQ(SetString(key, L"exact", exact), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, L"longer", longer), ERROR_SUCCESS);

  WCHAR buffer[1024];
  DWORD type = 0, size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(key, L"EXACT", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 1024 * sizeof(WCHAR));
  EXPECT_EQ(std::wstring(buffer, size / sizeof(WCHAR)), exact);

  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key, L"longer", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 1025 * sizeof(WCHAR));
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"longer", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 1025 * sizeof(WCHAR));
  EXPECT_EQ(RegQueryValueExW(key, L"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, TypedValuesKeepTheirBytesAndNamesIgnoreCase) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Types");
  ASSERT_EQ(SetDword(key, L"Max", 4294967295u), ERROR_SUCCESS);
  ULONGLONG q = 1ULL << 40;
  ASSERT_EQ(RegSetValueExW(key, L"Q", 0, REG_QWORD, reinterpret_cast<BYTE*>(&q), sizeof q), ERROR_SUCCESS);
  const BYTE bin[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(RegSetValueExW(key, L"Bin", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  const wchar_t multi[] = L"a\0bc\0";
  ASSERT_EQ(RegSetValueExW(key, L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);

  DWORD d = 0, type = 0, size = sizeof d;
  ASSERT_EQ(RegQueryValueExW(key, L"max", nullptr, &type, reinterpret_cast<BYTE*>(&d), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(d, 4294967295u);
  ULONGLONG q2 = 0;
  size = sizeof q2;
  ASSERT_EQ(RegQueryValueExW(key, L"q", nullptr, &type, reinterpret_cast<BYTE*>(&q2), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(q2, q);
  BYTE out[16];
  size = sizeof out;
  ASSERT_EQ(RegQueryValueExW(key, L"BIN", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), std::string(reinterpret_cast<const char*>(bin), 4));
  wchar_t multiOut[8];
  size = sizeof multiOut;
  ASSERT_EQ(RegQueryValueExW(key, L"multi", nullptr, &type, reinterpret_cast<BYTE*>(multiOut), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(std::wstring(multiOut, size / sizeof(WCHAR)), std::wstring(multi, 6));

  // Overwriting keeps the name as first written and the value's place in the order.
  ASSERT_EQ(SetDword(key, L"MAX", 7), ERROR_SUCCESS);
  WCHAR name[32];
  DWORD nameSize = 32;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"Max");
  EXPECT_EQ(RegDeleteValueW(key, L"max"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"max"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, CreateReportsDispositionAndOpenOfMissingKeyGives2) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\A\\B\\C", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  key = Create(HKEY_CURRENT_USER, L"software\\a\\b\\c", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(Registry, MachineWritesNeedElevationAndTheReadOnlyOpenStillWorks) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, L"Software\\Tarvo");
  ASSERT_EQ(SetString(key, L"Path", L"C:\\x"), ERROR_SUCCESS);
  RegCloseKey(key);

  Unelevated();
  HKEY denied = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tarvo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &denied,
                            nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, nullptr, 0, KEY_READ, nullptr, &denied,
                            nullptr),
            ERROR_ACCESS_DENIED)
      << "creating a machine key";
  HKEY readOnly = Create(HKEY_LOCAL_MACHINE, L"Software\\Tarvo", KEY_READ);
  WCHAR buffer[16];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(readOnly, L"Path", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(readOnly, L"Path", L"y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readOnly, L"Path"), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  // The user's own root stays writable.
  HKEY user = Create(HKEY_CURRENT_USER, L"Software\\Tarvo");
  EXPECT_EQ(SetString(user, L"x", L"y"), ERROR_SUCCESS);
  RegCloseKey(user);
}

TEST_F(Registry, TheTwoMachineViewsOfSoftwareDiffer) {
  HKEY def = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tarvo");
  HKEY wide = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tarvo", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  ASSERT_EQ(SetString(def, L"v", L"32"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(wide, L"v", L"64"), ERROR_SUCCESS);
  WCHAR buffer[8];
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(def, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buffer, size / sizeof(WCHAR)), L"32");
  HKEY redirected = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Tarvo", 0, KEY_READ | KEY_WOW64_64KEY,
                          &redirected),
            ERROR_SUCCESS)
      << "the default view is stored below WOW6432Node";
  RegCloseKey(redirected);
  // HKCR is the Classes key of the machine, in one view.
  HKEY cls = Create(HKEY_CLASSES_ROOT, L"Word.Application\\CurVer");
  RegCloseKey(cls);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Word.Application", 0, KEY_READ, &cls),
            ERROR_SUCCESS);
  RegCloseKey(cls);
  RegCloseKey(def);
  RegCloseKey(wide);
}

TEST_F(Registry, EnumerationOrdersAndLimits) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Enum");
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma"}) RegCloseKey(Create(key, name));
  for (const wchar_t* name : {L"zeta", L"Eta", L"a-long-value-name"}) SetDword(key, name, 1);

  std::vector<std::wstring> keys, values;
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    DWORD size = 64;
    LSTATUS s = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(s, ERROR_SUCCESS);
    EXPECT_EQ(size, wcslen(name));
    keys.push_back(name);
  }
  for (DWORD i = 0;; ++i) {
    DWORD size = 64;
    if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    values.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
  EXPECT_EQ(values, (std::vector<std::wstring>{L"zeta", L"Eta", L"a-long-value-name"}));
  DWORD small = 5;
  EXPECT_EQ(RegEnumValueW(key, 2, name, &small, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  DWORD subKeys = 0, nValues = 0, maxName = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &nValues, &maxName, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(nValues, 3u);
  EXPECT_EQ(maxName, 17u);
  RegCloseKey(key);
}

// Enumeration goes on from where the handle's last call stopped, yet every index gives what counting
// from the first gives at that moment: after an entry before it went or came through this handle, through
// another handle, or through another connection (a committed registry transaction); for the same index
// asked again after ERROR_MORE_DATA; and for an index further on.
TEST_F(Registry, EnumerationFollowsChangesOfTheKey) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Moving");
  for (const wchar_t* name : {L"v0", L"v1", L"v2", L"v3", L"v4", L"v5"}) SetDword(key, name, 1);
  for (const wchar_t* name : {L"k0", L"k1", L"k2", L"k3", L"k4", L"k5"}) RegCloseKey(Create(key, name));
  auto valueAt = [](HKEY k, DWORD index) -> std::wstring {
    WCHAR name[64];
    DWORD size = 64;
    return RegEnumValueW(k, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? name : L"-";
  };
  auto keyAt = [](HKEY k, DWORD index) -> std::wstring {
    WCHAR name[64];
    DWORD size = 64;
    return RegEnumKeyExW(k, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? name : L"-";
  };
  auto inTransaction = [](auto change) {
    HANDLE transaction = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HKEY transacted = nullptr;
    ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Moving", 0, KEY_ALL_ACCESS, &transacted,
                                    transaction, nullptr),
              ERROR_SUCCESS);
    change(transacted);
    RegCloseKey(transacted);
    ASSERT_TRUE(CommitTransaction(transaction));
    CloseHandle(transaction);
  };
  HKEY other = Create(HKEY_CURRENT_USER, L"Software\\Moving");

  EXPECT_EQ(valueAt(key, 0), L"v0");
  EXPECT_EQ(valueAt(key, 1), L"v1");
  ASSERT_EQ(RegDeleteValueW(key, L"v0"), ERROR_SUCCESS);  // v1 v2 v3 v4 v5
  EXPECT_EQ(valueAt(key, 2), L"v3");
  ASSERT_EQ(RegDeleteValueW(other, L"v1"), ERROR_SUCCESS);  // v2 v3 v4 v5
  EXPECT_EQ(valueAt(key, 3), L"v5");
  WCHAR name[64];
  DWORD small = 1;
  EXPECT_EQ(RegEnumValueW(key, 3, name, &small, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(valueAt(key, 3), L"v5");
  EXPECT_EQ(valueAt(key, 4), L"-");
  EXPECT_EQ(valueAt(key, 0), L"v2");
  EXPECT_EQ(valueAt(key, 1), L"v3");
  inTransaction([](HKEY transacted) { ASSERT_EQ(RegDeleteValueW(transacted, L"v2"), ERROR_SUCCESS); });  // v3 v4 v5
  EXPECT_EQ(valueAt(key, 2), L"v5");
  ASSERT_EQ(SetDword(key, L"v2", 2), ERROR_SUCCESS);  // v3 v4 v5 v2
  EXPECT_EQ(valueAt(key, 3), L"v2");

  EXPECT_EQ(keyAt(key, 0), L"k0");
  EXPECT_EQ(keyAt(key, 1), L"k1");
  ASSERT_EQ(RegDeleteKeyW(key, L"k0"), ERROR_SUCCESS);  // k1 k2 k3 k4 k5
  EXPECT_EQ(keyAt(key, 2), L"k3");
  RegCloseKey(Create(other, L"a"));  // a k1 k2 k3 k4 k5
  EXPECT_EQ(keyAt(key, 3), L"k3");
  inTransaction([](HKEY transacted) { ASSERT_EQ(RegDeleteKeyW(transacted, L"k1"), ERROR_SUCCESS); });  // a k2 k3 k4 k5
  EXPECT_EQ(keyAt(key, 4), L"k5");
  EXPECT_EQ(keyAt(key, 1), L"k2");
  EXPECT_EQ(keyAt(key, 5), L"-");
  RegCloseKey(other);
  RegCloseKey(key);
}

TEST_F(Registry, DeletesRefuseKeysWithSubKeysAndTreesGoWhole) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Del\\Child\\Grand");
  SetDword(key, L"x", 1);
  HKEY parent = Create(HKEY_CURRENT_USER, L"Software\\Del");
  EXPECT_EQ(RegDeleteKeyW(parent, L"Child"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(parent, L"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(parent, L"child"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED)
      << "an open handle of a deleted key";
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(parent, L"Child", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  RegCloseKey(parent);
}

TEST_F(Registry, TwoProcessesWriteTheSameDatabase) {
  pid_t children[2] = {StartHelper({"-regwrite", "a", "200"}), StartHelper({"-regwrite", "b", "200"})};
  for (pid_t child : children) EXPECT_EQ(ExitCodeOf(child), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 400u);
  RegCloseKey(key);
}

// The ids this process resolved are not trusted once another process changed the database: a key
// deleted and made again there is found by its path, not by the id another key may have taken.
TEST_F(Registry, AKeyMadeAgainByAnotherProcessIsFoundByItsPath) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Recreated");
  ASSERT_EQ(SetDword(key, L"x", 1), ERROR_SUCCESS);
  ASSERT_EQ(ExitCodeOf(StartHelper({"-regrecreate"})), 0);
  EXPECT_EQ(Query(key, L"x"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(key, L"y"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, L"z", 3), ERROR_SUCCESS);
  HKEY other = Create(HKEY_CURRENT_USER, L"Software\\Other");
  EXPECT_TRUE(ValueNames(other).empty());
  RegCloseKey(other);
  RegCloseKey(key);
}

// A caller may keep a value while the database's mark stays the same: reads leave the mark alone, and
// after a write of this process or a commit of another one no mark equals the one taken before.
TEST_F(Registry, TheMarkOfADatabaseChangesWithEveryWriteOfAnyProcess) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Marked");
  ASSERT_EQ(SetDword(key, L"x", 1), ERROR_SUCCESS);
  platform::RegistryMark first, second;
  EXPECT_FALSE(platform::GetRegistryMark(HKEY_CURRENT_USER, first)) << "the files were just written";
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::kRegistryMarkSettleNs + 100000000));
  ASSERT_TRUE(platform::GetRegistryMark(HKEY_CURRENT_USER, first));
  EXPECT_EQ(Query(key, L"x"), ERROR_SUCCESS);
  ASSERT_TRUE(platform::GetRegistryMark(HKEY_CURRENT_USER, second));
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(platform::GetRegistryMark(reinterpret_cast<HKEY>(key), second)) << "only a root has a mark";

  ASSERT_EQ(ExitCodeOf(StartHelper({"-regwrite", "m", "1"})), 0);
  EXPECT_FALSE(platform::GetRegistryMark(HKEY_CURRENT_USER, second) && second == first);
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::kRegistryMarkSettleNs + 100000000));
  ASSERT_TRUE(platform::GetRegistryMark(HKEY_CURRENT_USER, second));
  EXPECT_FALSE(second == first) << "another process's commit is seen after the files settled too";

  first = second;
  ASSERT_EQ(SetDword(key, L"x", 2), ERROR_SUCCESS);
  EXPECT_FALSE(platform::GetRegistryMark(HKEY_CURRENT_USER, second) && second == first);
  RegCloseKey(key);
}

// A transaction's work is seen by its own keys at once, by everyone else only once it is committed.
TEST_F(Registry, ATransactionIsSeenByOthersOnlyOnceCommitted) {
  HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  ASSERT_NE(tx, INVALID_HANDLE_VALUE);
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Tx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    &disposition, tx, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(SetString(key, L"a", L"1"), ERROR_SUCCESS);
  HKEY sub = Create(key, L"Sub");  // a key opened below a transacted key belongs to the transaction
  ASSERT_EQ(SetDword(sub, L"n", 2), ERROR_SUCCESS);
  EXPECT_EQ(Query(sub, L"n"), ERROR_SUCCESS);

  HKEY outside = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tx", 0, KEY_READ, &outside), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(CommitTransaction(tx)) << GetLastError();
  EXPECT_FALSE(CommitTransaction(tx));
  EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_ALREADY_COMMITTED);
  EXPECT_EQ(SetString(key, L"late", L"x"), static_cast<LSTATUS>(ERROR_TRANSACTION_NOT_ACTIVE));

  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tx\\Sub", 0, KEY_READ, &outside), ERROR_SUCCESS);
  EXPECT_EQ(Query(outside, L"n"), ERROR_SUCCESS);
  RegCloseKey(outside);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tx", 0, KEY_ALL_ACCESS, &outside), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(outside), std::vector<std::wstring>{L"a"});
  EXPECT_EQ(SetString(outside, L"b", L"2"), ERROR_SUCCESS) << "the write lock went with the transaction";
  RegCloseKey(outside);
  for (HKEY k : {key, sub}) RegCloseKey(k);
  EXPECT_TRUE(CloseHandle(tx));
  EXPECT_FALSE(CommitTransaction(reinterpret_cast<HANDLE>(HKEY_CURRENT_USER)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Plain writes of other threads wait while a transaction holds the database's write lock, and go on
// once it is committed: none of them fails, and nothing of the transaction is lost.
TEST_F(Registry, PlainWritesOfOtherThreadsWaitForATransaction) {
  HKEY plain = Create(HKEY_CURRENT_USER, L"Software\\Plain");
  HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Batch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr, tx, nullptr),
            ERROR_SUCCESS);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (SetDword(plain, (L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i)).c_str(), i) != ERROR_SUCCESS)
          ++failures;
    });
  }
  for (int i = 0; i < 100; ++i)
    if (SetDword(key, (L"v" + std::to_wstring(i)).c_str(), i) != ERROR_SUCCESS) ++failures;
  EXPECT_TRUE(CommitTransaction(tx));
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ValueNames(plain).size(), 60u);
  EXPECT_EQ(ValueNames(key).size(), 0u) << "the transaction's key sees nothing once it ended";
  RegCloseKey(key);
  CloseHandle(tx);
  HKEY batch = Create(HKEY_CURRENT_USER, L"Software\\Batch");
  EXPECT_EQ(ValueNames(batch).size(), 100u);
  RegCloseKey(batch);
  RegCloseKey(plain);
}

// Rolled back, or abandoned (every handle closed before a commit): nothing of the work stays, and the
// keys it made are not taken for real ones afterwards.
TEST_F(Registry, ATransactionThatIsNotCommittedLeavesNothing) {
  HKEY software = Create(HKEY_CURRENT_USER, L"Software");
  for (bool rolledBack : {true, false}) {
    HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyTransactedW(software, L"Gone\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr,
                                      tx, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"a", L"1"), ERROR_SUCCESS);
    if (rolledBack) {
      EXPECT_TRUE(RollbackTransaction(tx));
      EXPECT_FALSE(CommitTransaction(tx));
      EXPECT_EQ(GetLastError(), ERROR_TRANSACTION_ALREADY_ABORTED);
    }
    RegCloseKey(key);
    CloseHandle(tx);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(software, L"Gone", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND) << rolledBack;
    HKEY plain = Create(software, L"Gone\\Deeper");
    EXPECT_EQ(SetString(plain, L"b", L"2"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(plain), std::vector<std::wstring>{L"b"});
    RegCloseKey(plain);
    EXPECT_EQ(RegDeleteTreeW(software, L"Gone"), ERROR_SUCCESS);
  }
  RegCloseKey(software);
}

// A database written before the value-order index existed: opened for writing it gets the index, and
// its values keep their order.
TEST_F(Registry, ADatabaseWithoutTheOrderIndexGetsItAndKeepsItsOrder) {
  std::filesystem::create_directories(std::filesystem::path(UserDatabase()).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(UserDatabase().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                         " fold TEXT NOT NULL, view INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold));"
                         "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                         " type INTEGER NOT NULL, data BLOB, seq INTEGER NOT NULL, PRIMARY KEY(key, fold));"
                         "INSERT INTO keys VALUES(1, 0, 'HKCU', 'HKCU', 0), (2, 1, 'Software', 'SOFTWARE', 0),"
                         " (3, 2, 'Old', 'OLD', 0);"
                         "INSERT INTO vals VALUES(3, 'c', 'C', 4, x'01000000', 5), (3, 'a', 'A', 4, x'02000000', 3),"
                         " (3, 'b', 'B', 4, x'03000000', 9);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Old");
  EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"a", L"c", L"b"}));
  ASSERT_EQ(SetDword(key, L"d", 4), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, L"A", 5), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"a", L"c", L"b", L"d"}));
  RegCloseKey(key);
  platform::test::CloseRegistryDatabases();

  ASSERT_EQ(sqlite3_open_v2(UserDatabase().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT seq FROM vals WHERE name='d'", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 10);
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='vals_seq'", -1, &st, nullptr);
  EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A damaged database is told from a missing key: every call gives 1015, and stderr says so once.
class DamagedRegistry : public Registry, public ::testing::WithParamInterface<const char*> {
 protected:
  // Damages the file's bytes the way the parameter names.
  static void Damage(const std::string& path, const std::string& how) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    auto size = static_cast<size_t>(file.tellg());
    if (how == "header") {
      file.seekp(0);
      file << std::string(100, 'x');
    } else if (how == "pages") {
      std::mt19937 random(7);
      std::string noise(size - 4096, '\0');
      for (char& ch : noise) ch = static_cast<char>(random());
      file.seekp(4096);
      file << noise;
    }
    file.close();
    if (how == "truncated") std::filesystem::resize_file(path, size / 2);
  }
};

TEST_P(DamagedRegistry, CallsGive1015AndTheDamageIsReportedOnce) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Damage");
  std::wstring data(400, L'd');
  for (int i = 0; i < 200; ++i) ASSERT_EQ(SetString(key, (L"v" + std::to_wstring(i)).c_str(), data), ERROR_SUCCESS);
  platform::test::CloseRegistryDatabases();
  ASSERT_FALSE(std::filesystem::exists(UserDatabase() + "-wal")) << "everything is in the database file";
  Damage(UserDatabase(), GetParam());
  std::filesystem::remove(UserDatabase() + ".backup");  // no verified copy to fall back to

  testing::internal::CaptureStderr();
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Damage", 0, KEY_READ, &again), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            nullptr),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(Query(key, L"v1"), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(SetString(key, L"v1", L"new"), ERROR_REGISTRY_CORRUPT);
  std::string said = testing::internal::GetCapturedStderr();
  size_t first = said.find("is damaged");
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("is damaged", first + 1), std::string::npos) << said;
  RegCloseKey(key);
  platform::test::CloseRegistryDatabases();
}

// A write leaves a verified copy beside the database; a start that finds the database damaged sets it
// aside, takes the copy and says so. A copy that is damaged itself is never taken.
TEST_P(DamagedRegistry, TheVerifiedCopyTakesTheDamagedDatabasesPlace) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Damage");
  std::wstring data(400, L'd');
  ASSERT_EQ(SetString(key, L"kept", data), ERROR_SUCCESS);
  platform::test::CloseRegistryDatabases();
  // The next start's first write makes the copy.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(SetString(key, (L"v" + std::to_wstring(i)).c_str(), data), ERROR_SUCCESS);
  RegCloseKey(key);
  platform::test::CloseRegistryDatabases();
  const std::string copy = UserDatabase() + ".backup";
  ASSERT_TRUE(std::filesystem::exists(copy));
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is its owner's alone";
  Damage(UserDatabase(), GetParam());

  testing::internal::CaptureStderr();
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Damage", 0, KEY_ALL_ACCESS, &again), ERROR_SUCCESS);
  EXPECT_EQ(Query(again, L"kept"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(again, L"after", L"x"), ERROR_SUCCESS);
  RegCloseKey(again);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("was damaged; it is kept as " + UserDatabase() + ".damaged-"), std::string::npos) << said;
  size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(UserDatabase()).parent_path()))
    if (entry.path().filename().string().rfind("registry.db.damaged-", 0) == 0 &&
        entry.path().filename().string().find("-wal") == std::string::npos &&
        entry.path().filename().string().find("-shm") == std::string::npos)
      ++aside;
  EXPECT_EQ(aside, 1u);
  platform::test::CloseRegistryDatabases();

  // Both damaged: the calls report the damage, and the copy stays as it was.
  Damage(UserDatabase(), GetParam());
  Damage(copy, GetParam());
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Damage", 0, KEY_READ, &again), ERROR_REGISTRY_CORRUPT);
  testing::internal::GetCapturedStderr();
  platform::test::CloseRegistryDatabases();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedRegistry, ::testing::Values("header", "truncated", "pages"));

// What a start finds of a configuration after a start that restored it was cut short (killed, or stopped
// by a failed write): the database missing, of no bytes, or damaged, beside the verified copy and what
// the restore left of itself.
class RegistryRestore : public Registry {
 protected:
  static constexpr int kValues = 40;
  static constexpr const wchar_t* kKey = L"Software\\Tarvo\\configuration";

  void SetUp() override {
    Registry::SetUp();
    // A configuration of 40 values and its verified copy (made by the first write of a start).
    HKEY key = Create(HKEY_CURRENT_USER, kKey);
    for (int i = 0; i < kValues; ++i)
      ASSERT_EQ(SetString(key, (L"v" + std::to_wstring(i)).c_str(), L"value " + std::to_wstring(i)), ERROR_SUCCESS);
    platform::test::CloseRegistryDatabases();
    ASSERT_EQ(SetString(key, L"FileVersion", L"6"), ERROR_SUCCESS);
    RegCloseKey(key);
    platform::test::CloseRegistryDatabases();
    ASSERT_FALSE(std::filesystem::exists(UserDatabase() + "-wal"));
    m_database = Bytes(UserDatabase());
    m_copy = Bytes(UserDatabase() + ".backup");
    ASSERT_EQ(CopyValues(UserDatabase() + ".backup"), kValues + 1);
  }

  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), 0600);
  }
  // The registry files as the configuration and its copy were; then the database as `how` says.
  void Start(const std::string& how) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(fs::path(UserDatabase()).parent_path()))
      if (entry.path().filename().string().rfind("registry.db", 0) == 0) fs::remove(entry.path());
    Put(UserDatabase() + ".backup", m_copy);
    std::string database = m_database;
    if (how == "damaged") database.replace(0, 100, std::string(100, 'x'));
    if (how == "no bytes") database.clear();
    if (how != "missing" && how != "missing, restore file left" && how != "missing, only the restore file")
      Put(UserDatabase(), database);
    if (how == "missing, restore file left") Put(UserDatabase() + ".restore.tmp", m_copy.substr(0, m_copy.size() / 2));
    if (how == "missing, only the restore file") {
      Put(UserDatabase() + ".restore.tmp", m_copy);
      std::filesystem::remove(UserDatabase() + ".backup");
    }
  }
  // The values of the configuration a start reads (each as it was written), or -1 when they cannot be read.
  int ValuesRead() {
    platform::test::CloseRegistryDatabases();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    int read = 0;
    for (int i = 0; i < kValues; ++i) {
      WCHAR buffer[64];
      DWORD size = sizeof buffer;
      if (RegQueryValueExW(key, (L"v" + std::to_wstring(i)).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                           &size) == ERROR_SUCCESS &&
          std::wstring(buffer, size / sizeof(WCHAR)) == L"value " + std::to_wstring(i))
        ++read;
    }
    RegCloseKey(key);
    platform::test::CloseRegistryDatabases();
    return read;
  }
  // The values a copy of the database holds (-1: it does not read).
  static int CopyValues(const std::string& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM vals", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
  }

  std::string m_database;
  std::string m_copy;
};

// A start that finds the database missing or of no bytes (what a restore cut short left, or a file
// system that lost it) takes the verified copy, or a whole restore file left behind when the copy is
// gone, says so, and never makes a new empty database whose first write would replace the copy.
TEST_F(RegistryRestore, AMissingOrEmptyDatabaseGetsItsVerifiedCopy) {
  for (const char* how : {"missing", "no bytes", "missing, restore file left", "missing, only the restore file"}) {
    SCOPED_TRACE(how);
    Start(how);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ValuesRead(), kValues);
    HKEY key = Create(HKEY_CURRENT_USER, kKey);
    EXPECT_EQ(SetString(key, L"after", L"1"), ERROR_SUCCESS);  // the first write makes a new copy
    RegCloseKey(key);
    platform::test::CloseRegistryDatabases();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the registry database " + UserDatabase() + " was missing or empty; its verified copy"),
              std::string::npos)
        << said;
    EXPECT_EQ(CopyValues(UserDatabase() + ".backup"), kValues + 2);
    EXPECT_FALSE(std::filesystem::exists(UserDatabase() + ".restore.tmp"));
  }
}

// A start that restores the damaged or missing configuration, killed before any of its write-type steps
// or failing at them (a full disk from one step on, an I/O error at one step): the next start reads the
// whole configuration, and the verified copy still holds it.
TEST_F(RegistryRestore, AStartCutShortAtAnyStepOfItsRestoreLosesNothing) {
  for (const char* how : {"damaged", "missing"}) {
    SCOPED_TRACE(how);
    const tarvo::test::StepTrialSummary summary = tarvo::test::RunStepTrials(
        "*/registry.db*", [&] { Start(how); },
        [&] {
          // A start: reads its configuration, then writes (its first write makes a new copy).
          platform::test::CloseRegistryDatabases();
          HKEY key = nullptr;
          if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
            return;
          SetString(key, L"after", L"1");
          RegCloseKey(key);
        },
        [&](const tarvo::test::StepTrial&) {
          testing::internal::CaptureStderr();
          const int read = ValuesRead();
          const int copied = CopyValues(UserDatabase() + ".backup");
          testing::internal::GetCapturedStderr();
          EXPECT_EQ(read, kValues);
          EXPECT_GE(copied, kValues + 1);
          return read == kValues && copied >= kValues + 1;
        });
    EXPECT_EQ(summary.losses, 0) << summary.Text();
    EXPECT_GT(summary.trials, 20) << summary.Text();
    std::printf("registry restore (%s): %s\n", how, summary.Text().c_str());
  }
}

// The machine's database and its -wal and -shm are root's alone (the account password waits there until
// the first login); files an earlier version left 0644 are tightened. A link in the database's place
// is not followed.
TEST_F(Registry, TheMachineDatabaseIsItsOwnersAlone) {
  namespace fs = std::filesystem;
  const std::string db = Box().Root() + "/state/machine/registry.db";
  auto mode = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  HKEY key = Create(HKEY_LOCAL_MACHINE, L"Software\\Tarvo");
  ASSERT_EQ(SetString(key, L"password", L"secret"), ERROR_SUCCESS);
  RegCloseKey(key);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(db + suffix), 0600u) << suffix;

  // An earlier version's files, and a new process that opens them.
  for (const char* suffix : {"", "-wal", "-shm"}) chmod((db + suffix).c_str(), 0644);
  platform::ReloadSettings();  // the layer opens the databases again
  key = Create(HKEY_LOCAL_MACHINE, L"Software\\Tarvo", KEY_READ);
  WCHAR buffer[16];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key, L"password", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode(db + suffix), 0600u) << "tightened " << suffix;

  // A link in the user's folder where the database should be.
  const std::string userFolder = Box().Root() + "/state/users/" + getpwuid(geteuid())->pw_name;
  fs::create_directories(userFolder);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(userFolder + "/registry.db" + suffix);
  const std::string victim = Box().Root() + "/victim";
  std::ofstream(victim) << "keep";
  chmod(victim.c_str(), 0644);
  fs::create_symlink(victim, userFolder + "/registry.db");
  platform::ReloadSettings();
  HKEY refused = nullptr;
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused,
                            nullptr),
            ERROR_SUCCESS);
  if (refused) RegCloseKey(refused);
  EXPECT_EQ(mode(victim), 0644u);
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// While the process has the database open, another process sees its hold on the -shm file (SQLite's
// "in use" lock, byte 128) also after a transaction opened a second connection: had the layer closed a
// descriptor of the file meanwhile, the hold would be gone, the next process would take the database
// for unused and cut its -shm short under this process's map of it (which then faults with SIGBUS).
TEST_F(Registry, OpeningAnotherConnectionKeepsTheProcesssHoldOnTheDatabase) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Held");
  ASSERT_EQ(SetString(key, L"a", L"1"), ERROR_SUCCESS);
  const std::string shm = UserDatabase() + "-shm";
  auto heldByOthers = [&shm] {
    pid_t child = fork();
    if (child == 0) {
      int fd = open(shm.c_str(), O_RDWR);
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 128;
      probe.l_len = 1;
      _exit(fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
    }
    return ExitCodeOf(child) == 0;
  };
  ASSERT_TRUE(heldByOthers()) << "the shared connection holds the database";
  HANDLE tx = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
  ASSERT_NE(tx, INVALID_HANDLE_VALUE);
  HKEY inTx = nullptr;
  ASSERT_EQ(RegOpenKeyTransactedW(HKEY_CURRENT_USER, L"Software\\Held", 0, KEY_ALL_ACCESS, &inTx, tx, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetString(inTx, L"b", L"2"), ERROR_SUCCESS);
  ASSERT_TRUE(CommitTransaction(tx)) << GetLastError();
  EXPECT_TRUE(heldByOthers()) << "the transaction's connection dropped the process's hold";
  EXPECT_EQ(Query(key, L"b"), ERROR_SUCCESS);
  RegCloseKey(inTx);
  RegCloseKey(key);
  CloseHandle(tx);
}

TEST_F(Registry, DatabasesLieInTheStateFolder) {
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\X"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"Software\\X"));
  EXPECT_TRUE(std::filesystem::exists(Box().Root() + "/state/machine/registry.db"));
  EXPECT_TRUE(std::filesystem::exists(Box().Root() + "/state/users/" + getpwuid(geteuid())->pw_name + "/registry.db"));
}

}  // namespace

namespace {

// The user's Run values start at login: each has its autostart entry, which the desktop starts.
TEST_F(Registry, TheUsersRunValuesStartAtLoginThroughTheirAutostartEntries) {
  WriteFileBytes("Program Files/Agent/agent", "#!/bin/sh\n");
  const std::string entry = "home/.config/autostart/Tarvo Agent.desktop";
  HKEY run = Create(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  HKEY other = Create(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunLater");
  ASSERT_EQ(SetString(run, L"Tarvo Agent", L"\"C:\\Program Files\\Agent\\agent.exe\" -boot "), ERROR_SUCCESS);
  ASSERT_EQ(SetString(other, L"Tarvo Agent", L"C:\\x.exe"), ERROR_SUCCESS);
  const std::string written = ReadFileBytes(entry);
  EXPECT_EQ(tarvo::test::DesktopEntryExecArguments(written),
            (std::vector<std::string>{Posix("Program Files/Agent/agent"), "-boot"}))
      << written;
  EXPECT_EQ(tarvo::test::DesktopEntryValue(written, "Type"), "Application");
  struct stat st {};
  ASSERT_EQ(stat(Posix(entry).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(Posix("home/.config/autostart"))) ++entries;
  EXPECT_EQ(entries, 1u) << "another key's values start nothing";
  // The name of the key ignores case; a value that is no command line starts nothing.
  HKEY again = Create(HKEY_CURRENT_USER, L"SOFTWARE\\microsoft\\windows\\currentversion\\run");
  ASSERT_EQ(SetDword(again, L"Tarvo Agent", 1), ERROR_SUCCESS);
  EXPECT_EQ(ReadFileBytes(entry), "<missing>");
  // An unquoted program with blanks is found as Windows finds it.
  ASSERT_EQ(SetString(run, L"Tarvo Agent", L"C:\\Program Files\\Agent\\agent.exe -boot"), ERROR_SUCCESS);
  EXPECT_EQ(tarvo::test::DesktopEntryExecArguments(ReadFileBytes(entry)),
            (std::vector<std::string>{Posix("Program Files/Agent/agent"), "-boot"}));
  EXPECT_EQ(RegDeleteValueW(again, L"tarvo agent"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFileBytes(entry), "<missing>");

  // An entry of the name that the user wrote stays through the value's writing and deletion.
  WriteFileBytes("home/.config/autostart/Mine.desktop", "[Desktop Entry]\nExec=/bin/true\n");
  EXPECT_EQ(SetString(run, L"Mine", L"C:\\Program Files\\Agent\\agent.exe"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(run, L"Mine"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFileBytes("home/.config/autostart/Mine.desktop"), "[Desktop Entry]\nExec=/bin/true\n");
  RegCloseKey(again);
  RegCloseKey(other);
  RegCloseKey(run);
}

// An update replaces the program under the running agent: its restart registration still knows the
// program by its path, beside the Run value's entry (nothing) or alone (its entry names the path).
TEST_F(Registry, ARestartRegistrationFromAReplacedProgramKnowsItByItsPath) {
  const std::string program = Posix("Program Files/Agent/agent");
  const std::string restartEntry = "home/.config/autostart/agent-restart.desktop";
  const auto install = [&] {
    std::filesystem::create_directories(Posix("Program Files/Agent"));
    std::filesystem::copy_file(TARVO_SERVICE_HELPER, program + ".new", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(program + ".new", program);
  };
  HKEY run = Create(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  for (bool runValue : {true, false}) {
    SCOPED_TRACE(runValue ? "beside the Run value's entry" : "alone");
    std::filesystem::remove(Posix("go"));
    install();
    if (runValue) ASSERT_EQ(SetString(run, L"Agent", L"\"C:\\Program Files\\Agent\\agent\" -boot"), ERROR_SUCCESS);
    else ASSERT_EQ(RegDeleteValueW(run, L"Agent"), ERROR_SUCCESS);
    pid_t child = fork();
    if (child == 0) {
      execl(program.c_str(), program.c_str(), "-restart-after", Posix("go").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    const auto exeOfChild = [child] {
      char link[4096] = {};
      const ssize_t n = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), link, sizeof link - 1);
      return std::string(link, static_cast<size_t>(n > 0 ? n : 0));
    };
    for (int i = 0; i < 500 && exeOfChild() != program; ++i) usleep(10000);
    install();  // the update, while the program waits
    EXPECT_EQ(exeOfChild(), program + " (deleted)");
    WriteFileBytes("go", "");
    EXPECT_EQ(ExitCodeOf(child), 0);
    if (runValue) {
      std::vector<std::string> entries;
      for (const auto& item : std::filesystem::directory_iterator(Posix("home/.config/autostart")))
        entries.push_back(item.path().filename().string());
      EXPECT_EQ(entries, std::vector<std::string>{"Agent.desktop"}) << "the Run value's entry starts it already";
    } else {
      EXPECT_EQ(tarvo::test::DesktopEntryExecArguments(ReadFileBytes(restartEntry)),
                (std::vector<std::string>{program, "-restart"}));
    }
  }
  RegCloseKey(run);
}

}  // namespace
