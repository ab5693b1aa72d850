// Windows paths over the drive table: mapping, normalisation, limits, case-insensitive lookup and the
// reverse mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "PathsInternal.h"
#include "Sandbox.h"
#include "StringsInternal.h"
#include "platform_settings.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

class Paths : public tarvo::test::SandboxTest {
 protected:
  void TearDown() override {
    unsetenv("TARVO_DRIVE_D");
    unsetenv("TARVO_DRIVE_E");
    unsetenv("TARVO_UNC_ROOT");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  std::string Mapped(const std::wstring& win) {
    std::string posix;
    if (!platform::ToPosixPath(win, posix)) return "<error " + std::to_string(GetLastError()) + ">";
    return posix;
  }
  std::string C() { return Box().DriveC(); }
};

TEST_F(Paths, DriveSettingKeepsEveryAttribute) {
  std::string value = Box().Root() + "/D;type=removable;label=Data;serial=1a2B;fs=FAT32;bus=usb;unc=\\\\srv\\s;free=524287999";
  setenv("TARVO_DRIVE_D", value.c_str(), 1);
  platform::ReloadSettings();
  platform::DriveInfo d;
  ASSERT_TRUE(platform::GetDriveInfo(L'd', d));
  EXPECT_EQ(d.root, Box().Root() + "/D");
  EXPECT_EQ(d.type, "removable");
  EXPECT_EQ(d.label, L"Data");
  EXPECT_TRUE(d.hasSerial);
  EXPECT_EQ(d.serial, 0x1A2Bu);
  EXPECT_EQ(d.fs, "FAT32");
  EXPECT_EQ(d.bus, "usb");
  EXPECT_EQ(d.unc, L"\\\\srv\\s");
  EXPECT_TRUE(d.hasFree);
  EXPECT_EQ(d.freeBytes, 524287999u);
  platform::DriveInfo z;
  ASSERT_TRUE(platform::GetDriveInfo(L'Z', z));
  EXPECT_FALSE(z.listed);
  EXPECT_FALSE(platform::GetDriveInfo(L'Q', z));
}

TEST_F(Paths, MapsTheFormsOfWindowsPaths) {
  WriteFileBytes("a/B.txt", "x");
  fs::create_directories(Box().Root() + "/unc/srv/share/d");
  setenv("TARVO_UNC_ROOT", (Box().Root() + "/unc").c_str(), 1);
  platform::ReloadSettings();
  struct Case {
    const wchar_t* win;
    std::string posix;
  } cases[] = {
      {L"C:\\A\\b.TXT", C() + "/a/B.txt"},
      {L"c:/a/b.txt", C() + "/a/B.txt"},
      {L"\\\\?\\C:\\A\\B.txt", C() + "/a/B.txt"},
      {L"\\\\?\\UNC\\SRV\\share\\D", Box().Root() + "/unc/srv/share/d"},
      {L"\\\\srv\\share\\d\\new.txt", Box().Root() + "/unc/srv/share/d/new.txt"},
      {L"C:\\a\\..\\b", C() + "/b"},
      {L"C:\\a\\.\\.\\B.txt", C() + "/a/B.txt"},
      {L"C:\\..\\..\\a", C() + "/a"},
      {L"C:\\a\\B.txt. . ", C() + "/a/B.txt"},
      {L"C:\\", C()},
      {L"C:\\missing\\Deeper\\f", C() + "/missing/Deeper/f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Mapped(c.win), c.posix) << platform::WideToUtf8(c.win, wcslen(c.win));
  // With "\\?\" nothing is normalised: the trailing dot is part of the name.
  EXPECT_EQ(Mapped(L"\\\\?\\C:\\a\\B.txt."), C() + "/a/B.txt.");
}

TEST_F(Paths, ErrorsOfMapping) {
  struct Case {
    const wchar_t* win;
    DWORD error;
  } cases[] = {
      {L"Q:\\x", ERROR_PATH_NOT_FOUND},        // unmapped letter
      {L"Z:\\x", ERROR_PATH_NOT_FOUND},        // Z: serves only the reverse mapping
      {L"\\\\srv\\share\\x", ERROR_BAD_NETPATH},  // no TARVO_UNC_ROOT
      {L"C:\\a:b", ERROR_INVALID_NAME},
      {L"C:\\a\\b<c", ERROR_INVALID_NAME},
      {L"C:\\a\\b|c", ERROR_INVALID_NAME},
      {L"C:\\a\\b\x01", ERROR_INVALID_NAME},
      {L"C:\\a*\\b", ERROR_INVALID_NAME},
      {L"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    std::string posix;
    EXPECT_FALSE(platform::ToPosixPath(c.win, posix)) << platform::WideToUtf8(c.win, wcslen(c.win));
    EXPECT_EQ(GetLastError(), c.error) << platform::WideToUtf8(c.win, wcslen(c.win));
  }
}

TEST_F(Paths, LengthLimitWithoutTheLongForm) {
  fs::create_directories(C() + "/d");
  auto pathOf = [](size_t total) {
    std::wstring p = L"C:\\d\\";
    return p + std::wstring(total - p.size(), L'n');
  };
  // 259 characters: an ordinary missing file; 260: the path is refused, as Windows does.
  EXPECT_EQ(GetFileAttributesW(pathOf(259).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(pathOf(260).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + pathOf(260)).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Folders stop at 248.
  EXPECT_TRUE(CreateDirectoryW(pathOf(247).c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(pathOf(248).c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + pathOf(248)).c_str(), nullptr));
}

TEST_F(Paths, CaseVariantsPickTheFirstInByteOrderAndCreateUsesTheExistingName) {
  WriteFileBytes("v/x.txt", "lower");
  WriteFileBytes("v/X.TXT", "upper");
  EXPECT_EQ(Mapped(L"C:\\V\\x.Txt"), C() + "/v/X.TXT");
  EXPECT_EQ(Mapped(L"C:\\V\\x.txt"), C() + "/v/x.txt");  // an exact name wins

  WriteFileBytes("a/B.txt", "old");
  HANDLE h = CreateFileW(L"C:\\A\\b.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  DWORD written = 0;
  WriteFile(h, "new", 3, &written, nullptr);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes("a/B.txt"), "new");
  size_t count = 0;
  for (auto& e : fs::directory_iterator(C() + "/a")) count += e.is_regular_file();
  EXPECT_EQ(count, 1u);

  // Non-ASCII names fold without a locale.
  WriteFileBytes("\xC3\xA4pfel.txt", "x");  // äpfel.txt
  EXPECT_EQ(Mapped(L"C:\\\u00C4PFEL.TXT"), C() + "/\xC3\xA4pfel.txt");
}

// Whether a path is there as written, or only its folder, or neither, it maps to what a look at each
// component in turn finds: the exact name, else the case variant, else the name as written.
TEST_F(Paths, APathMapsTheSameWhetherItIsThereAsWrittenOrNot) {
  WriteFileBytes("top/Sub/File.txt", "x");
  WriteFileBytes("top/plain.txt", "x");
  ASSERT_EQ(symlink("Sub", Posix("top/link").c_str()), 0);
  const struct {
    const wchar_t* win;
    std::string posix;  // below C()
  } cases[] = {
      {L"C:\\top\\Sub\\File.txt", "/top/Sub/File.txt"},      // there as written
      {L"C:\\top\\Sub\\FILE.TXT", "/top/Sub/File.txt"},      // the folder as written, the name a variant
      {L"C:\\top\\Sub\\gone.txt", "/top/Sub/gone.txt"},      // missing from a folder there as written
      {L"C:\\TOP\\sub\\File.txt", "/top/Sub/File.txt"},      // the folders variants
      {L"C:\\TOP\\sub\\gone.txt", "/top/Sub/gone.txt"},      // missing from a folder found as a variant
      {L"C:\\nothere\\Sub\\File.txt", "/nothere/Sub/File.txt"},  // the folder missing
      {L"C:\\top\\plain.txt\\y", "/top/plain.txt/y"},          // below a file
      {L"C:\\top\\link\\File.txt", "/top/link/File.txt"},      // through a link to a folder
      {L"C:\\top\\link\\FILE.TXT", "/top/link/File.txt"},      // a variant through a link
      {L"C:\\top\\link\\gone.txt", "/top/link/gone.txt"},      // missing through a link
  };
  for (const auto& c : cases) {
    const std::string name = platform::WideToUtf8(c.win, wcslen(c.win));
    EXPECT_EQ(Mapped(c.win), C() + c.posix) << name;
    // With a "." step, which only the walk through every component takes apart.
    EXPECT_EQ(Mapped(L"C:\\.\\" + std::wstring(c.win + 3)), C() + c.posix) << name;
  }
  // A name missing from a folder there as written, or below a link, is not found by any of the calls;
  // a folder that is missing makes its path not found.
  for (const wchar_t* missing : {L"C:\\top\\Sub\\gone.txt", L"C:\\top\\link\\gone.txt"}) {
    const std::string name = platform::WideToUtf8(missing, wcslen(missing));
    EXPECT_FALSE(PathFileExistsW(missing)) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(GetFileAttributesW(missing), INVALID_FILE_ATTRIBUTES) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    EXPECT_FALSE(DeleteFileW(missing)) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    EXPECT_EQ(CreateFileW(missing, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
  }
  EXPECT_EQ(GetFileAttributesW(L"C:\\top\\none\\gone.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"C:\\TOP\\SUB\\*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "a pattern in a folder found as a variant";
  EXPECT_STREQ(data.cFileName, L"File.txt");
  FindClose(find);
  EXPECT_EQ(FindFirstFileW(L"C:\\top\\plain.txt\\y", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(L"C:\\top\\Sub\\gone.txt", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A path resolved before is resolved again as if for the first time whatever changed meanwhile: the
// case of a folder, the file replaced by a case variant or by a folder, the drive's root.
TEST_F(Paths, APathResolvedBeforeFollowsWhatChangedOnDisk) {
  auto read = [](const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    char buffer[64];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
  };
  const wchar_t* path = L"C:\\logs\\app.log";
  WriteFileBytes("logs/app.log", "first");
  EXPECT_EQ(Mapped(path), C() + "/logs/app.log");
  EXPECT_EQ(read(path), "first");
  EXPECT_EQ(read(path), "first");

  fs::rename(C() + "/logs", C() + "/LOGS");
  EXPECT_EQ(Mapped(path), C() + "/LOGS/app.log");
  EXPECT_EQ(read(path), "first");
  fs::rename(C() + "/LOGS", C() + "/logs");
  EXPECT_EQ(read(path), "first");

  fs::remove(C() + "/logs/app.log");
  WriteFileBytes("logs/APP.LOG", "variant");
  EXPECT_EQ(Mapped(path), C() + "/logs/APP.LOG");
  EXPECT_EQ(read(path), "variant");
  WriteFileBytes("logs/app.log", "exact");
  EXPECT_EQ(read(path), "exact") << "the name as written wins again";
  fs::remove(C() + "/logs/app.log");
  fs::create_directories(C() + "/logs/app.log");
  EXPECT_EQ(read(path), "<error 5>") << "a folder is not opened as a file";

  for (const char* root : {"D1", "D2"}) {
    fs::create_directories(Box().Root() + "/" + root);
    std::ofstream(Box().Root() + "/" + root + "/x.txt") << (root[1] == '1' ? "one" : "two");
  }
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D1").c_str(), 1);
  platform::ReloadSettings();
  EXPECT_EQ(read(L"D:\\x.txt"), "one");
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D2").c_str(), 1);
  platform::ReloadSettings();
  EXPECT_EQ(read(L"D:\\x.txt"), "two");
}

TEST_F(Paths, LongNameShortNameAndFullName) {
  WriteFileBytes("Dir/File.txt", "x");
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(GetLongPathNameW(L"C:\\DIR\\FILE.TXT", buffer, MAX_PATH), 15u);
  EXPECT_STREQ(buffer, L"C:\\Dir\\File.txt");
  EXPECT_EQ(GetLongPathNameW(L"C:\\DIR\\nope", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetShortPathNameW(L"C:\\DIR\\FILE.TXT", buffer, MAX_PATH), 15u);
  EXPECT_STREQ(buffer, L"C:\\DIR\\FILE.TXT");

  LPWSTR filePart = nullptr;
  EXPECT_EQ(GetFullPathNameW(L"C:\\a\\..\\b\\.\\c.txt", MAX_PATH, buffer, &filePart), 10u);
  EXPECT_STREQ(buffer, L"C:\\b\\c.txt");
  EXPECT_STREQ(filePart, L"c.txt");
  // A short buffer gets the size needed, terminator included.
  wchar_t small[4];
  EXPECT_EQ(GetFullPathNameW(L"C:\\b\\c.txt", 4, small, nullptr), 11u);
}

TEST_F(Paths, TheFinalNameOfAnOpenFileHasItsLinksResolved) {
  WriteFileBytes("real/doc.txt", "x");
  ASSERT_EQ(symlink(Posix("real").c_str(), Posix("alias").c_str()), 0);
  for (const wchar_t* opened : {L"C:\\alias\\doc.txt", L"C:\\ALIAS"}) {
    HANDLE file = CreateFileW(opened, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(file, buffer, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const std::wstring expected = opened[3] == L'a' ? L"\\\\?\\C:\\real\\doc.txt" : L"\\\\?\\C:\\real";
    EXPECT_EQ(std::wstring(buffer, length), expected);
    wchar_t small[4];
    EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 4, 0), expected.size() + 1);
    EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer, MAX_PATH, 0x4), 0u);  // another volume form
    CloseHandle(file);
  }
}

TEST_F(Paths, CurrentFolderServesRelativePaths) {
  WriteFileBytes("work/in.txt", "x");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\WORK"));
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
  EXPECT_STREQ(buffer, L"C:\\work");
  EXPECT_EQ(Mapped(L"IN.TXT"), C() + "/work/in.txt");
  EXPECT_EQ(Mapped(L"..\\x"), C() + "/x");
  EXPECT_EQ(Mapped(L"\\rooted"), C() + "/rooted");
  EXPECT_EQ(Mapped(L"C:in.txt"), C() + "/work/in.txt");
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\work\\in.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\nowhere"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Paths, ReverseMappingTakesTheLongestRootAndCFirstOnTies) {
  fs::create_directories(C() + "/mnt/d/x");
  setenv("TARVO_DRIVE_D", (C() + "/mnt/d").c_str(), 1);
  setenv("TARVO_DRIVE_E", C().c_str(), 1);  // the same root as C:
  platform::ReloadSettings();
  EXPECT_EQ(platform::ToWindowsPath(C() + "/a/b"), L"C:\\a\\b");
  EXPECT_EQ(platform::ToWindowsPath(C()), L"C:\\");
  EXPECT_EQ(platform::ToWindowsPath(C() + "/mnt/d/x"), L"D:\\x");
  EXPECT_EQ(platform::ToWindowsPath(C() + "/mnt/dx"), L"C:\\mnt\\dx");
  EXPECT_EQ(platform::ToWindowsPath(C() + "/a/../mnt/./d"), L"D:\\");
  // Outside every mapped root only the default Z: = "/" holds the path, the test binary for one.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  std::string binary(exe, static_cast<size_t>(n));
  std::wstring win = platform::ToWindowsPath(binary);
  ASSERT_GE(win.size(), 3u);
  EXPECT_EQ(win.substr(0, 3), L"Z:\\");
  // Mapping back needs a listed drive; a drive over the binary's folder gives the round trip.
  std::string folder = binary.substr(0, binary.rfind('/'));
  setenv("TARVO_DRIVE_D", folder.c_str(), 1);
  platform::ReloadSettings();
  win = platform::ToWindowsPath(binary);
  EXPECT_EQ(win.substr(0, 3), L"D:\\");
  EXPECT_EQ(Mapped(win), binary);
}

TEST_F(Paths, TempPathAndTempFileNames) {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  EXPECT_STREQ(buffer, L"C:\\tmp\\");
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(GetTempPathW(3, buffer), 8u);

  wchar_t first[MAX_PATH];
  wchar_t second[MAX_PATH];
  UINT a = GetTempFileNameW(L"C:\\tmp", L"tarvo", 0, first);
  UINT b = GetTempFileNameW(L"C:\\tmp\\", L"tarvo", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::wstring(first).substr(0, 10), L"C:\\tmp\\tar");
  EXPECT_EQ(std::wstring(first).substr(14), L".TMP");
  EXPECT_TRUE(PathFileExistsW(first));
  EXPECT_TRUE(PathFileExistsW(second));
  // A given number only makes the name.
  EXPECT_EQ(GetTempFileNameW(L"C:\\tmp", L"ab", 0x1A, first), 0x1Au);
  EXPECT_STREQ(first, L"C:\\tmp\\ab001A.TMP");
  EXPECT_FALSE(PathFileExistsW(first));
  EXPECT_EQ(GetTempFileNameW(L"C:\\none", L"ab", 0, first), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

// The one containment rule: what the layer's file functions would reach, whatever the spelling.
TEST_F(Paths, ContainmentFollowsTheLayersReadingOfAPath) {
  using platform::Containment;
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    Containment expected;
    const wchar_t* relative;
  } cases[] = {
      {L"C:\\Projects\\P1\\a.txt", L"C:\\Projects", Containment::Inside, L"P1\\a.txt"},
      {L"C:\\Projects\\P1\\a.txt", L"C:\\Projects\\", Containment::Inside, L"P1\\a.txt"},
      {L"C:\\Projects", L"C:\\Projects", Containment::Same, L""},
      {L"C:\\Projects\\", L"C:\\Projects", Containment::Same, L""},
      {L"C:\\Projects2\\a.txt", L"C:\\Projects", Containment::Outside, L""},
      {L"C:\\Proj", L"C:\\Projects", Containment::Outside, L""},
      {L"C:\\", L"C:\\Projects", Containment::Outside, L""},  // above it
      {L"C:\\Projects\\x", L"C:\\", Containment::Inside, L"Projects\\x"},
      // Case: one answer for every spelling, beyond ASCII too.
      {L"c:\\PROJECTS\\p1\\A.txt", L"C:\\Projects", Containment::Inside, L"p1\\A.txt"},
      {L"C:\\\u00c9t\u00e9\\x", L"c:\\\u00e9T\u00c9", Containment::Inside, L"x"},
      // Dot steps are resolved as the file functions resolve them; never above the root.
      {L"C:\\Projects\\..\\..\\..\\Outside\\secret.txt", L"C:\\Projects", Containment::Outside, L""},
      {L"C:\\Projects\\P1/../../Outside", L"C:\\Projects", Containment::Outside, L""},
      {L"C:\\Projects\\P1\\..\\P2\\.\\b.txt", L"C:\\Projects", Containment::Inside, L"P2\\b.txt"},
      {L"C:\\..\\Projects\\a", L"C:\\Projects", Containment::Inside, L"a"},
      {L"C:\\Projects\\P1\\..", L"C:\\Projects", Containment::Same, L""},
      {L"C:\\Other\\..\\Projects\\a", L"C:\\Other", Containment::Outside, L""},
      {L"C:\\Projects\\a", L"C:\\Other\\..\\Projects", Containment::Inside, L"a"},
      {L"C:/Projects/P1", L"C:\\Projects", Containment::Inside, L"P1"},
      {L"C:\\Projects\\P1. ", L"C:\\Projects", Containment::Inside, L"P1"},  // the last name's dots go
      // The long form is the same drive; its dot steps would not be resolved, so it lies nowhere.
      {L"\\\\?\\C:\\Projects\\a", L"C:\\Projects", Containment::Inside, L"a"},
      {L"\\\\?\\C:\\Projects\\..\\Outside", L"C:\\Projects", Containment::Outside, L""},
      {L"C:\\Projects\\a", L"\\\\?\\C:\\Projects\\..", Containment::Outside, L""},
      // Shares: server and share are part of the root; other drives are elsewhere.
      {L"\\\\Srv\\Share\\a", L"\\\\srv\\share", Containment::Inside, L"a"},
      {L"\\\\?\\UNC\\srv\\share\\a", L"\\\\srv\\share", Containment::Inside, L"a"},
      {L"\\\\srv\\share2\\a", L"\\\\srv\\share", Containment::Outside, L""},
      {L"\\\\srv\\share\\..\\..\\other\\a", L"\\\\srv\\share", Containment::Inside, L"other\\a"},
      {L"D:\\Projects\\a", L"C:\\Projects", Containment::Outside, L""},
      // Nothing usable, nothing inside.
      {L"Projects\\a", L"Projects", Containment::Outside, L""},
      {L"C:Projects\\a", L"C:Projects", Containment::Outside, L""},
      {L"", L"C:\\", Containment::Outside, L""},
      {L"C:\\Projects\\a", L"", Containment::Outside, L""},
      {L"C:\\Projects\\R&D\\<a>.txt", L"C:\\Projects", Containment::Inside, L"R&D\\<a>.txt"},  // names as they are
      {L"\\\\.\\C:\\Projects\\a", L"C:\\Projects", Containment::Outside, L""},
  };
  for (const auto& c : cases) {
    SetLastError(1234);
    std::wstring relative = L"stale";
    EXPECT_EQ(platform::ContainmentOf(c.path, c.folder, &relative), c.expected)
        << platform::Narrow(c.path) << " in " << platform::Narrow(c.folder);
    EXPECT_EQ(relative, c.relative) << platform::Narrow(c.path);
    EXPECT_EQ(GetLastError(), 1234u) << platform::Narrow(c.path);
  }
}

}  // namespace
