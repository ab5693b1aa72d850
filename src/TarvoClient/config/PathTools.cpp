/*
 * Answers questions about Windows paths by asking the system: their spelling on disk, their long
 * form, the kind of drive they are on and the volume behind them. CDriveRoot pairs a root path
 * with a volume key; IsOnline computes the key afresh and compares it, so another disk under the
 * same drive letter counts as offline. GetDriveKind and GetVolumeKey share the test for network
 * paths, which need different handling from local volumes.
 */
#include "config/PathTools.h"

#include <cstddef>
#include <cwctype>
#include <ctime>
#include <vector>

#include "Core/BackupTypes.h"
#include "Core/Check.h"
#include "Core/ConfigurationReach.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"
#include "win_file.h"
#include "windows.h"

namespace {


bool IsUncPath(const std::wstring& path) { return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\'; }

// A network path as far as this system can tell without asking a server: a UNC path or a path on a
// drive whose type is remote.
bool IsNetworkPath(const std::wstring& path) {
  if (IsUncPath(path)) return true;
  if (path.size() < 2 || path[1] != L':') return false;
  // GetDriveTypeW expects a root with its trailing backslash, so "Z:" is asked as "Z:\".
  std::wstring root = path.substr(0, 2) + L"\\";
  return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

}  // namespace

std::wstring GetTrueCasePath(const std::wstring& path) {
  bool trailing = !path.empty() && path.back() == L'\\';
  PathParts parts;
  SplitPathParts(path, parts);
  // Each step looks up the path up to part i and takes that entry's name from the disk; later
  // prefixes use the corrected parts. A part that cannot be found keeps the caller's spelling, so
  // a path that exists only in part is corrected as far as possible.
  for (size_t i = 0; i < parts.parts.size(); ++i) {
    FolderBrowser::FileInfo info;
    std::wstring prefix = RemoveTrailingBackslash(JoinPathParts(parts, i + 1));
    if (FolderBrowser::GetFileInfo(info, prefix)) parts.parts[i] = info.GetName();
  }
  std::wstring joined = JoinPathParts(parts, parts.parts.size());
  return trailing ? joined : RemoveTrailingBackslash(joined);
}

// The comparison is exact, and trueCase is filled in whatever the result.
bool HasTrueCase(const std::wstring& path, std::wstring& trueCase) {
  trueCase = GetTrueCasePath(path);
  return trueCase == path;
}

DriveKind GetDriveKind(const std::wstring& path) {
  if (IsNetworkPath(path)) return DriveKindNetwork;
  std::wstring root = path.substr(0, 3);
  switch (GetDriveTypeW(root.c_str())) {
    case DRIVE_REMOVABLE:
      return DriveKindRemovable;
    case DRIVE_REMOTE:
      return DriveKindNetwork;
    case DRIVE_CDROM:
      return DriveKindCdRom;
    default:
      break;
  }
  // Windows calls USB and FireWire hard disks fixed; their bus says they can be unplugged.
  std::wstring device = L"\\\\.\\" + path.substr(0, 2);
  // An access of 0 is enough to query device properties and needs no right to read the volume. If
  // it cannot be opened, the drive stays classed as fixed.
  HANDLE volume = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return DriveKindFixed;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<BYTE> buffer(1024, 0);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &returned, nullptr);
  CloseHandle(volume);
  // The bus type may be read only if the driver returned enough bytes to reach the end of that
  // field; a shorter answer counts as fixed.
  if (!ok || returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE)) return DriveKindFixed;
  STORAGE_BUS_TYPE bus = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data())->BusType;
  return bus == BusTypeUsb || bus == BusType1394 ? DriveKindRemovable : DriveKindFixed;
}

std::wstring GetLongPathForm(const std::wstring& path) {
  std::vector<wchar_t> buffer(2048, 0);
  DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // Zero means failure, for example a path that does not exist. A value of at least the buffer
  // size is the size needed, not a length written, so the buffer must not be used then.
  if (length == 0 || length >= buffer.size()) return path;
  std::wstring result(buffer.data(), length);
  // "C:\PROGRA~1" with 11 characters becomes "C:\Program Files" with 16 and is returned. At equal
  // length the caller's text is kept, so a mere difference in case changes nothing.
  return result.size() != path.size() ? result : path;
}

std::wstring MakeTempFileName(const std::wstring& name, const std::wstring& extension) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return MakeTempFileNameIn(settings ? settings->GetDataFolder() : std::wstring(), name, extension);
}

bool IsUserProfileFolder(const std::wstring& path) {
  // An unknown profiles root matches nothing (not a path whose parent is empty, such as "\x").
  std::wstring root = GetProfilesRoot();
  // Only direct children of the profiles root match, not folders deeper inside a profile.
  return !root.empty() && GetParentFolder(path) == root;
}

void CDriveRoot::Set(const std::wstring& root, const std::wstring& key) {
  rootPath = root;
  volumeKey = key;
  // Keys made by GetVolumeKey begin with ':'. A key in any other form is replaced by that of the
  // volume present now, which is empty if the root cannot be reached.
  if (volumeKey.empty() || volumeKey[0] != L':') volumeKey = GetVolumeKey(rootPath);
}

// Only the drive part of the path is tested, by listing its root, so a missing subfolder does not
// make the drive inaccessible.
bool CDriveRoot::IsAccessible(const std::wstring& path) {
  CSplitPath split(path);
  std::wstring pattern = RemoveTrailingBackslash(split.GetDrive()) + L"\\*.*";
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle found(FindFirstFileLong(pattern, &data));
  return found.IsValid();
}

// The key identifies the volume, not its letter: an NTFS volume with serial 0x12345678 gives
// ":NTFS:12345678". It is empty when the drive cannot be reached or its volume information cannot
// be read.
std::wstring CDriveRoot::GetVolumeKey(const std::wstring& path) {
  if (!IsAccessible(path)) return std::wstring();
  CSplitPath split(path);
  std::wstring drive = split.GetDrive();
  // Share names ignore case but IsOnline compares keys exactly, so they are brought to upper case.
  if (IsUncPath(drive)) return L":" + MakeUpper(drive);
  if (IsNetworkPath(path)) {
    // A network drive letter is keyed by the share it connects to; an unresolvable one as a volume.
    std::vector<BYTE> buffer(1024, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    // The universal name points into the buffer, so it is copied into the key before the buffer
    // goes out of scope.
    if (WNetGetUniversalNameW(drive.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size) == NO_ERROR)
      return L":" + MakeUpper(reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName);
  }
  std::wstring root = RemoveTrailingBackslash(drive) + L"\\";
  wchar_t volumeName[261] = {0};
  wchar_t fileSystem[261] = {0};
  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (!GetVolumeInformationW(root.c_str(), volumeName, 261, &serial, &maxComponent, &flags, fileSystem, 261)) {
    LogClient(L"PTH").LastError(L"GetVolumeInformation: " + path + L" ");
    return std::wstring();
  }
  std::wstring fs = fileSystem;
  // With a zero serial, or on UDF, the volume label takes the serial's place.
  if (serial != 0 && fs != L"UDF") return L":" + fs + L":" + UIntToWString(serial, 16);
  return L":" + fs + L":" + std::wstring(volumeName);
}

bool CDriveRoot::IsOnline() {
  std::wstring currentKey = GetVolumeKey(rootPath);
  LogClient log(L"CVI");
  if (currentKey == volumeKey) {
    // Equal keys are not enough: if the root was unreachable both in Set and now, both keys may be
    // empty and match, and only this test then reports the volume as offline.
    if (IsAccessible(rootPath)) return true;
    log.Trace(L"ReadDriveRoot(" + rootPath + L") failed");
  }
  log.Trace(L"Volume Offline -- currentKey:" + currentKey + L", expected:" + volumeKey + L", on " + rootPath);
  return false;
}
