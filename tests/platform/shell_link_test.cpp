// The shell link object: the Desktop Entry it writes (program and folder targets), its round trip through
// Load, and the places it refuses or does not follow.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Sandbox.h"
#include "platform_settings.h"
#include "windows.h"
#include "win_shelllink.h"

namespace {

// The tests write shortcuts through the shell link interfaces and judge the result from the host
// side, by exact file bytes, lstat or access. SaveLink is the shared way to write one and hands
// back the result of Save, so a test can expect success or a certain failure. Loading is done in
// the tests themselves, because the link object must outlive Load for its fields to be read. Win
// gives the Windows form of a place in the sandbox and Posix the host form, so both sides of a
// shortcut can be compared.
class ShellLinkTest : public tarvo::test::SandboxTest {
 protected:
  // Sets the fields, saves at the path and returns the HRESULT of Save.
  static HRESULT SaveLink(const std::wstring& at, const std::wstring& target, const std::wstring& arguments,
                          const std::wstring& description, const std::wstring& icon) {
    IShellLinkW* link = nullptr;
    EXPECT_EQ(CreateShellLink(&link), S_OK);
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetDescription(description.c_str());
    // An empty icon is passed on as it is: the entry then records ",0" as the Windows icon, while
    // its Icon line falls back to the target program.
    link->SetIconLocation(icon.c_str(), 0);
    link->SetShowCmd(SW_SHOWNORMAL);
    IPersistFile* file = nullptr;
    EXPECT_EQ(link->QueryPersistFile(&file), S_OK);
    const HRESULT saved = file->Save(at.c_str(), TRUE);
    // Both interface pointers are released only after Save has returned; its result was kept
    // first, since nothing can be asked of the objects afterwards.
    file->Release();
    link->Release();
    return saved;
  }
};

TEST_F(ShellLinkTest, ProgramAndFolderTargetsAreDesktopEntriesThatLoadBack) {
  WriteFileBytes("Program\\Harrowmere.exe", "x");
  // mkdir makes one level at a time, so the parent has to come first.
  mkdir(Posix("Users").c_str(), 0755);
  mkdir(Posix("Users/Team Projects").c_str(), 0755);
  mkdir(Posix("Desktop").c_str(), 0755);
  ASSERT_EQ(SaveLink(Win(L"Desktop\\Agent.lnk"), Win(L"Program\\Harrowmere.exe"), L"-uri \"a b\" 100%", L"Agent",
                     L""),
            S_OK);
  // The whole file is compared, so key order counts too. A "%" starts a field code in Exec, hence
  // "100%" is written there as "100%%", while X-Windows-Arguments keeps the single one.
  // Backslashes in X-Windows-Path are doubled because the format uses them as escapes.
  EXPECT_EQ(ReadFileBytes("Desktop\\Agent.lnk"),
            "[Desktop Entry]\nType=Application\nExec=" + Posix("Program/Harrowmere.exe") +
                " -uri \"a b\" 100%%\nName=Agent\nComment=Agent\nIcon=" + Posix("Program/Harrowmere.exe") +
                "\nX-Windows-Path=C:\\\\Program\\\\Harrowmere.exe\nX-Windows-Arguments=-uri \"a b\" 100%\n"
                "X-Windows-Icon=,0\nX-Windows-ShowCmd=1\n");

  ASSERT_EQ(SaveLink(Win(L"Desktop\\Projects.lnk"), Win(L"Users\\Team Projects"), L"", L"Projects",
                     Win(L"Users\\Team Projects\\ProjectIcon.ico")),
            S_OK);
  const std::string folder = ReadFileBytes("Desktop\\Projects.lnk");
  // Only the space in "Team Projects" is expected as "%20"; the sandbox part is inserted
  // unescaped, so the sandbox's root must not contain characters that need escaping.
  EXPECT_NE(folder.find("Type=Link\nURL=file://" + Posix("Users") + "/Team%20Projects\n"), std::string::npos) << folder;
  EXPECT_NE(folder.find("Icon=" + Posix("Users/Team Projects/ProjectIcon.ico") + "\n"), std::string::npos);

  // A fresh object makes sure that the fields read below come from the file and not from an
  // earlier setter.
  IShellLinkW* link = nullptr;
  ASSERT_EQ(CreateShellLink(&link), S_OK);
  IPersistFile* file = nullptr;
  ASSERT_EQ(link->QueryPersistFile(&file), S_OK);
  ASSERT_EQ(file->Load(Win(L"Desktop\\Agent.lnk").c_str(), 0), S_OK);
  WCHAR text[MAX_PATH];
  link->GetPath(text, MAX_PATH);
  EXPECT_EQ(std::wstring(text), Win(L"Program\\Harrowmere.exe"));
  link->GetArguments(text, MAX_PATH);
  EXPECT_EQ(std::wstring(text), L"-uri \"a b\" 100%");
  link->GetDescription(text, MAX_PATH);
  EXPECT_EQ(std::wstring(text), L"Agent");
  // The object has already loaded a shortcut; a missing file must still be reported and not hidden
  // by what it holds.
  EXPECT_EQ(file->Load(Win(L"Desktop\\none.lnk").c_str(), 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  file->Release();
  link->Release();
}

// Shortcuts of this system: another program's link entry names its target by a file URL (percent
// escapes undone), a symbolic link by its final target; a file that is neither is no shortcut.
TEST_F(ShellLinkTest, OtherProgramsLinkEntriesAndSymbolicLinksLoadTheirTargets) {
  mkdir(Posix("Photo Album").c_str(), 0755);
  mkdir(Posix("Real").c_str(), 0755);
  WriteFileBytes("album.desktop", "[Desktop Entry]\nType=Link\nName=Album\nURL=file://" + Posix("Photo%20Album") + "\n");
  WriteFileBytes("web.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://example.test/\n");
  WriteFileBytes("plain.txt", "not a shortcut");
  // Two links in a row: "second" leads to "first" and that to "Real". Resolving a single step
  // would give "first" and fail the case.
  ASSERT_EQ(symlink(Posix("Real").c_str(), Posix("first").c_str()), 0);
  ASSERT_EQ(symlink(Posix("first").c_str(), Posix("second").c_str()), 0);
  struct Case {
    std::wstring file;
    HRESULT loaded;
    std::wstring path;
  };
  // A web address loads with success but has no file path, so success of Load alone does not mean
  // that GetPath has something to give.
  for (const Case& c : {Case{Win(L"album.desktop"), S_OK, Win(L"Photo Album")}, Case{Win(L"web.desktop"), S_OK, L""},
                        Case{Win(L"second"), S_OK, Win(L"Real")}, Case{Win(L"plain.txt"), E_FAIL, L""}}) {
    SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CreateShellLink(&link), S_OK);
    IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryPersistFile(&file), S_OK);
    EXPECT_EQ(file->Load(c.file.c_str(), 0), c.loaded);
    // Zeroed, so that the failing case compares as an empty string even if GetPath leaves the
    // buffer alone.
    wchar_t path[260] = {0};
    link->GetPath(path, 260);
    EXPECT_EQ(path, c.path);
    file->Release();
    link->Release();
  }
}

TEST_F(ShellLinkTest, MissingFolderFailsAndALinkAtTheNameIsReplacedNotFollowed) {
  WriteFileBytes("outside\\target.txt", "keep");
  // The target exists, which leaves the missing folder of the shortcut as the reason for the
  // failure.
  EXPECT_EQ(SaveLink(Win(L"NoSuchFolder\\A.lnk"), Win(L"outside\\target.txt"), L"", L"A", L""),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  mkdir(Posix("Desktop").c_str(), 0755);
  ASSERT_EQ(symlink(Posix("outside/target.txt").c_str(), Posix("Desktop/A.lnk").c_str()), 0);
  ASSERT_EQ(SaveLink(Win(L"Desktop\\A.lnk"), Win(L"outside\\target.txt"), L"", L"A", L""), S_OK);
  struct stat st;
  // lstat looks at the name itself. stat would follow a link that was still there and report its
  // regular target, hiding the mistake.
  ASSERT_EQ(lstat(Posix("Desktop/A.lnk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileBytes("outside\\target.txt"), "keep");
  // Nothing is left beside the shortcut.
  EXPECT_EQ(access((Posix("Desktop/A.lnk") + ".tmp-" + std::to_string(getpid())).c_str(), F_OK), -1);
}

}  // namespace
