// Small path services shared by the share storage, backup configuration, file push and folder choosers
// (whether a path lies in a folder is the layer's platform::ContainmentOf): the on-disk spelling of a
// path, the kind of drive a path lies on, the long form of a short path, unique temporary names in the
// data folder, the profile-folder test, and CDriveRoot, which remembers by a volume key which volume a
// shared folder lives on and tells whether that very volume is still mounted there. Nothing here throws;
// only the temporary name counter is shared between threads (atomically).
#pragma once

#include <string>

enum DriveKind { DriveKindNetwork = 0, DriveKindCdRom = 1, DriveKindFixed = 2, DriveKindRemovable = 3 };

// Every component after the root spelled as on disk; components not found and the root keep theirs.
std::wstring GetTrueCasePath(const std::wstring& path);
// Sets trueCase to GetTrueCasePath(path); true when both are equal, case included.
bool HasTrueCase(const std::wstring& path, std::wstring& trueCase);
// Network, CD-ROM or removable by the drive type; a fixed drive on a USB or IEEE 1394 bus is removable.
DriveKind GetDriveKind(const std::wstring& path);
// The long form when it differs in length from the path, else the path.
std::wstring GetLongPathForm(const std::wstring& path);
// Data folder + "\~" + seconds + "-" + counter + "-" + name + "." + extension (MakeTempFileNameIn).
std::wstring MakeTempFileName(const std::wstring& name, const std::wstring& extension);
// Whether the path's parent folder is the profiles root, exactly; false while that root is unknown.
bool IsUserProfileFolder(const std::wstring& path);

class CDriveRoot {
 public:
  CDriveRoot() = default;
  // Keeps a key beginning with ":" as given; any other key is derived from the root path.
  void Set(const std::wstring& rootPath, const std::wstring& volumeKey);
  // ":" + file system + ":" + serial (hex) or label for a local volume; ":" + the upper-case share of a
  // UNC path, or of the universal name of a network drive when it can be resolved; empty when the drive
  // cannot be listed or read.
  static std::wstring GetVolumeKey(const std::wstring& path);
  // Whether drive part + "\*.*" can be listed.
  static bool IsAccessible(const std::wstring& path);
  // Whether the volume with the key is mounted at the root path and can be listed.
  bool IsOnline();

  const std::wstring& GetVolumeKeyValue() const { return volumeKey; }
  const std::wstring& GetRootPath() const { return rootPath; }

 private:
  std::wstring volumeKey;
  std::wstring rootPath;
};
