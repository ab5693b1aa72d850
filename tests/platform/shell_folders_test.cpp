#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "Sandbox.h"
#include "platform_settings.h"
#include "shlobj.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// The sandbox's C: holds $HOME and the XDG base directories; the tests add the shared data folders, a state
// folder under C: and, where a folder must lie outside every root, a Z: of its own.
class ShellFolders : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    const char* dataDirs = getenv("XDG_DATA_DIRS");
    m_dataDirs = dataDirs ? std::optional<std::string>(dataDirs) : std::nullopt;
    setenv("XDG_DATA_DIRS", (Posix("usr/share") + ":/usr/share").c_str(), 1);
    setenv("TARVO_STATE_DIR", Posix("state").c_str(), 1);
    platform::ReloadSettings();
  }
  void TearDown() override {
    if (m_dataDirs)
      setenv("XDG_DATA_DIRS", m_dataDirs->c_str(), 1);
    else
      unsetenv("XDG_DATA_DIRS");
    unsetenv("TARVO_DRIVE_Z");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }

  // SHGetFolderPathW's answer, checked against SHGetSpecialFolderPathW's; "E_FAIL" and "E_INVALIDARG" for
  // those results.
  static std::wstring Folder(int csidl) {
    WCHAR path[MAX_PATH] = L"x";
    HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    WCHAR special[MAX_PATH] = L"x";
    BOOL found = SHGetSpecialFolderPathW(nullptr, special, csidl & ~CSIDL_FLAG_MASK, (csidl & CSIDL_FLAG_CREATE) != 0);
    EXPECT_EQ(found, result == S_OK ? TRUE : FALSE) << csidl;
    if (result == E_FAIL) return L"E_FAIL";
    if (result == E_INVALIDARG) return L"E_INVALIDARG";
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(std::wstring(special), std::wstring(path));
    return path;
  }

  // SHGetKnownFolderPath's answer as Folder gives it; the out pointer is null on failure.
  static std::wstring Known(REFKNOWNFOLDERID id, DWORD flags = 0) {
    PWSTR path = reinterpret_cast<PWSTR>(1);
    HRESULT result = SHGetKnownFolderPath(id, flags, nullptr, &path);
    std::wstring answer = path ? path : L"";
    CoTaskMemFree(path);
    if (result != S_OK) {
      EXPECT_EQ(answer, L"");
      return result == E_FAIL ? L"E_FAIL" : L"E_INVALIDARG";
    }
    return answer;
  }

  void WriteUserDirs(const std::string& text) { WriteFileBytes("home/.config/user-dirs.dirs", text); }

 private:
  std::optional<std::string> m_dataDirs;
};

TEST_F(ShellFolders, TableOfFoldersInWindowsForm) {
  struct Case {
    int csidl;
    const wchar_t* win;
  };
  const Case cases[] = {
      {CSIDL_DESKTOP, L"C:\\home\\Desktop"},
      {CSIDL_PROGRAMS, L"C:\\home\\.local\\share\\applications"},
      {CSIDL_PERSONAL, L"C:\\home\\Documents"},
      {CSIDL_STARTUP, L"C:\\home\\.config\\autostart"},
      {CSIDL_MYMUSIC, L"C:\\home\\Music"},
      {CSIDL_MYVIDEO, L"C:\\home\\Videos"},
      {CSIDL_DESKTOPDIRECTORY, L"C:\\home\\Desktop"},
      {CSIDL_COMMON_PROGRAMS, L"C:\\usr\\share\\applications"},
      {CSIDL_APPDATA, L"C:\\home\\.config"},
      {CSIDL_LOCAL_APPDATA, L"C:\\home\\.local\\share"},
      {CSIDL_COMMON_APPDATA, L"C:\\state\\programdata"},
      {CSIDL_WINDOWS, L"C:\\Windows"},
      {CSIDL_PROGRAM_FILES, L"Z:\\opt"},  // outside the sandbox's C:, through the default Z:
      {CSIDL_MYPICTURES, L"C:\\home\\Pictures"},
      {CSIDL_PROFILE, L"C:\\home"},
      {0x0001, L"E_INVALIDARG"},  // a folder number outside the table
      {0x0025, L"E_INVALIDARG"},
  };
  for (const Case& c : cases) EXPECT_EQ(Folder(c.csidl), c.win) << c.csidl;
  EXPECT_EQ(Known(FOLDERID_Links), L"C:\\home\\.local\\share\\tarvo\\Links");
  EXPECT_EQ(Known(FOLDERID_SendTo), L"C:\\home\\.local\\share\\tarvo\\SendTo");
  EXPECT_EQ(Known(KNOWNFOLDERID{1, 2, 3, {4}}), L"E_INVALIDARG");
  // Asking makes nothing.
  EXPECT_FALSE(fs::exists(Posix("home/Desktop")));
  EXPECT_FALSE(fs::exists(Posix("home/.config/autostart")));
  EXPECT_FALSE(fs::exists(Posix("home/.local/share/tarvo")));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, nullptr), E_INVALIDARG);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Links, 0, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ShellFolders, UserDirsFileNamesTheUserFolders) {
  fs::create_directories(Posix("elsewhere"));
  WriteUserDirs(
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/\"\n"                   // switched off: the home folder itself
      "XDG_DOCUMENTS_DIR=\"$HOME/Old Docs\"\n"
      "  XDG_DOCUMENTS_DIR=\"$HOME/Price \\$5\"\n"  // an escaped "$"; the last valid line wins
      "XDG_DOCUMENTS_DIR=\"relative/docs\"\n"          // neither "$HOME/..." nor absolute: ignored
      "XDG_MUSIC_DIR=\"" + Posix("elsewhere/music") + "\"\n"
      "XDG_VIDEOS_DIR=$HOME/unquoted\n"                // not the file's form: ignored
      "#XDG_PICTURES_DIR=\"$HOME/commented\"\n"
      "XDG_PICTURES_DIRX=\"$HOME/other key\"\n");
  EXPECT_EQ(Folder(CSIDL_DESKTOPDIRECTORY), L"C:\\home");
  EXPECT_EQ(Folder(CSIDL_PERSONAL), L"C:\\home\\Price $5");
  EXPECT_EQ(Folder(CSIDL_MYMUSIC), L"C:\\elsewhere\\music");
  EXPECT_EQ(Folder(CSIDL_MYVIDEO), L"C:\\home\\Videos");
  EXPECT_EQ(Folder(CSIDL_MYPICTURES), L"C:\\home\\Pictures");
}

TEST_F(ShellFolders, BaseDirectoriesFollowTheEnvironment) {
  // A relative XDG variable counts as unset; the defaults lie under $HOME.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  platform::ReloadSettings();
  EXPECT_EQ(Folder(CSIDL_APPDATA), L"C:\\home\\.config");
  EXPECT_EQ(Folder(CSIDL_STARTUP), L"C:\\home\\.config\\autostart");
  EXPECT_EQ(Folder(CSIDL_LOCAL_APPDATA), L"C:\\home\\.local\\share");
  EXPECT_EQ(Known(FOLDERID_SendTo), L"C:\\home\\.local\\share\\tarvo\\SendTo");
  EXPECT_EQ(Folder(CSIDL_COMMON_PROGRAMS), L"Z:\\usr\\local\\share\\applications");

  setenv("XDG_CONFIG_HOME", Posix("cfg").c_str(), 1);
  platform::ReloadSettings();
  EXPECT_EQ(Folder(CSIDL_STARTUP), L"C:\\cfg\\autostart");
  // user-dirs.dirs is read from the configuration folder in force.
  WriteFileBytes("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Moved\"\n");
  EXPECT_EQ(Folder(CSIDL_PERSONAL), L"C:\\home\\Moved");

  unsetenv("HOME");
  platform::ReloadSettings();
  EXPECT_EQ(Folder(CSIDL_PROFILE), L"E_FAIL");
  EXPECT_EQ(Folder(CSIDL_PERSONAL), L"E_FAIL");
  EXPECT_EQ(Folder(CSIDL_APPDATA), L"C:\\cfg");
}

TEST_F(ShellFolders, FolderOutsideEveryMappedRootFails) {
  // Z: no longer covers "/": a home folder outside the sandbox's drives has no Windows path.
  fs::create_directories(Box().Root() + "/Z");
  setenv("TARVO_DRIVE_Z", (Box().Root() + "/Z").c_str(), 1);
  setenv("HOME", (Box().Root() + "/outside-home").c_str(), 1);
  platform::ReloadSettings();
  EXPECT_EQ(Folder(CSIDL_PROFILE), L"E_FAIL");
  EXPECT_EQ(Folder(CSIDL_DESKTOP), L"E_FAIL");
  EXPECT_EQ(Folder(CSIDL_PROGRAM_FILES), L"E_FAIL");
  EXPECT_EQ(Folder(CSIDL_PERSONAL | CSIDL_FLAG_CREATE), L"E_FAIL");
  EXPECT_FALSE(fs::exists(Box().Root() + "/outside-home"));
  // The XDG folders still lie under C:.
  EXPECT_EQ(Folder(CSIDL_APPDATA), L"C:\\home\\.config");
  EXPECT_EQ(Known(FOLDERID_Links), L"C:\\home\\.local\\share\\tarvo\\Links");
  setenv("XDG_DATA_HOME", (Box().Root() + "/outside-data").c_str(), 1);
  platform::ReloadSettings();
  EXPECT_EQ(Known(FOLDERID_Links, KF_FLAG_CREATE), L"E_FAIL");
  // A folder of MAX_PATH characters or more has no answer either.
  setenv("HOME", Posix("home/" + std::string(260, 'h')).c_str(), 1);
  platform::ReloadSettings();
  EXPECT_EQ(Folder(CSIDL_PROFILE), L"E_FAIL");
}

TEST_F(ShellFolders, CreateFlagMakesTheFolder) {
  EXPECT_EQ(Folder(CSIDL_PERSONAL | CSIDL_FLAG_CREATE), L"C:\\home\\Documents");
  ASSERT_TRUE(fs::is_directory(Posix("home/Documents")));
  struct stat st;
  ASSERT_EQ(stat(Posix("home/Documents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // private to the user, as the XDG folders are made
  EXPECT_EQ(Folder(CSIDL_PERSONAL | CSIDL_FLAG_CREATE), L"C:\\home\\Documents");  // already there

  EXPECT_EQ(Folder(CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_CREATE), L"C:\\usr\\share\\applications");
  EXPECT_TRUE(fs::is_directory(Posix("usr/share/applications")));
  EXPECT_EQ(Known(FOLDERID_SendTo, KF_FLAG_CREATE), L"C:\\home\\.local\\share\\tarvo\\SendTo");
  EXPECT_TRUE(fs::is_directory(Posix("home/.local/share/tarvo/SendTo")));

  // The folder names an existing folder in its own case.
  fs::create_directories(Posix("home/MUSIC"));
  EXPECT_EQ(Folder(CSIDL_MYMUSIC | CSIDL_FLAG_CREATE), L"C:\\home\\Music");
  EXPECT_FALSE(fs::exists(Posix("home/Music")));

  // A file in the way.
  WriteFileBytes("home/Videos", "x");
  EXPECT_EQ(Folder(CSIDL_MYVIDEO | CSIDL_FLAG_CREATE), L"E_FAIL");
}

TEST_F(ShellFolders, KnownFolderPathIsReachedThroughShell32) {
  HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  ASSERT_NE(shell32, nullptr);
  auto proc = reinterpret_cast<SHGetKnownFolderPathProc>(GetProcAddress(shell32, "SHGetKnownFolderPath"));
  ASSERT_NE(proc, nullptr);
  PWSTR path = nullptr;
  ASSERT_EQ(proc(FOLDERID_Links, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::wstring(path), L"C:\\home\\.local\\share\\tarvo\\Links");
  CoTaskMemFree(path);
  FreeLibrary(shell32);
}

}  // namespace
