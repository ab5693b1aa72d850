// One entry (file or folder) of the in-memory tree that the service keeps of each shared folder. A
// node holds the entry as last read from disk, a record status telling what the server has not been
// told yet (new, modified, nothing), an obsolete flag for entries found missing, a pending rename, a
// thumbnail state and the store state kept by the backup upload. The status told to the server is
// derived (GetSyncStatus). After a report PostUpdate settles the tree: obsolete nodes are deleted and
// every other node returns to REC_STORED.
//
// A node owns its children, kept in insertion order; each folder also keeps an index of its children
// by their exact name and short name, so a lookup costs no walk of the list. Names are matched byte for
// byte on the UTF-8 name or short name (case-sensitive); when several children match, the first in
// list order wins.
//
// Nodes are not locked: a tree is read and changed under its owner's lock. Long walks tick the shared
// node-walk throttle (g_NodeWalkThrottle), whose rate and pause come from the service settings
// "node_sleep_rate" and "node_sleep_time" when the first node is made.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/FileTools.h"
#include "ShareStatistics.h"

enum RecStatus : int32_t { REC_STORED = 0, REC_NEW = 1, REC_MODIFIED = 2 };
enum SyncStatus : int32_t { SYNC_NONE = 0, SYNC_NEW = 1, SYNC_UPDATE = 2, SYNC_DELETE = 3 };
// Which children a lookup selects, by record status and flags (see Node::Selects).
enum FindFlags : int32_t {
  FIND_NEW = 0x01,
  FIND_RENAMED = 0x02,
  FIND_DELETED = 0x04,
  FIND_MODIFIED = 0x08,
  FIND_STORED = 0x10,
  FIND_ALL = -1,
  FIND_ACTIVE = -5,  // every bit but FIND_DELETED
};

class Node;

// A walk over a tree (Node::Walk): Visit for every node below the root, Leave after its children.
class NodeIterator {
 public:
  explicit NodeIterator(bool childrenFirst = false) : m_childrenFirst(childrenFirst) {}
  virtual ~NodeIterator() = default;
  virtual void Visit(Node* node) = 0;
  virtual void Leave(Node*) {}

  bool m_stop = false;  // set by Visit or Leave to end the walk
  bool m_childrenFirst;
};

class Node {
 public:
  using ChildList = std::list<Node*>;

  // A root node: the entry carries only the name (no attribute bits).
  explicit Node(const std::wstring& name);
  // A node of the entry; a file that is not a photo or image gets thumbnail state 1.
  explicit Node(const FolderBrowser::FileInfo& info);
  // Deletes the subtree.
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Accessors.
  std::wstring GetName() const;
  const std::string& GetNameA() const { return m_info.name; }
  const ChildList& GetChildren() const { return m_pChildren; }
  Node* GetParent() const { return m_pParent; }
  const FolderBrowser::FileInfo& GetInfo() const { return m_info; }
  const FolderBrowser::FileInfo& GetPreviousInfo() const { return m_previous; }
  bool IsFolder() const { return (m_info.attributes & 0x10) != 0; }
  bool IsObselete() const { return m_obsolete; }
  void SetObsolete(bool obsolete) { m_obsolete = obsolete; }
  uint64_t GetRenameSequence() const { return m_renameSequence; }
  RecStatus GetRecStatus() const { return m_recStatus; }
  bool GetRecModified() const { return m_recStatus == REC_MODIFIED; }
  bool IsRenamed() const { return m_recStatus == REC_MODIFIED && m_renamed; }
  SyncStatus GetSyncStatus() const;
  int32_t GetThumbnailState() const { return m_thumbnailState; }
  void SetThumbnailState(int32_t state) { m_thumbnailState = state; }
  std::wstring GetThumbnailText() const;
  std::wstring GetPreviousName() const;
  std::string GetShortOrLongName() const;
  int32_t GetStoreState() const { return m_storeState; }
  int64_t GetStoreDate() const { return m_storeDate; }
  int32_t GetChangeCount() const { return m_changeCount; }
  void SetChangeCount(int32_t count) { m_changeCount = count; }
  // "R" read-only, "A" archive, "S" system, "H" hidden, in that order.
  std::wstring GetAttributeText() const;
  // Clears those four bits and sets one per letter A, H, R, S in the text; the folder bit stays.
  void SetAttributeText(const std::wstring& text);

  // Stores the status; a change to REC_MODIFIED is logged at Trace ("Modified: ").
  void SetRecStatus(RecStatus status);
  // The nodes of the whole process (in every tree) whose record status is not REC_STORED: at 0 a walk
  // looking for such a node would find none.
  static int64_t UnsettledCount();
  // No pending rename, REC_STORED (not logged), rename sequence 0.
  void ClearChangeState();

  // Whether the flags select this node as a lookup candidate.
  bool Selects(int32_t flags) const;
  // The children matching the UTF-8 name that the flags select, in list order; whether any.
  bool FindChildren(const std::string& name, int32_t flags, std::vector<Node*>& found);
  // The first of them; several with flags other than FIND_ALL are logged ("FindChild ( ").
  Node* FindChild(const std::string& name, int32_t flags);
  // The node of a full path, searched from the root of this node's tree; null when not found.
  Node* FindNode(const std::string& path, int32_t flags);
  Node* FindNode(const std::wstring& path, int32_t flags);
  // The root's name, then each name below it joined by "\" (a folder's path has no trailing "\").
  std::wstring GetPath() const;

  // Appends the child (owned from here); the change count rises. Returns the child.
  Node* AddChild(Node* child);
  Node* InsertOrUpdateChild(const FolderBrowser::FileInfo& info, int32_t flags);
  Node* InsertOrUpdateChild(const FolderBrowser::FileInfo& info, int32_t flags, bool& changed);
  // For a file whose write time or size differs: not stored, thumbnail 0, REC_STORED becomes
  // REC_MODIFIED, the entry is replaced; true. The obsolete flag is cleared in every case.
  bool Update(const FolderBrowser::FileInfo& info);
  // Loads one folder of a scan (key relative to the scanned folder, this node's folder); whether
  // anything changed.
  bool InsertFiles(const std::wstring& key, const std::vector<FolderBrowser::FileInfo>& files);
  // The first rename since the last report keeps the known entry; the new entry is read from disk
  // (only the name changes when it cannot be read); a new rename sequence.
  void Rename(const std::wstring& newPath);
  void RestoreRename();
  // Sets the obsolete flag of the node and its subtree; null is ignored.
  static void MarkObsoleteTree(Node* node);
  // An obsolete REC_STORED node becomes REC_MODIFIED ("Scan removed: ").
  void ScanRemoved();
  // Marks the node deleted; a REC_NEW node is left alone and detach set: the caller removes it.
  void MarkDeleted(bool& detach);

  bool SetStoreState(int32_t state, int64_t date);
  // Sets the state here and carries it up (see the source for the rule); the last result.
  bool SetStoreStateUp(int32_t state, int64_t date);
  bool AllChildrenStored();

  // Settles the node after a report; true when it was deleted (the caller drops its entry).
  static bool PostUpdate(Node* node, ShareStatistics& statistics);
  // Deletes the node and its subtree, children first (logged "Node::DeleteTree "), taking it out of
  // its parent's list first.
  static void DeleteTree(Node* node, const std::wstring& reason);
  // Deletes the child and its subtree; false (reported) when it is not a child.
  bool DeleteChildNode(Node* child);
  // Adds the node to the statistics: a folder or a file below the root.
  void CountInto(ShareStatistics& statistics) const;

  // A childless copy with the entry, statuses and rename (store state 2, date 0, change count 0).
  Node* Clone() const;
  // Fills the new root (a clone of this tree's root) with every changed node and its ancestors.
  static void MakeUpdateTree(Node* newRoot, Node* node);

  void Walk(NodeIterator& iterator);

  void Validate(bool recursive) const;
  std::wstring Dump(const std::wstring& label) const;
  void DumpTree(const std::wstring& label, bool recursive, int depth) const;

 private:
  void Init();
  // Every change of m_recStatus comes here: it keeps the process's count of unsettled nodes.
  void StoreRecStatus(RecStatus status);
  // Takes the entry; re-indexes the node in its parent when its names change.
  void SetInfo(const FolderBrowser::FileInfo& info);
  void IndexChild(Node* child);
  void UnindexChild(Node* child);
  // Takes the child out of the list and the index; the child is not deleted.
  void DetachChild(Node* child);
  static void CopyPath(Node* newRoot, const std::vector<Node*>& pathNodes);

  Node* m_pParent = nullptr;
  ChildList m_pChildren;  // owned
  FolderBrowser::FileInfo m_info;
  RecStatus m_recStatus = REC_NEW;
  int32_t m_thumbnailState = 0;
  FolderBrowser::FileInfo m_previous;
  bool m_renamed = false;
  uint64_t m_renameSequence = 0;
  bool m_obsolete = false;
  int64_t m_storeDate = 0;
  int32_t m_storeState = 2;
  int32_t m_changeCount = 0;

  // Where this node stands in its parent's list (valid while it has a parent).
  ChildList::iterator m_self;
  // The children by exact name and by short name, each bucket in list order; made with the first child.
  std::unique_ptr<std::unordered_map<std::string, std::vector<Node*>>> m_index;
};

// The process-wide rename counter (starts at 0; the first rename gets 1).
uint64_t NextRenameSequence();
