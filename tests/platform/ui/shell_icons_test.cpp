// The system's pictures: the message icons of a null module, and what the shell's file information
// tells of a path: the picture of its kind in the system image list (drives by their type, computers
// and shares, the user's special folders, folders and files), a copy of it, its name, and nothing for a
// path that is not there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Sandbox.h"
#include "platform_settings.h"
#include "win_file.h"
#include "win_shellicons.h"
#include "win_window.h"

namespace {

class ShellIcons : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SandboxTest::SetUp();
  }
  void TearDown() override {
    for (const char* drive : {"TARVO_DRIVE_D", "TARVO_DRIVE_E", "TARVO_DRIVE_N"}) unsetenv(drive);
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  // The index of the path's picture in the small list; -1 when the shell knows nothing of it.
  static int Index(const std::wstring& path, UINT flags = 0, DWORD attributes = 0) {
    SHFILEINFOW info{};
    info.iIcon = -1;
    return SHGetFileInfoW(path.c_str(), attributes, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | flags)
               ? info.iIcon
               : -1;
  }
};

// Whether some pixel of the picture is drawn.
bool Drawn(HICON icon) {
  BITMAP info{};
  if (!icon || !GetObjectW(static_cast<HGDIOBJ>(icon), sizeof info, &info)) return false;
  for (int y = 0; y < info.bmHeight; ++y)
    for (int x = 0; x < info.bmWidth; ++x)
      if (platform::ui::test::PixelAlpha(static_cast<HBITMAP>(icon), x, y) > 0) return true;
  return false;
}

TEST_F(ShellIcons, EachKindOfPathHasItsOwnPictureInTheSystemList) {
  for (const char* folder : {"D", "E", "N", "D/Work"}) std::filesystem::create_directories(Box().Root() + "/" + folder);
  std::ofstream(Box().Root() + "/D/Work/a.txt") << "a";
  setenv("TARVO_DRIVE_D", (Box().Root() + "/D").c_str(), 1);
  setenv("TARVO_DRIVE_E", (Box().Root() + "/E;type=removable").c_str(), 1);
  setenv("TARVO_DRIVE_N", (Box().Root() + "/N;type=remote").c_str(), 1);
  platform::ReloadSettings();
  wchar_t documents[MAX_PATH] = {0};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, documents, CSIDL_PERSONAL, TRUE));

  const int fixed = Index(L"D:\\"), removable = Index(L"E:\\"), remote = Index(L"N:\\");
  const int folder = Index(L"D:\\Work"), file = Index(L"D:\\Work\\a.txt"), special = Index(documents);
  const int server = Index(L"\\\\server"), share = Index(L"\\\\server\\Public");
  const int all[] = {fixed, removable, remote, folder, file, special, server, share};
  for (size_t i = 0; i < std::size(all); ++i) {
    EXPECT_GE(all[i], 0) << i;
    for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]) << i << " and " << j;
  }
  EXPECT_EQ(Index(L"D:\\Work\\"), folder) << "a trailing backslash names the same folder";
  EXPECT_EQ(Index(L"\\\\server\\Public\\Docs", SHGFI_USEFILEATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY), folder)
      << "below a share, a folder is a folder";
  EXPECT_EQ(Index(L"D:\\Work\\missing"), -1);
  EXPECT_EQ(Index(L""), -1);
  EXPECT_EQ(Index(L"Q:\\"), -1) << "a drive that is not mapped";

  // The list is the layer's, one for each size, its pictures drawn.
  SHFILEINFOW info{};
  auto small = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(L"D:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  auto large = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(L"D:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX));
  ASSERT_TRUE(small && large);
  EXPECT_NE(small, large);
  EXPECT_GT(ImageList_GetImageCount(small), share);
  // A copy of the picture, with the name the shell shows.
  ASSERT_TRUE(SHGetFileInfoW(L"D:\\Work", 0, &info, sizeof info, SHGFI_ICON | SHGFI_SMALLICON | SHGFI_DISPLAYNAME));
  EXPECT_TRUE(Drawn(info.hIcon));
  EXPECT_EQ(std::wstring(info.szDisplayName), L"Work");
  DestroyIcon(info.hIcon);
}

TEST_F(ShellIcons, SpecialFoldersWithoutAPathHaveTheirPicturesToo) {
  int indexes[2] = {-1, -1};
  const int folders[2] = {CSIDL_DRIVES, CSIDL_NETWORK};
  for (int i = 0; i < 2; ++i) {
    LPITEMIDLIST item = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, folders[i], &item), S_OK);
    SHFILEINFOW info{};
    EXPECT_TRUE(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(item), 0, &info, sizeof info,
                               SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    indexes[i] = info.iIcon;
    ILFree(item);
  }
  EXPECT_GE(indexes[0], 0);
  EXPECT_GE(indexes[1], 0);
  EXPECT_NE(indexes[0], indexes[1]);
  LPITEMIDLIST none = nullptr;
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ShellIcons, ANullModuleGivesTheSystemsMessageIcons) {
  for (UINT id : {IDI_INFORMATION_ID, IDI_WARNING_ID, IDI_ERROR_ID, IDI_QUESTION_ID, IDI_APPLICATION_ID}) {
    SCOPED_TRACE(id);
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(id));
    ASSERT_NE(icon, nullptr);
    BITMAP info{};
    ASSERT_TRUE(GetObjectW(static_cast<HGDIOBJ>(icon), sizeof info, &info));
    EXPECT_EQ(info.bmWidth, 32);
    EXPECT_EQ(info.bmHeight, 32);
    EXPECT_TRUE(Drawn(icon));
    DestroyIcon(icon);
  }
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(32600)), nullptr) << "no such system icon";
}

}  // namespace
