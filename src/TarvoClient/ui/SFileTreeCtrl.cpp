/*
 * Builds the folder tree, keeps its check marks consistent and turns them back into configuration
 * entries. PopulateTree makes the roots and special folders, while deeper folders are read from
 * disk on demand by PopulateChildren; each new item passes through InsertNode, which derives its
 * mark from the configuration. One folder can appear at several places, so m_pathMap ties the
 * nodes of a path together and SetNodeState carries a change across to the others. A click lists
 * the subtree, marks it and starts a count, in that order. ApplyChanges finally walks the nodes
 * and reconciles each mark with its parent's mark and the stored entries.
 */
#include "ui/SFileTreeCtrl.h"

#include "Core/LogFile.h"
#include "Core/TextFile.h"
#include "Core/VolumeManager.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "config/PathTools.h"
#include "config/StringTable.h"
#include "ui/ShellRoots.h"
#include "win_shellicons.h"
#include "win_path.h"
#include "windows.h"

namespace {

using platform::Containment;
using platform::ContainmentOf;

// Only these two kinds are entered in m_pathMap and can be toggled by a click.
bool IsFolderKind(int kind) { return kind == Folder || kind == SpecialFolder; }

bool NetworkOn() {
  CFeatureManager* features = g_FeatureManager();
  return features && features->IsEnabled(L'n');
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

}  // namespace

void CSFileTreeCtrl::Trace(const wchar_t* operation, const std::wstring& path) {
  if (m_trace) m_trace(operation, path);
}

// Hands out a copy, so a caller may insert nodes, which can extend the lists in the map, while it
// loops.
std::vector<FolderTreeNode*> CSFileTreeCtrl::NodesForPath(const std::wstring& path) const {
  auto found = m_pathMap.find(path);
  return found == m_pathMap.end() ? std::vector<FolderTreeNode*>() : found->second;
}

// Returns how many nodes now share the path. Drives, shares and roots give 0 and stay out of the
// map, so InsertNode treats them like the first node of a path.
size_t CSFileTreeCtrl::RegisterPath(FolderTreeNode* node, const std::wstring& path) {
  if (!IsFolderKind(node->kind)) return 0;
  auto& list = m_pathMap[path];
  list.push_back(node);
  return list.size();
}

void CSFileTreeCtrl::RegisterAncestorPaths(FolderTreeNode* node) {
  if (!node || node->path.empty()) return;
  std::wstring path = node->path;
  // Without its trailing backslash, then cut after each earlier backslash in turn.
  if (path.back() == L'\\') path.pop_back();
  for (;;) {
    size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos || last == 0) break;
    path.resize(last + 1);
    RegisterPath(node, path);
    path.pop_back();
  }
}

// Puts the node at the head of the parent's list. node->parent must be set before; roots have none
// and are not linked to each other.
void CSFileTreeCtrl::LinkChild(FolderTreeNode* node) {
  FolderTreeNode* parent = node->parent;
  if (!parent) return;
  node->nextSibling = parent->firstChild;
  if (parent->firstChild) parent->firstChild->previousSibling = node;
  parent->firstChild = node;
}

void CSFileTreeCtrl::SetItemState(FolderTreeNode* node, int state) {
  SetCheckState(node->item, state, !IsFolderKind(node->kind));
}

FolderTreeNode* CSFileTreeCtrl::InsertNode(int image, FolderTreeNode* parent, int kind, bool expandButton,
                                           const std::wstring& name, const std::wstring& path) {
  auto owned = std::make_unique<FolderTreeNode>();
  FolderTreeNode* node = owned.get();
  HTREEITEM item = InsertTreeItem(parent ? parent->item : nullptr, node, expandButton, name);
  if (item && image != -1) SetItemImage(item, image);
  // m_nodes owns the node and keeps it at a fixed address until Shutdown, so the tree item, the
  // map and the sibling links can hold plain pointers.
  m_nodes.push_back(std::move(owned));
  // The result is never null, but without a tree item the node stays unlinked, with an empty path,
  // and PopulateChildren and SetNodeState ignore it.
  if (!item) return node;

  node->path = path;
  if (!node->path.empty() && node->path.back() != L'\\') node->path += L'\\';
  node->name = name;
  node->item = item;
  node->parent = parent;
  node->image = image;
  node->kind = kind;

  bool selected = false;
  std::vector<FolderDescriptor> descriptors;
  if (m_configuration) m_configuration->GetFolderDescriptors(descriptors);
  for (const FolderDescriptor& descriptor : descriptors) {
    if (ContainmentOf(node->path, descriptor.path) == Containment::Outside) continue;
    if (descriptor.kind == 1) {
      selected = false;
      continue;
    }
    if (descriptor.kind != 0) continue;
    bool ended = false;
    for (FolderTreeNode* walk = node; walk; walk = walk->parent) {
      const Containment place = ContainmentOf(walk->path, descriptor.path);
      if (place == Containment::Same) {
        selected = walk == node || GetNodeState(walk) == Selected;
        ended = true;
        break;
      }
      if (walk != node && place == Containment::Inside) {
        selected = GetNodeState(walk) == Selected;
        ended = true;
        break;
      }
    }
    // No ancestor lies within the included folder, as with a special folder directly under its
    // root. A drive node with exactly the included path then decides; without one the node counts
    // as included.
    if (!ended) {
      FolderTreeNode* drive = FindChildByPath(descriptor.path, nullptr);
      selected = !drive || GetNodeState(drive) == Selected;
    }
  }

  // Linked and registered before the mark is set: the upward pass scans the parent's child list,
  // and the count tells whether another node already stands for this path.
  LinkChild(node);
  size_t registered = RegisterPath(node, node->path);
  if (registered <= 1) {
    SetNodeState(node, selected ? Selected : NotSelected, true);
  } else {
    // A further node copies the mark of the first one registered, which may reflect clicks not yet
    // in the configuration. A partial mark goes on this item alone, because SetNodeState would
    // also push it down over the children of the other nodes.
    int state = GetPathState(node->path);
    if (state == PartlySelected) SetItemState(node, PartlySelected);
    else SetNodeState(node, state, true);
  }
  return node;
}

// The first registered node speaks for the path; 0, which is no CheckState, means that none is
// registered.
int CSFileTreeCtrl::GetPathState(const std::wstring& path) const {
  auto found = m_pathMap.find(path);
  if (found == m_pathMap.end() || found->second.empty()) return 0;
  return GetNodeState(found->second.front());
}

// Nodes filed from further down by RegisterAncestorPaths count too, so a path can be shared
// although only one node has it as its own.
bool CSFileTreeCtrl::HasSharedPath(const FolderTreeNode* node) const {
  if (!node || !IsFolderKind(node->kind)) return false;
  auto found = m_pathMap.find(node->path);
  return found != m_pathMap.end() && found->second.size() > 1;
}

// Sets the mark, then brings children, ancestors and the other nodes filed under the path into
// line. With loadMode, for marks taken from the configuration, a Selected node makes its clear
// ancestors partly selected; without it, the ancestors re-examine their children.
void CSFileTreeCtrl::SetNodeState(FolderTreeNode* node, int state, bool loadMode) {
  if (!node || !node->item) return;
  SetItemState(node, state);
  PropagateState(node, state, Down, loadMode);
  PropagateState(node, loadMode ? (state == Selected ? PartlySelected : NotSelected) : state, Up, loadMode);
  auto found = m_pathMap.find(node->path);
  if (found == m_pathMap.end()) return;
  int current = GetNodeState(node);
  // A copy: a duplicate's propagation never changes the map, but the list must not move under us.
  std::vector<FolderTreeNode*> duplicates = found->second;
  // These need passes of their own, since PropagateState follows parent and child links and never
  // the map.
  for (FolderTreeNode* other : duplicates) {
    if (other == node || !other->item) continue;
    SetItemState(other, current);
    PropagateState(other, current, Down, loadMode);
    PropagateState(other, current == Selected ? PartlySelected : NotSelected, Up, loadMode);
  }
}

// Down overwrites the whole listed subtree with one mark. Up visits each ancestor as far as the
// root; outside load mode it ignores state and judges by the children's marks.
void CSFileTreeCtrl::PropagateState(FolderTreeNode* node, int state, Direction direction, bool loadMode) {
  if (direction == Down) {
    for (FolderTreeNode* child = node->firstChild; child; child = child->nextSibling) {
      SetItemState(child, state);
      PropagateState(child, state, Down, loadMode);
    }
    return;
  }
  for (FolderTreeNode* current = node; current->parent; current = current->parent) {
    FolderTreeNode* parent = current->parent;
    int parentState = GetNodeState(parent);
    if (loadMode) {
      // A Selected ancestor stays as it is: a clear child below it stands for an exclusion.
      if (parentState == Selected) continue;
      bool othersClear = true;
      for (FolderTreeNode* child = parent->firstChild; child; child = child->nextSibling) {
        if (child != current && GetNodeState(child) != NotSelected) othersClear = false;
      }
      // A parent above a marked child keeps its mark: clearing it would hide an included folder
      // below it whenever a clear sibling happens to be listed after the marked one.
      if (othersClear && !(state == NotSelected && GetNodeState(current) != NotSelected)) SetItemState(parent, state);
      continue;
    }
    // Here an ancestor only moves between NotSelected and PartlySelected. Clearing the last marked
    // child clears a partly selected parent, and the next round sees that result one level up; a
    // Selected parent keeps its mark even when its children are all clear.
    bool anyChosen = false;
    for (FolderTreeNode* child = parent->firstChild; child; child = child->nextSibling) {
      int childState = GetNodeState(child);
      if (childState == Selected || childState == PartlySelected) anyChosen = true;
    }
    if (anyChosen && parentState == NotSelected) SetItemState(parent, PartlySelected);
    else if (!anyChosen && parentState == PartlySelected) SetItemState(parent, NotSelected);
  }
}

// Looks at direct children only and compares the path text exactly, trailing backslash included. A
// null parent stands for the computer root, so the search starts at the drives.
FolderTreeNode* CSFileTreeCtrl::FindChildByPath(const std::wstring& path, FolderTreeNode* parent) const {
  if (!parent) parent = m_computer;
  if (!parent) return nullptr;
  for (FolderTreeNode* child = parent->firstChild; child; child = child->nextSibling) {
    if (child->path == path) return child;
  }
  return nullptr;
}

void CSFileTreeCtrl::SetNodeImage(FolderTreeNode* node) {
  if (!m_hasSystemImages || !node) return;
  SHFILEINFOW info{};
  if (SHGetFileInfoW(node->path.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_ICON)) {
    // SHGFI_ICON hands the caller an icon to own. Only the index is used, so the icon is destroyed
    // at once instead of leaking a handle per folder.
    if (info.hIcon) DestroyIcon(info.hIcon);
    SetItemImage(node->item, info.iIcon);
    node->image = info.iIcon;
  } else {
    LogClient("BFT").Trace(L"Unable to set item image");
  }
}

// depth counts the levels below the one listed here: 0 lists only the node's own subfolders, 1
// also theirs, -1 everything. A node is listed once; later calls return at once, even when they
// ask for a greater depth.
void CSFileTreeCtrl::PopulateChildren(FolderTreeNode* node, int depth) {
  if (!node || node->populated || node->path.empty()) return;
  std::wstring pattern = node->path + (node->path.back() == L'\\' ? L"*" : L"\\*");
  WIN32_FIND_DATAW data{};
  HANDLE search = CVolumeManager::Instance().FindFirstFile(pattern, &data);
  // populated stays false, so a folder that could not be opened is tried again on the next call.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) &&
        !IsUserProfileFolder(node->path + name)) {
      continue;
    }
    FolderTreeNode* child = InsertNode(-1, node, Folder, false, name, node->path + name + L"\\");
    SetNodeImage(child);
    // Below the first level the unlimited case is an ordinary countdown, from a number no folder
    // nesting can use up.
    if (depth == -1) PopulateChildren(child, 2147483646);
    else if (depth > 0) PopulateChildren(child, depth - 1);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  node->populated = true;
}

void CSFileTreeCtrl::EnsurePathPopulated(const std::wstring& path) {
  std::vector<std::wstring> prefixes;
  std::wstring rest = path;
  for (;;) {
    size_t last = rest.rfind(L'\\');
    if (last == std::wstring::npos) break;
    prefixes.push_back(rest.substr(0, last + 1));
    if (last == 0) break;
    rest.resize(last);
    if (rest.size() <= 1 || rest.find(L'\\') == std::wstring::npos) break;
  }
  FolderTreeNode* parent = nullptr;
  for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) {
    FolderTreeNode* node = FindChildByPath(*prefix, parent);
    // After a prefix that is not in the tree, the next one is looked up among the drives again.
    if (!node) {
      parent = nullptr;
      continue;
    }
    if (!node->populated) PopulateChildren(node, 1);
    // The other nodes filed under this prefix are listed as well, so a folder shown twice has its
    // subfolders at both places.
    for (FolderTreeNode* other : NodesForPath(*prefix)) {
      if (!other->populated) PopulateChildren(other, 1);
    }
    parent = node;
  }
}

void CSFileTreeCtrl::PopulateSubtree(FolderTreeNode* node) {
  PopulateChildren(node, -1);
  // Also lists the way to the same folder under its drive, so that a mark set on a special folder
  // finds its counterpart there.
  EnsurePathPopulated(node->path);
}

// Opens up the tree until the included folders (kind 0) have nodes, then starts a count for each
// one found. Paths that begin with a backslash, such as network paths, are passed over.
void CSFileTreeCtrl::ShowConfiguredFolders() {
  std::vector<FolderDescriptor> descriptors;
  if (m_configuration) m_configuration->GetFolderDescriptors(descriptors);
  std::wstring previousParent;  // none yet: nothing lies in it
  std::vector<std::wstring> parents;
  for (const FolderDescriptor& descriptor : descriptors) {
    const std::wstring& path = descriptor.path;
    if (descriptor.kind != 0 || path.empty() || path[0] == L'\\') continue;
    std::wstring relative;
    if (ContainmentOf(path, previousParent, &relative) == Containment::Inside &&
        relative.find(L'\\') == std::wstring::npos)
      continue;  // a sibling of the folder before it, whose parent is on the list already
    std::wstring parent = path;
    if (parent.back() == L'\\') parent.pop_back();
    size_t last = parent.rfind(L'\\');
    if (last == std::wstring::npos) continue;
    parent.resize(last + 1);
    parents.push_back(parent);
    previousParent = parent;
  }
  // All parents are listed before the first count starts, because a count sees only the nodes that
  // exist when its snapshot is taken.
  for (const std::wstring& parent : parents) EnsurePathPopulated(parent);
  for (const FolderDescriptor& descriptor : descriptors) {
    if (descriptor.kind != 0 || descriptor.path.empty() || descriptor.path[0] == L'\\') continue;
    auto found = m_pathMap.find(descriptor.path);
    // One node per folder is enough; the result is copied to the others with the same path.
    if (found != m_pathMap.end() && !found->second.empty()) StartSizeCalculation(found->second.front());
  }
}

void CSFileTreeCtrl::ExpandToNode(FolderTreeNode* node) {
  std::vector<FolderTreeNode*> chain;
  for (FolderTreeNode* walk = node ? node->parent : nullptr; walk; walk = walk->parent) chain.push_back(walk);
  // The chain was collected upward, so the reverse walk expands each item after the one that holds
  // it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) Expand((*it)->item, true);
  if (node) Expand(node->item, true);
}

void CSFileTreeCtrl::OnItemClick(HTREEITEM item, TreeHit hit) {
  FolderTreeNode* node = GetNode(item);
  if (!node) return;
  if (hit == HitStateIcon) {
    if (!IsFolderKind(node->kind)) return;
    CWaitCursor wait;  // the whole subtree is listed first
    SetRedraw(false);
    // Must come before the marking: a subfolder listed later takes its mark from the
    // configuration, not from this click, and could show clear under a freshly checked folder.
    PopulateSubtree(node);
    SetRedraw(true);
    // A partly selected folder becomes Selected; only a Selected one is cleared.
    int state = GetNodeState(node) == Selected ? NotSelected : Selected;
    SetNodeState(node, state, false);
    // Started after the marks are set, because the snapshot copies them.
    StartSizeCalculation(node);
    ViewChanged();
    return;
  }
  if (hit != HitButton) return;
  CWaitCursor wait;
  if (ItemHasChildren(item)) return;
  // Drives and shares are listed two levels deep, folders six (depth 5 down to 0).
  switch (node->kind) {
    case Drive:
    case NetworkShare: PopulateChildren(node, 1); break;
    case SpecialFolder:
    case Folder: PopulateChildren(node, 5); break;
    case NetworkRoot: OpenNetworkRoot(node); return;
    case NetworkServer: OpenNetworkServer(node); return;
    default: return;
  }
  ExpandToNode(node);
  ViewChanged();
}

void CSFileTreeCtrl::OnViewExpand(HTREEITEM item, bool expand) {
  if (expand && !ItemHasChildren(item)) OnItemClick(item, HitButton);
  OnItemExpanded(item, expand);
}

void CSFileTreeCtrl::OnItemExpanded(HTREEITEM item, bool expanded) {
  Expand(item, expanded);
  FolderTreeNode* node = GetNode(item);
  if (!expanded || !node || (node->kind != Drive && node->kind != Folder)) return;
  // The newest child stands for its siblings: once it has been listed, the read-ahead of the next
  // level is taken as done.
  if (!node->firstChild || node->firstChild->populated) return;
  CWaitCursor wait;
  SetRedraw(false);
  for (FolderTreeNode* child = node->firstChild; child; child = child->nextSibling) PopulateChildren(child, 1);
  SetRedraw(true);
  ViewChanged();
}

void CSFileTreeCtrl::OpenNetworkRoot(FolderTreeNode* node) {
  CNetworkBrowser browser(m_network ? *m_network : SystemNetworkResources());
  for (const auto& record : browser.EnumerateNetwork(nullptr, kResourceDisplayTypeServer)) {
    const std::wstring& remote = record->remoteName;
    size_t slash = remote.find(L'\\');
    // \\SRV is shown as SRV. The length test keeps substr from getting a start beyond the end,
    // which would throw.
    std::wstring name = slash == std::wstring::npos || slash + 2 > remote.size() ? remote : remote.substr(slash + 2);
    FolderTreeNode* server =
        InsertNode(m_computer ? m_computer->image : -1, node, NetworkServer, true, name, remote);
    // OpenNetworkServer needs this record to enumerate what the server offers.
    server->networkRecord = record;
  }
  ExpandToNode(node);
  ViewChanged();
}

void CSFileTreeCtrl::OpenNetworkServer(FolderTreeNode* node) {
  CNetworkBrowser browser(m_network ? *m_network : SystemNetworkResources());
  for (const auto& record : browser.EnumerateAll(node->networkRecord.get())) {
    const std::wstring& remote = record->remoteName;
    size_t slash = remote.rfind(L'\\');
    // \\SRV\docs is shown as docs.
    std::wstring name = slash == std::wstring::npos ? remote : remote.substr(slash + 1);
    InsertNode(m_computer ? m_computer->image : -1, node, NetworkShare, true, name, remote);
  }
  ExpandToNode(node);
  ViewChanged();
}

void CSFileTreeCtrl::ApplyAll() {
  CWaitCursor wait;
  ApplyChanges(m_myFiles, false);
  ApplyChanges(m_computer, false);
  if (NetworkOn()) ApplyChanges(m_network_root, false);
}

// parentIncluded says whether the parent is Selected. A partly selected node counts as not
// selected, so choices below it are written one by one: with no entries yet, A partly selected,
// A\B selected and A\B\C clear, A writes nothing, A\B is included and A\B\C excluded.
void CSFileTreeCtrl::ApplyChanges(FolderTreeNode* node, bool parentIncluded) {
  if (!node || !m_configuration) return;
  LogClient log("BFT");
  std::vector<FolderDescriptor> work;
  // Read anew for each node, as earlier calls have changed it. A folder met again under its drive
  // thus finds the entry already made for it under the user's files.
  m_configuration->GetFolderDescriptors(work);
  log.Net(L"ApplyChanges: Processing node: " + node->path);

  bool isNew = true;
  for (const FolderDescriptor& descriptor : work) {
    if (ContainmentOf(descriptor.path, node->path) != Containment::Same) continue;
    if (descriptor.kind == 0) isNew = false;
    break;
  }
  bool selected = GetNodeState(node) == Selected;
  if (selected == parentIncluded) isNew = false;

  // The last entry before the end that covers the path and differs from it.
  auto coveringEntry = [&work](const std::wstring& path) -> const FolderDescriptor* {
    for (auto it = work.rbegin(); it != work.rend(); ++it) {
      if (ContainmentOf(path, it->path) == Containment::Inside) return &*it;
    }
    return nullptr;
  };
  for (auto entry = work.begin(); entry != work.end(); ++entry) {
    if (ContainmentOf(entry->path, node->path) != Containment::Same) continue;
    // An inclusion is kept for a selected node under an unselected parent, and an exclusion for a
    // clear node under a selected one. Other entries for this path are outdated or redundant and
    // are released, such as an inclusion whose parent is now selected too.
    if (selected && !parentIncluded) continue;
    if (!selected && entry->kind == 1 && parentIncluded) break;
    std::wstring entryPath = entry->path;
    log.Net(L"Releasing folder " + Quoted(entryPath) + L" from selection");
    Trace(L"release", entryPath);
    m_configuration->ReleaseFolder(entryPath);
    if (const FolderDescriptor* covering = coveringEntry(entryPath)) {
      std::wstring coveringPath = covering->path;
      Trace(L"include", coveringPath);
      m_configuration->IncludeFolder(coveringPath);
      if (!selected) {
        log.Net(L"EXCLUDE folder " + Quoted(node->path) + L" from selection");
        Trace(L"exclude", node->path);
        m_configuration->ExcludeFolder(node->path);
      }
    }
    // Erasing invalidates the iterator, so the loop has to end here.
    work.erase(entry);
    isNew = false;
    break;
  }

  // A drive, share or root is not written as an inclusion even when Selected.
  if (isNew && (IsFolderKind(node->kind) || !selected)) {
    work.push_back({node->path, selected ? 0 : 1});
    if (selected) {
      log.Net(L"INCLUDE folder " + Quoted(node->path) + L" from selection");
      Trace(L"include", node->path);
      m_configuration->IncludeFolder(node->path);
    } else {
      log.Net(L"EXCLUDE-2 folder " + Quoted(node->path) + L" from selection");
      Trace(L"exclude", node->path);
      m_configuration->ExcludeFolder(node->path);
    }
  }
  for (FolderTreeNode* child = node->firstChild; child; child = child->nextSibling) ApplyChanges(child, selected);
}

void CSFileTreeCtrl::PopulateTree() {
  CShellRoots system;
  IShellRoots& shell = m_shellRoots ? *m_shellRoots : static_cast<IShellRoots&>(system);
  ShellRootItem computer;
  computer.displayName = L"Computer";
  shell.GetSpecialFolder(kCsidlDrives, computer);
  m_myFiles = InsertNode(computer.icon, nullptr, MyFilesRoot, true,
                         GetWindowsUserName() + GetUIString(L"ui.dialog.foldertree.myfiles", L""), L"");
  m_computer = InsertNode(computer.icon, nullptr, ComputerRoot, true, computer.displayName, computer.path);
  // Drives come before the special folders, because InsertNode may consult a drive's mark to
  // settle theirs.
  for (const ShellRootItem& drive : shell.EnumerateDrives()) {
    if (IsAcceptableTreeDrive(drive.path)) InsertNode(drive.icon, m_computer, Drive, true, drive.displayName, drive.path);
  }
  ShellRootItem desktop;
  FolderTreeNode* desktopNode = nullptr;
  if (shell.GetSpecialFolder(kCsidlDesktop, desktop)) {
    desktopNode = InsertNode(desktop.icon, m_myFiles, SpecialFolder, true, desktop.displayName, desktop.path);
    // The copy shares the item handle, so a mark set through it shows on the Desktop item. Being a
    // member, it can stay in the map until Shutdown clears the map.
    m_desktop.path = desktopNode->path;
    m_desktop.name = desktopNode->name;
    m_desktop.item = desktopNode->item;
    m_desktop.parent = desktopNode->parent;
    m_desktop.image = desktopNode->image;
    m_desktop.kind = desktopNode->kind;
  }
  if (NetworkOn()) {
    ShellRootItem network;
    network.displayName = L"Network";
    shell.GetSpecialFolder(kCsidlNetwork, network);
    m_network_root = InsertNode(network.icon, nullptr, NetworkRoot, true, network.displayName, L"");
  }
  std::vector<FolderTreeNode*> personal;
  for (int csidl : {kCsidlPersonal, kCsidlMyPictures, kCsidlMyMusic, kCsidlMyVideo}) {
    // A folder the shell cannot resolve is left out rather than shown with another folder's path.
    ShellRootItem folder;
    if (!shell.GetSpecialFolder(csidl, folder) || folder.path.empty()) continue;
    personal.push_back(InsertNode(folder.icon, m_myFiles, SpecialFolder, true, folder.displayName, folder.path));
  }
  Expand(m_myFiles->item, true);
  Expand(m_computer->item, true);
  ShowConfiguredFolders();
  // Done only after the configured folders are shown. Until then the map holds nodes under their
  // own paths alone, so the first node of a path takes its mark from the configuration instead of
  // copying that of a special folder deeper down.
  if (desktopNode) RegisterAncestorPaths(&m_desktop);
  for (FolderTreeNode* node : personal) RegisterAncestorPaths(node);
  ViewChanged();
}
