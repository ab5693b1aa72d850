/*
 * Holds one share's nodes in step with the disk and writes them as XML. Changes come in two ways:
 * a finished scan marks the scanned subtree obsolete, inserts what it found again and sweeps up
 * the rest, while a file event touches the node of a single path. Nodes keep their sync status
 * until AfterUpdate settles them, so a change document has to be generated before that call. No
 * lock is taken here; LoadThreadedScanData only gives up the caller's lock for moments.
 */
#include "Storage.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <vector>

#include "backup/TarvoBackupConfiguration.h"
#include "Core/Check.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/VolumeManager.h"
#include "Core/XmlWriter.h"
#include "windows.h"

namespace {

// Marks every obsolete node that a scan did not find again as removed, and notes whether any is left.
class ScanRemovedIterator : public NodeIterator {
 public:
  // ScanRemoved runs first, so the test sees the state it leaves behind. The flag is never
  // lowered, so one obsolete node anywhere in the walk is enough.
  void Visit(Node* node) override {
    node->ScanRemoved();
    if (node->IsObselete()) m_foundObsolete = true;
  }
  bool m_foundObsolete = false;
};

// Null means that no op attribute is to be written; both callers test for it.
const char* OpText(SyncStatus status) {
  switch (status) {
    case SYNC_NEW: return "new";
    case SYNC_UPDATE: return "update";
    case SYNC_DELETE: return "delete";
    default: return nullptr;
  }
}

// ShareStorage::QueueNodeUpdate queues 1 for stored and 2 for not stored; other values are written
// as a question mark.
const char* StoreText(int32_t state) { return state == 1 ? "Y" : state == 2 ? "N" : "?"; }

}  // namespace

Storage::Storage() = default;

Storage::~Storage() {
  if (m_root) Node::DeleteTree(m_root, L"~Storage");
}

void Storage::SetShareRoot(const std::wstring& rootPath, const std::wstring& volumeKey) {
  m_rootPath = rootPath;
  // The old tree goes as a whole, so Node pointers obtained earlier must not be used after this
  // call.
  if (m_root) Node::DeleteTree(m_root, L"SetShareRoot");
  // For a share at D:\Data\Pics the root stands for D:\Data. The first scan of Pics can therefore
  // find its parent and hang Pics below it.
  m_root = new Node(CSplitPath(rootPath).GetDirectory(true));
  m_driveRoot.Set(rootPath, volumeKey);
}

// Both the volume and the stored volume key must agree; the key is looked at only once the volume
// is online. m_reportedOnline stays untouched, which lets GenerateXml notice the difference until
// AfterUpdate evens it out.
bool Storage::CheckOnline(bool useKnownState) {
  m_online = false;
  if (CVolumeManager::Instance().IsOnline(m_rootPath, !useKnownState)) m_online = m_driveRoot.IsOnline();
  return m_online;
}

bool Storage::HasContent() const { return m_root && (m_root->GetParent() || !m_root->GetChildren().empty()); }

Node* Storage::FindNode(const std::wstring& path, int32_t flags) const {
  if (!m_root) return nullptr;
  std::wstring trimmed = path;
  if (trimmed.size() > 1 && trimmed.back() == L'\\') trimmed.pop_back();
  return m_root->FindNode(trimmed, flags);
}

bool Storage::Walk(NodeIterator& iterator) {
  Assert(m_root != nullptr, "root_node != NULL", 70, "Storage");
  // Tested apart from Assert, so that a missing root ends the call even when Assert returns.
  if (!m_root) return false;
  m_root->Walk(iterator);
  return !g_ShuttingDown && !iterator.m_stop;
}

bool Storage::ApplyModifier(NodeModifier& modifier) {
  Node* node = FindNode(modifier.GetPath(), FIND_ALL);
  if (!node) {
    modifier.NotFound();
    return false;
  }
  modifier.Apply(node);
  return true;
}

void Storage::DumpTree(const wchar_t* label) const {
  if (m_root) m_root->DumpTree(label, true, 0);
}

bool Storage::PrepareUpdate(const std::wstring& path) {
  m_log.Info(L"PrepareUpdate ( Name:" + m_shareName + L" - Root: " + m_rootPath + L") From: " + path);
  Node* folder = m_root ? m_root->FindNode(path, FIND_ALL) : nullptr;
  // The mark is provisional: nodes the scan finds again lose it on insertion, the others are swept
  // by ScanRemovedIterator. A path without a node is not an error.
  if (folder) Node::MarkObsoleteTree(folder);
  return true;
}

// Works in three steps: mark the folder's subtree obsolete, insert the scanned records, then sweep
// the nodes that stayed marked. The result is also true while obsolete nodes from earlier events
// are waiting for AfterUpdate, since the sweep counts those too.
bool Storage::LoadThreadedScanData(ScanData& data) {
  m_log.Info(L"LoadThreadedScanData - " + data.path);
  TimeTool timer;
  timer.SetTimeout(5);
  timer.Start();
  Check(m_root != nullptr, "root_node != NULL", 96, "Storage");
  Check(data.results != nullptr, "pScanResults != NULL", 97, "Storage");
  if (!m_root) return false;

  bool changed = false;
  FolderBrowser::FileInfo entry;
  // An unreadable folder or an offline share must not be marked: with no records to bring the
  // nodes back, a disconnected drive would look like a mass deletion.
  if (FolderBrowser::GetFileInfo(entry, data.path) && m_online) {
    PrepareUpdate(data.path);
    Node* folder = m_root->FindNode(data.path, FIND_ALL);
    if (folder) {
      changed = folder->Update(entry);
    } else {
      // Only one level is added here, so the parent must already be in the tree. For the share's
      // own folder that parent is the root made by SetShareRoot.
      std::wstring parentPath = CSplitPath(data.path).GetDirectory(true);
      Node* parent = m_root->FindNode(parentPath, FIND_ALL);
      if (!parent) {
        m_log.Info(L"LoadThreadedScanData - Unable to locate folder " + parentPath);
      } else if (Node* added = parent->InsertOrUpdateChild(entry, FIND_ALL)) {
        if (LogLevelEnabled(5)) m_log.Trace(L"LoadThreadedScanData - Add Folder " + parentPath + L" " + entry.GetName());
        folder = added;
      } else {
        m_log.Info(L"LoadThreadedScanData - failed to add " + entry.GetName() + L" to " + parentPath);
      }
      changed = true;
    }
    if (folder && data.results) {
      for (const auto& [key, files] : *data.results) {
        if (timer.IsExpired()) {
          timer.Start();
          if (data.engineLock) {
            CSUnlockGuard pause(*data.engineLock);  // lets other threads at the tree for a moment
            Sleep(10);
          }
        }
        // The |= matters: a short-circuiting || would skip InsertFiles for the remaining keys
        // after the first change.
        changed |= folder->InsertFiles(key, files);
        if (data.loaded) *data.loaded += files.size();
        if (g_ShuttingDown) break;
      }
    }
  }
  // The sweep starts at the root, not at the scanned folder, and also runs when the branch above
  // was skipped.
  ScanRemovedIterator removed;
  m_root->Walk(removed);
  return removed.m_foundObsolete || changed;
}

bool Storage::AfterUpdate() {
  if (LogLevelEnabled(5))
    m_log.Trace(L"Storage/AfterUpdate (postUpdate) ( Name:" + m_shareName + L" - Root: " + m_rootPath + L")");
  // Counted from zero, so that a share without a tree ends up with empty statistics instead of its
  // old ones.
  ShareStatistics fresh;
  if (m_root) {
    // PostUpdate drops obsolete nodes; the root must not be among them, because m_root goes on
    // pointing to it.
    m_root->SetObsolete(false);
    DumpTree(L"afterUpdate/1");
    Node::PostUpdate(m_root, fresh);
    DumpTree(L"afterUpdate/2");
  }
  m_statistics = fresh;
  // From here on the online state counts as reported; without this each later change document
  // would announce it again.
  m_reportedOnline = m_online;
  return true;
}

// Returns the node now standing for the path, or null when the parent is unknown or a new folder
// still has to be scanned.
Node* Storage::UpdateNode(const std::wstring& path) {
  if (LogLevelEnabled(5)) m_log.Trace(L"UPDATE NODE: " + path);
  DumpTree(L"UpdateBefore");
  FolderBrowser::FileInfo entry;
  // If the entry cannot be read, the name at least comes from the path, so the record is never
  // nameless.
  if (!FolderBrowser::GetFileInfo(entry, path)) entry.name = _W2S(CSplitPath(path).GetFileName(true));
  // A deleted and an active node can share one path, so the active one is tried first.
  Node* node = FindNode(path, FIND_ACTIVE);
  if (!node) node = FindNode(path, FIND_ALL);  // a deleted node comes back
  bool changed = false;
  if (node) {
    changed = node->Update(entry);
  } else {
    std::wstring parentPath = CSplitPath(path).GetDirectory(true);
    Node* parent = FindNode(parentPath, FIND_ALL);
    // 0x10 is the Windows directory attribute. A new folder gets no node here: its path is counted
    // in m_pendingFolders, 1 at the first event and 2 at the second, and the caller receives null.
    if (entry.attributes & 0x10) {
      // A new folder arrives through a scan of its own.
      if (parent) ++m_pendingFolders[path];
    } else if (parent) {
      node = parent->InsertOrUpdateChild(entry, FIND_ACTIVE);
      if (node) {
        if (LogLevelEnabled(5)) m_log.Trace(L"UpdateNode : " + node->GetName());
        // Only inserted files are counted. A changed size of a known file shows up in the
        // statistics when AfterUpdate recounts them.
        m_statistics.CountFile(static_cast<int64_t>(entry.size));
        changed = true;
      }
    } else {
      m_log.Info(L"Update failed for: " + path);
    }
  }
  if (changed && node && !IsPhotoImageFile(path)) node->SetThumbnailState(1);
  DumpTree(L"UpdateAfter");
  return node;
}

// The path may have an active node, a deleted one, both or neither. With both, the active one is
// taken out; with only a deleted one nothing changes and the answer is still true; with neither it
// is false; a lone active node is marked deleted.
bool Storage::DeleteNode(const std::wstring& path) {
  if (LogLevelEnabled(5)) m_log.Trace(L"DELETE NODE: " + path);
  Node* obsoleteNode = FindNode(path, FIND_DELETED);
  Node* activeNode = FindNode(path, FIND_ACTIVE);
  DumpTree(L"DeleteBefore");
  if (obsoleteNode) {
    if (activeNode) {
      // Deleted, back again, and deleted again: the server knows only the first delete.
      if (LogLevelEnabled(5)) m_log.Trace(L"DeleteNode-2-nop : " + activeNode->GetName() + L" " + path);
      activeNode->GetParent()->DeleteChildNode(activeNode);
      return true;
    }
    Check(obsoleteNode->IsObselete(), "obseleteNode->IsObselete()", 205, "Storage");
    if (LogLevelEnabled(5)) m_log.Trace(L"DeleteNode-O-nop : " + obsoleteNode->Dump(L""));
    return true;
  }
  if (!activeNode) {
    if (LogLevelEnabled(5)) m_log.Trace(L"DeleteNode-X-nop: " + path);
    return false;
  }
  if (LogLevelEnabled(5)) m_log.Trace(L"DeleteNode-A : " + activeNode->Dump(L""));
  Check(!activeNode->IsObselete(), "!activeNode->IsObselete()", 216, "Storage");
  bool detach = false;
  activeNode->MarkDeleted(detach);
  // MarkDeleted decides through detach whether the node leaves the tree at once or stays in it,
  // where a change document can still report the delete.
  if (detach && activeNode->GetParent()) activeNode->GetParent()->DeleteChildNode(activeNode);
  DumpTree(L"DeleteAfter-2");
  return true;
}

// Both paths are tried for a folder, because after the rename usually only the new one exists on
// disk. For files, D:\x\a.txt to D:\x\b.txt is native, while a.tmp to a.txt, or a move to another
// folder, is not.
bool Storage::IsNativeRename(const std::wstring& oldPath, const std::wstring& newPath) {
  FolderBrowser::FileInfo info;
  if (FolderBrowser::GetFileInfo(info, oldPath) && (info.attributes & 0x10)) return true;
  if (FolderBrowser::GetFileInfo(info, newPath) && (info.attributes & 0x10)) return true;
  CSplitPath from(oldPath), to(newPath);
  return from.GetExtension() == to.GetExtension() && from.GetDirectory(true) == to.GetDirectory(true);
}

Node* Storage::RenameNode(const std::wstring& oldPath, const std::wstring& newPath) {
  if (LogLevelEnabled(5)) m_log.Trace(L"RENAME NODE: " + oldPath + L" -to- " + newPath);
  DumpTree(L"RenameBefore");
  if (IsNativeRename(oldPath, newPath)) {
    // The node under the old name is found before the new name is cleared. Clearing must precede
    // Rename, or two active nodes could answer to one path.
    if (Node* node = FindNode(oldPath, FIND_ACTIVE)) {
      DeleteNode(newPath);  // whatever stood under the new name goes
      if (LogLevelEnabled(5)) m_log.Trace(L"RenameNode : " + node->GetName() + L" to " + newPath);
      node->Rename(newPath);
      DumpTree(L"RenameAfter-1");
      return node;
    }
  }
  // Reached by renames that do not keep the node and by native ones whose old path has no active
  // node. Both become a delete followed by an update, and a failed delete does not hold back the
  // update.
  LogClient log("STO");
  log.Debug(L"native rename failed for: " + oldPath);
  if (!DeleteNode(oldPath) && LogLevelEnabled(5)) log.Trace(L"unable to delete from tree: " + oldPath);
  Node* node = UpdateNode(newPath);
  DumpTree(L"RenameAfter-2");
  return node;
}

// Keeps the low 32 bits: 4294967297 is written as 1, and -1 as 4294967295.
std::wstring Storage::FormatEntryDate(int64_t writeTime) {
  return std::to_wstring(static_cast<uint32_t>(static_cast<uint64_t>(writeTime)));
}

// Stricter than wcstoull, which would skip leading blanks and accept a sign. "4294967295" is
// returned as it is; "4294967296", "-1" and "12x" give 0, just like a written "0".
int64_t Storage::ParseEntryDate(const std::wstring& text) {
  // Written unsigned: read back signed, a date from 2038-01-19 on would turn negative and every such
  // file would look changed at the next start.
  if (text.empty() || text[0] < L'0' || text[0] > L'9') return 0;
  wchar_t* end = nullptr;
  // wcstoull sets errno on overflow but does not clear it on success, so a leftover value would
  // reject a good number.
  errno = 0;
  unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value > 0xFFFFFFFFull) return 0;
  return static_cast<int64_t>(value);
}

// A change document is built from a clone reduced by MakeUpdateTree, so the real tree keeps its
// states if the report fails. Both early returns come before the first write, leaving the writer
// untouched.
bool Storage::GenerateXml(CXmlWriter& writer, bool update, bool forServer) {
  if (!m_root) return false;
  Node* generateRoot = m_root;
  if (update) {
    if (LogLevelEnabled(5)) m_log.Trace(L"GenerateXml MakeUpdateTree " + m_root->GetName());
    generateRoot = m_root->Clone();
    Node::MakeUpdateTree(generateRoot, m_root);
    // A changed online state is worth reporting without any changed node. A share that just went
    // offline yields an element with offline "1", op "update" and no entries.
    if (generateRoot->GetChildren().empty() && m_online == m_reportedOnline) {
      Node::DeleteTree(generateRoot, L"GenerateXML");
      return false;  // nothing to report
    }
  }
  generateRoot->DumpTree(L"generateXML", true, 0);
  writer.StartElement(L"share", false);
  writer.WriteAttribute(L"name", m_shareName);
  writer.WriteAttribute(L"path", m_rootPath);
  writer.WriteAttribute(L"type", L"folder");
  writer.WriteAttribute(L"offline", m_online ? L"0" : L"1");
  if (!forServer) {
    writer.WriteAttribute(L"volumeID", m_driveRoot.GetVolumeKeyValue());
  } else {
    const char* op = update && m_online != m_reportedOnline ? "update" : OpText(generateRoot->GetSyncStatus());
    if (op) writer.WriteAttribute(std::string("op"), std::string(op));
  }
  writer.CloseStartTag();
  generateRoot->DumpTree(L"generateXML", true, 0);
  // Entries are left out only in the change document of an offline share. The database file and
  // the complete document list them from memory all the same.
  if (m_online || !update || !forServer) {
    for (Node* child : generateRoot->GetChildren()) WriteNode(writer, child, forServer, update);
  }
  if (update) {
    Check(m_root != generateRoot, "GetRootNode() != generate_root", 300, "Storage");
    Node::DeleteTree(generateRoot, L"GenerateXML");
  }
  writer.EndElement();
  return true;
}

// Writes a node and, for a folder, its children by recursion, so nested elements follow the tree.
void Storage::WriteNode(CXmlWriter& writer, Node* n, bool forServer, bool update) {
  g_NodeWalkThrottle().Tick();
  Check(n != nullptr, "n != NULL", 310, "Storage");
  if (!n) return;
  // An entry found removed is gone for a reader of what exists now; only change documents report it.
  if (forServer && !update && n->IsObselete()) return;
  Check(!n->GetNameA().empty(), "n->GetName().length() > 0", 312, "Storage");
  const FolderBrowser::FileInfo& info = n->GetInfo();
  writer.StartElement(std::string("entry"), false);
  // After a.txt became b.txt the entry has name "a.txt" and newname "b.txt", so a reader can match
  // it with the entry it already knows.
  if (n->IsRenamed()) {
    writer.WriteAttribute(std::string("name"), n->GetPreviousInfo().name);
    writer.WriteAttribute(std::string("newname"), info.name);
  } else {
    writer.WriteAttribute(std::string("name"), info.name);
  }
  writer.WriteAttribute(L"date", FormatEntryDate(info.writeTime));
  if (!forServer) {
    writer.WriteAttribute(std::string("name_8_3"), n->GetShortOrLongName());
    // Unlike the date attribute this one is signed: the low 32 bits of 2147483648 come out as
    // -2147483648.
    writer.WriteAttribute(L"date_stored", static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(n->GetStoreDate()))));
    writer.WriteAttribute(L"attrib", n->GetAttributeText());
  }
  if (forServer && update) {
    if (const char* op = OpText(n->GetSyncStatus())) writer.WriteAttribute(std::string("op"), std::string(op));
  }
  if (n->IsFolder()) {
    writer.WriteAttribute(L"type", L"folder");
  } else {
    writer.WriteAttribute(L"size", static_cast<int64_t>(info.size));
    Check(n->GetChildren().empty(), "n->GetChildren().size() == 0", 334, "Storage");
  }
  if (!forServer) {
    writer.WriteAttribute(L"thumb", static_cast<int64_t>(n->GetThumbnailState()));
    writer.WriteAttribute(std::string("store"), std::string(StoreText(n->GetStoreState())));
  }
  writer.CloseStartTag();
  if (n->IsFolder()) {
    // Deleted first, then renamed ones in the order they were renamed, other changes, new, unchanged.
    std::vector<Node*> deleted, updated, added, unchanged;
    std::vector<std::pair<uint64_t, Node*>> renamed;
    // Order matters to a reader that applies entries one by one: deletes first free the names that
    // renamed or new entries may take over.
    for (Node* child : n->GetChildren()) {
      SyncStatus status = child->GetSyncStatus();
      if (status == SYNC_DELETE) {
        deleted.push_back(child);
      } else if (status == SYNC_UPDATE && child->IsRenamed()) {
        uint64_t sequence = child->GetRenameSequence();
        Check(sequence != 0, "pChildNode->GetRenameSequence() != 0", 351, "Storage");
        // A missing number is replaced by a fresh one, because 0 would sort the rename ahead of
        // all numbered ones.
        renamed.emplace_back(sequence != 0 ? sequence : NextRenameSequence(), child);
      } else if (status == SYNC_UPDATE) {
        updated.push_back(child);
      } else if (status == SYNC_NEW) {
        added.push_back(child);
      } else {
        unchanged.push_back(child);
      }
    }
    // If b became c (number 5) and then a became b (number 6), the first must be written first, or
    // b would still be taken when a moves there.
    std::stable_sort(renamed.begin(), renamed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (Node* child : deleted) WriteNode(writer, child, forServer, update);
    for (const auto& [sequence, child] : renamed) WriteNode(writer, child, forServer, update);
    for (Node* child : updated) WriteNode(writer, child, forServer, update);
    for (Node* child : added) WriteNode(writer, child, forServer, update);
    for (Node* child : unchanged) WriteNode(writer, child, forServer, update);
  }
  writer.EndElement();
}
