// Volume information of mapped drives, their volume devices and network names.
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "PathsInternal.h"
#include "RegistryInternal.h"
#include "StringsInternal.h"
#include "VolumesInternal.h"
#include "platform_settings.h"
#include "windows.h"

namespace platform {
namespace {

// The drive letter of a root "X:\" (upper-cased), or 0.
wchar_t RootLetter(LPCWSTR root) {
  // The checks run left to right and stop at the first mismatch, so a shorter string is never read
  // past its terminator. Exactly three characters pass: "c:\" gives L'C', while "c:" and "c:\dir"
  // give 0.
  if (!root || !root[0] || root[1] != L':' || root[2] != L'\\' || root[3] != 0) return 0;
  wchar_t letter = UpperChar(root[0]);
  return (letter >= L'A' && letter <= L'Z') ? letter : 0;
}

// A folder that statfs cannot query counts as local, so GetDriveTypeW then reports a fixed drive.
bool IsNetworkFileSystem(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  // The cast keeps type codes with the top bit set comparable where f_type is a signed 32-bit
  // field.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      return true;
    default:
      return false;
  }
}

// A null `out` means the caller does not want this text, and counts as success. `size` is in
// characters and includes the terminator, so "Data" needs 5. When the text does not fit, nothing
// is written.
bool CopyVolumeText(const std::wstring& text, LPWSTR out, DWORD size) {
  if (!out) return true;
  if (size < text.size() + 1) return false;
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// An open volume device "\\.\X:".
class VolumeDeviceObject : public HandleObject {
 public:
  // This kind is not specific to volumes, so DeviceIoControl recognises the object by a dynamic
  // cast instead.
  HandleKind Kind() const override { return HandleKind::Other; }
  // Only the letter is kept. The drive's settings are looked up again at each query, so a drive
  // that has gone is noticed.
  wchar_t letter = L'C';
};

// The udev property ID_BUS of the block device that holds the folder, or empty.
std::string UdevBus(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return std::string();
  // The udev record is named after the device number: major 8, minor 1 reads
  // "/run/udev/data/b8:1". If the file is absent, the stream fails, the loop never runs and the
  // result is empty.
  std::ifstream data("/run/udev/data/b" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  std::string line;
  while (std::getline(data, line))
    if (line.rfind("E:ID_BUS=", 0) == 0) return line.substr(9);
  return std::string();
}

// A bus set for the drive wins, and udev is asked only when there is none. A name outside the
// list, or no name at all, ends as BusTypeUnknown.
STORAGE_BUS_TYPE BusTypeOf(const DriveInfo& drive) {
  std::string bus = drive.bus.empty() ? UdevBus(drive.root) : drive.bus;
  if (bus == "usb") return BusTypeUsb;
  if (bus == "1394" || bus == "ieee1394") return BusType1394;
  if (bus == "sata" || bus == "ata") return BusTypeSata;
  return BusTypeUnknown;
}

}  // namespace

// The result tells whether the path has the device form, not whether the open succeeded. False
// leaves `device` untouched. True with INVALID_HANDLE_VALUE means the form matched but no listed
// drive has that letter.
bool OpenVolumeDevice(LPCWSTR path, HANDLE& device) {
  if (!path || std::wcslen(path) != 6 || std::wcsncmp(path, L"\\\\.\\", 4) != 0 || path[5] != L':') return false;
  wchar_t letter = UpperChar(path[4]);
  DriveInfo drive;
  if (letter < L'A' || letter > L'Z' || !GetDriveInfo(letter, drive) || !drive.listed) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    device = INVALID_HANDLE_VALUE;
    return true;
  }
  auto object = std::make_shared<VolumeDeviceObject>();
  object->letter = letter;
  device = InsertHandle(object);
  return true;
}

}  // namespace platform

using namespace platform;

BOOL DeviceIoControl(HANDLE handle, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED) {
  // Zeroed first, so that the failures below and the existence query report no bytes.
  if (bytesReturned) *bytesReturned = 0;
  auto device = std::dynamic_pointer_cast<VolumeDeviceObject>(LookupHandle(handle));
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (controlCode != IOCTL_STORAGE_QUERY_PROPERTY) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // Only the two leading fields are required and copied. The rest of `query` stays uninitialised
  // and must not be read.
  if (!inBuffer || inBufferSize < sizeof(STORAGE_PROPERTY_ID) + sizeof(STORAGE_QUERY_TYPE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  STORAGE_PROPERTY_QUERY query;
  std::memcpy(&query, inBuffer, sizeof(STORAGE_PROPERTY_ID) + sizeof(STORAGE_QUERY_TYPE));
  if (query.PropertyId != StorageDeviceProperty) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Answered before the output buffer is checked, because this query returns no data and may come
  // without one.
  if (query.QueryType == PropertyExistsQuery) return TRUE;
  if (query.QueryType != PropertyStandardQuery) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!outBuffer || outBufferSize < sizeof(STORAGE_DESCRIPTOR_HEADER)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DriveInfo drive;
  if (!GetDriveInfo(device->letter, drive)) {
    // The drive went away since the device was opened.
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  STORAGE_DEVICE_DESCRIPTOR descriptor{};
  descriptor.Version = sizeof descriptor;
  descriptor.Size = sizeof descriptor;
  descriptor.RemovableMedia = drive.type == "removable" || drive.type == "cdrom";
  descriptor.BusType = BusTypeOf(drive);
  // A short buffer gets the front of the descriptor and still succeeds. A caller can pass just the
  // header, read the full size from its Size field and ask again with enough room.
  DWORD size = outBufferSize < sizeof descriptor ? outBufferSize : static_cast<DWORD>(sizeof descriptor);
  std::memcpy(outBuffer, &descriptor, size);
  if (bytesReturned) *bytesReturned = size;
  return TRUE;
}

DWORD WNetGetUniversalNameW(LPCWSTR localPath, DWORD infoLevel, LPVOID buffer, LPDWORD bufferSize) {
  // The code is both returned and stored as the last error, so callers may check either.
  auto fail = [](DWORD code) {
    SetLastError(code);
    return code;
  };
  if (infoLevel != UNIVERSAL_NAME_INFO_LEVEL) return fail(ERROR_INVALID_LEVEL);
  if (!localPath || !bufferSize) return fail(ERROR_INVALID_PARAMETER);
  wchar_t letter = localPath[0] ? UpperChar(localPath[0]) : 0;
  DriveInfo drive;
  // An empty path gives letter 0 and stops at the first test, before later characters are read.
  // "X:" and "X:\dir" pass, but "X:dir" does not, since it is relative to a current folder.
  if (letter < L'A' || letter > L'Z' || localPath[1] != L':' || (localPath[2] != 0 && localPath[2] != L'\\') ||
      !GetDriveInfo(letter, drive) || drive.unc.empty())
    return fail(ERROR_NOT_CONNECTED);
  // The backslash after the colon is kept: "X:\a.txt" on "\\srv\share" becomes
  // "\\srv\share\a.txt".
  std::wstring name = drive.unc + (localPath + 2);
  // Counted in bytes, not characters: the structure, then the text with its terminator.
  DWORD needed = static_cast<DWORD>(sizeof(UNIVERSAL_NAME_INFOW) + (name.size() + 1) * sizeof(WCHAR));
  // A null buffer serves as a size query. The needed size is stored before failing, so the caller
  // can allocate and retry.
  if (!buffer || *bufferSize < needed) {
    *bufferSize = needed;
    return fail(ERROR_MORE_DATA);
  }
  auto* info = static_cast<UNIVERSAL_NAME_INFOW*>(buffer);
  // The text lies directly behind the structure in the caller's buffer, so lpUniversalName is
  // valid only as long as that buffer stays in place.
  auto* text = reinterpret_cast<WCHAR*>(info + 1);
  std::wmemcpy(text, name.c_str(), name.size() + 1);
  info->lpUniversalName = text;
  return NO_ERROR;
}

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  wchar_t letter = RootLetter(rootPathName);
  if (!letter) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  DriveInfo drive;
  struct stat st;
  // The root must exist as well as the drive entry, because the derived serial number below uses
  // its st_dev.
  if (!GetDriveInfo(letter, drive) || stat(drive.root.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::wstring fs = drive.fs.empty() ? std::wstring(L"NTFS") : Utf8ToWide(drive.fs.data(), drive.fs.size());
  // Either text failing to fit fails the whole call. The label goes first, so `volumeName` may
  // already be filled when the file system name is too long.
  if (!CopyVolumeText(drive.label, volumeName, volumeNameSize) || !CopyVolumeText(fs, fileSystemName, fileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (serialNumber) {
    if (drive.hasSerial) {
      *serialNumber = drive.serial;
    } else {
      // Stable per root and letter, so two letters on one file system still differ.
      uint32_t hash = 2166136261u;
      // The uint32_t product wraps by design. Any change to this step or to the order of the bytes
      // gives drives without a configured serial a new number.
      for (unsigned char ch : drive.root + static_cast<char>(letter)) hash = (hash ^ ch) * 16777619u;
      *serialNumber = hash ^ static_cast<uint32_t>(st.st_dev);
    }
  }
  if (maxComponentLength) *maxComponentLength = 255;
  if (fileSystemFlags) {
    *fileSystemFlags = 0x00000003;  // case-preserving, case-sensitive search
    struct statvfs mounted;
    // If statvfs fails, the read-only flag stays clear and the call still succeeds.
    if (statvfs(drive.root.c_str(), &mounted) == 0 && (mounted.f_flag & ST_RDONLY))
      *fileSystemFlags |= FILE_READ_ONLY_VOLUME;
  }
  return TRUE;
}

BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength) {
  if (!fileName || !volumePathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ResolvedPath resolved;
  if (!ResolveWindowsPath(fileName, PathIntent::FindPattern, resolved)) return FALSE;
  // Tells a drive such as "C:" from a network share, because the two take different extended
  // prefixes below.
  const bool drive = resolved.volume.size() == 2 && resolved.volume[1] == L':';
  std::wstring root = resolved.volume + L"\\";
  // An extended "C:" becomes "\\?\C:\". For a share one leading backslash is dropped, so
  // "\\srv\share\" becomes "\\?\UNC\srv\share\".
  if (resolved.extended) root = drive ? L"\\\\?\\" + root : L"\\\\?\\UNC" + root.substr(1);
  if (!CopyVolumeText(root, volumePathName, bufferLength)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  std::wstring all;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    platform::DriveInfo drive;
    if (!platform::GetDriveInfo(letter, drive) || !drive.listed) continue;
    all += letter;
    all += L":\\";
    // Added as a character, because appending an empty string literal would add nothing and the
    // entries would run together.
    all += L'\0';
  }
  DWORD length = static_cast<DWORD>(all.size());
  // Each drive takes four characters, and one more terminator ends the list. Two drives give
  // length 8 and need a size of 9: a smaller or null buffer returns 9, a sufficient one returns 8.
  // With no listed drive the result is 0.
  if (!buffer || length + 1 > size) return length ? length + 1 : 0;
  std::wmemcpy(buffer, all.data(), all.size());
  buffer[length] = L'\0';
  return length;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  wchar_t letter = RootLetter(rootPathName);
  DriveInfo drive;
  // A drive that exists but is not listed is reported like a missing one, in line with
  // GetLogicalDriveStringsW.
  if (!letter || !GetDriveInfo(letter, drive) || !drive.listed) return DRIVE_NO_ROOT_DIR;
  if (drive.type == "fixed") return DRIVE_FIXED;
  if (drive.type == "removable") return DRIVE_REMOVABLE;
  if (drive.type == "remote") return DRIVE_REMOTE;
  if (drive.type == "cdrom") return DRIVE_CDROM;
  // Reached when the configured type is none of the four names. The file system under the root
  // then decides.
  return IsNetworkFileSystem(drive.root) ? DRIVE_REMOTE : DRIVE_FIXED;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  // No folder means the current folder's volume, as on Windows.
  ResolvedPath resolved;
  if (!ResolveWindowsPath(directoryName ? directoryName : L".", PathIntent::Open, resolved)) return FALSE;
  // One call when the folder is there (the check of disk space runs every second): the volume of the
  // folder's "." is asked for, which only a folder has. Only a failure looks at what the path is.
  std::string& posix = resolved.posix;
  const size_t length = posix.size();
  // "/data" is asked as "/data/." and "/" as "/.".
  posix += (!posix.empty() && posix.back() == '/') ? "." : "/.";
  struct statvfs info;
  const bool asked = statvfs(posix.c_str(), &info) == 0;
  // Saved at once, because the calls that follow may change errno.
  const int error = errno;
  // Restores the plain path, which the stat check and the error helper below need.
  posix.resize(length);
  if (!asked) {
    struct stat st;
    // ENOTDIR has two causes. If the path itself is a file, stat succeeds and the answer is
    // ERROR_DIRECTORY. If a file stands in the middle of the path, stat fails too and the general
    // mapping applies.
    if (error == ENOTDIR && stat(posix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    SetLastErrorFromErrno(error, &posix);
    return FALSE;
  }
  // The block counts are in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes. f_bavail
  // leaves out blocks reserved for privileged users, while f_bfree includes them.
  const uint64_t unit = info.f_frsize;
  uint64_t available = static_cast<uint64_t>(info.f_bavail) * unit;
  uint64_t free = static_cast<uint64_t>(info.f_bfree) * unit;
  // A drive's free= setting stands for what the file system would report, so tests can reach exact edges.
  DriveInfo drive;
  if (resolved.volume.size() == 2 && resolved.volume[1] == L':' && GetDriveInfo(resolved.volume[0], drive) &&
      drive.hasFree) {
    // Only the two free figures are replaced. The total still comes from the file system.
    available = drive.freeBytes;
    free = drive.freeBytes;
  }
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = available;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = static_cast<uint64_t>(info.f_blocks) * unit;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}
