// What the push tests share: the sandboxed settings, a service scoreboard that records what is posted,
// a backup configuration with the test catalog (so the calm rule can ask the sets "photosimages" and
// "documents"), a settable clock for the items' times, and files made under C:.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../backup/BackupTestSupport.h"
#include "Core/FileTools.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "transfer/push/PushItem.h"
#include "backup/TarvoBackupConfiguration.h"
#include "scoreboard/ScoreboardParameterList.h"

namespace tarvo::test {

class PushTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    s_pushNow = 1700000000;
    TimeTool::SetClockForTests(&PushClock);
    CPushItem::ResetFileIdsForTests();
    CPushItem::SetRetryDelay(-1);
    const std::wstring path = m_clientSettings->GetBackupCfgPath();
    ASSERT_TRUE(CreateFolderForFile(path));
    std::ofstream(PosixOfWin(path), std::ios::binary)
        << "<configuration><folder-config><volume name='C:\\'><folder name='Docs' state='1'/></volume>"
           "</folder-config><BackupSets/></configuration>";
    configuration.Initialize(path);
  }
  void TearDown() override {
    TimeTool::SetClockForTests(nullptr);
    CPushItem::SetRetryDelay(-1);
    BackupTest::TearDown();
  }
  static int64_t PushClock() { return s_pushNow; }
  static void Advance(int64_t seconds) { s_pushNow += seconds; }

  // The POSIX form of a path under C:.
  std::string PosixOfWin(const std::wstring& windowsPath) {
    std::string relative = _W2S(windowsPath.substr(3));
    for (char& c : relative)
      if (c == '\\') c = '/';
    return Posix(relative);
  }
  std::string BytesOf(const std::wstring& windowsPath) {
    std::ifstream in(PosixOfWin(windowsPath), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool ExistsOnDisk(const std::wstring& windowsPath) { return std::filesystem::exists(PosixOfWin(windowsPath)); }
  // A file under C: with the bytes, named by its Windows path.
  void MakeFileAt(const std::wstring& windowsPath, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(PosixOfWin(windowsPath)).parent_path());
    std::ofstream(PosixOfWin(windowsPath), std::ios::binary) << bytes;
  }
  // A new request for an existing file, with its size and time stamp as they are on disk.
  CPushItem RequestFor(const std::wstring& path) {
    CPushItem item;
    item.Initialize(path, 0, 0, 0, 30, L"");
    item.LoadFileAttributes(path);
    return item;
  }

  static inline int64_t s_pushNow = 0;
  ServiceBoard service;
  CTarvoBackupConfiguration configuration;
};

}  // namespace tarvo::test
