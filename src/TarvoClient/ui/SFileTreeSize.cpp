// The folder tree's size counts: one worker thread per count over a snapshot of the counted subtree,
// results applied on the UI thread, the reaping timer, the totals and the shutdown.
#include <atomic>

#include "Core/LogFile.h"
#include "Core/VolumeManager.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/PathTools.h"
#include "config/StringTable.h"
#include "ui/SFileTreeCtrl.h"
#include "windows.h"

namespace {
std::atomic<CSFileTreeCtrl*> g_currentTree{nullptr};

std::wstring Size(uint64_t bytes) { return FormatFileSize(static_cast<int64_t>(bytes)); }
}  // namespace

// What a count reads of the tree: the listed subtree's names and states, taken on the UI thread.
struct CSFileTreeCtrl::SizeSnapshot {
  // Lets the result find its node again. The worker passes this pointer on but never follows it,
  // since nodes belong to the UI thread.
  FolderTreeNode* node = nullptr;
  std::wstring name;
  int state = NotSelected;
  std::vector<SizeSnapshot> children;
};

// One count with its inputs, which are filled in before the thread starts. It may be destroyed
// only after the thread is joined, because the worker still reads it after setting done.
struct CSFileTreeCtrl::SizeJob {
  CSFileTreeCtrl* tree = nullptr;
  FolderTreeNode* node = nullptr;
  std::wstring path;
  SizeSnapshot snapshot;
  std::vector<FolderDescriptor> descriptors;
  // The worker calls IsFileAccepted on it, so the configuration must outlive the thread.
  CTarvoBackupConfiguration* configuration = nullptr;
  HWND parent = nullptr;
  std::atomic<bool>* stop = nullptr;
  // Written by the worker before done is set; read on the UI thread after.
  std::vector<std::pair<FolderTreeNode*, uint64_t>> sizes;  // every counted node, children first
  bool started = false;
  bool stopped = false;
  // Atomic, so that a UI thread which reads true also sees the plain fields written before it.
  std::atomic<bool> done{false};
  // The result message, the timer and Shutdown can all come to the same job; this lets only the
  // first of them act.
  bool applied = false;
  std::thread thread;
};

CSFileTreeCtrl::CSFileTreeCtrl() { g_currentTree = this; }

CSFileTreeCtrl::~CSFileTreeCtrl() {
  // Shutdown has joined every worker; one left here would still use this object.
  for (auto& job : m_workers) {
    m_stopCounts = true;
    if (job->thread.joinable()) job->thread.join();
  }
  // A failed exchange overwrites its first argument, hence the local. The global is cleared only
  // while it still names this tree, not a newer one.
  CSFileTreeCtrl* self = this;
  g_currentTree.compare_exchange_strong(self, nullptr);
}

CSFileTreeCtrl* CSFileTreeCtrl::Current() { return g_currentTree; }

void CSFileTreeCtrl::Init(CTarvoBackupConfiguration* configuration, HWND parent) {
  InitImageLists();
  m_configuration = configuration;
  m_parent = parent;
  // Without a parent there is no timer and no message, so finished counts wait until OnTimer or
  // OnParentMessage is called directly.
  if (parent) m_timerSet = SetTimer(parent, kReapTimerId, 1000, nullptr) != 0;
}

void CSFileTreeCtrl::PostToParent(UINT message) {
  if (m_parent) PostMessageW(m_parent, message, 0, 0);
}

bool CSFileTreeCtrl::IsSelectedOrPartly(const FolderTreeNode* node) const {
  int state = GetNodeState(node);
  return state == Selected || state == PartlySelected;
}

// A cleared item shows its bare name, although its size is kept in the node.
void CSFileTreeCtrl::ShowSizeText(FolderTreeNode* node) {
  SetItemText(node->item, IsSelectedOrPartly(node) ? FormatNameWithSize(node->name, node->size) : node->name);
}

void CSFileTreeCtrl::BuildSnapshot(FolderTreeNode* node, SizeSnapshot& snapshot) {
  snapshot.node = node;
  snapshot.name = node->name;
  snapshot.state = GetNodeState(node);
  node->sizeCalculated = true;
  if (!m_stop && IsSelectedOrPartly(node)) {
    SetItemText(node->item, node->name + L" ( " + GetUIString(L"ui.dialog.foldertree.calculating", L"") + L" )");
  }
  for (FolderTreeNode* child = node->firstChild; child; child = child->nextSibling) {
    snapshot.children.emplace_back();
    // The reference stays valid during the call, because the recursion grows the child's own
    // vector and not this one.
    BuildSnapshot(child, snapshot.children.back());
  }
}

// Gathers what the worker will read and then hands it over. A job whose thread cannot start is
// discarded and never enters m_workers.
void CSFileTreeCtrl::StartSizeCalculation(FolderTreeNode* node) {
  if (!node) return;
  g_currentTree = this;
  auto job = std::make_unique<SizeJob>();
  job->tree = this;
  job->node = node;
  job->path = node->path;
  job->configuration = m_configuration;
  job->parent = m_parent;
  job->stop = &m_stopCounts;
  if (m_configuration) m_configuration->GetFolderDescriptors(job->descriptors);
  if (m_stop) {
    // Nothing is counted once the tree stops; the job ends at once without messages.
    job->done = true;
    job->applied = true;
  } else {
    BuildSnapshot(node, job->snapshot);
    // Moving the unique_ptr into the list later does not move the job, so this pointer stays good
    // for the thread.
    SizeJob* raw = job.get();
    try {
      job->thread = std::thread(&CSFileTreeCtrl::RunCount, raw);
    } catch (...) {
      LogClient("BFT").Error(L"Error:  folder size calculation worker thread could not start");
      return;
    }
  }
  m_workers.push_back(std::move(job));
}

// The worker's body. An exception leaving a thread function would end the process, so it is caught
// here and the job marked as stopped, which makes ApplyCount drop its sizes.
void CSFileTreeCtrl::RunCount(SizeJob* job) {
  LogClient log("FSC");
  LogClient trace("!!!");
  try {
    trace.Net(L"**START** calculation of node: " + job->path);
    if (!job->stop->load()) {
      job->started = true;
      if (job->parent) PostMessageW(job->parent, kSizeCountStarted, 0, 0);
      log.Net(L"Folder size calculation started: " + job->path);
      uint64_t size = job->tree->CalculateSize(*job, &job->snapshot, false, job->path);
      // A stop during the count leaves the sizes incomplete, so they must not be applied.
      job->stopped = job->stop->load();
      log.Net(L"Size of " + job->path + L" is " + Size(size));
      trace.Net(L"**END** calculation of node: " + job->path + L" Folder Size = " + Size(size));
    }
  } catch (...) {
    job->stopped = true;
  }
  job->done = true;
  // The UI thread applies the result and then tells the parent (1226).
  if (job->started && job->parent) PostMessageW(job->parent, kSizeResultMessage, 0, 0);
}

// Adds up the accepted files below path, including those in subfolders the tree has not listed
// yet. It returns 0 for an empty path and once a stop is requested.
uint64_t CSFileTreeCtrl::CalculateSize(SizeJob& job, const SizeSnapshot* node, bool parentExcluded,
                                       const std::wstring& path) {
  LogClient log("FSC");
  LogClient trace("!!!");
  std::wstring flag = parentExcluded ? L"true" : L"false";
  trace.Net(L"CSTreeCtrl::CalculateSize(wsPath=" + path + L",...,+bParentExcluded=" + flag + L" )");
  if (path.empty() || job.stop->load()) return 0;
  bool excluded = parentExcluded;
  if (node) {
    // A folder's own files count only when it is Selected, but its subfolders are walked in either
    // case. A partly selected folder with a 10-byte file and a Selected subfolder holding 30 bytes
    // comes to 30.
    excluded = node->state != Selected;
  } else {
    // An unlisted folder has no mark: the first include or exclude entry with exactly its path
    // decides, and without one it follows its parent.
    for (const FolderDescriptor& descriptor : job.descriptors) {
      if (descriptor.path != path) continue;
      if (descriptor.kind == 1) {
        excluded = true;
        break;
      }
      if (descriptor.kind == 0) {
        excluded = false;
        break;
      }
    }
  }
  std::wstring folder = path.back() == L'\\' ? path : path + L"\\";
  uint64_t sum = 0;
  WIN32_FIND_DATAW data{};
  HANDLE search = CVolumeManager::Instance().FindFirstFile(folder + L"*.*", &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (job.stop->load()) {
        FindClose(search);
        return 0;
      }
      std::wstring name = data.cFileName;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) || name == L"." || name == L"..") continue;
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!excluded && job.configuration && job.configuration->IsFileAccepted(folder + name, true, false)) {
          // Joins the two 32-bit halves: high 1 and low 5 make 4294967301 bytes. The cast must
          // come before the shift, or the high half would be lost.
          sum += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        continue;
      }
      // Stays null for a subfolder not in the snapshot, and everything below it is then judged by
      // the entries as well.
      const SizeSnapshot* child = nullptr;
      if (node) {
        for (const SizeSnapshot& candidate : node->children) {
          if (candidate.name == name) {
            child = &candidate;
            break;
          }
        }
      }
      uint64_t part = CalculateSize(job, child, excluded, folder + name + L"\\");
      sum += part;
      log.Net(L"Calculating: Size of " + folder + name + L"\\ is " + Size(part) + L" TOTAL= " + Size(sum));
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  // The sum may be short after a stop, so nothing is recorded for this folder.
  if (job.stop->load()) return 0;
  if (node) job.sizes.emplace_back(node->node, sum);
  trace.Net(L"CSTreeCtrl::CalculateSize(wsPath=" + path + L",...,bParentExcluded=" + flag + L") RETURNS " + Size(sum));
  return sum;
}

void CSFileTreeCtrl::ApplyCount(SizeJob& job) {
  if (job.applied) return;
  job.applied = true;
  if (!job.started) return;
  if (!m_stop && !job.stopped) {
    for (auto& [node, size] : job.sizes) {
      // The old size is kept, because the change passed on to the total and the ancestors is
      // worked out from it.
      node->previousSize = node->size;
      node->size = size;
      ShowSizeText(node);
      // The same folder shown elsewhere (a special folder) shows the same size.
      if (node == job.node) continue;
      for (FolderTreeNode* other : NodesForPath(node->path)) {
        if (other == node || other->path != node->path) continue;
        other->previousSize = other->size;
        other->size = size;
        other->sizeCalculated = true;
        ShowSizeText(other);
      }
    }
    FolderTreeNode* node = job.node;
    // The unsigned difference wraps and the cast turns it negative: going from 100 to 30 gives
    // -70, and adding that back lowers the total by 70. A recount thus changes the total only by
    // the difference.
    int64_t change = static_cast<int64_t>(node->size - node->previousSize);
    m_totalSelectedSize += static_cast<uint64_t>(change);
    if (node->parent) AddSizeToAncestors(node->parent, change);
    PropagateSizeToDuplicates(node);
    ViewChanged();
  }
  // Posted for a stopped count too, since the parent has been told of its start.
  PostToParent(kSizeCountCompleted);
}

void CSFileTreeCtrl::ApplyFinishedCounts() {
  for (auto& job : m_workers) {
    if (job->done) ApplyCount(*job);
  }
}

// Ancestors are not recounted; each takes the same change. previousSize is set first because
// PropagateSizeToDuplicates derives the change from it.
void CSFileTreeCtrl::AddSizeToAncestors(FolderTreeNode* node, int64_t change) {
  for (; node; node = node->parent) {
    node->previousSize = node->size;
    node->size += static_cast<uint64_t>(change);
    ShowSizeText(node);
    PropagateSizeToDuplicates(node);
  }
}

void CSFileTreeCtrl::PropagateSizeToDuplicates(FolderTreeNode* node) {
  auto found = m_pathMap.find(node->path);
  if (found == m_pathMap.end()) return;
  std::vector<FolderTreeNode*> duplicates = found->second;
  for (FolderTreeNode* other : duplicates) {
    // A special folder registered under an ancestor path shares that folder's checks, not its size.
    if (other == node || other->path != node->path) continue;
    other->size = node->size;
    ShowSizeText(other);
    other->sizeCalculated = true;
    // When both copies of a folder lie under two copies of one parent, that parent's own turn in
    // AddSizeToAncestors already carries the change across; adding it here as well would count it
    // twice.
    if (other->parent && !HasSharedPath(other->parent)) {
      AddSizeToAncestors(other->parent, static_cast<int64_t>(node->size - node->previousSize));
    }
  }
}

bool CSFileTreeCtrl::OnParentMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == kSizeResultMessage) {
    // The message does not say which job has ended, so all the finished ones are applied.
    ApplyFinishedCounts();
    return true;
  }
  if (message == WM_TIMER && wParam == kReapTimerId) {
    OnTimer(kReapTimerId);
    return true;
  }
  return false;
}

void CSFileTreeCtrl::OnTimer(UINT_PTR id) {
  if (id != kReapTimerId) return;
  ApplyFinishedCounts();
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    // The worker sets done just before it returns, so this wait is short, and it keeps the job
    // alive for the worker's last reads.
    if ((*it)->thread.joinable()) (*it)->thread.join();
    it = m_workers.erase(it);
    // Tested only after a removal, so 1227 goes out when the last job leaves and not on each tick
    // with an empty list.
    if (m_workers.empty()) PostToParent(kSizeCountsFinished);
  }
}

// Also recomputes m_offlineSize, so GetOfflineSize is up to date only after this call. Stored
// sizes of folders on inaccessible drives go there and are not added to the returned total.
uint64_t CSFileTreeCtrl::GetTotalSelectedSize() {
  m_offlineSize = 0;
  std::vector<FolderStorageRecord> records;
  if (m_configuration) m_configuration->GetFolderStorage(records);
  for (const FolderStorageRecord& record : records) {
    if (!CDriveRoot::IsAccessible(record.folderPath)) m_offlineSize += static_cast<uint64_t>(record.bytesTotal);
  }
  LogClient("FSC").Net(L"Total selected size: " + Size(m_totalSelectedSize) + L"  + " + Size(m_offlineSize) +
                       L" in offline volumes");
  return m_totalSelectedSize;
}

void CSFileTreeCtrl::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  // m_stop makes ApplyCount drop sizes, and m_stopCounts is the atomic flag the workers poll. Both
  // come before the joins, which would otherwise wait for full counts.
  m_stop = true;
  m_stopCounts = true;
  if (m_timerSet && m_parent) KillTimer(m_parent, kReapTimerId);
  m_timerSet = false;
  // Counts end at their next directory entry; their results are dropped (the totals stay).
  for (auto& job : m_workers) {
    if (job->thread.joinable()) job->thread.join();
    // With m_stop set this changes no sizes and only posts 1226 for a count that had started.
    ApplyCount(*job);
  }
  m_workers.clear();
  Expand(m_computer ? m_computer->item : nullptr, false);
  // The items and the map point at nodes, so they go first and m_nodes, the owner, is cleared
  // last.
  DeleteAllItems();
  m_pathMap.clear();
  m_myFiles = m_computer = m_network_root = nullptr;
  m_desktop = FolderTreeNode();
  m_nodes.clear();
}
