// Volume devices answer the storage property query with the drive's bus, and network drives give their
// universal names, both from the drive settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Sandbox.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

using tarvo::test::SandboxTest;

// Checks what Windows callers learn about a drive that is configured only through an environment
// variable. Each mapping writes the variable and reloads the settings; the tests then open the
// volume device and send it control requests, or ask for the network name of a path. The settings
// outlive a single test, so the teardown removes the mapping and reloads once more.
class VolumeDeviceTest : public SandboxTest {
 protected:
  void TearDown() override {
    // The variable goes first, as the reload after it would otherwise pick up the E: mapping again
    // and carry it into the next test.
    unsetenv("TARVO_DRIVE_E");
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  // Maps E: to a folder of the sandbox with the extra settings (";bus=usb" ...).
  void MapE(const std::string& extra) {
    std::filesystem::create_directories(Box().Root() + "/E");
    // Folder and options share one value, such as "<root>/E;bus=usb", and a later call overwrites
    // the earlier mapping.
    setenv("TARVO_DRIVE_E", (Box().Root() + "/E" + extra).c_str(), 1);
    platform::ReloadSettings();
  }
  // The bus type that the query gives for the device path, or -1 when the open or the query fails.
  static int QueryBus(const wchar_t* device) {
    // No access rights are requested: the property query needs only an open device, not the right
    // to read or write it.
    HANDLE h = CreateFileW(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    BYTE buffer[1024] = {};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer,
                              &returned, nullptr);
    CloseHandle(h);
    // A short answer must count as a failure: the buffer starts zeroed, so an unfilled BusType
    // would read as 0, which is a value one of the cases expects.
    if (!ok || returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return -1;
    return reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buffer)->BusType;
  }
};

TEST_F(VolumeDeviceTest, BusTypeComesFromTheDriveSetting) {
  struct Case {
    const char* setting;
    int bus;
  } cases[] = {{";bus=usb", 7}, {";type=fixed;bus=1394", 4}, {";bus=sata;label=Disk", 11}, {";bus=scsi", 0}};
  for (const Case& c : cases) {
    MapE(c.setting);
    EXPECT_EQ(QueryBus(L"\\\\.\\E:"), c.bus) << c.setting;
    EXPECT_EQ(QueryBus(L"\\\\.\\e:"), c.bus) << "the letter in any case";
  }
}

TEST_F(VolumeDeviceTest, DevicesOfUnmappedDrivesAndOtherRequestsFail) {
  // Taken before the first open and compared at the very end, so a failed open or a refused
  // request that leaks a handle shows up.
  size_t handles = platform::test::OpenHandleCount();
  SetLastError(0);
  EXPECT_EQ(CreateFileW(L"\\\\.\\Q:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE h = CreateFileW(L"\\\\.\\C:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  STORAGE_PROPERTY_QUERY query{};
  BYTE buffer[64] = {};
  // Starts at 99 so that the cases expecting 0 prove that the call sets the count even when it
  // fails.
  DWORD returned = 99;
  struct Case {
    DWORD code;
    DWORD property;
    DWORD type;
    DWORD outSize;
    DWORD error;  // 0: succeeds
    DWORD returned;
  } cases[] = {
      {0x00070000, 0, 0, sizeof buffer, ERROR_INVALID_FUNCTION, 0},  // another control
      {IOCTL_STORAGE_QUERY_PROPERTY, 1, 0, sizeof buffer, ERROR_NOT_SUPPORTED, 0},  // another property
      {IOCTL_STORAGE_QUERY_PROPERTY, 0, 0, 4, ERROR_INSUFFICIENT_BUFFER, 0},
      {IOCTL_STORAGE_QUERY_PROPERTY, 0, 0, 8, 0, 8},  // the header tells the whole size
      {IOCTL_STORAGE_QUERY_PROPERTY, 0, 1, 0, 0, 0},  // exists
  };
  for (const Case& c : cases) {
    query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(c.property);
    query.QueryType = static_cast<STORAGE_QUERY_TYPE>(c.type);
    // Clears the code left by the case before, which could otherwise satisfy the check below.
    SetLastError(0);
    BOOL ok = DeviceIoControl(h, c.code, &query, sizeof query, buffer, c.outSize, &returned, nullptr);
    EXPECT_EQ(ok, c.error == 0 ? TRUE : FALSE) << c.code << " " << c.property << " " << c.outSize;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(returned, c.returned);
  }
  // The buffer still holds the answer of the 8-byte case, since the existence query after it had
  // no room to write. Only the header came back, yet its Size gives the whole descriptor, which
  // lets a caller allocate and ask again.
  EXPECT_EQ(reinterpret_cast<STORAGE_DESCRIPTOR_HEADER*>(buffer)->Size, sizeof(STORAGE_DEVICE_DESCRIPTOR));
  EXPECT_FALSE(ReadFile(h, buffer, 1, &returned, nullptr)) << "a volume device is not a file here";
  EXPECT_TRUE(CloseHandle(h));

  // A file handle is no device.
  WriteFileBytes("f.txt", "x");
  HANDLE file = CreateFileW(Win(L"f.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // The query still carries the last case's existence check, which the volume device accepted, so
  // the refusal here comes from the kind of handle.
  EXPECT_FALSE(DeviceIoControl(file, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer, sizeof buffer,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(file);
  EXPECT_EQ(platform::test::OpenHandleCount(), handles);
}

TEST_F(VolumeDeviceTest, UniversalNameOfANetworkDrivePath) {
  MapE(";type=remote;unc=\\\\srv\\share");
  struct Case {
    const wchar_t* path;
    const wchar_t* name;  // null: not connected
  } cases[] = {
      {L"E:", L"\\\\srv\\share"},
      {L"e:\\", L"\\\\srv\\share\\"},
      {L"E:\\Docs\\a b.txt", L"\\\\srv\\share\\Docs\\a b.txt"},
      {L"C:\\", nullptr},  // a local drive
      {L"Q:\\", nullptr},  // no drive
      {L"\\\\srv\\share\\x", nullptr},
      {L"Edocs", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = WNetGetUniversalNameW(c.path, UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    // A local drive, an unmapped letter, a path that is already universal and a name without a
    // colon all end in the same error, given both as the result and as the last error.
    if (!c.name) {
      EXPECT_EQ(result, ERROR_NOT_CONNECTED) << c.path;
      EXPECT_EQ(GetLastError(), ERROR_NOT_CONNECTED);
      continue;
    }
    ASSERT_EQ(result, static_cast<DWORD>(NO_ERROR)) << c.path;
    auto* info = reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buffer.data());
    EXPECT_STREQ(info->lpUniversalName, c.name);
    // The text must lie in the caller's buffer behind the structure that points to it, so that one
    // buffer holds the whole answer.
    EXPECT_GE(reinterpret_cast<BYTE*>(info->lpUniversalName), buffer.data() + sizeof(UNIVERSAL_NAME_INFOW));
  }

  // Too small a buffer tells the size needed, which then suffices.
  DWORD size = 8;
  BYTE small[8];
  EXPECT_EQ(WNetGetUniversalNameW(L"E:\\x", UNIVERSAL_NAME_INFO_LEVEL, small, &size), static_cast<DWORD>(ERROR_MORE_DATA));
  // \\srv\share\x has 13 characters, and the terminating null makes 14.
  EXPECT_EQ(size, sizeof(UNIVERSAL_NAME_INFOW) + 14 * sizeof(WCHAR));
  std::vector<BYTE> exact(size);
  EXPECT_EQ(WNetGetUniversalNameW(L"E:\\x", UNIVERSAL_NAME_INFO_LEVEL, exact.data(), &size), static_cast<DWORD>(NO_ERROR));
  EXPECT_STREQ(reinterpret_cast<UNIVERSAL_NAME_INFOW*>(exact.data())->lpUniversalName, L"\\\\srv\\share\\x");
  // The buffer is large enough by now, so only the level can be the reason for the refusal.
  EXPECT_EQ(WNetGetUniversalNameW(L"E:\\x", 2, exact.data(), &size), ERROR_INVALID_LEVEL);
}

}  // namespace
