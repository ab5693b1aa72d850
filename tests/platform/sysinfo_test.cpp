// System information of the layer: the OS record, users, tokens, executables, volumes, shell folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Sandbox.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

// Calls the Windows-style system queries of the platform layer and compares the answers with fixed
// values or with what the host itself reports through getpwuid and statvfs. Several tests inject a
// machine through TARVO_ environment variables; the layer takes these up on
// platform::ReloadSettings(), so each change to one is followed by a reload. The locale variables
// are changed without a reload. Files and folders are made inside the sandbox, where Win() and
// Posix() give the two spellings of one path.
class SysInfo : public tarvo::test::SandboxTest {
 protected:
  // Runs even when an ASSERT has left the test body early, so an injected OS or elevation can't
  // leak into the next test.
  void TearDown() override {
    unsetenv("TARVO_OS");
    unsetenv("TARVO_ELEVATED");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
};

TEST_F(SysInfo, OsRecordDefaultsAndInjection) {
  OSVERSIONINFOEXW os{};
  os.dwOSVersionInfoSize = sizeof os;
  ASSERT_TRUE(GetVersionExW(&os));
  EXPECT_EQ(os.dwMajorVersion, 6u);
  EXPECT_EQ(os.dwMinorVersion, 1u);
  EXPECT_EQ(os.dwBuildNumber, 7601u);
  EXPECT_EQ(std::wstring(os.szCSDVersion), L"Service Pack 1");
  EXPECT_EQ(os.wServicePackMajor, 1);
  DWORD product = 0;
  ASSERT_TRUE(GetProductInfo(6, 1, 0, 0, &product));
  EXPECT_EQ(product, 0x30u) << "Professional";
  SYSTEM_INFO native{}, seen{};
  GetNativeSystemInfo(&native);
  GetSystemInfo(&seen);
  EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(seen.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL) << "the agent is a 32-bit program";

  // The version comes first, then key=value parts split by semicolons. Below, edition=Home shows
  // up as the personal suite bit and bits=32 as a process that is not under WOW64.
  setenv("TARVO_OS", "5.1.2600;sp=Service Pack 3;edition=Home;bits=32", 1);
  platform::ReloadSettings();
  ASSERT_TRUE(GetVersionExW(&os));
  EXPECT_EQ(os.dwMajorVersion, 5u);
  EXPECT_EQ(os.wSuiteMask & VER_SUITE_PERSONAL, VER_SUITE_PERSONAL);
  EXPECT_FALSE(GetProductInfo(5, 1, 0, 0, &product));
  // Starts as TRUE so that the FALSE expected below must have been written by the call.
  BOOL wow = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
  OSVERSIONINFOW wrongSize{};
  // The size field tells the call which form of the record it was given; 3 fits none, so the call
  // fails.
  wrongSize.dwOSVersionInfoSize = 3;
  EXPECT_FALSE(GetVersionExW(&wrongSize));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SysInfo, UserNameAndTokens) {
  WCHAR name[2];
  // Counts characters, both ways: the capacity going in, the needed length with its terminator
  // coming out. A user "ann" gives 4. The failure expected here needs a user name of at least two
  // letters.
  DWORD size = 2;
  std::string user = getpwuid(geteuid())->pw_name;
  EXPECT_FALSE(GetUserNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, user.size() + 1);
  WCHAR full[257];
  // The failed call has overwritten size, so the capacity must be set again.
  size = 257;
  ASSERT_TRUE(GetUserNameW(full, &size));
  EXPECT_EQ(std::wstring(full), std::wstring(user.begin(), user.end()));

  setenv("TARVO_ELEVATED", "0", 1);
  platform::ReloadSettings();
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD type = 0, length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length));
  EXPECT_EQ(type, static_cast<DWORD>(TokenElevationTypeLimited));
  // The token stays open across the reload, and its answer still changes from limited to full:
  // elevation is looked up at each query, not fixed when the token is opened.
  unsetenv("TARVO_ELEVATED");
  platform::ReloadSettings();
  ASSERT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length));
  EXPECT_EQ(type, static_cast<DWORD>(TokenElevationTypeFull));
  EXPECT_TRUE(CloseHandle(token));
}

TEST_F(SysInfo, BinaryTypesAndVolumes) {
  DWORD type = 99;
  // The literal is split after \x7f because the E of ELF is itself a hex digit and would be drawn
  // into the escape. The fifth byte is the ELF class, 2 for 64-bit and 1 for 32-bit.
  WriteFileBytes("bin/elf64", std::string("\x7f" "ELF\x02\x01", 6) + std::string(60, '\0'));
  WriteFileBytes("bin/elf32", std::string("\x7f" "ELF\x01\x01", 6) + std::string(60, '\0'));
  WriteFileBytes("bin/text", "hello");
  ASSERT_TRUE(GetBinaryTypeW(Win(L"bin\\elf64").c_str(), &type));
  EXPECT_EQ(type, SCS_64BIT_BINARY);
  ASSERT_TRUE(GetBinaryTypeW(Win(L"bin\\elf32").c_str(), &type));
  EXPECT_EQ(type, SCS_32BIT_BINARY);
  EXPECT_FALSE(GetBinaryTypeW(Win(L"bin\\text").c_str(), &type));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

  WCHAR fs[32];
  DWORD serial = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, fs, 32));
  EXPECT_EQ(std::wstring(fs), L"NTFS");
  // The root must end in a backslash; a bare "C:" is refused as a name.
  EXPECT_FALSE(GetVolumeInformationW(L"C:", nullptr, 0, nullptr, nullptr, nullptr, fs, 32));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  struct RootCase {
    const wchar_t* path;
    const wchar_t* root;  // null: fails with error
    DWORD error;
  } roots[] = {
      {L"C:\\a\\missing\\*.txt", L"C:\\", 0},
      {L"c:", L"C:\\", 0},
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\", 0},
      {L"Q:\\a", nullptr, ERROR_PATH_NOT_FOUND},
      {L"\\\\srv\\share\\a", nullptr, ERROR_BAD_NETPATH},
  };
  for (const RootCase& c : roots) {
    WCHAR root[MAX_PATH] = {0};
    EXPECT_EQ(GetVolumePathNameW(c.path, root, MAX_PATH), c.root != nullptr);
    if (c.root) {
      EXPECT_EQ(std::wstring(root), c.root);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // "C:\" needs four characters with its terminator, one more than fits.
  WCHAR tight[3];
  EXPECT_FALSE(GetVolumePathNameW(L"C:\\a", tight, 3));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  std::filesystem::create_directories(Box().Root() + "/unc/srv/share");
  // The same share failed with ERROR_BAD_NETPATH above; it resolves once this folder holds
  // srv/share.
  setenv("TARVO_UNC_ROOT", (Box().Root() + "/unc").c_str(), 1);
  platform::ReloadSettings();
  WCHAR share[MAX_PATH];
  ASSERT_TRUE(GetVolumePathNameW(L"\\\\srv\\share\\a\\b", share, MAX_PATH));
  EXPECT_EQ(std::wstring(share), L"\\\\srv\\share\\");
  ASSERT_TRUE(GetVolumePathNameW(L"\\\\?\\UNC\\srv\\share\\a", share, MAX_PATH));
  EXPECT_EQ(std::wstring(share), L"\\\\?\\UNC\\srv\\share\\");
  unsetenv("TARVO_UNC_ROOT");
  platform::ReloadSettings();
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(SysInfo, FreeDiskSpaceOfAFoldersVolume) {
  WriteFileBytes("vol/file.txt", "x");
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(Win(L"vol").c_str(), &available, &total, &free));
  struct statvfs info;
  ASSERT_EQ(statvfs(Posix("vol").c_str(), &info), 0);
  // statvfs counts blocks in units of f_frsize, so 1000 blocks of 4096 make 4096000 bytes. Only
  // the total is compared exactly, since the free counts can move between the two calls.
  EXPECT_EQ(total.QuadPart, static_cast<uint64_t>(info.f_blocks) * info.f_frsize);
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_TRUE(GetDiskFreeSpaceExW(Win(L"vol\\").c_str(), nullptr, nullptr, nullptr));  // every result optional
  // The current folder belongs to the whole process. The check in between is an EXPECT, so the
  // restore is reached even if it fails.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(Posix("vol"));
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr));  // the current folder's
  std::filesystem::current_path(before);

  // The drive's free= setting stands for the free counts, on the drive alone ("D:") as under it.
  std::filesystem::create_directories(Box().Root() + "/D/sub");
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D;free=524287999").c_str(), 1);
  platform::ReloadSettings();
  for (const wchar_t* path : {L"D:", L"D:\\", L"D:\\sub", L"\\\\?\\D:\\sub"}) {
    // Cleared so that a count left by the previous path can't satisfy the checks.
    available.QuadPart = free.QuadPart = 0;
    ASSERT_TRUE(GetDiskFreeSpaceExW(path, &available, &total, &free)) << path;
    EXPECT_EQ(available.QuadPart, 524287999u) << path;
    EXPECT_EQ(free.QuadPart, 524287999u) << path;
  }

  // A missing last part gives ERROR_FILE_NOT_FOUND, a missing parent ERROR_PATH_NOT_FOUND.
  const std::pair<std::wstring, DWORD> failures[] = {
      {Win(L"vol\\file.txt"), ERROR_DIRECTORY},
      {L"Q:\\", ERROR_PATH_NOT_FOUND},
      {Win(L"missing"), ERROR_FILE_NOT_FOUND},
      {Win(L"missing\\deeper"), ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [path, error] : failures) {
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) << path;
    EXPECT_EQ(GetLastError(), error) << path;
  }
  unsetenv("TARVO_DRIVE_D");
  platform::ReloadSettings();
}

TEST_F(SysInfo, ShellFolders) {
  WCHAR path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::wstring(path), L"C:\\home\\.local\\share");
  // Creates the missing parents too, and returns its error code directly instead of through
  // GetLastError.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Win(L"m\\n\\o").c_str(), nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Posix("m/n/o")));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Win(L"m\\n").c_str(), nullptr), static_cast<int>(ERROR_ALREADY_EXISTS));
  WriteFileBytes("file", "x");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Win(L"file\\sub").c_str(), nullptr), static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"relative\\x", nullptr), static_cast<int>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // The second call on a thread answers S_FALSE but still counts, hence two CoUninitialize calls.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

// A null variable is unset, while "" is set but empty; both are passed over for the next in the
// order LC_ALL, LC_MESSAGES, LANG.
struct LocaleCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  const wchar_t* name;
};

TEST_F(SysInfo, UserLocaleNameFromTheLocaleVariables) {
  const char* const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Holds copies, because setenv may invalidate what getenv returned, and keeps unset apart from
  // empty.
  std::vector<std::optional<std::string>> saved;
  for (const char* variable : variables) {
    const char* value = std::getenv(variable);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  const LocaleCase cases[] = {
      {nullptr, nullptr, "de_CH.UTF-8", L"de-CH"},
      {"fr_FR", nullptr, "de_CH.UTF-8", L"fr-FR"},
      {"", "it_IT@euro", "de_DE", L"it-IT"},
      {nullptr, nullptr, "nb_NO.UTF-8", L"nb-NO"},
      {nullptr, nullptr, "C", L"en-US"},
      {nullptr, nullptr, "POSIX", L"en-US"},
      {nullptr, nullptr, nullptr, L"en-US"},
  };
  auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  for (const LocaleCase& c : cases) {
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    // The result counts the terminator: "de-CH" gives 6.
    EXPECT_EQ(GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), static_cast<int>(wcslen(c.name) + 1));
    EXPECT_EQ(std::wstring(name), c.name) << (c.lang ? c.lang : "(none)");
  }
  WCHAR small[5];
  // The last row left all three variables unset, so the name here is the en-US fallback.
  EXPECT_EQ(GetUserDefaultLocaleName(small, 5), 0) << "en-US needs 6";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A null buffer with a nonzero size is an error, not a query for the length.
  EXPECT_EQ(GetUserDefaultLocaleName(nullptr, 85), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (size_t i = 0; i < saved.size(); ++i) set(variables[i], saved[i] ? saved[i]->c_str() : nullptr);
}

}  // namespace
