// The path cache of the sync store: local paths of sync items, and the items at local paths, without
// walking sync_items one row per path component each time. It keeps a tree of path components in which
// every cached sync folder and every project root folder has a node, an index from folder id to node,
// and the projects by the id of their root folder. Files never get nodes: a file's path is its folder's
// path, a backslash and its name.
//
//   CPathCache cache(db);
//   cache.ReloadProjects();                                   // the project roots, always cached
//   std::string path;  cache.GetItemPath(item, path);         // "C:\Projects\Plans\Docs\a.txt"
//   CSmartPtr<CSyncItem> found = cache.GetItemByPath(path);   // null when nothing is there
//
// Names compare without case (CompareUtf8NoCase) in the tree walk and in the queries; the nodes and the
// paths given out keep the stored case. The cache is bounded: above 50 indexed folders, the next miss
// evicts the least recently used subtrees of sync folders (never a project root nor a plain component)
// until 50 or fewer remain. A hit stamps the node and every node above it, so a folder used just now
// survives with its ancestors.
//
// The rows the lookups by path read (a folder's own, and a child's by the type and the exact name asked
// for) are kept in the nodes and given out as copies of their own: a repeated lookup reads no row. They
// are kept while the connection's writestamp stays the same; any write, rollback or reopen since drops
// every kept row before the next lookup. At most 8,192 rows are kept; more drop all of them first. An
// evicted or dropped node takes its rows with it.
//
// A database that contradicts itself (a folder or an ancestor row missing, a project root folder
// without its project) throws CConsistencyError; SQLite errors go on unchanged; a path that does not
// resolve gives null. Engine thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ReferenceCounted.h"
#include "db/Sqlite3x.h"

namespace tarvo::sync {

class CSyncItem;
class CSyncProject;

// One component of a cached path. The node owns its children, which it keeps in name order (without
// case); deleting a node deletes its subtree.
struct SPathNode {
  std::string name;            // the component as written in the local path
  int64_t id = 0;              // the folder's sync item id; 0 for a plain component (drive, server, folder)
  std::string path;            // the parent's path, a backslash and the name (the name alone below the root)
  SPathNode* parent = nullptr;  // null only for the root
  uint32_t stamp = 0;          // the use counter when last created, touched or hit
  std::vector<std::unique_ptr<SPathNode>> children;
  // Kept rows (see CPathCache): the folder's own, and its children's by the item type asked for (0:
  // any), a tab and the name exactly as asked for.
  CSmartPtr<CSyncItem> row;
  std::unordered_map<std::string, CSmartPtr<CSyncItem>> childRows;

  // The first child, in name order, whose name equals the name without case; null when none does.
  SPathNode* FindChild(const std::string& childName) const;
  // Takes the child into the children, after those whose names sort before or equal to its own.
  SPathNode* AddChild(std::unique_ptr<SPathNode> child);
  // Deletes the child (found by identity) with its subtree.
  void RemoveChild(const SPathNode* child);
  std::vector<SPathNode*> GetChildren() const;
  void ClearChildren() { children.clear(); }
  // The stamp on this node and every ancestor.
  void Touch(uint32_t value);
  // A sync folder below another sync folder: what eviction may drop.
  bool IsEvictable() const { return id != 0 && parent != nullptr && parent->id != 0; }
};

// A cursor over the components of a local path. A leading backslash is skipped; a path that begins
// with two backslashes has "\\server" as its first component. Two separators in a row make an empty
// component.
class CPathTokenizer {
 public:
  explicit CPathTokenizer(const std::string& path);
  // Moves to the next component; false when the path is consumed.
  bool Next();
  std::string Token() const;
  bool IsConsumed() const { return m_Pos >= Length(); }
  bool IsLast() const { return m_Next + 1 >= Length(); }

 private:
  int32_t Length() const { return static_cast<int32_t>(m_Path.size()); }

  const std::string& m_Path;
  int32_t m_Pos = 0;
  int32_t m_Next = 0;
};

class CPathCache {
 public:
  static constexpr uint32_t kDefaultLimit = 50;
  static constexpr size_t kRowLimit = 8192;

  // The store's open connection (borrowed: it outlives the cache).
  explicit CPathCache(sqlite3x::sqlite3_connection& db);
  ~CPathCache();
  CPathCache(const CPathCache&) = delete;
  CPathCache& operator=(const CPathCache&) = delete;

  // ---- paths of items

  // A file: its folder's path, a backslash and its local name (its server name while the local name is
  // NULL). Anything else: GetFolderPath of its own id.
  void GetItemPath(const CSyncItem& item, std::string& path);
  // A project root folder: its project's path (nothing written when no project has that root). Anything
  // else: GetFolderPath of its parent id.
  void GetParentFolderPath(const CSyncItem& item, std::string& path);
  // The local path of the folder, loading the folder and its missing ancestors (one small query each).
  void GetFolderPath(int64_t folderId, std::string& path);

  // ---- projects

  CSmartPtr<CSyncProject> FindProjectByFolder(int64_t folderId) const;
  // The project whose root folder lies on the path, or null.
  CSmartPtr<CSyncProject> FindProjectForPath(const std::string& path) const;
  // The project root folder above the item (the item itself when it is one), loaded by id.
  CSmartPtr<CSyncItem> GetProjectRoot(const CSmartPtr<CSyncItem>& item);
  // The root folder item of the project whose root folder lies on the path, or null.
  CSmartPtr<CSyncItem> GetProjectRootForPath(const std::string& path) const;
  // The project of the root folder above the item, or null.
  CSmartPtr<CSyncProject> GetProjectOfItem(const CSmartPtr<CSyncItem>& item);
  // The projects anew from sync_projects; the tree keeps its nodes (also those of vanished projects).
  void ReloadProjects();
  // Enters the project under its root folder id and caches its root folder's node.
  void AddProject(const CSmartPtr<CSyncProject>& project);
  // Forgets the project and its root folder's subtree; reloads the projects when the root folder item
  // is a project root folder.
  void RemoveProject(const CSyncProject& project);

  // ---- items at paths

  // The item of any type at the path, or null.
  CSmartPtr<CSyncItem> GetItemByPath(const std::string& path);
  // The item of that type at the path, only when every component resolved; otherwise null.
  CSmartPtr<CSyncItem> GetItemByPathAndType(int32_t itemType, const std::string& path);

  // ---- invalidation

  // Drops the item's node when cached; reloads the projects when the item is a project root folder.
  void DropItem(const CSyncItem& item);
  // Unindexes the node's subtree and deletes it.
  void DropNode(SPathNode* node);
  // Drops the node at the path when the whole path is cached.
  void DropPath(const std::string& path);
  // Takes the node's subtree out of the index.
  void Unindex(const SPathNode* node);
  // Empties projects, index and tree; the use counter starts again at 0.
  void Reset();

  // What the cache holds (the store's checks and the tests).
  size_t IndexedFolders() const { return m_Index.size(); }
  bool IsCached(int64_t folderId) const { return m_Index.count(folderId) != 0; }
  uint32_t UseCounter() const { return m_UseCounter; }
  size_t KeptRows() const { return m_KeptRows; }

 private:
  SPathNode* GetFolderNode(int64_t folderId);
  SPathNode* AddChildNode(SPathNode* parent, const std::string& name);
  // Follows the tokenizer down from the root while components are cached; the tokenizer stays on the
  // first component that is not.
  SPathNode* FindDeepestNode(CPathTokenizer& tokens) const;
  SPathNode* AddNodesForPath(const std::string& path);
  // Gives the node the folder's id and enters it in the index.
  void IndexNode(SPathNode* node, int64_t folderId);
  // The first sync folder node on the path (the project root there), or null.
  const SPathNode* FindRootNodeOnPath(const std::string& path) const;
  // The id of the project root folder above the item (the item's own for a project root folder).
  int64_t FindRootFolderId(const CSyncItem& item);
  // A cached node for a folder found below the current node.
  SPathNode* CacheFolder(SPathNode* parent, const CSyncItem& folder);
  void PruneIfOverLimit();
  bool Prune(SPathNode* node, uint32_t threshold);
  // Drops every kept row when the connection has written (or rolled back) since they were read.
  void KeepRowsTrue();
  // Drops the kept rows of the node and its subtree.
  void DropRows(SPathNode* node);
  // A copy of the folder's row (the node's id), from the kept one or read and kept.
  CSmartPtr<CSyncItem> FolderRow(SPathNode* node);
  // A copy of the child's row found by FindChildOfType (itemType not 0) or FindChildOfAnyType, from the
  // kept one or read and kept; null when there is none (nothing kept).
  CSmartPtr<CSyncItem> ChildRow(SPathNode* node, int32_t itemType, const std::string& name);
  // Drops every kept row when the limit is reached.
  void MakeRoomForRow();
  // Keeps a copy of the row in the slot (counted when the slot was empty).
  void KeepRow(CSmartPtr<CSyncItem>& slot, const CSmartPtr<CSyncItem>& row);

  sqlite3x::sqlite3_connection& m_Db;
  uint32_t m_Limit = kDefaultLimit;
  uint32_t m_UseCounter = 0;
  std::map<int64_t, SPathNode*> m_Index;
  SPathNode m_Root;
  std::map<int64_t, CSmartPtr<CSyncProject>> m_Projects;
  size_t m_KeptRows = 0;
  uint64_t m_RowsWriteStamp = 0;  // the connection's writestamp when the kept rows were known true
};

}  // namespace tarvo::sync
