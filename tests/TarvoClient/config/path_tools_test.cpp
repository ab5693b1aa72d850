/*
 * Checks how Windows paths are split, joined and spelled as on disk, how temporary names are
 * built, and how a path is tied to the volume below it. Drives are simulated: an environment
 * variable maps a letter to a sandbox folder plus options such as file system, serial and bus, and
 * the platform settings must be reloaded before a change counts. Volume keys and drive kinds
 * follow from these options. CDriveRoot keeps such a key and compares it with the current one to
 * tell whether the volume is online.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "Core/BackupTypes.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"

namespace {

using tarvo::test::ConfigTest;

class PathToolsTest : public ConfigTest {
 protected:
  // The variables belong to the whole process, so without this the next test would still see the
  // mapped drives. The reload comes after the removal, since the settings are read from the
  // variables.
  void TearDown() override {
    unsetenv("TARVO_DRIVE_D");
    unsetenv("TARVO_DRIVE_E");
    platform::ReloadSettings();
    ConfigTest::TearDown();
  }
  // Maps a drive letter to a sandbox folder with the given options.
  void MapDrive(const char* variable, const std::string& folder, const std::string& options) {
    // A drive root lists no "." entry, so an empty one could not be listed.
    std::filesystem::create_directories(Posix(folder + "/shared"));
    // The options follow the folder directly, so they must begin with a semicolon. Mapping a
    // letter again replaces its former options.
    setenv(variable, (Posix(folder) + options).c_str(), 1);
    platform::ReloadSettings();
  }
};

TEST_F(PathToolsTest, SplitAndJoinPathParts) {
  PathParts parts;
  SplitPathParts(L"C:\\a\\\\b\\", parts);
  EXPECT_EQ(parts.drive, L"C:\\");
  // The doubled and the closing backslash yield no empty parts, which leaves a and b.
  ASSERT_EQ(parts.parts.size(), 2u);
  EXPECT_EQ(JoinPathParts(parts, 1), L"C:\\a\\");
  SplitPathParts(L"\\\\srv\\share\\d\\f", parts);
  // A share is kept without a closing backslash, unlike "C:\" above; joining puts one in where it
  // is needed.
  EXPECT_EQ(parts.drive, L"\\\\srv\\share");
  EXPECT_EQ(JoinPathParts(parts, 2), L"\\\\srv\\share\\d\\f\\");
}

TEST_F(PathToolsTest, TrueCaseSpellsComponentsAsOnDisk) {
  std::filesystem::create_directories(Posix("Program Files/Sub Dir"));
  std::wstring trueCase;
  // The drive letter keeps the case it was given; only the folder names are looked up.
  EXPECT_EQ(GetTrueCasePath(L"c:\\program files\\"), L"c:\\Program Files\\");
  // A component that does not exist has no spelling on disk, so it is passed through while those
  // before it are still corrected.
  EXPECT_EQ(GetTrueCasePath(L"c:\\PROGRAM FILES\\sub dir\\missing"), L"c:\\Program Files\\Sub Dir\\missing");
  EXPECT_FALSE(HasTrueCase(L"C:\\program files", trueCase));
  EXPECT_EQ(trueCase, L"C:\\Program Files");
  EXPECT_TRUE(HasTrueCase(L"C:\\Program Files", trueCase));
}

TEST_F(PathToolsTest, ProfileFoldersAndLongForms) {
  // A path whose parent is empty is no profile folder, also while the profiles root is unknown.
  EXPECT_FALSE(IsUserProfileFolder(L"\\x"));
  EXPECT_FALSE(IsUserProfileFolder(L""));

  // Without short names the long form is the path itself; a missing path comes back unchanged.
  std::filesystem::create_directories(Posix("Long Folder"));
  EXPECT_EQ(GetLongPathForm(L"C:\\Long Folder"), L"C:\\Long Folder");
  EXPECT_EQ(GetLongPathForm(L"C:\\missing\\x"), L"C:\\missing\\x");
}

TEST_F(PathToolsTest, TempNamesInOneSecondDifferByTheCounter) {
  TarvoClientSettings settings(false);
  settings.SetConfigFolder(Win(L"cfg"));
  std::wstring a = MakeTempFileName(L"restore_state", L"xml");
  std::wstring b = MakeTempFileName(L"restore_state", L"xml");
  std::wstring prefix = Win(L"cfg") + L"\\Data\\~";
  ASSERT_EQ(a.compare(0, prefix.size(), prefix), 0) << a;
  ASSERT_NE(a, b);
  // "~<t>-<n>-restore_state.xml": the counters differ by one (the seconds may have moved on).
  auto counter = [](const std::wstring& name) {
    // Searching from the last tilde skips hyphens in the sandbox path. The number is read from
    // after the first hyphen that follows, and stol stops at the next one.
    size_t dash = name.find(L'-', name.rfind(L'~'));
    return std::stol(name.substr(dash + 1));
  };
  EXPECT_EQ(counter(b), counter(a) + 1);
  EXPECT_NE(a.find(L"-restore_state.xml"), std::wstring::npos);
}

TEST_F(PathToolsTest, VolumeKeysAndDriveKinds) {
  MapDrive("TARVO_DRIVE_D", "d", ";fs=NTFS;serial=00A1B2C3;type=fixed");
  MapDrive("TARVO_DRIVE_E", "e", ";fs=UDF;serial=1234;label=DISC;type=cdrom");
  // The serial goes in as lower-case hex without leading zeros: 00A1B2C3 becomes a1b2c3.
  EXPECT_EQ(CDriveRoot::GetVolumeKey(L"D:\\shared\\x"), L":NTFS:a1b2c3");
  // The disc is keyed by its label, and its serial 1234 does not appear.
  EXPECT_EQ(CDriveRoot::GetVolumeKey(L"E:\\"), L":UDF:DISC");
  EXPECT_EQ(CDriveRoot::GetVolumeKey(L"Q:\\offline"), L"");
  EXPECT_EQ(GetDriveKind(L"D:\\x"), DriveKindFixed);
  EXPECT_EQ(GetDriveKind(L"E:\\x"), DriveKindCdRom);
  EXPECT_EQ(GetDriveKind(L"\\\\srv\\share\\x"), DriveKindNetwork);

  CDriveRoot root;
  // An empty key asks Set to read the volume's current one.
  root.Set(L"D:\\shared", L"");
  EXPECT_EQ(root.GetVolumeKeyValue(), L":NTFS:a1b2c3");
  EXPECT_TRUE(root.IsOnline());
  root.Set(L"D:\\shared", L":NTFS:ffff");
  EXPECT_EQ(root.GetVolumeKeyValue(), L":NTFS:ffff") << "a saved key is kept";
  EXPECT_FALSE(root.IsOnline());
  EXPECT_TRUE(Logged("Volume Offline -- currentKey::NTFS:a1b2c3, expected::NTFS:ffff, on D:\\shared"));

  CDriveRoot offline;
  offline.Set(L"Q:\\gone", L"");
  EXPECT_EQ(offline.GetVolumeKeyValue(), L"");
  // Both keys are empty here and thus equal, yet the volume is not online: an empty key counts as
  // no volume.
  EXPECT_FALSE(offline.IsOnline());
  EXPECT_TRUE(Logged("ReadDriveRoot(Q:\\gone) failed"));
  EXPECT_TRUE(Logged("Volume Offline -- currentKey:, expected:, on Q:\\gone"));
}

// The bus matters for a fixed drive only: usb and 1394 make it removable, sata and scsi leave it
// fixed. A drive given as cdrom stays one on a usb bus.
TEST_F(PathToolsTest, FixedDrivesOnAUsbOrFirewireBusAreRemovable) {
  struct Case {
    const char* options;
    DriveKind kind;
  } cases[] = {
      {";type=fixed;bus=usb", DriveKindRemovable},
      {";bus=1394", DriveKindRemovable},
      {";type=fixed;bus=sata", DriveKindFixed},
      {";type=fixed;bus=scsi", DriveKindFixed},
      {";type=removable;bus=sata", DriveKindRemovable},  // the drive type comes first
      {";type=cdrom;bus=usb", DriveKindCdRom},
  };
  for (const Case& c : cases) {
    MapDrive("TARVO_DRIVE_D", "d", c.options);
    EXPECT_EQ(GetDriveKind(L"D:\\shared\\x"), c.kind) << c.options;
  }
}

TEST_F(PathToolsTest, NetworkDriveLettersAreKeyedByTheirShare) {
  MapDrive("TARVO_DRIVE_E", "e", ";type=remote;unc=\\\\Srv\\Share;fs=NTFS;serial=beef");
  // The share's name in upper case replaces file system and serial, so the key does not depend on
  // how the share was typed.
  EXPECT_EQ(CDriveRoot::GetVolumeKey(L"E:\\shared\\x"), L":\\\\SRV\\SHARE");
  EXPECT_EQ(GetDriveKind(L"E:\\shared"), DriveKindNetwork);
  CDriveRoot root;
  root.Set(L"E:\\shared", L"");
  EXPECT_EQ(root.GetVolumeKeyValue(), L":\\\\SRV\\SHARE");
  EXPECT_TRUE(root.IsOnline());

  // A network drive whose share cannot be named is keyed as a volume.
  MapDrive("TARVO_DRIVE_E", "e", ";type=remote;fs=NTFS;serial=beef");
  EXPECT_EQ(CDriveRoot::GetVolumeKey(L"E:\\shared\\x"), L":NTFS:beef");
  // A local drive never asks for a universal name, even with one set.
  MapDrive("TARVO_DRIVE_E", "e", ";type=fixed;unc=\\\\Srv\\Share;fs=NTFS;serial=beef");
  EXPECT_EQ(CDriveRoot::GetVolumeKey(L"E:\\shared\\x"), L":NTFS:beef");
}

}  // namespace
