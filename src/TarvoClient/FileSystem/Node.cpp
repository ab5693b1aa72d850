/*
 * Keeps the tree of a shared folder in step with scans, renames and deletions and works out what
 * the server has to be told. InsertFiles, Rename and MarkDeleted leave a pending change in the
 * record status; MakeUpdateTree copies changed nodes with their ancestors into a separate tree,
 * and PostUpdate deletes obsolete nodes and settles the rest. Status changes pass through
 * StoreRecStatus, which maintains a process-wide count, and a node inside a tree takes a new entry
 * through SetInfo, which keeps the parent's index right. The child list, the index and m_self have
 * to change together.
 */
#include "Node.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "Core/CSleepThrottle.h"
#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"

namespace {

std::atomic<uint64_t> g_renameCounter{0};
// The nodes of the process whose record status is not REC_STORED (StoreRecStatus keeps it).
std::atomic<int64_t> g_unsettledNodes{0};
std::atomic<bool> g_throttleRead{false};

constexpr uint32_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrArchive = 0x20;

void Tick() { g_NodeWalkThrottle().Tick(); }

// Reads the throttle settings once per process; a rate below 1 keeps the default rate.
void ReadThrottleSettings() {
  // The exchange lets one caller read the settings; later node creations return here. Without
  // settings 800 and 10 stand, while a configured rate of 0 with a pause of -5 ends as 800 and 0.
  if (g_throttleRead.exchange(true)) return;
  int rate = 800, sleep = 10;
  if (CClientConfiguration* settings = g_ServiceSettings()) {
    rate = settings->GetInt(L"node_sleep_rate");
    sleep = settings->GetInt(L"node_sleep_time");
  }
  if (rate < 1) rate = 800;
  if (sleep < 0) sleep = 0;
  g_NodeWalkThrottle().Reset(static_cast<uint32_t>(rate), static_cast<DWORD>(sleep));
}

// Empty parts are kept, so there is at least one part: "a\b" gives "a" and "b", "\a" gives an
// empty part and "a", and an empty text gives one empty part.
std::vector<std::string> SplitAtBackslash(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find('\\', start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

const wchar_t* SyncText(SyncStatus status) {
  switch (status) {
    case SYNC_NEW: return L"SYNC_NEW ";
    case SYNC_UPDATE: return L"SYNC_UPDATE ";
    case SYNC_DELETE: return L"SYNC_DELETE ";
    default: return L"SYNC_NONE ";
  }
}

const wchar_t* RecText(RecStatus status) {
  switch (status) {
    case REC_NEW: return L"REC_NEW ";
    case REC_MODIFIED: return L"REC_MODIFIED ";
    default: return L"REC_STORED ";
  }
}

}  // namespace

// fetch_add returns the value before the addition, hence the + 1. The first rename gets 1, which
// leaves 0 for nodes without a rename since the last report.
uint64_t NextRenameSequence() { return g_renameCounter.fetch_add(1) + 1; }

int64_t Node::UnsettledCount() { return g_unsettledNodes.load(std::memory_order_acquire); }

Node::Node(const std::wstring& name) {
  m_info.name = _W2S(name);
  Init();
}

// Init has to run before the file test: it sets the thumbnail state to 0 and would wipe out the 1
// stored below.
Node::Node(const FolderBrowser::FileInfo& info) {
  Init();
  m_info = info;
  if (!IsFolder() && !IsPhotoImageFile(info.GetName())) {
    m_thumbnailState = 1;
    LogClient("Nod").Net(L"Thumbnail cancelled on: " + info.GetName());
  }
}

// Storing REC_STORED takes a node that is still new or modified out of the process count, which
// would otherwise stay above 0 after its tree is gone.
Node::~Node() {
  for (Node* child : m_pChildren) delete child;
  StoreRecStatus(REC_STORED);
}

// The count is raised by hand because m_recStatus already starts as REC_NEW: the SetRecStatus call
// below sees no step from settled to unsettled and adds nothing.
void Node::Init() {
  // A node begins REC_NEW.
  g_unsettledNodes.fetch_add(1, std::memory_order_acq_rel);
  ReadThrottleSettings();
  m_pParent = nullptr;
  SetStoreState(2, 0);
  m_thumbnailState = 0;
  SetRecStatus(REC_NEW);
  m_obsolete = m_renamed = false;
  m_storeDate = 0;
  m_changeCount = 0;
  m_renameSequence = 0;
}

std::wstring Node::GetName() const { return _S2W(m_info.name); }

// The obsolete flag outranks the record status, so an obsolete node reads as SYNC_DELETE even
// while it is still REC_STORED or REC_NEW.
SyncStatus Node::GetSyncStatus() const {
  if (m_obsolete) return SYNC_DELETE;
  if (m_recStatus == REC_NEW) return SYNC_NEW;
  if (m_recStatus == REC_MODIFIED) return SYNC_UPDATE;
  return SYNC_NONE;
}

std::wstring Node::GetThumbnailText() const { return std::to_wstring(m_thumbnailState); }

std::wstring Node::GetPreviousName() const { return _S2W(m_previous.name); }

std::string Node::GetShortOrLongName() const { return m_info.shortName.empty() ? m_info.name : m_info.shortName; }

std::wstring Node::GetAttributeText() const {
  std::wstring text;
  if (m_info.attributes & kAttrReadOnly) text += L'R';
  if (m_info.attributes & kAttrArchive) text += L'A';
  if (m_info.attributes & kAttrSystem) text += L'S';
  if (m_info.attributes & kAttrHidden) text += L'H';
  return text;
}

// Other letters are ignored. A hidden folder with attributes 0x12 and the text "RA" becomes 0x31:
// the hidden bit goes, the folder bit 0x10 stays, and 0x01 and 0x20 are added.
void Node::SetAttributeText(const std::wstring& text) {
  uint32_t bits = m_info.attributes & ~(kAttrReadOnly | kAttrArchive | kAttrSystem | kAttrHidden);
  for (wchar_t c : text) {
    if (c == L'A') bits |= kAttrArchive;
    else if (c == L'H') bits |= kAttrHidden;
    else if (c == L'R') bits |= kAttrReadOnly;
    else if (c == L'S') bits |= kAttrSystem;
  }
  m_info.attributes = bits;
}

// The count moves only on a step between settled and unsettled: REC_STORED to REC_MODIFIED adds 1,
// REC_NEW to REC_MODIFIED adds nothing. Assigning m_recStatus elsewhere would make the count
// drift.
void Node::StoreRecStatus(RecStatus status) {
  const bool was = m_recStatus != REC_STORED;
  const bool is = status != REC_STORED;
  m_recStatus = status;
  if (was != is) g_unsettledNodes.fetch_add(is ? 1 : -1, std::memory_order_acq_rel);
}

void Node::SetRecStatus(RecStatus status) {
  bool becomesModified = status == REC_MODIFIED && m_recStatus != REC_MODIFIED;
  StoreRecStatus(status);
  if (becomesModified && LogLevelEnabled(5)) LogClient("Nod").Trace(L"Modified: " + Dump(L"SetRecStatus"));
}

// The rename flag and the status are cleared together before Validate, which expects a renamed
// node to be REC_MODIFIED.
void Node::ClearChangeState() {
  m_renamed = false;
  StoreRecStatus(REC_STORED);
  Validate(false);
  m_renameSequence = 0;
}

// The deleted and renamed flags matter only for a REC_MODIFIED node. One that is both obsolete and
// renamed needs FIND_DELETED and FIND_RENAMED together; an obsolete node still at REC_STORED is
// selected by FIND_STORED, and so by FIND_ACTIVE too.
bool Node::Selects(int32_t flags) const {
  switch (m_recStatus) {
    case REC_STORED: return (flags & FIND_STORED) != 0;
    case REC_NEW: return (flags & FIND_NEW) != 0;
    default: break;
  }
  if (m_obsolete) {
    int32_t needed = m_renamed ? (FIND_DELETED | FIND_RENAMED) : FIND_DELETED;
    return (flags & needed) == needed;
  }
  return (flags & (m_renamed ? FIND_RENAMED : FIND_MODIFIED)) != 0;
}

bool Node::FindChildren(const std::string& name, int32_t flags, std::vector<Node*>& found) {
  Tick();  // one tick per lookup: the index spares the walk over the children
  if (!m_index) return false;
  auto bucket = m_index->find(name);
  if (bucket == m_index->end()) return false;
  size_t before = found.size();
  for (Node* child : bucket->second)
    if (child->Selects(flags)) found.push_back(child);
  // Matches are appended to what the caller already had in found, so growth is the test, not
  // emptiness.
  return found.size() > before;
}

Node* Node::FindChild(const std::string& name, int32_t flags) {
  std::vector<Node*> found;
  if (!FindChildren(name, flags, found)) return nullptr;
  if (found.size() > 1 && flags != FIND_ALL) {
    LogClient log("Nod");
    log.Info(L"FindChild ( " + _S2W(name) + L" ) found " + std::to_wstring(found.size()));
    for (Node* child : found) log.Info(child->Dump(L"find"));
    log.Info(L"-----------");
  }
  return found.front();
}

Node* Node::FindNode(const std::wstring& path, int32_t flags) { return FindNode(_W2S(path), flags); }

// The path must lie under this root, whose name is cut off by length. The rest has to begin with a
// child's name, so the root's name ends in a backslash: with root "C:\a\" the path "C:\a\b\c"
// leaves "b\c", looked up as b and then c. The flags apply at every level, so an ancestor they
// don't select hides what is below it.
Node* Node::FindNode(const std::string& path, int32_t flags) {
  Node* root = this;
  while (root->m_pParent) root = root->m_pParent;
  const std::string& rootName = root->m_info.name;
  if (path == rootName) return root;
  std::string trimmed = RemoveTrailingChar(path, '\\');
  if (trimmed.length() <= rootName.length()) return nullptr;
  Node* node = root;
  for (const std::string& part : SplitAtBackslash(trimmed.substr(rootName.length()))) {
    node = node->FindChild(part, flags);
    if (!node) return nullptr;
  }
  return node;
}

// The chain runs from this node up to the root and is read backwards; it holds at least this node,
// so back() is valid for a root as well.
std::wstring Node::GetPath() const {
  std::vector<const Node*> chain;
  for (const Node* n = this; n; n = n->m_pParent) chain.push_back(n);
  std::wstring path = chain.back()->GetName();
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) AppendPath(path, (*it)->GetName());
  return path;
}

// Needs the child in the list with m_self set and its new names in m_info. It is filed under both
// names, so a lookup by either finds it, and once only when they are equal.
void Node::IndexChild(Node* child) {
  if (!m_index) m_index = std::make_unique<std::unordered_map<std::string, std::vector<Node*>>>();
  // Each bucket keeps list order: a new child is the list's last; a renamed one goes before the first
  // bucket member that follows it in the list.
  auto place = [&](const std::string& key) {
    std::vector<Node*>& bucket = (*m_index)[key];
    if (std::find(bucket.begin(), bucket.end(), child) != bucket.end()) return;  // short name == name
    auto at = bucket.end();
    // The last child skips the search and goes to the bucket's end. In a list a, b, c where b is
    // renamed to c, the search starts behind b, meets c in the bucket and inserts b before it, so
    // FindChild now returns b.
    if (child != m_pChildren.back()) {
      for (auto it = std::next(child->m_self); it != m_pChildren.end() && at == bucket.end(); ++it)
        at = std::find(bucket.begin(), bucket.end(), *it);
    }
    bucket.insert(at, child);
  };
  place(child->m_info.name);
  if (!child->m_info.shortName.empty() && child->m_info.shortName != child->m_info.name)
    place(child->m_info.shortName);
}

// The buckets are found through the child's current names, so this has to run before m_info
// changes; afterwards the old bucket would keep a pointer to the child.
void Node::UnindexChild(Node* child) {
  if (!m_index) return;
  for (const std::string* key : {&child->m_info.name, &child->m_info.shortName}) {
    auto bucket = m_index->find(*key);
    if (bucket == m_index->end()) continue;
    auto& members = bucket->second;
    members.erase(std::remove(members.begin(), members.end(), child), members.end());
    if (members.empty()) m_index->erase(bucket);
  }
}

// After the erase m_self is invalid and the parent no longer owns the child: the caller must
// delete it or add it to a parent again.
void Node::DetachChild(Node* child) {
  UnindexChild(child);
  m_pChildren.erase(child->m_self);
  child->m_pParent = nullptr;
}

// The order matters: out of the index under the old names, then the new entry, then back in under
// the new ones. A root has no parent index and just takes the entry.
void Node::SetInfo(const FolderBrowser::FileInfo& info) {
  bool renamed = info.name != m_info.name || info.shortName != m_info.shortName;
  if (m_pParent && renamed) m_pParent->UnindexChild(this);
  m_info = info;
  if (m_pParent && renamed) m_pParent->IndexChild(this);
}

// m_self is set before IndexChild, which reads it to find the child's place in the list.
Node* Node::AddChild(Node* child) {
  child->m_pParent = this;
  child->m_self = m_pChildren.insert(m_pChildren.end(), child);
  IndexChild(child);
  ++m_changeCount;
  return child;
}

Node* Node::InsertOrUpdateChild(const FolderBrowser::FileInfo& info, int32_t flags) {
  bool changed;
  return InsertOrUpdateChild(info, flags, changed);
}

// The lookup matches short names too, so an entry can update a child whose short name equals the
// entry's name. Unlike Update's result, changed is also true for a new child.
Node* Node::InsertOrUpdateChild(const FolderBrowser::FileInfo& info, int32_t flags, bool& changed) {
  Node* child = FindChild(info.name, flags);  // the entry's one throttle tick
  if (child) {
    changed = child->Update(info);
  } else {
    child = AddChild(new Node(info));
    changed = true;
  }
  child->Validate(false);
  return child;
}

// A folder's own times and sizes are not compared, so for folders this only clears the obsolete
// flag. A REC_NEW file stays REC_NEW when its content changes, as the server has yet to hear of it
// at all.
bool Node::Update(const FolderBrowser::FileInfo& info) {
  bool changed = false;
  if (!IsFolder() && (m_info.writeTime != info.writeTime || m_info.size != info.size)) {
    SetStoreStateUp(2, 0);
    m_thumbnailState = 0;
    if (m_recStatus == REC_STORED) SetRecStatus(REC_MODIFIED);
    SetInfo(info);
    if (m_pParent) ++m_pParent->m_changeCount;
    changed = true;
  }
  m_obsolete = false;
  Validate(false);
  return changed;
}

// An empty key stops the descent at once and loads the files into this node; "a\b" loads them into
// b below a. If a folder on the way is unknown and can't be read from disk, the files are not
// loaded and the result covers just the folders added so far.
bool Node::InsertFiles(const std::wstring& key, const std::vector<FolderBrowser::FileInfo>& files) {
  std::vector<std::string> parts = SplitAtBackslash(RemoveTrailingChar(_W2S(key), '\\'));
  Node* node = this;
  bool changed = false;
  // Descend to the folder of the key, adding the folders the tree does not know yet.
  for (const std::string& part : parts) {
    if (part.empty()) break;
    Node* child = node->FindChild(part, FIND_ALL);
    if (child) {
      child->m_obsolete = false;
    } else {
      std::wstring path = node->GetPath() + L"\\" + _S2W(part);
      FolderBrowser::FileInfo entry;
      if (!FolderBrowser::GetFileInfo(entry, path)) {
        LogClient("NOD").Info(L"InsertFiles failed -- file not found: " + path);
        return changed;
      }
      child = node->InsertOrUpdateChild(entry, FIND_ALL);
      if (child && child->m_recStatus != REC_STORED) changed = true;
    }
    node = child;
  }
  node->m_obsolete = false;
  LogClient log("Nod");
  bool net = LogLevelEnabled(6);
  for (const FolderBrowser::FileInfo& entry : files) {
    Node* child = node->InsertOrUpdateChild(entry, FIND_ALL);  // ticks the throttle once
    // Looks at the pending status rather than at what this entry changed, so loading the same
    // files again before PostUpdate still returns true.
    if (child->m_recStatus != REC_STORED) changed = true;
    if (net) log.Net(L"loaded: " + entry.GetName());
  }
  return changed;
}

// A REC_NEW node just takes the new name, since the server has no old one to replace. Otherwise a
// rename from a to b and then to c keeps a in m_previous, and the node must become REC_MODIFIED,
// without which IsRenamed stays false.
void Node::Rename(const std::wstring& newPath) {
  if (m_recStatus != REC_NEW) {
    if (!m_renamed) {
      m_previous = m_info;  // the entry the server knows, however many renames follow
      m_renamed = true;
    }
    if (m_recStatus == REC_STORED) SetRecStatus(REC_MODIFIED);
  }
  FolderBrowser::FileInfo entry;
  if (FolderBrowser::GetFileInfo(entry, newPath)) {
    SetInfo(entry);
  } else {
    entry = m_info;
    entry.name = _W2S(CSplitPath(newPath).GetFileName(true));
    SetInfo(entry);
  }
  m_renameSequence = NextRenameSequence();
}

void Node::RestoreRename() {
  if (!IsRenamed()) return;
  SetInfo(m_previous);
  m_renamed = false;
}

// Flags the whole subtree ahead of a scan; InsertFiles and Update clear the flag on entries they
// meet, so those still flagged afterwards were not found.
void Node::MarkObsoleteTree(Node* node) {
  if (!node) return;
  node->m_obsolete = true;
  for (Node* child : node->m_pChildren) {
    Tick();
    MarkObsoleteTree(child);
  }
}

// The status has to leave REC_STORED because MakeUpdateTree copies nodes by record status and
// would pass over a removed entry. A node already REC_MODIFIED needs no change.
void Node::ScanRemoved() {
  if (!m_obsolete) return;
  if (m_recStatus == REC_STORED) {
    SetRecStatus(REC_MODIFIED);
    if (LogLevelEnabled(5)) LogClient("Nod").Trace(L"Scan removed: " + GetPath());
  } else if (m_recStatus == REC_NEW) {
    Check(false, "FALSE", 330, "Node");
  }
}

// The rename is undone first so that the deletion goes out under the name the server knows. For a
// REC_NEW node there is nothing to report, so detach asks the caller to remove it.
void Node::MarkDeleted(bool& detach) {
  if (m_recStatus != REC_NEW) {
    detach = false;
    RestoreRename();
    m_obsolete = true;
    if (m_recStatus == REC_STORED) SetRecStatus(REC_MODIFIED);
    if (m_pParent) ++m_pParent->m_changeCount;
    return;
  }
  if (LogLevelEnabled(5)) LogClient("Nod").Trace(L"request detach: " + Dump(L"pleaseDetachThisNode"));
  detach = true;
}

// An unchanged state returns false and keeps the old date, even if another is passed. Date 0 with
// state 1 means the current time.
bool Node::SetStoreState(int32_t state, int64_t date) {
  if (m_storeState == state) return false;
  m_storeState = state;
  if (state == 1) m_storeDate = date != 0 ? date : static_cast<int64_t>(std::time(nullptr));
  return true;
}

// Example: a folder holds files a and b, both in state 2. Storing a stops at the folder because b
// is not stored; storing b then sets the folder too and goes on to its parent. Setting b back to 2
// resets the folder and climbs until an ancestor is already at 2.
bool Node::SetStoreStateUp(int32_t state, int64_t date) {
  // "Not stored" runs up to the first ancestor that already had it; "stored" runs up as long as
  // whole folders are stored.
  Node* node = this;
  bool result = node->SetStoreState(state, date);
  while (result && node->m_pParent) {
    if (state == 1 && !node->m_pParent->AllChildrenStored()) break;
    node = node->m_pParent;
    result = node->SetStoreState(state, date);
  }
  return result;
}

// True for a folder without children.
bool Node::AllChildrenStored() {
  for (Node* child : m_pChildren) {
    Tick();
    if (child->m_storeState != 1) return false;
  }
  return true;
}

void Node::CountInto(ShareStatistics& statistics) const {
  if (!m_pParent) return;
  if (IsFolder()) {
    statistics.CountFolder();
    return;
  }
  statistics.CountFile(static_cast<int64_t>(m_info.size));
  if (m_storeState == 1) statistics.CountStoredFile(static_cast<int64_t>(m_info.size));
}

// A node is settled before its children, so an obsolete folder goes with its whole subtree and
// none of it is counted. The result speaks of this node alone: deletions further down are not
// passed up.
bool Node::PostUpdate(Node* node, ShareStatistics& statistics) {
  Tick();
  if (!node || (!node->m_pParent && node->m_pChildren.empty())) return false;
  if (node->m_obsolete) {
    if (LogLevelEnabled(5)) LogClient("Nod").Trace(L"Node::PostUpdate " + node->GetName() + L" <-- Obselete");
    if (node->m_pParent) node->m_pParent->DetachChild(node);
    DeleteTree(node, L"PostUpdate/Obselete");
    return true;
  }
  node->CountInto(statistics);
  node->ClearChangeState();
  for (auto it = node->m_pChildren.begin(); it != node->m_pChildren.end();) {
    Tick();
    Node* child = *it++;  // a deleted child takes its own list entry with it
    PostUpdate(child, statistics);
  }
  return false;
}

// Each child is detached before the recursion, so the loop ends and the child's own call finds no
// parent to detach from. The destructor then has no children left to delete.
void Node::DeleteTree(Node* node, const std::wstring& reason) {
  Tick();
  if (!node) return;
  while (!node->m_pChildren.empty()) {
    Node* child = node->m_pChildren.front();
    node->DetachChild(child);
    DeleteTree(child, reason);
  }
  Check(node->m_pChildren.empty(), "theNode->GetChildren().size() == 0", 420, "Node");
  node->m_index.reset();
  LogClient("Nod").Net(L"Node::DeleteTree " + node->GetName() + L" / " + reason);
  if (node->m_pParent) node->m_pParent->DetachChild(node);
  delete node;
}

bool Node::DeleteChildNode(Node* child) {
  Tick();
  if (!child || child->m_pParent != this) {
    Check(false, "FALSE", 436, "Node");
    return false;
  }
  DetachChild(child);
  DeleteTree(child, L"DeleteChildNode");
  return true;
}

// The constructor leaves the copy REC_NEW, so the real status is set afterwards, and before
// Validate, which would report a renamed node that is not REC_MODIFIED. An unsettled copy adds to
// UnsettledCount until it is settled or deleted.
Node* Node::Clone() const {
  Node* clone = new Node(m_info);
  clone->m_renamed = m_renamed;
  clone->m_previous = m_previous;
  clone->m_thumbnailState = m_thumbnailState;
  clone->SetRecStatus(m_recStatus);
  clone->m_obsolete = m_obsolete;
  clone->m_renameSequence = m_renameSequence;
  clone->Validate(false);
  return clone;
}

// Walks top down and copies the full path of each unsettled node, so stored ancestors appear in
// the new tree as well, with their REC_STORED status.
void Node::MakeUpdateTree(Node* newRoot, Node* node) {
  Tick();
  if (!node) return;
  if (node->m_recStatus != REC_STORED) {
    std::vector<Node*> pathNodes;
    for (Node* n = node; n; n = n->m_pParent) pathNodes.push_back(n);
    std::reverse(pathNodes.begin(), pathNodes.end());
    CopyPath(newRoot, pathNodes);
  }
  // Nothing below an obsolete node is copied: its deletion covers the subtree.
  if (node->m_obsolete) return;
  for (Node* child : node->m_pChildren) MakeUpdateTree(newRoot, child);
}

// The first path node is the old root, for which newRoot stands, so copying starts at the second.
// Folders are shared: for changed files x and y in folder d, the first call clones d and the
// second finds it by name. A file is added without a lookup and must end the path.
void Node::CopyPath(Node* newRoot, const std::vector<Node*>& pathNodes) {
  Node* current = newRoot;
  for (auto i = pathNodes.begin() + 1; i != pathNodes.end(); ++i) {
    Tick();
    Node* pathNode = *i;
    if (!pathNode->IsFolder()) {
      current->AddChild(pathNode->Clone());
      Check(++i == pathNodes.end(), "++i == path_nodes.end()", 480, "Node");
      return;
    }
    Node* copy = current->FindChild(pathNode->m_info.name, FIND_ALL);
    if (!copy) copy = current->AddChild(pathNode->Clone());
    current = copy;
  }
}

// The root gets neither Visit nor Leave. The stop flag and shutdown are tested after each child
// and each visit, so the walk unwinds through all levels, and folders still open then get no
// Leave. With children first, a node's Visit and Leave follow each other directly.
void Node::Walk(NodeIterator& iterator) {
  if (g_ShuttingDown || iterator.m_stop) return;
  Tick();
  auto walkChildren = [&]() {
    for (auto it = m_pChildren.begin(); it != m_pChildren.end();) {
      Node* child = *it++;  // a visit may delete the child it was handed
      if (child) child->Walk(iterator);
      if (g_ShuttingDown || iterator.m_stop) return false;
    }
    return true;
  };
  if (iterator.m_childrenFirst && !walkChildren()) return;
  if (m_pParent) {
    iterator.Visit(this);
    if (g_ShuttingDown || iterator.m_stop) return;
  }
  if (!iterator.m_childrenFirst && !walkChildren()) return;
  if (m_pParent) iterator.Leave(this);
}

// A root is exempt from the child test because one made from a name alone has no folder bit yet
// holds children. The recursion runs only when log level 5 is enabled.
void Node::Validate(bool recursive) const {
  Check(!m_info.name.empty(), "GetName().length() > 0", 520, "Node");
  if (!IsFolder() && m_pParent) Check(m_pChildren.empty(), "m_pChildren.size() == 0", 521, "Node");
  if (m_renamed) Check(GetRecModified(), "GetRecModified()", 522, "Node");
  if (recursive && LogLevelEnabled(5))
    for (const Node* child : m_pChildren) child->Validate(true);
}

// The node's address in hex tells apart nodes of the same name, such as several matches logged by
// FindChild.
std::wstring Node::Dump(const std::wstring& label) const {
  char identity[32];
  std::snprintf(identity, sizeof identity, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  std::wstring text = label + L" [" + _S2W(identity) + L"] " + (IsFolder() ? L"folder: " : L"file: ") + GetName() + L" ";
  if (IsRenamed())
    text += L"RENSEQ: " + std::to_wstring(m_renameSequence) + L" RENAMED FROM: " + GetPreviousName() + L" ";
  if (m_obsolete) text += L"OBSELETE ";
  text += SyncText(GetSyncStatus());
  text += RecText(m_recStatus);
  return text;
}

// Lists the children but not the node itself, indented by one space per level; a negative depth
// counts as 0.
void Node::DumpTree(const std::wstring& label, bool recursive, int depth) const {
  if (!LogLevelEnabled(6)) return;
  LogClient log("Nod");
  std::wstring indent(static_cast<size_t>(std::max(depth, 0)), L' ');
  log.Info(indent + L"< ");
  for (const Node* child : m_pChildren) {
    log.Info(indent + child->Dump(label));
    if (recursive && child->IsFolder()) child->DumpTree(label, recursive, depth + 1);
  }
  log.Info(indent + L"> ");
}
