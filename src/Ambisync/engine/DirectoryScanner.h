// The directory scanner of the engine core: how the engine learns what lies in a local folder. It runs
// one worker thread of its own and keeps a queue of scan requests from its clients (the update engine);
// it lists one folder per request and hands each folder's listing to the client that asked, as a
// CDirectoryScannerResult. A recursive request queues the folder's subfolders as recursive requests of
// their own, ahead of every older request, so a tree is walked depth first in listing order, one
// result per folder, without recursion.
//
// The scanner passes over only "." and "..", hidden and system items (the engine's hidden cache and
// trash folders among them) and the folders its client declines (IgnoreScan); every other filter is the
// client's. It does not descend into a folder that is a link (a reparse point): a link to a folder
// above it would make the walk endless, and the tree behind a link is not the project's. Each folder is
// listed as reached below its client's scan root without following a link at any step, so a folder that
// another user swaps for a link after its parent was listed gives FILE_NOT_FOUND, not the link's tree.
//
//   scanner.Start();
//   scanner.Scan(&client, "C:\\Projects\\p", true);  // results reach client.OnDirectoryScanCompleted
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "base/ReferenceCounted.h"
#include "windows/FileEntry.h"
#include "windows/Mutex.h"
#include "windows/StatusCode.h"
#include "windows/SyncEvent.h"
#include "windows/Thread.h"

namespace tarvo::sync {
class CDirectoryScanner;
}  // namespace tarvo::sync

namespace tarvo {

// The entries of one folder's listing, chained through the entries' own links; the list owns them.
class CFileEntryList {
 public:
  CFileEntryList() = default;
  ~CFileEntryList() { Clear(); }
  CFileEntryList(const CFileEntryList&) = delete;
  CFileEntryList& operator=(const CFileEntryList&) = delete;

  // Takes the entry (allocated with new) and links it before the first one.
  void PushFront(sync::SFileEntry* entry);
  // Frees every entry.
  void Clear();
  // The first entry (the last one listed), or null; follow `next` for the others.
  const sync::SFileEntry* First() const { return m_first; }
  size_t Count() const { return m_count; }

 private:
  sync::SFileEntry* m_first = nullptr;
  size_t m_count = 0;
};

class CDirectoryScannerClient;

// One scanned folder. Shared by reference count between the scanner thread and the client.
class CDirectoryScannerResult : public CReferenceCounted {
 public:
  CDirectoryScannerResult(sync::CDirectoryScanner* scanner, CDirectoryScannerClient* client, bool recursive,
                          const std::string& path)
      : scanner(scanner), client(client), recursive(recursive), path(path) {}

  sync::CDirectoryScanner* const scanner;
  CDirectoryScannerClient* const client;
  const bool recursive;
  const std::string path;  // the folder, as in the request
  // SUCCESS, or FILE_NOT_FOUND when the folder could not be read or listed completely.
  os::EStatusCode status = os::SUCCESS;
  // One entry per listed item (its name, not its path), in reverse listing order.
  CFileEntryList entries;
};

// What the scanner needs of the one that asks for a scan.
class CDirectoryScannerClient {
 public:
  // True when the folder is not to be scanned; called on the thread that asks, before anything is
  // queued.
  virtual bool IgnoreScan(const std::string& path, const sync::SFileEntry& entry) = 0;
  // The folder that every folder the client asks for lies in (the master project folder; empty: the
  // path's drive root); called on the thread that asks, with IgnoreScan.
  virtual std::string ScanRoot() = 0;
  // One folder's result; called on the scanner thread (and on the asking thread when the folder cannot
  // be read at all). Keep a reference to use the result later.
  virtual void OnDirectoryScanCompleted(const CSmartPtr<CDirectoryScannerResult>& result) = 0;

 protected:
  ~CDirectoryScannerClient() = default;
};

}  // namespace tarvo

namespace tarvo::sync {

class CDirectoryScanner {
 public:
  // The counts of the current scan run: a run starts when a request is added to an empty queue.
  struct SStatistics {
    uint32_t files = 0;    // files listed
    uint32_t folders = 0;  // folders scanned
    uint32_t ignored = 0;  // ".", "..", hidden and system items, declined requests
    uint64_t startTick = 0;
  };

  CDirectoryScanner() = default;
  // Stops the thread; queued requests are dropped.
  ~CDirectoryScanner();
  CDirectoryScanner(const CDirectoryScanner&) = delete;
  CDirectoryScanner& operator=(const CDirectoryScanner&) = delete;

  // Starts the thread and waits until it runs; true when it runs (also when it already ran), false
  // (logged) when it cannot be created. Requests made while stopped wait for it.
  bool Start();
  // Ends the thread and waits for it (unless called on it); returns at once when it does not run. A
  // folder being listed is abandoned after its current item and not delivered; requests still queued
  // are dropped at that point, or wait for the next Start when the thread was idle.
  void Stop();
  bool IsRunning() { return m_Thread.Running().IsSet(); }

  // Asks for the folder (UTF-8 path) to be listed, with everything below it when recursive. A folder
  // that cannot be read gives its FILE_NOT_FOUND result at once, on this thread; a request that a queued
  // one of the same client already covers adds nothing, and a recursive one replaces the client's
  // queued requests below it.
  void Scan(tarvo::CDirectoryScannerClient* client, const std::string& path, bool recursive);
  // True when a queued request's folder lies at or under the path (the request being listed is no
  // longer queued).
  bool IsQueuedUnder(const std::string& path);
  // Removes the client's first queued request for exactly the path, or with allBelow every queued
  // request of the client at or under it. The request being listed is not affected.
  void CancelScan(tarvo::CDirectoryScannerClient* client, const std::string& path, bool allBelow);
  // Removes every queued request of the client; a folder of the client being listed now is not
  // delivered, and nothing below it is scanned.
  void CancelClient(tarvo::CDirectoryScannerClient* client);
  bool HasQueuedRequests();
  void ResetStatistics();
  void GetStatistics(SStatistics& statistics) const;

 private:
  struct SScanRequest {
    tarvo::CDirectoryScannerClient* client;
    std::string path;
    int32_t recursive;  // 0 this folder, 1 with everything below, 2 a cancel marker
    std::string root;   // the client's scan root, which the listing stays below
  };
  static constexpr int32_t kCancelMarker = 2;

  static void ThreadMain(void* self);
  void Run();
  // Lists one folder and delivers its result unless stopped or cancelled meanwhile.
  void ScanFolder(const SScanRequest& request);
  void AppendRequest(SScanRequest request);
  // The oldest real request (cancel markers in front of it are freed); false when there is none.
  bool TakeRequest(SScanRequest& request);
  enum ECommit { kDeliver, kCancelled, kStopped };
  // Under the lock: whether the result may be delivered (the scanner runs and the client was not
  // cancelled meanwhile); queues the noted subfolders, next in line, when it may, else drops them (and,
  // when stopped, every queued request).
  ECommit CommitSubfolders(tarvo::CDirectoryScannerClient* client, std::list<SScanRequest>& subfolders);
  // Commits, then hands the result to its client when the commit allows it.
  void Deliver(const CSmartPtr<tarvo::CDirectoryScannerResult>& result, std::list<SScanRequest>& subfolders);
  void LogStatistics();

  CThread m_Thread;
  CMutex m_Lock;  // guards m_Requests
  CSyncEvent m_Wake;
  std::list<SScanRequest> m_Requests;  // the oldest first
  // Written by the thread and (ignored, and the reset) by the asking threads.
  std::atomic<uint32_t> m_Files{0};
  std::atomic<uint32_t> m_Folders{0};
  std::atomic<uint32_t> m_Ignored{0};
  std::atomic<uint64_t> m_StartTick{0};
};

}  // namespace tarvo::sync
