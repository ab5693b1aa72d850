/*
 * Queues completion packets in memory and ties folder handles to such a queue, so that folder
 * changes can be collected like other finished I/O. A caller makes a port and associates a folder
 * handle with it, which creates the folder's watch; ReadDirectoryChangesW and CancelIo on that
 * handle then work through the watch. Packets enter with Post and leave in the same order with
 * Take, whose outcome GetQueuedCompletionStatus turns into a return value and a last error. Each
 * port has a lock for its own packets, while one global lock guards the tie between folders and
 * watches.
 */
#include <chrono>
#include <unistd.h>

#include "FilesInternal.h"
#include "FolderWatchInternal.h"
#include "win_error.h"

namespace platform {

void CompletionPort::Post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped, DWORD error) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    packets_.push_back({bytes, key, overlapped, error});
  }
  // Notified after the lock is released, so the woken thread can take it at once. One packet needs
  // only one waiter.
  ready_.notify_one();
}

bool CompletionPort::Take(DWORD milliseconds, DWORD& bytes, ULONG_PTR& key, LPOVERLAPPED& overlapped, DWORD& error) {
  std::unique_lock<std::mutex> guard(lock_);
  auto any = [this] { return !packets_.empty(); };
  // INFINITE is the largest DWORD, 4294967295 ms or about 49.7 days, so an endless wait needs its
  // own branch. A time of 0 returns at once unless a packet is already queued.
  if (milliseconds == INFINITE)
    ready_.wait(guard, any);
  else if (!ready_.wait_for(guard, std::chrono::milliseconds(milliseconds), any))
    return false;
  // A reference into the queue: the fields must be copied out before pop_front destroys the
  // packet.
  const Packet& packet = packets_.front();
  bytes = packet.bytes;
  key = packet.key;
  overlapped = packet.overlapped;
  error = packet.error;
  packets_.pop_front();
  return true;
}

namespace {
// Guards the watch member of folder file objects: tied once, read by every folder read.
std::mutex g_associateLock;

std::shared_ptr<DirectoryWatch> WatchOf(HANDLE directory) {
  auto file = LookupHandleAs<FileObject>(directory, HandleKind::File);
  if (!file) return nullptr;
  std::lock_guard<std::mutex> guard(g_associateLock);
  if (!file->watch) SetLastError(file->isDirectory ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  return file->watch;
}
}  // namespace
}  // namespace platform

using platform::CompletionPort;
using platform::HandleKind;

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR completionKey, DWORD) {
  std::shared_ptr<CompletionPort> port;
  if (existingPort) {
    port = platform::LookupHandleAs<CompletionPort>(existingPort, HandleKind::CompletionPort);
    if (!port) return nullptr;
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (port) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return platform::InsertHandle(std::make_shared<CompletionPort>());
  }
  auto object = platform::LookupHandleAs<platform::FileObject>(file, HandleKind::File);
  if (!object) return nullptr;
  // Held over both the check and the tie, so two calls for the same folder cannot both give it a
  // watch.
  std::lock_guard<std::mutex> guard(platform::g_associateLock);
  if (!object->isDirectory || object->watch) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE result = existingPort;
  if (!port) {
    port = std::make_shared<CompletionPort>();
    result = platform::InsertHandle(port);
    if (!result) return nullptr;
  }
  object->watch = std::make_shared<platform::DirectoryWatch>(object->posix);
  object->watch->Associate(port, completionKey);
  // The handle serves the watch from now on. An open descriptor would keep a deleted folder alive (no
  // end of the watch) and its volume mounted, where a Windows handle shared for deletion does not.
  if (object->fd >= 0) {
    close(object->fd);
    object->fd = -1;
  }
  return result;
}

BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, ULONG_PTR* completionKey, LPOVERLAPPED* overlapped,
                               DWORD milliseconds) {
  if (!bytes || !completionKey || !overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *overlapped = nullptr;
  auto object = platform::LookupHandleAs<CompletionPort>(port, HandleKind::CompletionPort);
  if (!object) return FALSE;
  DWORD error = 0;
  LPOVERLAPPED taken = nullptr;
  if (!object->Take(milliseconds, *bytes, *completionKey, taken, error)) {
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  *overlapped = taken;
  // A packet with an error has still been taken: FALSE with *overlapped set tells of a failed
  // operation, while a timeout leaves *overlapped null.
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR completionKey, LPOVERLAPPED overlapped) {
  auto object = platform::LookupHandleAs<CompletionPort>(port, HandleKind::CompletionPort);
  if (!object) return FALSE;
  object->Post(bytes, completionKey, overlapped, 0);
  return TRUE;
}

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (routine || !overlapped || !buffer || bufferLength < sizeof(FILE_NOTIFY_INFORMATION) ||
      reinterpret_cast<uintptr_t>(buffer) % alignof(DWORD) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto watch = platform::WatchOf(directory);
  if (!watch) return FALSE;
  if (bytesReturned) *bytesReturned = 0;
  return watch->Read(static_cast<BYTE*>(buffer), bufferLength, watchSubtree != FALSE, notifyFilter, overlapped);
}

BOOL CancelIo(HANDLE file) {
  auto object = platform::LookupHandleAs<platform::FileObject>(file, HandleKind::File);
  if (!object) return FALSE;
  std::shared_ptr<platform::DirectoryWatch> watch;
  {
    std::lock_guard<std::mutex> guard(platform::g_associateLock);
    watch = object->watch;
  }
  // Called outside the lock, through a shared pointer that keeps the watch alive. A file without a
  // watch has nothing to cancel and still gives TRUE.
  if (watch) watch->Cancel(false);
  return TRUE;
}
