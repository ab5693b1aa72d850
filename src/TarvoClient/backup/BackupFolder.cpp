/*
 * Keeps the include and exclude choices for backup folders as one tree per drive and works out
 * which choice applies to a path. SetState and ReadXml build the nodes and Release prunes them.
 * The queries split a path and walk down from the drive's root, and the deepest state met on the
 * way wins. IsFolderAccepted may go on to the disk for folders below the tree, while
 * IsFileFolderIncluded stays in memory. Drives are found by a scan that ignores case, folders by
 * exact key except in ReadFolders and FixCase, which adjust the stored spelling.
 */
#include "backup/BackupFolder.h"

#include "Core/BackupTypes.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/SplitPath.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "config/BrandLoader.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"

namespace {

// The folder's path as the disk lookups take it: without its trailing "\", except for a drive root.
std::wstring DiskForm(const std::wstring& path) {
  // Without its backslash "C:\" would mean the drive's current directory instead of its root, so a
  // drive root comes back unchanged.
  if (path.size() <= 3 && path.size() >= 2 && path[1] == L':') return path;
  return RemoveTrailingBackslash(path);
}

// The node's state from the attribute: the leading decimal digits, None when there are none.
int32_t ReadState(const std::wstring& text) {
  // The 64-bit value and the bound in the loop keep a long run of digits from overflowing the sum.
  // Reading stops at the first other character, so "2x" gives 2 and "-1" gives None.
  int64_t value = 0;
  size_t at = 0;
  while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && value < 1000000000) value = value * 10 + (text[at++] - L'0');
  return at == 0 ? FolderStateNone : static_cast<int32_t>(value);
}

// The child whose key equals the name without regard to case: the exact key when present, else the
// first in map order.
BackupFolder* FindChildNoCase(const BackupFolder& node, const std::wstring& name) {
  // The exact key goes first because siblings that differ only in case may both exist, and the
  // scan alone could return the wrong one.
  auto exact = node.children.find(name);
  if (exact != node.children.end()) return exact->second.get();
  for (const auto& [key, child] : node.children)
    if (EqualsNoCase(key, name)) return child.get();
  return nullptr;
}

// Clears the state at the end of the components; true when the node may be removed from its parent.
bool ReleaseNode(BackupFolder& node, const std::vector<std::wstring>& parts, size_t at) {
  if (at == parts.size()) {
    node.state = FolderStateNone;
    // A node with children stays after losing its state, since it is still the way to them.
    return node.children.empty();
  }
  auto child = node.children.find(parts[at]);
  // The path leaves the tree here; false makes the callers above return without erasing anything.
  if (child == node.children.end()) return false;
  if (!ReleaseNode(*child->second, parts, at + 1)) return false;
  // Pruning climbs as long as it leaves nodes with neither state nor children. With A included and
  // A\B\C excluded, releasing A\B\C erases C and then B, but A stays because of its own state.
  node.children.erase(child);
  return node.state == FolderStateNone && node.children.empty();
}

// The recursion shares one parts stack: a key is pushed before descending and popped afterwards,
// so parts holds the way to the current node. The state of the node passed in is not looked at,
// which keeps a drive's root out of the list.
void CollectDescriptors(const BackupFolder& node, PathParts& parts, bool topOnly, std::vector<FolderDescriptor>& list) {
  for (const auto& [key, child] : node.children) {
    parts.parts.push_back(key);
    bool appended = child->state != FolderStateNone;
    if (appended)
      list.push_back({JoinPathParts(parts, parts.parts.size()), child->state == FolderStateInclude ? 0 : 1});
    // Nodes without a state are entered even with topOnly, because set folders may lie below them.
    if (!(topOnly && appended)) CollectDescriptors(*child, parts, topOnly, list);
    parts.parts.pop_back();
  }
}

// The absence of children alone decides, not the state: an included folder that has an excluded
// sub-folder gives no path of its own.
void CollectLeaves(const BackupFolder& node, PathParts& parts, std::vector<std::wstring>& paths) {
  if (node.children.empty()) {
    paths.push_back(JoinPathParts(parts, parts.parts.size()));
    return;
  }
  for (const auto& [key, child] : node.children) {
    parts.parts.push_back(child->name);
    CollectLeaves(*child, parts, paths);
    parts.parts.pop_back();
  }
}

// Nodes with state None are written too, because their elements carry the nesting that leads to
// the set folders below them.
void WriteFolders(const BackupFolder& node, CXmlWriter& writer) {
  for (const auto& [key, child] : node.children) {
    writer.StartElement(std::wstring(L"folder"), false);
    writer.WriteAttribute(std::wstring(L"name"), key);
    writer.WriteAttribute(std::wstring(L"state"), static_cast<int64_t>(child->state));
    writer.CloseStartTag();
    WriteFolders(*child, writer);
    writer.EndElement();
  }
}

void ReadFolders(BackupFolder& node, const XMLElement& element, const std::wstring& prefix) {
  for (XMLElement it = element.ChildrenBegin(), end = element.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() != L"folder") continue;
    std::wstring name = it.GetAttribute(L"name");
    // The backslash is removed first so that a drive root and a folder join alike: "C:\" and "A"
    // give "C:\A", then "C:\A" and "B" give "C:\A\B".
    std::wstring fullPath = RemoveTrailingBackslash(prefix) + L"\\" + name;
    std::wstring key = name;
    std::wstring trueCase = GetTrueCasePath(fullPath);
    // When the disk spells the path differently, its last component becomes the key, so a stored
    // "photos" can turn into "Photos". If the split gives no component, the name from the file
    // stays.
    if (trueCase != fullPath) {
      PathParts disk;
      SplitPathParts(trueCase, disk);
      if (!disk.parts.empty()) key = disk.parts.back();
    }
    // Elements whose keys differ only in case fall together into one node: the first one gives the
    // state, and the sub-folders of later ones are added beneath it.
    BackupFolder* child = FindChildNoCase(node, key);
    if (!child) {
      auto made = std::make_unique<BackupFolder>();
      made->name = key;
      made->state = ReadState(it.GetAttribute(L"state"));
      child = made.get();
      node.children[key] = std::move(made);
    }
    ReadFolders(*child, it, fullPath);
  }
}

}  // namespace

// Children are held by unique_ptr and cannot be copied with the map, so each is cloned in turn and
// the copy shares no node with the original.
std::unique_ptr<BackupFolder> BackupFolder::Clone() const {
  auto copy = std::make_unique<BackupFolder>();
  copy->state = state;
  copy->name = name;
  for (const auto& [key, child] : children) copy->children[key] = child->Clone();
  return copy;
}

// This is a scan because the map's own lookup tells "c:\" from "C:\". Although const, it hands out
// a changeable volume, which Release and FixCase use to edit the tree.
BackupVolume* BackupFolderMap::FindDrive(const std::wstring& root) const {
  for (const auto& [key, volume] : m_volumes)
    if (EqualsNoCase(key, root)) return volume.get();
  return nullptr;
}

// A drive keeps the spelling of its first use: after "c:\", a call with "C:\" returns the volume
// named "c:\".
BackupVolume& BackupFolderMap::FindOrCreateDrive(const std::wstring& root) {
  if (BackupVolume* volume = FindDrive(root)) return *volume;
  auto made = std::make_unique<BackupVolume>();
  made->name = root;
  // The reference stays valid after the move below, since only the pointer goes into the map and
  // the volume keeps its address.
  BackupVolume& volume = *made;
  m_volumes[root] = std::move(made);
  return volume;
}

void BackupFolderMap::SetState(const std::wstring& path, bool include) {
  if (path.empty()) return;
  PathParts parts;
  SplitPathParts(path, parts);
  BackupFolder* node = &FindOrCreateDrive(parts.drive).root;
  for (const std::wstring& component : parts.parts) {
    // An unknown name gets an empty slot here that must be filled at once, since the walks use
    // children without a null check. New nodes start with None: for C:\A\B only B receives a state
    // and a new A just leads to it.
    std::unique_ptr<BackupFolder>& child = node->children[component];
    if (!child) {
      child = std::make_unique<BackupFolder>();
      child->name = component;
    }
    node = child.get();
  }
  node->state = include ? FolderStateInclude : FolderStateExclude;
}

void BackupFolderMap::Release(const std::wstring& path) {
  PathParts parts;
  SplitPathParts(path, parts);
  BackupVolume* volume = FindDrive(parts.drive);
  if (!volume) return;
  // The result is not needed, because the root is part of the volume and stays even when it is
  // empty.
  ReleaseNode(volume->root, parts.parts, 0);
  LogClient("BFC").Trace(L"Releasing folder config: " + path);
}

bool BackupFolderMap::IsFolderAccepted(const std::wstring& path, FolderLooks* looks) const {
  std::wstring folder = path;
  AppendPath(folder, L"");
  PathParts parts;
  SplitPathParts(folder, parts);
  BackupVolume* volume = FindDrive(parts.drive);
  if (!volume) {
    LogClient("TBC").Net(folder + L" rejected because drive not found");
    return false;
  }
  const BackupFolder* node = &volume->root;
  int32_t inherited = FolderStateNone;
  size_t at = 0;
  // When the loop breaks, at is the number of components that have nodes. With only C:\A in the
  // tree, asking for C:\A\B\C leaves at as 1 and node at A.
  for (;;) {
    if (node->state != FolderStateNone) inherited = node->state;
    if (at == parts.parts.size()) {
      // The folder itself: an excluded folder still leads to its explicitly set sub-folders.
      if ((inherited == FolderStateExclude && !node->children.empty()) || inherited == FolderStateInclude) return true;
      LogClient("CBF").Trace(JoinPathParts(parts, parts.parts.size()) + L" rejected, folder marked excluded");
      return false;
    }
    auto child = node->children.find(parts.parts[at]);
    if (child == node->children.end()) break;
    node = child->second.get();
    ++at;
  }
  // The tree ends above the folder.
  if (inherited == FolderStateExclude && !node->children.empty()) return true;
  if (inherited == FolderStateInclude) {
    // Every folder between the deepest node and the asked folder must be there and be visible.
    bool passed = true;
    // The depth is the number of components in the path looked at. For C:\A\B\C with at 1 these
    // are C:\A and C:\A\B; the asked folder itself is not looked at.
    for (size_t depth = at; depth < parts.parts.size() && passed; ++depth) {
      std::wstring between = DiskForm(JoinPathParts(parts, depth));
      // Without looks this iterator is only a placeholder; the condition below tests looks before
      // comparing it.
      auto known = looks ? looks->find(between) : FolderLooks::iterator();
      FolderLook look;
      if (looks && known != looks->end()) {
        look = known->second;
      } else {
        FolderBrowser::FileInfo info;
        look = !FolderBrowser::GetFileInfo(info, between) ? FolderLook::kMissing
               : (info.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 && !IsUserProfileFolder(between)
                   ? FolderLook::kHidden
                   : FolderLook::kVisible;
        // Missing and hidden results are kept as well, so a folder created during the walk still
        // counts as missing while the same looks is in use.
        if (looks) looks->emplace(between, look);
      }
      if (look == FolderLook::kMissing) {
        LogClient("CFB").Trace(L"Folder doesn't exist: " + between);
        passed = false;
      } else if (look == FolderLook::kHidden) {
        LogClient("CFB").Trace(L"Folder has hidden parent: " + between);
        passed = false;
      }
    }
    if (passed) return true;
  }
  LogClient("CBF").Net(JoinPathParts(parts, parts.parts.size()) + L" rejected, path not found");
  return false;
}

bool BackupFolderMap::IsFileFolderIncluded(const std::wstring& path) const {
  PathParts parts;
  SplitPathParts(CSplitPath(path).GetDirectory(true), parts);
  BackupVolume* volume = FindDrive(parts.drive);
  if (!volume) return false;
  const BackupFolder* node = &volume->root;
  int32_t last = node->state;
  for (const std::wstring& component : parts.parts) {
    auto child = node->children.find(component);
    // Deeper folders inherit what was found so far. With C:\A included and C:\A\B excluded,
    // C:\A\X\f.txt stops after A and is included, while C:\A\B\f.txt ends on the Exclude of B.
    if (child == node->children.end()) break;
    node = child->second.get();
    if (node->state != FolderStateNone) last = node->state;
  }
  return last == FolderStateInclude;
}

void BackupFolderMap::GetDescriptors(std::vector<FolderDescriptor>& list, bool topOnly) const {
  for (const auto& [key, volume] : m_volumes) {
    PathParts parts{volume->name, {}};
    CollectDescriptors(volume->root, parts, topOnly, list);
  }
}

void BackupFolderMap::CollectLeafPaths(std::vector<std::wstring>& paths) const {
  for (const auto& [key, volume] : m_volumes) {
    PathParts parts{volume->name, {}};
    CollectLeaves(volume->root, parts, paths);
  }
}

void BackupFolderMap::FixCase(const std::wstring& path) {
  std::wstring folder = path;
  AppendPath(folder, L"");
  PathParts parts;
  SplitPathParts(folder, parts);
  BackupVolume* volume = FindDrive(parts.drive);
  if (!volume) return;
  BackupFolder* node = &volume->root;
  for (const std::wstring& component : parts.parts) {
    BackupFolder* child = FindChildNoCase(*node, component);
    if (!child) return;
    if (!node->children.count(component)) {
      // The entry is searched by node address because the stored spelling of its key is not known
      // here.
      auto it = node->children.begin();
      while (it->second.get() != child) ++it;
      // A map key cannot be changed in place, so the node is taken out, its entry erased and the
      // node stored under the new key. Moving it out first keeps its sub-tree alive, and child
      // still points to it.
      std::unique_ptr<BackupFolder> moved = std::move(it->second);
      node->children.erase(it);
      node->children[component] = std::move(moved);
    }
    child->name = component;
    node = child;
  }
}

void BackupFolderMap::RemoveDriveEntry(const std::wstring& path) {
  PathParts parts;
  SplitPathParts(path, parts);
  for (auto it = m_volumes.begin(); it != m_volumes.end(); ++it) {
    if (!EqualsNoCase(it->first, parts.drive)) continue;
    m_volumes.erase(it);
    // The erase has invalidated the iterator, so the loop must end here.
    return;
  }
}

void BackupFolderMap::Clear() { m_volumes.clear(); }

void BackupFolderMap::SetDefault() {
  if (IsNewAgentSetupBrand()) return;
  std::wstring path = GetBrandDefaultPath();
  if (!path.empty()) SetState(path, true);
}

// Comparing by position works because both lists come in map order. Paths are compared exactly, so
// "c:\A\" and "C:\A\" differ, and a state on a drive's root goes unnoticed because GetDescriptors
// leaves it out.
bool BackupFolderMap::Equals(const BackupFolderMap& other) const {
  std::vector<FolderDescriptor> mine;
  std::vector<FolderDescriptor> theirs;
  GetDescriptors(mine, false);
  other.GetDescriptors(theirs, false);
  if (mine.size() != theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i].path != theirs[i].path) return false;
  return true;
}

void BackupFolderMap::Assign(const BackupFolderMap& source) {
  for (const auto& [key, volume] : source.m_volumes) {
    auto copy = std::make_unique<BackupVolume>();
    copy->name = volume->name;
    // The root is copied piece by piece since its children cannot be copied as a map. Its state is
    // taken along here, although WriteXml does not save it.
    copy->root.state = volume->root.state;
    for (const auto& [name, child] : volume->root.children) copy->root.children[name] = child->Clone();
    m_volumes[key] = std::move(copy);
  }
}

void BackupFolderMap::WriteXml(CXmlWriter& writer) const {
  for (const auto& [key, volume] : m_volumes) {
    writer.StartElement(std::wstring(L"volume"), false);
    writer.WriteAttribute(std::wstring(L"name"), volume->name);
    writer.CloseStartTag();
    WriteFolders(volume->root, writer);
    writer.EndElement();
  }
}

void BackupFolderMap::ReadXml(const XMLElement& folderConfig) {
  Clear();
  for (XMLElement it = folderConfig.ChildrenBegin(), end = folderConfig.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() != L"volume") continue;
    // Volume elements whose names differ only in case share one drive. The root's state is not
    // read and stays None.
    BackupVolume& volume = FindOrCreateDrive(it.GetAttribute(L"name"));
    ReadFolders(volume.root, it, volume.name);
  }
}
