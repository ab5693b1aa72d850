#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "FolderWatchInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_thread.h"

namespace platform {
namespace {

// What each watched folder reports: names coming and going, contents and metadata changing, and the
// folder itself going away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr DWORD kStatusPending = 0x103;
// How long a moved-away name waits for the other half of its rename.
constexpr int kMoveWaitMs = 50;

std::atomic<bool> g_holdCompletions{false};
std::atomic<size_t> g_queueLimit{0};

size_t SystemQueueLimit() {
  size_t limit = 16384;
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    unsigned long value = 0;
    if (std::fscanf(f, "%lu", &value) == 1 && value > 0) limit = value;
    std::fclose(f);
  }
  return limit;
}

// The layer's one thread that reads the inotify instances of all folder watches as they become
// readable. It lives as long as the process.
class WatchReader {
 public:
  static WatchReader& Get() {
    static WatchReader* reader = new WatchReader;  // never destroyed: its thread runs to the end
    return *reader;
  }

  bool Add(int fd, const std::shared_ptr<DirectoryWatch>& watch) {
    std::lock_guard<std::mutex> guard(lock_);
    if (epoll_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    watches_[fd] = watch;
    return true;
  }

  void Remove(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    watches_.erase(fd);
  }

  std::vector<std::shared_ptr<DirectoryWatch>> All() {
    std::vector<std::shared_ptr<DirectoryWatch>> all;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : watches_)
      if (auto watch = entry.second.lock()) all.push_back(std::move(watch));
    return all;
  }

 private:
  WatchReader() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ >= 0) std::thread([this] {
      SetThreadDescription(GetCurrentThread(), L"FolderWatch");
      Run();
    }).detach();
  }

  void Run() {
    epoll_event events[64];
    for (;;) {
      int n = epoll_wait(epoll_, events, 64, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        std::shared_ptr<DirectoryWatch> watch;
        {
          std::lock_guard<std::mutex> guard(lock_);
          auto found = watches_.find(events[i].data.fd);
          if (found != watches_.end()) watch = found->second.lock();
        }
        // A descriptor closed and reused since the wake-up only makes another watch look for events.
        if (watch) watch->Drain();
      }
    }
  }

  const int epoll_;
  std::mutex lock_;  // guards watches_ and the epoll set
  std::unordered_map<int, std::weak_ptr<DirectoryWatch>> watches_;
};

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

bool Within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}
}  // namespace

DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) close(fd_);
}

bool DirectoryWatch::Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
  std::lock_guard<std::mutex> guard(lock_);
  if (port_) return false;
  port_ = std::move(port);
  key_ = key;
  return true;
}

BOOL DirectoryWatch::Read(BYTE* buffer, DWORD length, bool subtree, DWORD filter, LPOVERLAPPED overlapped) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped_ || !port_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  filter_ = filter;
  if (fd_ < 0) {
    subtree_ = subtree;
    if (!StartLocked()) return FALSE;
  }
  buffer_ = buffer;
  length_ = length;
  overlapped_ = overlapped;
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  TryCompleteLocked();
  return TRUE;
}

// Makes the inotify instance and watches the tree as it is now; false with the last error.
bool DirectoryWatch::StartLocked() {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_NO_SYSTEM_RESOURCES : ErrorFromErrno(errno));
    return false;
  }
  size_t limit = g_queueLimit.load();
  limit_ = limit ? limit : SystemQueueLimit();
  rootWd_ = AddWatchLocked("", false);
  if (rootWd_ < 0 || error_ != 0 || !WatchReader::Get().Add(fd_, shared_from_this())) {
    DWORD error = error_ ? error_ : rootWd_ == -ENOSPC ? ERROR_NO_SYSTEM_RESOURCES : ERROR_PATH_NOT_FOUND;
    close(fd_);
    fd_ = -1;
    folders_.clear();
    error_ = 0;
    SetLastError(error);
    return false;
  }
  return true;
}

// Watches a folder and, in a sub-tree watch, the folders inside it; with report, everything found
// inside is reported as added (it came with a folder made or moved in). Returns the watch descriptor,
// -ENOSPC at the system's watch limit (the watch then fails with 1450), or -1 for a folder gone since.
int DirectoryWatch::AddWatchLocked(const std::string& relative, bool report) {
  std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask | (relative.empty() ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) {
    if (errno != ENOSPC) return -1;
    FailLocked(ERROR_NO_SYSTEM_RESOURCES);
    return -ENOSPC;
  }
  folders_[wd] = relative;
  if (subtree_) ScanLocked(relative, report);
  return wd;
}

void DirectoryWatch::ScanLocked(const std::string& relative, bool report) {
  std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = Join(relative, entry->d_name);
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDirectory = lstat((root_ + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (report && Wants(FILE_ACTION_ADDED, isDirectory)) AddRecordLocked(FILE_ACTION_ADDED, child);
    if (isDirectory && AddWatchLocked(child, report) == -ENOSPC) break;
  }
  closedir(dir);
}

bool DirectoryWatch::Wants(DWORD action, bool isDirectory) const {
  if (action == FILE_ACTION_MODIFIED)
    return (filter_ & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                       FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY)) != 0;
  return (filter_ & (isDirectory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
}

void DirectoryWatch::AddRecordLocked(DWORD action, const std::string& relative) {
  if (overflowed_) return;
  std::wstring name = Utf8ToWide(relative.data(), relative.size());
  for (auto& c : name)
    if (c == L'/') c = L'\\';
  // A file written in many pieces is one change until something else happens.
  if (action == FILE_ACTION_MODIFIED && !records_.empty() && records_.back().action == action &&
      records_.back().name == name)
    return;
  records_.push_back({action, std::move(name)});
  if (records_.size() > limit_) {
    overflowed_ = true;
    records_.clear();
  }
}

void DirectoryWatch::HandleEventLocked(int wd, uint32_t mask, uint32_t cookie, const std::string& name) {
  if (mask & IN_Q_OVERFLOW) {
    overflowed_ = true;
    records_.clear();
    return;
  }
  // The kernel queues a rename's two halves one after the other: a moved-away name that the next
  // event does not pair with left the tree, and is reported where it happened.
  if (!moves_.empty() && !((mask & IN_MOVED_TO) && moves_.front().first == cookie)) FlushMovesLocked();
  auto folder = folders_.find(wd);
  if (folder == folders_.end()) return;  // a watch removed since the event was queued
  if (wd == rootWd_ && (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
    FailLocked(ERROR_ACCESS_DENIED);
    return;
  }
  if (mask & IN_IGNORED) {
    folders_.erase(folder);
    return;
  }
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return;  // a sub-folder: its parent reports it
  const std::string relative = Join(folder->second, name);
  const bool isDirectory = (mask & IN_ISDIR) != 0;
  if (mask & IN_MOVED_FROM) {
    moves_.push_back({cookie, {relative, isDirectory}});
    return;
  }
  if ((mask & IN_MOVED_TO) && !moves_.empty()) {
    const MoveFrom from = moves_.front().second;
    moves_.clear();
    if (Wants(FILE_ACTION_RENAMED_OLD_NAME, isDirectory)) {
      AddRecordLocked(FILE_ACTION_RENAMED_OLD_NAME, from.path);
      AddRecordLocked(FILE_ACTION_RENAMED_NEW_NAME, relative);
    }
    if (isDirectory) RenameWatchesLocked(from.path, relative);
    return;
  }
  if (mask & (IN_CREATE | IN_MOVED_TO)) {
    if (Wants(FILE_ACTION_ADDED, isDirectory)) AddRecordLocked(FILE_ACTION_ADDED, relative);
    // The folder's watch comes before the look inside it, so nothing made in between is missed.
    if (isDirectory && subtree_) AddWatchLocked(relative, true);
  } else if (mask & IN_DELETE) {
    if (Wants(FILE_ACTION_REMOVED, isDirectory)) AddRecordLocked(FILE_ACTION_REMOVED, relative);
  } else if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
    if (Wants(FILE_ACTION_MODIFIED, isDirectory)) AddRecordLocked(FILE_ACTION_MODIFIED, relative);
  }
}

void DirectoryWatch::RenameWatchesLocked(const std::string& from, const std::string& to) {
  for (auto& entry : folders_) {
    if (entry.second == from)
      entry.second = to;
    else if (Within(entry.second, from))
      entry.second = to + entry.second.substr(from.size());
  }
}

void DirectoryWatch::DropWatchesLocked(const std::string& relative) {
  for (auto entry = folders_.begin(); entry != folders_.end();) {
    if (entry->second == relative || Within(entry->second, relative)) {
      inotify_rm_watch(fd_, entry->first);
      entry = folders_.erase(entry);
    } else {
      ++entry;
    }
  }
}

// A name moved away whose new name did not follow (by the next event, or when the queue is empty) left
// the tree.
void DirectoryWatch::FlushMovesLocked() {
  for (const auto& move : moves_) {
    if (Wants(FILE_ACTION_REMOVED, move.second.isDirectory)) AddRecordLocked(FILE_ACTION_REMOVED, move.second.path);
    if (move.second.isDirectory) DropWatchesLocked(move.second.path);
  }
  moves_.clear();
}

void DirectoryWatch::FailLocked(DWORD error) {
  if (error_ == 0) error_ = error;
}

void DirectoryWatch::Drain() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || fd_ < 0) return;
  alignas(inotify_event) char events[64 * 1024];
  for (;;) {
    ssize_t n = read(fd_, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Drained. A rename queues its two halves one after the other, so a reader can come between
      // them: a name moved away waits a moment for its new name before it counts as gone.
      pollfd more{fd_, POLLIN, 0};
      if (!moves_.empty() && poll(&more, 1, kMoveWaitMs) > 0) continue;
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (error_ == 0) HandleEventLocked(event->wd, event->mask, event->cookie, event->len ? event->name : "");
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  FlushMovesLocked();
  TryCompleteLocked();
}

void DirectoryWatch::TryCompleteLocked() {
  if (!overlapped_ || g_holdCompletions.load()) return;
  DWORD bytes = 0;
  DWORD error = 0;
  if (overflowed_) {
    overflowed_ = false;  // the 0-byte completion tells of the loss; later changes count again
  } else if (!records_.empty()) {
    FILE_NOTIFY_INFORMATION* last = nullptr;
    while (!records_.empty()) {
      const Record& record = records_.front();
      const DWORD nameBytes = static_cast<DWORD>(record.name.size() * sizeof(WCHAR));
      const DWORD size = (offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameBytes + 3) & ~3u;
      if (bytes + size > length_) break;
      auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer_ + bytes);
      info->NextEntryOffset = 0;
      info->Action = record.action;
      info->FileNameLength = nameBytes;
      std::memcpy(info->FileName, record.name.data(), nameBytes);
      if (last) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE*>(info) - reinterpret_cast<BYTE*>(last));
      last = info;
      bytes += size;
      records_.pop_front();
    }
    if (bytes == 0) records_.clear();  // a name longer than the whole buffer: lost, as in an overflow
  } else if (error_ != 0) {
    error = error_;
  } else {
    return;
  }
  LPOVERLAPPED overlapped = overlapped_;
  overlapped_ = nullptr;
  buffer_ = nullptr;
  overlapped->Internal = error;
  overlapped->InternalHigh = bytes;
  port_->Post(bytes, key_, overlapped, error);
}

void DirectoryWatch::Cancel(bool closing) {
  std::lock_guard<std::mutex> guard(lock_);
  if (overlapped_) {
    LPOVERLAPPED overlapped = overlapped_;
    overlapped_ = nullptr;
    buffer_ = nullptr;
    overlapped->Internal = ERROR_OPERATION_ABORTED;
    port_->Post(0, key_, overlapped, ERROR_OPERATION_ABORTED);
  }
  if (!closing) return;
  closed_ = true;
  if (fd_ >= 0) {
    WatchReader::Get().Remove(fd_);
    close(fd_);
    fd_ = -1;
  }
  folders_.clear();
  records_.clear();
  moves_.clear();
}

}  // namespace platform

// Releasing drains every watch on the calling thread first, so all that was done before is in.
void platform::test::HoldFolderWatchCompletions(bool hold) {
  platform::g_holdCompletions.store(hold);
  if (!hold)
    for (auto& watch : platform::WatchReader::Get().All()) watch->Drain();
}

void platform::test::SetFolderWatchQueueLimit(size_t records) { platform::g_queueLimit.store(records); }
