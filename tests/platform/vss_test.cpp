// The shadow-copy fake as a requester meets it: the order of the backup calls, a snapshot's device
// object opened like a drive root, and the privileges by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Sandbox.h"
#include "platform_settings.h"
#include "vsbackup.h"
#include "windows.h"

namespace {

class ShadowCopies : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    platform::test::ClearVssScript();
  }
  // A backup with a snapshot of C: taken; its device object in device.
  IVssBackupComponents* TakeSnapshot(std::wstring& device) {
    IVssBackupComponents* backup = nullptr;
    EXPECT_EQ(CreateVssBackupComponents(&backup), S_OK);
    EXPECT_EQ(backup->InitializeForBackup(), S_OK);
    VSS_ID set, snapshot;
    EXPECT_EQ(backup->StartSnapshotSet(&set), S_OK);
    EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"C:\\"), GUID_NULL, &snapshot), S_OK);
    // The same volume twice in one set is refused.
    VSS_ID again;
    EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"c:"), GUID_NULL, &again), VSS_E_OBJECT_ALREADY_EXISTS);
    EXPECT_EQ(backup->SetBackupState(false, false, VSS_BT_FULL, false), S_OK);
    IVssAsync* async = nullptr;
    EXPECT_EQ(backup->PrepareForBackup(&async), S_OK);
    async->Release();
    EXPECT_EQ(backup->DoSnapshotSet(&async), S_OK);
    HRESULT status = S_OK;
    EXPECT_EQ(async->QueryStatus(&status, nullptr), S_OK);
    EXPECT_EQ(status, VSS_S_ASYNC_FINISHED);
    async->Release();
    VSS_SNAPSHOT_PROP properties;
    EXPECT_EQ(backup->GetSnapshotProperties(snapshot, &properties), S_OK);
    device = properties.m_pwszSnapshotDeviceObject ? properties.m_pwszSnapshotDeviceObject : L"";
    VssFreeSnapshotProperties(&properties);
    return backup;
  }
};

TEST_F(ShadowCopies, CallsOutOfOrderAreRefused) {
  IVssBackupComponents* backup = nullptr;
  ASSERT_EQ(CreateVssBackupComponents(&backup), S_OK);
  VSS_ID set;
  EXPECT_EQ(backup->StartSnapshotSet(&set), VSS_E_BAD_STATE);
  EXPECT_EQ(backup->InitializeForBackup(), S_OK);
  IVssAsync* async = nullptr;
  EXPECT_EQ(backup->DoSnapshotSet(&async), VSS_E_BAD_STATE);
  EXPECT_EQ(async, nullptr);
  EXPECT_EQ(backup->StartSnapshotSet(&set), S_OK);
  VSS_ID snapshot;
  EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"C:\\Users"), GUID_NULL, &snapshot),
            VSS_E_VOLUME_NOT_SUPPORTED);
  EXPECT_EQ(backup->AddToSnapshotSet(const_cast<VSS_PWSZ>(L"Q:\\"), GUID_NULL, &snapshot), VSS_E_OBJECT_NOT_FOUND);
  backup->Release();
  EXPECT_EQ(platform::test::GetVssRecord().liveObjects, 0);
}

TEST_F(ShadowCopies, DeviceObjectOpensLikeADriveRootUntilTheBackupIsReleased) {
  WriteFileBytes("Data\\Sub\\f.txt", "old");
  std::wstring device;
  IVssBackupComponents* backup = TakeSnapshot(device);
  ASSERT_EQ(device.rfind(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  WriteFileBytes("Data\\Sub\\f.txt", "new");
  WriteFileBytes("Data\\later.txt", "x");

  EXPECT_NE(GetFileAttributesW((device + L"\\data\\SUB\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((device + L"\\Data").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW((device + L"\\Data\\later.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((device + L"\\Data\\Sub\\*.txt").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), L"f.txt");
  EXPECT_EQ(found.nFileSizeLow, 3u);
  FindClose(find);

  backup->Release();
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW((device + L"\\Data\\Sub\\f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(platform::test::GetVssRecord().liveSnapshots, 0);
}

TEST_F(ShadowCopies, TheSnapshotOfAVolumeHoldingTheSnapshotsLeavesThemOut) {
  // The runtime folder, and with it the snapshots, inside drive C:'s folder.
  setenv("TARVO_RUNTIME_DIR", Posix("run").c_str(), 1);
  platform::ReloadSettings();
  WriteFileBytes("a.txt", "a");
  ASSERT_EQ(symlink("a.txt", Posix("link").c_str()), 0);
  std::wstring first, second;
  IVssBackupComponents* one = TakeSnapshot(first);
  IVssBackupComponents* two = TakeSnapshot(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(GetFileAttributesW((second + L"\\run\\vss").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((second + L"\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  std::string snapshotFolder = Posix("run/vss/") + std::string(second.end() - 25, second.end());
  char target[64] = {0};
  EXPECT_GT(readlink((snapshotFolder + "/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), "a.txt");
  two->Release();
  one->Release();
  EXPECT_EQ(platform::test::GetVssRecord().liveSnapshots, 0);
}

TEST_F(ShadowCopies, OtherDeviceNamesAreNotFiles) {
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
    SetLastError(12345);
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), elevated[0] == '1' ? 0u : static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  }
  unsetenv("TARVO_ELEVATED");
  platform::ReloadSettings();
  privileges.Privileges[0].Luid.LowPart = 999;
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  CloseHandle(token);
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
