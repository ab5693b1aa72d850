// CSFileTreeCtrl: the tree in which the user picks the folders to back up. Roots: the user's files
// (Desktop and the personal special folders), the computer with its drives and, with feature 'n', the
// network. Every item carries a three-state check box loaded from the backup configuration's included
// and excluded folders; clicks change the states, counts in worker threads show the selected size of
// checked folders, and ApplyAll writes the selection back as include, exclude and release operations.
//
//   CSFileTreeCtrl tree;
//   tree.Init(&configuration, dialogWindow);  // the dialog forwards kSizeResultMessage and WM_TIMER
//   tree.PopulateTree();                       //   (kReapTimerId) to OnParentMessage
//   ... tree.OnItemClick(item, CSFileTreeCtrl::HitStateIcon) ...
//   tree.ApplyAll();                           // on OK
//   tree.Shutdown();                           // on OK and on Cancel, before destruction
//
// The parent hears 1225 when a count starts, 1226 when its result has been applied and 1227 when no
// count is left. Counts read a snapshot of the clicked subtree taken on the UI thread and hand their
// results back to it; node sizes, item texts and the totals change only on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/BackupFolder.h"
#include "ui/TreeCtrlNew.h"

class CTarvoBackupConfiguration;
class CSFileTreeCtrl;
struct NetworkRecord;
class INetworkResources;
class IShellRoots;

enum NodeKind : int32_t {
  MyFilesRoot = 0,
  ComputerRoot = 2,
  NetworkRoot = 3,
  Drive = 4,
  SpecialFolder = 5,
  NetworkServer = 6,
  Folder = 7,
  NetworkShare = 8,
};

enum CheckState : int { Selected = 1, NotSelected = 2, PartlySelected = 3 };

struct FolderTreeNode {
  std::wstring path;  // with a trailing "\"; empty for the three roots
  std::wstring name;
  HTREEITEM item = nullptr;
  FolderTreeNode* parent = nullptr;
  FolderTreeNode* previousSibling = nullptr;
  FolderTreeNode* nextSibling = nullptr;
  FolderTreeNode* firstChild = nullptr;  // newest child first
  int32_t image = -1;
  int32_t kind = Folder;
  bool populated = false;
  bool sizeCalculated = false;
  uint64_t size = 0;
  uint64_t previousSize = 0;
  std::shared_ptr<NetworkRecord> networkRecord;

  static FolderTreeNode* GetFirstSibling(const FolderTreeNode* node) {
    return node && node->parent ? node->parent->firstChild : nullptr;
  }
};

// The private messages to the parent.
constexpr UINT kSizeCountStarted = 1225;
constexpr UINT kSizeCountCompleted = 1226;
constexpr UINT kSizeCountsFinished = 1227;

class CSFileTreeCtrl : public CSTreeCtrlNew {
 public:
  // What a click hit on an item.
  enum TreeHit { HitLabel = 0, HitStateIcon = 1, HitButton = 2 };
  // Posted by a finished count to the parent, which hands it to OnParentMessage.
  static constexpr UINT kSizeResultMessage = WM_APP + 0x125;
  // The reaping timer, set on the parent, every 1000 ms.
  static constexpr UINT_PTR kReapTimerId = 0x7A01;

  // Becomes the process-wide current folder tree.
  CSFileTreeCtrl();
  // Frees only its containers: Shutdown must have run.
  ~CSFileTreeCtrl() override;

  // The current folder tree (the last made or the last to start a count).
  static CSFileTreeCtrl* Current();

  void Init(CTarvoBackupConfiguration* configuration, HWND parent);
  // The roots, the configured folders shown and their counts started.
  void PopulateTree();
  void ApplyAll();
  uint64_t GetTotalSelectedSize();
  uint64_t GetOfflineSize() const { return m_offlineSize; }
  // Stops the counts, waits for them and frees every node; a second call does nothing.
  void Shutdown();

  // The parent's forwarding: kSizeResultMessage and WM_TIMER of kReapTimerId; true when taken.
  bool OnParentMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Timer kReapTimerId: applies finished results, drops ended workers, 1227 when none is left.
  void OnTimer(UINT_PTR id);
  // A left click on the item (the default handling is the caller's).
  void OnItemClick(HTREEITEM item, TreeHit hit);
  void OnItemExpanded(HTREEITEM item, bool expanded);

  // Where the drives and special folders, and the network's computers and shares, come from
  // (borrowed; null: the shell's and the system's).
  void SetShellRootsForTests(IShellRoots* roots) { m_shellRoots = roots; }
  void SetNetworkForTests(INetworkResources* network) { m_network = network; }
  // Called for every release ("release"), include and exclude that ApplyChanges makes.
  void SetSelectionTraceForTests(std::function<void(const std::wstring&, const std::wstring&)> trace) {
    m_trace = std::move(trace);
  }
  // How many count workers are in the list (running, or ended and not yet reaped by the timer).
  size_t WorkerCount() const { return m_workers.size(); }

  FolderTreeNode* GetMyFilesRoot() const { return m_myFiles; }
  FolderTreeNode* GetComputerRoot() const { return m_computer; }
  FolderTreeNode* GetNetworkRoot() const { return m_network_root; }
  FolderTreeNode* GetNode(HTREEITEM item) const { return static_cast<FolderTreeNode*>(GetItemNode(item)); }
  // The nodes registered for the path, in registration order; empty when none.
  std::vector<FolderTreeNode*> NodesForPath(const std::wstring& path) const;
  int GetNodeState(const FolderTreeNode* node) const { return node ? GetCheckState(node->item) : 0; }

  FolderTreeNode* InsertNode(int image, FolderTreeNode* parent, int kind, bool expandButton, const std::wstring& name,
                             const std::wstring& path);
  void PopulateChildren(FolderTreeNode* node, int depth);
  FolderTreeNode* FindChildByPath(const std::wstring& path, FolderTreeNode* parent) const;
  void EnsurePathPopulated(const std::wstring& path);
  void PopulateSubtree(FolderTreeNode* node);
  void ShowConfiguredFolders();
  void SetNodeState(FolderTreeNode* node, int state, bool loadMode);
  int GetPathState(const std::wstring& path) const;
  bool HasSharedPath(const FolderTreeNode* node) const;
  void ExpandToNode(FolderTreeNode* node);
  void RegisterAncestorPaths(FolderTreeNode* node);
  void ApplyChanges(FolderTreeNode* node, bool parentIncluded);
  void StartSizeCalculation(FolderTreeNode* node);

 protected:
  void OnViewStateClick(HTREEITEM item) override { OnItemClick(item, HitStateIcon); }
  void OnViewExpand(HTREEITEM item, bool expand) override;

 private:
  struct SizeSnapshot;
  struct SizeJob;
  enum Direction { Down, Up };

  size_t RegisterPath(FolderTreeNode* node, const std::wstring& path);
  void LinkChild(FolderTreeNode* node);
  void SetItemState(FolderTreeNode* node, int state);
  void PropagateState(FolderTreeNode* node, int state, Direction direction, bool loadMode);
  void SetNodeImage(FolderTreeNode* node);
  void OpenNetworkRoot(FolderTreeNode* node);
  void OpenNetworkServer(FolderTreeNode* node);
  bool IsSelectedOrPartly(const FolderTreeNode* node) const;
  void ShowSizeText(FolderTreeNode* node);
  void AddSizeToAncestors(FolderTreeNode* node, int64_t change);
  void PropagateSizeToDuplicates(FolderTreeNode* node);
  void ApplyFinishedCounts();
  void ApplyCount(SizeJob& job);
  void PostToParent(UINT message);
  void Trace(const wchar_t* operation, const std::wstring& path);
  void BuildSnapshot(FolderTreeNode* node, SizeSnapshot& snapshot);
  static void RunCount(SizeJob* job);
  uint64_t CalculateSize(SizeJob& job, const SizeSnapshot* node, bool parentExcluded, const std::wstring& path);

  CTarvoBackupConfiguration* m_configuration = nullptr;
  HWND m_parent = nullptr;
  std::map<std::wstring, std::vector<FolderTreeNode*>> m_pathMap;
  std::list<std::unique_ptr<SizeJob>> m_workers;
  bool m_timerSet = false;
  std::vector<std::unique_ptr<FolderTreeNode>> m_nodes;
  FolderTreeNode* m_myFiles = nullptr;
  FolderTreeNode m_desktop;  // a copy of the Desktop node's record, without children
  FolderTreeNode* m_computer = nullptr;
  FolderTreeNode* m_network_root = nullptr;
  uint64_t m_totalSelectedSize = 0;
  uint64_t m_offlineSize = 0;
  std::atomic<bool> m_stopCounts{false};
  IShellRoots* m_shellRoots = nullptr;
  INetworkResources* m_network = nullptr;
  std::function<void(const std::wstring&, const std::wstring&)> m_trace;
};
