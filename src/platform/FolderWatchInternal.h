// Inside the Windows layer only: the completion port object and a folder handle's watch, which turns
// inotify events into change records and completes the folder's reads on its port.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HandlesInternal.h"
#include "win_folderwatch.h"

namespace platform {

class CompletionPort : public HandleObject {
 public:
  HandleKind Kind() const override { return HandleKind::CompletionPort; }
  // Queues a packet; error 0 is a successful one.
  void Post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped, DWORD error);
  // The oldest packet within the time-out (INFINITE waits for ever); false on time-out.
  bool Take(DWORD milliseconds, DWORD& bytes, ULONG_PTR& key, LPOVERLAPPED& overlapped, DWORD& error);

 private:
  struct Packet {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED overlapped;
    DWORD error;
  };
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Packet> packets_;  // under lock_
};

// The watch of one folder handle, made when the handle is tied to a port. Its file object closes it
// when the handle goes; the reader thread holds it only while it drains its events.
class DirectoryWatch : public std::enable_shared_from_this<DirectoryWatch> {
 public:
  explicit DirectoryWatch(std::string root) : root_(std::move(root)) {}
  ~DirectoryWatch();

  // Ties the watch to a port; false when it is tied already.
  bool Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key);
  // ReadDirectoryChangesW on the watch (arguments checked by the caller); FALSE with the last error.
  BOOL Read(BYTE* buffer, DWORD length, bool subtree, DWORD filter, LPOVERLAPPED overlapped);
  // The outstanding read completes with error (995); with closing the watch ends for good.
  void Cancel(bool closing);

  // Reads every queued inotify event and completes the outstanding read when records, an overflow or
  // an error wait for it (on the reader thread; the test hook's release too).
  void Drain();

 private:
  struct Record {
    DWORD action;
    std::wstring name;
  };
  struct MoveFrom {
    std::string path;  // relative, "/" separated
    bool isDirectory;
  };

  bool StartLocked();
  int AddWatchLocked(const std::string& relative, bool report);
  void ScanLocked(const std::string& relative, bool report);
  void HandleEventLocked(int wd, uint32_t mask, uint32_t cookie, const std::string& name);
  void AddRecordLocked(DWORD action, const std::string& relative);
  void RenameWatchesLocked(const std::string& from, const std::string& to);
  void DropWatchesLocked(const std::string& relative);
  void FlushMovesLocked();
  void FailLocked(DWORD error);
  void TryCompleteLocked();
  bool Wants(DWORD action, bool isDirectory) const;

  const std::string root_;
  std::mutex lock_;  // guards everything below
  std::shared_ptr<CompletionPort> port_;
  ULONG_PTR key_ = 0;
  int fd_ = -1;  // the inotify instance, made by the first read
  bool closed_ = false;
  bool subtree_ = true;
  DWORD filter_ = 0;
  std::unordered_map<int, std::string> folders_;  // watch descriptor -> relative folder ("" the root)
  int rootWd_ = -1;
  std::vector<std::pair<uint32_t, MoveFrom>> moves_;  // a MOVED_FROM waiting for its MOVED_TO, by cookie
  std::deque<Record> records_;
  size_t limit_ = 0;
  bool overflowed_ = false;
  DWORD error_ = 0;  // the watch failed: every read completes with it once the records are out
  // The outstanding read.
  BYTE* buffer_ = nullptr;
  DWORD length_ = 0;
  LPOVERLAPPED overlapped_ = nullptr;
};

}  // namespace platform
