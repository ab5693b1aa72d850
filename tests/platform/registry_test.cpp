// The registry keeps keys and typed values as Windows does, in the sandbox's SQLite files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "platform_settings.h"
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
  std::string helper = TARVO_SERVICE_HELPER;
  pid_t children[2];
  const char* tags[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    if (children[i] == 0) {
      execl(helper.c_str(), helper.c_str(), "-regwrite", tags[i], "200", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 400u);
  RegCloseKey(key);
}

TEST_F(Registry, DatabasesLieInTheStateFolder) {
  RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\X"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"Software\\X"));
  EXPECT_TRUE(std::filesystem::exists(Box().Root() + "/state/machine/registry.db"));
  EXPECT_TRUE(std::filesystem::exists(Box().Root() + "/state/users/" + getpwuid(geteuid())->pw_name + "/registry.db"));
}

}  // namespace
