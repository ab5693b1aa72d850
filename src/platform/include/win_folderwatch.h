// Stands in for folder change notification (ReadDirectoryChangesW) and I/O completion ports over
// inotify. Differs: only folder handles can be tied to a port, and a tied handle serves only its watch
// (deleting the folder must end the watch, so the handle keeps nothing open); a folder read must be
// overlapped and tied to a port; a change record's FileNameLength counts 4-byte WCHARs. Between two reads a watch keeps at
// most the inotify queue limit (fs.inotify.max_queued_events) of records; past it, as on an overflow of
// the kernel's queue, they are dropped and the next read completes with 0 bytes (the caller rescans).
#pragma once

#include "win_types.h"

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

// One change record; records are 4-byte aligned and NextEntryOffset is 0 on the last. The name is
// relative to the watched folder, with "\" separators, FileNameLength bytes long, not terminated.
struct FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset;
  DWORD Action;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
typedef FILE_NOTIFY_INFORMATION* PFILE_NOTIFY_INFORMATION;

typedef void (*LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD errorCode, DWORD bytes, LPOVERLAPPED overlapped);

// Starts one read of changes in the folder (FILE_FLAG_BACKUP_SEMANTICS handle) and its sub-tree when
// asked. The read completes on the folder's port when changes are there: TRUE with the bytes written
// (0: an overflow, changes were lost), or FALSE with 5 when the folder itself was deleted, moved or
// unmounted, 995 when the handle was closed or CancelIo ran, 1450 when the system's watch limit left
// a new sub-folder unwatched. The call itself fails with 87 without an overlapped, a port or a buffer
// for one record header, with 6 for a handle that is not a folder, and 1450 when the watch limit stops
// the first read. A completion routine is not supported (87).
BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);

// With INVALID_HANDLE_VALUE and no port: a new port. With a folder handle: ties it to the given port
// (or a new one) under the key and returns the port. Errors: 87 (a handle that is not a folder, one
// tied already), 6.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR completionKey, DWORD concurrentThreads);

// Takes the oldest packet, waiting up to the time-out: TRUE for a successful one; FALSE with the
// packet's error and its overlapped for a failed one; FALSE with a null overlapped and 258 on time-out.
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytes, ULONG_PTR* completionKey, LPOVERLAPPED* overlapped,
                               DWORD milliseconds);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR completionKey, LPOVERLAPPED overlapped);

// Ends the outstanding folder read of the handle: it completes with 995. TRUE also when none was out.
BOOL CancelIo(HANDLE file);

namespace platform::test {
// While held, folder reads do not complete (changes gather as behind a slow reader); releasing reads
// in everything done until then and completes the reads that have changes.
void HoldFolderWatchCompletions(bool hold);
// The records a watch whose first read comes later keeps between reads, in place of the inotify queue
// limit; 0 restores it.
void SetFolderWatchQueueLimit(size_t records);
}  // namespace platform::test
