/*
 * Translates between item ids and local paths with a tree of folder nodes, filled from the
 * database as paths are asked for. An index by folder id points into the tree, which owns the
 * nodes; components above a project root have nodes with id 0. Path lookups walk the tree as far
 * as it reaches and query the rest, keeping copies of found rows until the connection's write
 * stamp changes. Use stamps let old subtrees be evicted, so node pointers must not be used after
 * pruning or dropping. Projects have to be loaded before paths inside them can resolve.
 */
#include "store/PathCache.h"

#include <algorithm>

#include "base/Utf8NoCase.h"
#include "db/ConsistencyError.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"

namespace tarvo::sync {

namespace {

int CompareNames(const std::string& a, const std::string& b) {
  return CompareUtf8NoCase(a.size(), a.data(), b.size(), b.data());
}

bool IsProjectRootFolder(const CSyncItem& item) {
  return item.GetItemType() == ITEM_FOLDER && item.GetParentId() == 0;
}

// The rows of the parent whose local name, or server name while the local name is NULL, equals the
// name without case: those by local name first, each part in id order. Written as two searches so that
// each runs on its index (parent and name, parent and server name) instead of testing every child of
// the parent.
#define CHILDREN_NAMED(TYPE_TEST)                                                                           \
  "select * from sync_items where parent_id=?1 and name=?2" TYPE_TEST                                       \
  " union all select * from sync_items where parent_id=?1 and name is null and server_name=?2" TYPE_TEST

// The child of the parent with that name (without case), restricted to one item type.
CSmartPtr<CSyncItem> FindChildOfType(sqlite3x::sqlite3_connection& db, int64_t parentId, int32_t itemType,
                                     const std::string& name) {
  // Both halves of the union refer to the same numbered parameters, so each value is bound once.
  sqlite3x::sqlite3_command select(db, CHILDREN_NAMED(" and item_type=?3"));
  select.bind(1, parentId);
  select.bind(2, name);
  select.bind(3, itemType);
  return ReadItemPreferringLocalName(select);
}

// The child of the parent with that name (without case), of any type.
CSmartPtr<CSyncItem> FindChildOfAnyType(sqlite3x::sqlite3_connection& db, int64_t parentId, const std::string& name) {
  sqlite3x::sqlite3_command select(db, CHILDREN_NAMED(""));
  select.bind(1, parentId);
  select.bind(2, name);
  return ReadItemPreferringLocalName(select);
}

#undef CHILDREN_NAMED

}  // namespace

// ---- SPathNode

SPathNode* SPathNode::FindChild(const std::string& childName) const {
  for (const auto& child : children) {
    // Names that differ only in case are the same child, so "Docs" finds "docs".
    if (CompareNames(child->name, childName) == 0) return child.get();
  }
  return nullptr;
}

SPathNode* SPathNode::AddChild(std::unique_ptr<SPathNode> child) {
  // Keeps the children sorted without case. An equal name is placed behind those already there, so
  // FindChild goes on returning the older node.
  auto at = std::upper_bound(children.begin(), children.end(), child,
                             [](const auto& a, const auto& b) { return CompareNames(a->name, b->name) < 0; });
  return children.insert(at, std::move(child))->get();
}

void SPathNode::RemoveChild(const SPathNode* child) {
  auto at = std::find_if(children.begin(), children.end(), [&](const auto& held) { return held.get() == child; });
  // The vector owns the node, so this frees it with everything below it, and pointers into that
  // subtree become invalid.
  if (at != children.end()) children.erase(at);
}

// Returns a copy because Prune removes children while it goes through them.
std::vector<SPathNode*> SPathNode::GetChildren() const {
  std::vector<SPathNode*> copy;
  copy.reserve(children.size());
  for (const auto& child : children) copy.push_back(child.get());
  return copy;
}

void SPathNode::Touch(uint32_t value) {
  // Stamping up to the root keeps every ancestor at least as recent as its descendants, which
  // Prune relies on when it drops a whole subtree by the stamp of its top node.
  for (SPathNode* node = this; node; node = node->parent) node->stamp = value;
}

// ---- CPathTokenizer

CPathTokenizer::CPathTokenizer(const std::string& path) : m_Path(path) {
  // Next starts one past m_Next, so -1 makes a plain path begin at index 0, and 0 skips a leading
  // backslash. For "C:\a" the tokens are "C:" and then "a".
  m_Next = (!path.empty() && path[0] != '\\') ? -1 : 0;
}

bool CPathTokenizer::Next() {
  m_Pos = m_Next + 1;
  if (m_Pos >= Length()) return false;
  size_t from = static_cast<size_t>(m_Pos);
  // Example: for "\\srv\x" the position is first 1, where a second backslash stands. It is moved
  // back to 0 and the search starts at 2, finding the separator at 5, so the token is "\\srv".
  if (m_Pos == 1 && m_Path[1] == '\\' && m_Path.size() > 2) {
    m_Pos = 0;  // "\\server" is one component
    from = 2;
  }
  const size_t separator = m_Path.find('\\', from);
  m_Next = separator == std::string::npos ? Length() : static_cast<int32_t>(separator);
  return true;
}

std::string CPathTokenizer::Token() const { return m_Path.substr(static_cast<size_t>(m_Pos), m_Next - m_Pos); }

// ---- CPathCache

CPathCache::CPathCache(sqlite3x::sqlite3_connection& db) : m_Db(db) {}

CPathCache::~CPathCache() = default;

void CPathCache::GetItemPath(const CSyncItem& item, std::string& path) {
  // Files have no nodes of their own; their path is the parent folder's with the effective name
  // added.
  if (item.GetItemType() == ITEM_FILE) {
    GetFolderPath(item.GetParentId(), path);
    path += '\\';
    path += item.GetEffectiveName();
    return;
  }
  GetFolderPath(item.GetId(), path);
}

void CPathCache::GetParentFolderPath(const CSyncItem& item, std::string& path) {
  if (IsProjectRootFolder(item)) {
    // The path is left as the caller passed it if no project is loaded for the folder.
    if (CSmartPtr<CSyncProject> project = FindProjectByFolder(item.GetId())) path = project->GetPath();
    return;
  }
  GetFolderPath(item.GetParentId(), path);
}

void CPathCache::GetFolderPath(int64_t folderId, std::string& path) {
  auto hit = m_Index.find(folderId);
  if (hit != m_Index.end()) {
    // The whole path is stamped, not the node alone: eviction drops subtrees, so an old ancestor would
    // take the folder used just now with it.
    hit->second->Touch(++m_UseCounter);
    path = hit->second->path;
    return;
  }
  // The path is copied before pruning, which may free this very node.
  path = GetFolderNode(folderId)->path;
  PruneIfOverLimit();
}

// Returns the folder's node, building missing ancestors first by recursion up to the project root.
// It never prunes, so the pointer holds until the caller does. A missing item or project throws
// CConsistencyError.
SPathNode* CPathCache::GetFolderNode(int64_t folderId) {
  auto hit = m_Index.find(folderId);
  if (hit != m_Index.end()) return hit->second;

  int64_t parentId = 0;
  std::string name;
  {
    // The local name wins, and the server name stands in while the local one is NULL. The scope
    // closes the reader before the recursion runs the same query for the parent.
    sqlite3x::sqlite3_command select(m_Db, "select parent_id, ifnull(name,server_name) from sync_items where id=?");
    select.bind(1, folderId);
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) throw CConsistencyError("Sync item not found", folderId);
    parentId = row.getint64(0);
    name = row.getstring(1);
  }
  SPathNode* node = nullptr;
  if (parentId == 0) {
    CSmartPtr<CSyncProject> project = FindProjectByFolder(folderId);
    if (!project) throw CConsistencyError("Sync project not found for folder ID", folderId);
    // For a root path "D:\Sync\P" this gives nodes for "D:", "Sync" and "P". Only "P" receives the
    // folder id below.
    node = AddNodesForPath(project->GetRootPath(m_Db));
  } else {
    node = AddChildNode(GetFolderNode(parentId), name);
  }
  IndexNode(node, folderId);
  return node;
}

void CPathCache::IndexNode(SPathNode* node, int64_t folderId) {
  node->id = folderId;
  // A later node for the same folder replaces the earlier one in the index; Unindex allows for the
  // node left behind.
  m_Index[folderId] = node;
}

SPathNode* CPathCache::AddChildNode(SPathNode* parent, const std::string& name) {
  auto node = std::make_unique<SPathNode>();
  node->name = name;
  // The tree's root has an empty path, so a first component gets no separator in front.
  node->path = parent->path.empty() ? name : parent->path + '\\' + name;
  node->parent = parent;
  SPathNode* added = parent->AddChild(std::move(node));
  added->Touch(++m_UseCounter);
  return added;
}

// Stops with the tokenizer on the first component that has no node, so the caller can carry on
// from that token. If all components match, the tokenizer is consumed.
SPathNode* CPathCache::FindDeepestNode(CPathTokenizer& tokens) const {
  const SPathNode* node = &m_Root;
  while (tokens.Next()) {
    const SPathNode* child = node->FindChild(tokens.Token());
    if (!child) break;
    node = child;
  }
  return const_cast<SPathNode*>(node);
}

SPathNode* CPathCache::AddNodesForPath(const std::string& path) {
  CPathTokenizer tokens(path);
  SPathNode* node = FindDeepestNode(tokens);
  if (tokens.IsConsumed()) return node;
  // The current token is the one that was not found, so it is added before moving on.
  do {
    node = AddChildNode(node, tokens.Token());
  } while (tokens.Next());
  return node;
}

CSmartPtr<CSyncProject> CPathCache::FindProjectByFolder(int64_t folderId) const {
  auto found = m_Projects.find(folderId);
  return found == m_Projects.end() ? nullptr : found->second;
}

// Returns the first node with an id on the way down, which is a project root. For "D:\Sync\P\x"
// the walk passes "D:" and "Sync" with id 0 and stops at "P", whether or not "x" exists.
const SPathNode* CPathCache::FindRootNodeOnPath(const std::string& path) const {
  CPathTokenizer tokens(path);
  const SPathNode* node = &m_Root;
  while (tokens.Next()) {
    node = node->FindChild(tokens.Token());
    if (!node) return nullptr;
    if (node->id != 0) return node;
  }
  return nullptr;
}

CSmartPtr<CSyncProject> CPathCache::FindProjectForPath(const std::string& path) const {
  const SPathNode* node = FindRootNodeOnPath(path);
  return node ? FindProjectByFolder(node->id) : nullptr;
}

CSmartPtr<CSyncItem> CPathCache::GetProjectRootForPath(const std::string& path) const {
  const SPathNode* node = FindRootNodeOnPath(path);
  return node ? CSmartPtr<CSyncItem>(new CSyncItem(m_Db, node->id)) : nullptr;
}

// Called at the start of each path lookup. A changed write stamp means kept rows may be out of
// date, so all are dropped; the nodes stay, so renames and moves need DropItem or DropPath.
void CPathCache::KeepRowsTrue() {
  const uint64_t now = m_Db.writestamp();
  if (now == m_RowsWriteStamp) return;
  m_RowsWriteStamp = now;
  if (m_KeptRows != 0) DropRows(&m_Root);
}

void CPathCache::DropRows(SPathNode* node) {
  // The count has to be reduced before the rows are cleared: a node with its own row and three
  // child rows takes off 4.
  m_KeptRows -= node->childRows.size() + (node->row ? 1 : 0);
  node->row = nullptr;
  node->childRows.clear();
  for (const auto& child : node->children) DropRows(child.get());
}

void CPathCache::MakeRoomForRow() {
  // At the limit all rows go at once, with no order of age; they are simply read again when
  // needed.
  if (m_KeptRows >= kRowLimit) DropRows(&m_Root);
}

void CPathCache::KeepRow(CSmartPtr<CSyncItem>& slot, const CSmartPtr<CSyncItem>& row) {
  // Only a slot that was empty adds to the count; replacing a row leaves it as it is.
  if (!slot) ++m_KeptRows;
  // The cache holds its own copy, so a caller can change the row it received without altering the
  // kept one.
  slot = row->CopyRow();
}

CSmartPtr<CSyncItem> CPathCache::FolderRow(SPathNode* node) {
  if (node->row) return node->row->CopyRow();
  CSmartPtr<CSyncItem> row = new CSyncItem(m_Db, node->id);
  MakeRoomForRow();
  KeepRow(node->row, row);
  return row;
}

CSmartPtr<CSyncItem> CPathCache::ChildRow(SPathNode* node, int32_t itemType, const std::string& name) {
  // The type number and the tab keep lookups of different types apart. The name enters as written,
  // so "A" and "a" may each keep a row for the same item.
  std::string key = std::to_string(itemType);
  key += '\t';
  key += name;
  auto kept = node->childRows.find(key);
  if (kept != node->childRows.end()) return kept->second->CopyRow();
  CSmartPtr<CSyncItem> row =
      itemType != 0 ? FindChildOfType(m_Db, node->id, itemType, name) : FindChildOfAnyType(m_Db, node->id, name);
  // A miss is not remembered; the next lookup for that name asks the database again.
  if (row) {
    // Room first: it may empty this node's map, whose entries the slot would be one of.
    MakeRoomForRow();
    KeepRow(node->childRows[key], row);
  }
  return row;
}

// Climbs the nodes until one with id 0, which lies above the project. The last id seen is the
// root's.
int64_t CPathCache::FindRootFolderId(const CSyncItem& item) {
  if (IsProjectRootFolder(item)) return item.GetId();
  int64_t candidate = item.GetParentId();
  for (const SPathNode* node = GetFolderNode(candidate); node && node->id != 0; node = node->parent) {
    candidate = node->id;
  }
  return candidate;
}

CSmartPtr<CSyncItem> CPathCache::GetProjectRoot(const CSmartPtr<CSyncItem>& item) {
  if (IsProjectRootFolder(*item)) return item;
  return new CSyncItem(m_Db, FindRootFolderId(*item));
}

CSmartPtr<CSyncProject> CPathCache::GetProjectOfItem(const CSmartPtr<CSyncItem>& item) {
  return FindProjectByFolder(FindRootFolderId(*item));
}

void CPathCache::ReloadProjects() {
  m_Projects.clear();
  std::vector<CSmartPtr<CSyncProject>> projects;
  {
    sqlite3x::sqlite3_command select(m_Db, "select * from sync_projects");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) projects.push_back(new CSyncProject(row));
  }
  // Projects are added only after the reader is closed, because AddProject uses the database to
  // find each root path.
  for (const CSmartPtr<CSyncProject>& project : projects) AddProject(project);
}

void CPathCache::AddProject(const CSmartPtr<CSyncProject>& project) {
  const int64_t folderId = project->GetFolderId();
  m_Projects[folderId] = project;
  IndexNode(AddNodesForPath(project->GetRootPath(m_Db)), folderId);
}

void CPathCache::RemoveProject(const CSyncProject& project) {
  const int64_t folderId = project.GetFolderId();
  if (m_Projects.count(folderId) == 0) return;
  auto node = m_Index.find(folderId);
  if (node != m_Index.end()) DropNode(node->second);
  m_Projects.erase(folderId);
  if (IsProjectRootFolder(*project.GetRootFolder(m_Db))) ReloadProjects();
}

SPathNode* CPathCache::CacheFolder(SPathNode* parent, const CSyncItem& folder) {
  SPathNode* node = AddChildNode(parent, folder.GetEffectiveName());
  IndexNode(node, folder.GetId());
  return node;
}

// Finds an item of any type by its path. The part known to the tree is skipped, folders in between
// are fetched and cached one by one, and only the last component may be something other than a
// folder.
CSmartPtr<CSyncItem> CPathCache::GetItemByPath(const std::string& path) {
  KeepRowsTrue();
  CPathTokenizer tokens(path);
  SPathNode* node = FindDeepestNode(tokens);
  // A fully matched path with id 0 is a plain folder above the projects and has no item.
  if (tokens.IsConsumed()) return node->id == 0 ? nullptr : FolderRow(node);

  // Below a plain component the parent id is 0: the first component is then matched among the project
  // root folders.
  CSmartPtr<CSyncItem> result;
  do {
    if (tokens.IsLast()) {
      result = ChildRow(node, 0, tokens.Token());
      break;
    }
    CSmartPtr<CSyncItem> folder = FindChildOfType(m_Db, node->id, ITEM_FOLDER, tokens.Token());
    if (!folder) break;
    node = CacheFolder(node, *folder);
  } while (tokens.Next());
  // Pruning waits until the loop is done, since it could free the node the loop stands on.
  PruneIfOverLimit();
  return result;
}

CSmartPtr<CSyncItem> CPathCache::GetItemByPathAndType(int32_t itemType, const std::string& path) {
  KeepRowsTrue();
  CPathTokenizer tokens(path);
  SPathNode* node = FindDeepestNode(tokens);
  // Unlike GetItemByPath, a path that has not reached a project root in the tree is given up here,
  // not matched against root folders by name.
  if (node->id == 0) return nullptr;
  // Nodes with an id are folders, so a file asked for at this path does not exist.
  if (tokens.IsConsumed()) return itemType == ITEM_FOLDER ? FolderRow(node) : nullptr;
  CSmartPtr<CSyncItem> result;
  do {
    const bool last = tokens.IsLast();
    CSmartPtr<CSyncItem> item = last && itemType != 0 ? ChildRow(node, itemType, tokens.Token())
                                                      : FindChildOfType(m_Db, node->id, last ? itemType : ITEM_FOLDER,
                                                                        tokens.Token());
    if (!item) break;
    // A folder found as the last component gets a node too, so the next lookup of the same path
    // ends in FolderRow.
    if (item->GetItemType() == ITEM_FOLDER) node = CacheFolder(node, *item);
    if (last) result = item;
    if (last || item->GetItemType() != ITEM_FOLDER) break;
  } while (tokens.Next());
  PruneIfOverLimit();
  return result;
}

void CPathCache::DropItem(const CSyncItem& item) {
  auto node = m_Index.find(item.GetId());
  if (node != m_Index.end()) DropNode(node->second);
  // Dropping a root's node also removes nodes of projects nested below it. Reloading builds the
  // nodes of all projects again from their current paths.
  if (IsProjectRootFolder(item)) ReloadProjects();
}

// The order matters: the row count and the index are corrected while the subtree still exists, and
// RemoveChild then frees it. The tree's root must not be passed, as it has no parent.
void CPathCache::DropNode(SPathNode* node) {
  DropRows(node);
  Unindex(node);
  node->parent->RemoveChild(node);
}

void CPathCache::DropPath(const std::string& path) {
  CPathTokenizer tokens(path);
  SPathNode* node = FindDeepestNode(tokens);
  // An empty path ends at the tree's root, which cannot be dropped.
  if (tokens.IsConsumed() && node != &m_Root) DropNode(node);
}

void CPathCache::Unindex(const SPathNode* node) {
  // A node left behind by an earlier load of the same folder does not take the current one's entry along.
  auto entry = m_Index.find(node->id);
  if (entry != m_Index.end() && entry->second == node) m_Index.erase(entry);
  for (const auto& child : node->children) Unindex(child.get());
}

void CPathCache::Reset() {
  m_Projects.clear();
  m_Index.clear();
  // The rows must go before the children are freed, or m_KeptRows would go on counting rows that
  // no longer exist.
  DropRows(&m_Root);
  m_Root.ClearChildren();
  m_UseCounter = 0;
}

void CPathCache::PruneIfOverLimit() {
  // Nodes used within the last half limit of stamps are spared. With a limit of 1000 and a counter
  // at 5000, only stamps up to 4500 can be evicted.
  if (m_Index.size() > m_Limit) Prune(&m_Root, m_UseCounter - m_Limit / 2);
}

// Works from the top down and returns false once the index is within its limit, which ends the
// walk at every level above.
bool CPathCache::Prune(SPathNode* node, uint32_t threshold) {
  if (node->stamp <= threshold && node->IsEvictable()) {
    // The node is freed with its subtree here, so it must not be touched afterwards and its
    // children are not visited.
    DropNode(node);
    return m_Index.size() > m_Limit;
  }
  for (SPathNode* child : node->GetChildren()) {
    if (!Prune(child, threshold)) return false;
  }
  return true;
}

}  // namespace tarvo::sync
