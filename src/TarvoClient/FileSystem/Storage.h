// The in-memory picture of one shared or backed-up folder: a tree of Nodes under a root named after
// the folder that contains the share, the share's name and root path, the volume it lives on, whether
// it is online, and the counts of its last settled state. The share storage engine keeps one per
// share and drives it under the engine's lock: it loads folder scans into it, applies file events
// (update, delete, rename), asks it for its tree as XML (the database file, the complete share-info
// document and the change document) and settles it after each report (AfterUpdate).
//
// The tree XML is one "share" element with nested "entry" elements. A change document leaves the tree
// as it is; only AfterUpdate turns the reported state into the stored state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Core/CSLockable.h"
#include "Core/LogFile.h"
#include "FileScanner.h"
#include "Node.h"
#include "ShareStatistics.h"
#include "config/PathTools.h"

class CXmlWriter;

// A queued change to one node (the store state after an upload), applied by path.
class NodeModifier {
 public:
  virtual ~NodeModifier() = default;
  virtual void Apply(Node* node) = 0;
  virtual void NotFound() {}
  // Whether applying it makes the server's picture stale (else only the database file's).
  virtual bool AffectsSync() const { return false; }
  const std::wstring& GetPath() const { return m_path; }

 protected:
  explicit NodeModifier(const std::wstring& path) : m_path(path) {}
  std::wstring m_path;
};

// One finished scan handed to Storage::LoadThreadedScanData.
struct ScanData {
  std::wstring path;                        // the scanned folder
  const ScanResultMap* results = nullptr;   // borrowed
  uint64_t* loaded = nullptr;               // the number of loaded records is added here (may be null)
  CSLockable* engineLock = nullptr;         // held by the caller; given up for short pauses (may be null)
};

class Storage {
 public:
  Storage();
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Replaces the tree by a lone root named by the directory part (with drive) of the root path, and
  // remembers the share's volume (a key not beginning with ":" is derived from the volume).
  void SetShareRoot(const std::wstring& rootPath, const std::wstring& volumeKey);
  void SetShareName(const std::wstring& name) { m_shareName = name; }
  const std::wstring& GetShareName() const { return m_shareName; }
  const std::wstring& GetRootPath() const { return m_rootPath; }
  Node* GetRootNode() const { return m_root; }
  const ShareStatistics& GetStatistics() const { return m_statistics; }
  const CDriveRoot& GetDriveRoot() const { return m_driveRoot; }
  bool IsOnline() const { return m_online; }
  bool IsReportedOnline() const { return m_reportedOnline; }
  // Both the online flag and the reported one, as a database load restores them.
  void SetOnlineFlags(bool online) { m_online = m_reportedOnline = online; }
  void SetStatistics(const ShareStatistics& statistics) { m_statistics = statistics; }
  std::map<std::wstring, int32_t>& PendingFolders() { return m_pendingFolders; }

  // Whether the share's volume is online (useKnownState: without verifying it again) and the volume
  // with the stored key is still the one mounted at the stored root.
  bool CheckOnline(bool useKnownState);
  // A root exists and has a parent or children.
  bool HasContent() const;
  Node* FindNode(const std::wstring& path, int32_t flags) const;
  // Walks the tree; true unless the walk was stopped or the process is shutting down.
  bool Walk(NodeIterator& iterator);
  // Applies the modifier to the node of its path (Apply), or tells it none was found (NotFound).
  bool ApplyModifier(NodeModifier& modifier);

  // Marks the scanned folder's subtree obsolete before its scan is loaded; true.
  bool PrepareUpdate(const std::wstring& path);
  // Loads a finished scan; true when anything in the tree changed (removed entries included).
  bool LoadThreadedScanData(ScanData& data);
  // Settles the tree after a report: obsolete nodes go, the rest is stored; new statistics; true.
  bool AfterUpdate();

  // File events: an entry added or modified, removed, renamed.
  Node* UpdateNode(const std::wstring& path);
  bool DeleteNode(const std::wstring& path);
  Node* RenameNode(const std::wstring& oldPath, const std::wstring& newPath);
  // Whether a rename keeps the node: a folder, or a file staying in its folder with its extension.
  static bool IsNativeRename(const std::wstring& oldPath, const std::wstring& newPath);

  // Writes the share element: the database file (update false, forServer false), the complete
  // share-info document (false, true) or the change document (true, true). False when an update has
  // nothing to report. The complete document leaves out entries found removed (obsolete).
  bool GenerateXml(CXmlWriter& writer, bool update, bool forServer);

  // The value of an entry's "date" attribute: the write time's low 32 bits, unsigned, as written.
  static std::wstring FormatEntryDate(int64_t writeTime);
  // Reads it back the same way (unsigned 32-bit); 0 for text that is no such number.
  static int64_t ParseEntryDate(const std::wstring& text);

  // Kept by the share storage engine: the last time a failed watch of the share was fixed (seconds
  // since 1970, 0 for never), whether the share is watched (false once its watch failed, was lost or
  // was given up), whether its watch was given up for rescans, whether it is marked for deletion.
  int64_t m_timeStamp = 0;
  bool m_watched = true;
  bool m_watchGivenUp = false;
  bool m_markedForDeletion = false;

 private:
  void WriteNode(CXmlWriter& writer, Node* node, bool forServer, bool update);
  void DumpTree(const wchar_t* label) const;

  Node* m_root = nullptr;  // owned
  std::wstring m_rootPath;
  std::wstring m_shareName;
  ShareStatistics m_statistics;
  CDriveRoot m_driveRoot;
  bool m_reportedOnline = true;
  bool m_online = true;
  LogClient m_log{"Sto"};
  std::map<std::wstring, int32_t> m_pendingFolders;
};
