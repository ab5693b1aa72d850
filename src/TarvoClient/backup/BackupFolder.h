// The folder map of the backup: per drive a tree of folders in which a folder carries a state only where
// somebody included or excluded it; every other folder inherits the state of its nearest ancestor that
// has one. The backup configuration owns one map and uses it under its own lock; the map has no lock.
//
//   BackupFolderMap map;
//   map.SetState(L"C:\\A", true);            // include C:\A
//   map.SetState(L"C:\\A\\B", false);        // and exclude C:\A\B again
//   map.IsFileFolderIncluded(L"C:\\A\\f.txt");   // true
//   map.IsFolderAccepted(L"C:\\A\\B");           // false, logged
//
// Drives are found without regard to letter case ("c:\" finds "C:\"); folder names are compared
// exactly (C:\a and C:\A are two folders). Paths are split with SplitPathParts (Core/BackupTypes.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/StringUtil.h"

class CXmlWriter;
class XMLElement;

// The state of a folder node; the numbers are the "state" attribute of the file.
enum FolderState : int32_t { FolderStateNone = 0, FolderStateInclude = 1, FolderStateExclude = 2 };

// An explicitly set folder: its path (ending with "\") and kind 0 for Include, 1 for Exclude.
struct FolderDescriptor {
  std::wstring path;
  int32_t kind = 0;
};

// One folder of a drive's tree; it owns its children.
struct BackupFolder {
  std::map<std::wstring, std::unique_ptr<BackupFolder>, Utf16Less> children;
  int32_t state = FolderStateNone;
  std::wstring name;  // equal to the key in the parent's map; empty for a drive's root

  // A deep copy of the node and everything below it.
  std::unique_ptr<BackupFolder> Clone() const;
};

// One drive: its root text and its tree. The root's state (a whole drive included) is kept in memory
// only: it is neither written to the file nor listed among the descriptors.
struct BackupVolume {
  std::wstring name;
  BackupFolder root;
};

// What a walk of one tree found of the folders on the way from a folder map's node down to the folders
// it asks about (by their disk form): each is looked at on the disk once per walk instead of once for
// every folder below it. The walk's owner keeps it for the walk only.
enum class FolderLook : uint8_t { kVisible, kMissing, kHidden };
using FolderLooks = std::unordered_map<std::wstring, FolderLook>;

class BackupFolderMap {
 public:
  BackupFolderMap() = default;
  BackupFolderMap(const BackupFolderMap&) = delete;
  BackupFolderMap& operator=(const BackupFolderMap&) = delete;

  // Includes (include set) or excludes the folder, making the drive entry and the nodes on the way as
  // needed; a drive root sets the root's state. Nothing for an empty path.
  void SetState(const std::wstring& path, bool include);
  // Clears the folder's state and prunes the nodes that no longer lead anywhere; logs under "BFC" when
  // the drive is known. A path that leaves the tree changes nothing; the drive entry stays.
  void Release(const std::wstring& path);
  // Whether the folder is to be backed up or leads to folders that are; rejections are logged. With
  // looks, the folders between the deepest node and the folder are looked at through it (and kept in it).
  bool IsFolderAccepted(const std::wstring& path, FolderLooks* looks = nullptr) const;
  // Whether the folder of the file path lies under an Include (no disk access, no log).
  bool IsFileFolderIncluded(const std::wstring& path) const;
  // Appends every explicitly set folder, drives in map order, a folder before its descendants; with
  // topOnly the walk does not go below a folder it appended.
  void GetDescriptors(std::vector<FolderDescriptor>& list, bool topOnly) const;
  // Appends the path of every node without children (a drive without folders gives its root).
  void CollectLeafPaths(std::vector<std::wstring>& paths) const;
  // Gives the nodes along the path (which is in the disk's letter case) the letter case of the path;
  // stops at the first component that has no node.
  void FixCase(const std::wstring& path);
  // Removes the drive of the path with its whole tree.
  void RemoveDriveEntry(const std::wstring& path);
  void Clear();
  // Includes the brand's default folder, unless the brand sets up new agents itself.
  void SetDefault();
  // Whether both maps list the same explicit folder paths in the same order (kinds not compared).
  bool Equals(const BackupFolderMap& other) const;
  // Copies the source's drives over the same drives here; drives only this map holds stay.
  void Assign(const BackupFolderMap& source);
  // The "volume" and "folder" elements of the folder-config section.
  void WriteXml(CXmlWriter& writer) const;
  // Empties the map and reads it from a "folder-config" element.
  void ReadXml(const XMLElement& folderConfig);

 private:
  // The first drive (in map order) whose root text equals the root without regard to case, or null.
  BackupVolume* FindDrive(const std::wstring& root) const;
  BackupVolume& FindOrCreateDrive(const std::wstring& root);

  std::map<std::wstring, std::unique_ptr<BackupVolume>, Utf16Less> m_volumes;
};
