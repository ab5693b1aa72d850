// The shadow-copy fake as a requester meets it: the order of the backup calls, a snapshot's device
// object opened like a drive root that copies a file only when it is read, and the privileges by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "LayerFileContent.h"
#include "Sandbox.h"
#include "platform_settings.h"
#include "vsbackup.h"
#include "windows.h"

namespace {

using tarvo::test::ReadThroughLayer;

// Drives the backup interface through a whole snapshot of C: and then uses the snapshot's device
// path with ordinary file calls. The helper makes the calls in the order the interface demands and
// hands back the backup object, whose release ends the snapshot. Since files are copied at their
// first read, the tests change files around that read and list the copies in the runtime folder to
// see what was kept. Several tests alter environment variables, which take effect through a reload
// of the settings.
class ShadowCopies : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::test::ClearVssScript();
  }
  // A backup with a snapshot of C: taken; its device object in device.
  IVssBackupComponents* TakeSnapshot(std::wstring& device) {
    // The caller owns the returned object and must release it; the snapshot can be read only until
    // then.
    IVssBackupComponents* backup = nullptr;
    EXPECT_EQ(CreateVssBackupComponents(&backup), S_OK);
    EXPECT_EQ(backup->InitializeForBackup(), S_OK);
    VSS_ID set, snapshot;
    EXPECT_EQ(backup->StartSnapshotSet(&set), S_OK);
    EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"C:\\"), GUID_NULL, &snapshot), S_OK);
    // The same volume twice in one set is refused.
    VSS_ID again;
    // The drive is written in lower case and without its backslash to show that volumes are
    // compared by what they name, not by spelling.
    EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"c:"), GUID_NULL, &again), VSS_E_OBJECT_ALREADY_EXISTS);
    EXPECT_EQ(backup->SetBackupState(false, false, VSS_BT_FULL, false), S_OK);
    IVssAsync* async = nullptr;
    EXPECT_EQ(backup->PrepareForBackup(&async), S_OK);
    // Must be released before DoSnapshotSet stores its own object in the same pointer, or the
    // first one would leak.
    async->Release();
    EXPECT_EQ(backup->DoSnapshotSet(&async), S_OK);
    HRESULT status = S_OK;
    EXPECT_EQ(async->QueryStatus(&status, nullptr), S_OK);
    EXPECT_EQ(status, VSS_S_ASYNC_FINISHED);
    async->Release();
    VSS_SNAPSHOT_PROP properties;
    EXPECT_EQ(backup->GetSnapshotProperties(snapshot, &properties), S_OK);
    // The text is copied here because the next call frees the properties it belongs to. A null
    // name becomes an empty string.
    device = properties.m_pwszSnapshotDeviceObject ? properties.m_pwszSnapshotDeviceObject : L"";
    VssFreeSnapshotProperties(&properties);
    return backup;
  }
  // The names of the drive's files (*.txt, *.bin) the snapshots hold a copy of, in order.
  static std::vector<std::string> CopiedFiles() {
    std::vector<std::string> names;
    // The variable is read at each call, since one test moves the runtime folder. It must be set,
    // as a string cannot be built from a null pointer.
    const std::string snapshots = std::string(std::getenv("TARVO_RUNTIME_DIR")) + "/vss";
    // With an error code the walk does not throw: a snapshot folder that does not exist simply
    // gives an empty list.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(snapshots, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (it->is_regular_file() && (name.ends_with(".txt") || name.ends_with(".bin"))) names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted to compare with fixed lists.
    // Duplicates stay, which lets a second copy of a file show.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ShadowCopies, CallsOutOfOrderAreRefused) {
  IVssBackupComponents* backup = nullptr;
  ASSERT_EQ(CreateVssBackupComponents(&backup), S_OK);
  VSS_ID set;
  // Each step is tried one call too early: a set before the initialization, then the snapshot
  // before any set was started.
  EXPECT_EQ(backup->StartSnapshotSet(&set), VSS_E_BAD_STATE);
  EXPECT_EQ(backup->InitializeForBackup(), S_OK);
  IVssAsync* async = nullptr;
  EXPECT_EQ(backup->DoSnapshotSet(&async), VSS_E_BAD_STATE);
  EXPECT_EQ(async, nullptr);
  EXPECT_EQ(backup->StartSnapshotSet(&set), S_OK);
  VSS_ID snapshot;
  // Only the root of a volume can be added, so a folder on C: gets a different error from a drive
  // that does not exist.
  EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"C:\\Users"), GUID_NULL, &snapshot),
            VSS_E_VOLUME_NOT_SUPPORTED);
  EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"Q:\\"), GUID_NULL, &snapshot), VSS_E_OBJECT_NOT_FOUND);
  backup->Release();
  // The set was started but never finished; releasing the backup must still leave no object alive.
  EXPECT_EQ(platform::test::GetVssRecord().liveObjects, 0);
}

TEST_F(ShadowCopies, DeviceObjectOpensLikeADriveRootUntilTheBackupIsReleased) {
  WriteFileBytes("Data\\Sub\\f.txt", "old");
  std::wstring device;
  IVssBackupComponents* backup = TakeSnapshot(device);
  ASSERT_EQ(device.rfind(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  // The drive's folder takes no snapshot of its own: a file is as it is when first asked for.
  WriteFileBytes("Data\\Sub\\f.txt", "new");
  WriteFileBytes("Data\\later.txt", "x");

  // This first read makes the copy, so it fixes the content at "new", not at the "old" from the
  // time of the snapshot. The path's case differs from the file's on purpose.
  EXPECT_EQ(ReadThroughLayer(device + L"\\data\\SUB\\F.TXT"), "new");
  EXPECT_NE(GetFileAttributesW((device + L"\\Data").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  WriteFileBytes("Data\\Sub\\f.txt", "newer");
  EXPECT_EQ(ReadThroughLayer(device + L"\\Data\\Sub\\f.txt"), "new");
  EXPECT_EQ(ReadFileBytes("Data\\Sub\\f.txt"), "newer");
  // Created after the snapshot, yet visible, because a file not yet copied is looked up in the
  // live folder.
  EXPECT_EQ(ReadThroughLayer(device + L"\\Data\\later.txt"), "x");
  EXPECT_EQ(ReadThroughLayer(device + L"\\Data\\none.txt"), "<missing>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((device + L"\\Data\\Sub\\*.txt").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), L"f.txt");
  // Three bytes is the size of the copied "new"; the live file holds the five of "newer".
  EXPECT_EQ(found.nFileSizeLow, 3u);
  FindClose(find);

  backup->Release();
  SetLastError(0);
  // The same path worked above, so the failure shows that the release took the whole device away,
  // not just the file.
  EXPECT_EQ(GetFileAttributesW((device + L"\\Data\\Sub\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(platform::test::GetVssRecord().liveSnapshots, 0);
  EXPECT_EQ(CopiedFiles(), std::vector<std::string>{});
}

TEST_F(ShadowCopies, ASnapshotOfTenThousandFilesCopiesOnlyTheFilesRead) {
  const std::string payload(4096, 'p');
  // 100 folders of 100 files make the ten thousand; copying them all up front would show in the
  // first list below.
  for (int folder = 0; folder < 100; ++folder) {
    const std::string dir = Posix("Big/d" + std::to_string(folder));
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    for (int file = 0; file < 100; ++file) std::ofstream(dir + "/f" + std::to_string(file) + ".bin", std::ios::binary) << payload;
  }
  std::wstring device;
  IVssBackupComponents* backup = TakeSnapshot(device);
  EXPECT_EQ(CopiedFiles(), std::vector<std::string>{});
  EXPECT_EQ(ReadThroughLayer(device + L"\\Big\\d7\\f3.bin"), payload);
  EXPECT_EQ(ReadThroughLayer(device + L"\\big\\D99\\f99.bin"), payload);
  // A repeated read must use the copy already made: a second one would put f3.bin in the list
  // twice.
  EXPECT_EQ(ReadThroughLayer(device + L"\\Big\\d7\\f3.bin"), payload);
  EXPECT_EQ(CopiedFiles(), (std::vector<std::string>{"f3.bin", "f99.bin"}));
  backup->Release();
  EXPECT_EQ(CopiedFiles(), std::vector<std::string>{});
}

TEST_F(ShadowCopies, AFileOverTheAllowanceIsRefusedAndNothingOfItKept) {
  // A file system that shares extents clones the file, which costs no space: no allowance applies.
  {
    // The temporary stream closes at the end of the statement, so the byte is in the file before
    // the clone is tried.
    std::ofstream(Posix("probe-a")) << "x";
    int from = open(Posix("probe-a").c_str(), O_RDONLY);
    int to = open(Posix("probe-b").c_str(), O_WRONLY | O_CREAT, 0600);
    const bool clones = ioctl(to, FICLONE, from) == 0;
    close(from);
    close(to);
    if (clones) GTEST_SKIP() << "the sandbox's file system clones files";
  }
  WriteFileBytes("empty.txt", "");
  WriteFileBytes("full.txt", "content");
  // With an allowance of 0 bytes even one byte is too much, while the empty file still fits.
  setenv("TARVO_SHADOW_COPY_ALLOWANCE", "0", 1);
  platform::ReloadSettings();
  std::wstring device;
  IVssBackupComponents* backup = TakeSnapshot(device);
  EXPECT_EQ(ReadThroughLayer(device + L"\\full.txt"), "<missing>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(ReadThroughLayer(device + L"\\empty.txt"), "");
  // The refused file must not appear here, not even as an empty or partial copy.
  EXPECT_EQ(CopiedFiles(), std::vector<std::string>{"empty.txt"});
  unsetenv("TARVO_SHADOW_COPY_ALLOWANCE");
  platform::ReloadSettings();
  // The same snapshot serves the file once the limit is lifted, so a refusal is not remembered.
  EXPECT_EQ(ReadThroughLayer(device + L"\\full.txt"), "content");
  backup->Release();
}

TEST_F(ShadowCopies, TheSnapshotOfAVolumeHoldingTheSnapshotsLeavesThemOut) {
  // The runtime folder, and with it the snapshots, inside drive C:'s folder.
  setenv("TARVO_RUNTIME_DIR", Posix("run").c_str(), 1);
  platform::ReloadSettings();
  WriteFileBytes("a.txt", "a");
  ASSERT_EQ(symlink("a.txt", Posix("link").c_str()), 0);
  std::wstring first, second;
  IVssBackupComponents* one = TakeSnapshot(first);
  // Taken while the first is alive, so the snapshots' own folder already exists inside the volume
  // and has to be hidden from this one.
  IVssBackupComponents* two = TakeSnapshot(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(GetFileAttributesW((second + L"\\run\\vss").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadThroughLayer(second + L"\\a.txt"), "a");
  // A link is taken as the link it is.
  std::wstring linkPath = second + L"\\link";
  EXPECT_NE(GetFileAttributesW(linkPath.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  two->Release();
  one->Release();
  EXPECT_EQ(platform::test::GetVssRecord().liveSnapshots, 0);
}

TEST_F(ShadowCopies, OtherDeviceNamesAreNotFiles) {
  // In turn: no number, a letter in place of the number, another kind of device, and a number no
  // snapshot has.
  for (const wchar_t* path : {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopyX\\a",
                              L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy99\\a"}) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES) << std::string(path, path + std::wcslen(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
}

TEST_F(ShadowCopies, PrivilegesByNameChangeNothing) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  LUID luid;
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeMadeUpPrivilege", &luid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &luid));
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  for (const char* elevated : {"1", "0"}) {
    setenv("TARVO_ELEVATED", elevated, 1);
    platform::ReloadSettings();
    // The call succeeds in both rounds and only the last error tells them apart, so it must be
    // overwritten even on success: with 0 when elevated, otherwise with the code for privileges
    // not assigned.
    SetLastError(12345);
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), elevated[0] == '1' ? 0u : static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  }
  unsetenv("TARVO_ELEVATED");
  platform::ReloadSettings();
  // An identifier that belongs to no privilege makes the call itself fail, unlike a known one that
  // is merely not held.
  privileges.Privileges[0].Luid.LowPart = 999;
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  CloseHandle(token);
  // The unknown identifier is still in place, so this also shows that the closed token is noticed
  // before the privilege is looked at.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
