// Copier threads: each copies one file into the push cache, so that the copy can be sent while the file
// itself goes on changing or stays locked. CCopierThread copies in 64 KB blocks, computes the MD5 of
// what it copies, gives up as soon as the source changes, wants the source's size plus 512 MiB free on
// the destination's volume first, and keeps a status text with its time for the owner's watchdog.
//
// Two kinds serve the push pipeline: CPushCopyThread ("PushCopy") copies the requested file itself,
// CShadowCopyThread ("VssCopy") its counterpart inside a shadow copy of its volume. After a good copy
// both let the delta support turn the copy into a delta where that pays, report the outcome on their
// own copy of the push item and hand it to the owner's StoreItem. A failed copy leaves no file behind.
//
// Life and ownership. The item's StartStandardCopy / StartVssCopy starts the thread. The thread
// announces itself to its owner when it begins (OnThreadStarted) and when its job is done
// (OnThreadEnded); from OnThreadStarted on the owner holds it in its thread table:
//   - OnThreadEnded (called on the copier thread, under the owner's lock) takes the thread out of the
//     table and calls its Terminate: the thread then deletes itself as soon as it has returned.
//   - An owner that takes a thread out of its table itself (stopping, a watchdog) owns it from then
//     on: it asks it to stop, waits for it outside its own lock (StopThread), and deletes it. The thread
//     that finds itself no longer in the table on its OnThreadEnded is not terminated there.
//   - Terminate called by the owner on a running thread abandons it: it stops reporting to the owner
//     (no progress, no StoreItem, no OnThreadEnded) and deletes itself when it ends.
// A pointer to a thread in the table stays valid while the owner holds its lock, because the thread
// can end only through OnThreadEnded, which needs that lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/FileTools.h"
#include "Core/RFThread.h"
#include "transfer/push/PushItem.h"
#include "config/ResumableMD5.h"
#include "transfer/DeltaSupport.h"

class CCopierThread;

// What a copier thread tells its owner. OnDeltaProgress (the delta support's progress while it makes
// the delta) comes from IDeltaProgressSink.
class ICopierThreadCallback : public IDeltaProgressSink {
 public:
  // The copy of the requested file has reached the whole percent (only when it grows).
  virtual void OnCopyProgress(const std::wstring& requestedFile, int percent) = 0;
  virtual void OnThreadStarted(CCopierThread* thread) = 0;
  virtual void OnThreadEnded(CCopierThread* thread) = 0;

 protected:
  ~ICopierThreadCallback() = default;
};

// The owner of the push kinds: the callback and the push list that takes the item back.
class IPushCopyOwner : public ICopierThreadCallback {
 public:
  // Stores the copy back into its master item (found by the requested file; none: nothing happens).
  virtual void StoreItem(const CPushItem& copy) = 0;

 protected:
  ~IPushCopyOwner() = default;
};

class CCopierThread : public RFThread {
 public:
  // DoCopyFile's results.
  enum CopyResult { kCopied = 0, kFailed = 1, kNoDiskSpace = 2, kSourceNotOpened = 3 };
  // Free space the copy leaves on the destination's volume beyond the file's size.
  static constexpr int64_t kFreeSpaceReserve = 536870912;

  // Reads the source's size and time (the copy gives up when they change); status "constructed".
  CCopierThread(const std::string& name, ICopierThreadCallback* callback, const std::wstring& reportedPath,
                const std::wstring& source, const std::wstring& destination);
  ~CCopierThread() override;

  // NotifyStarted, DoCopy, NotifyEnded; a thread that was terminated meanwhile deletes itself at its end.
  bool ThreadMain() override;

  // Copies the source to the destination; the MD5 (32 lower-case hex digits) of a whole copy, empty for
  // an empty file or a copy that met the end of file early. The destination's times become the source's.
  int DoCopyFile(std::wstring& md5);
  // Whether the source is missing or its size or last-write time differ from the recorded ones (logged).
  bool FileChanged();

  // The status text and its time; ignored once abandoned.
  void SetStatus(const std::wstring& text);
  // Seconds since the last status (the text filled in); 0 once abandoned.
  int64_t GetStatus(std::wstring& text);
  // See the header comment: deletes an ended thread at once, abandons a running one.
  void Terminate();
  bool IsAbandoned() const { return m_abandon.IsSet(); }

  const std::wstring& SourceFilename() const { return m_SourceFilename; }
  const std::wstring& Destination() const { return m_Destination; }
  const std::wstring& ReportedPath() const { return m_ReportedPath; }

 protected:
  // The kind's copy job, run once.
  virtual void DoCopy() = 0;
  // DoCopyFile's copy of size bytes begins; then every block copied, in order, as it was written.
  virtual void OnCopyBegins(uint64_t /*size*/) {}
  virtual void OnBlockCopied(const uint8_t* /*data*/, size_t /*length*/) {}
  virtual void NotifyEnded();
  virtual void NotifyStarted();
  // Waits the milliseconds unless a stop is asked for first.
  void Pause(DWORD milliseconds) { IdleWait(milliseconds); }
  // Deletes the destination (a missing one is no error).
  void DeleteDestination();

  ICopierThreadCallback* Callback() const { return m_pCallback; }

 private:
  CSLockable m_lock;  // guards the status text and time, and m_finished
  ICopierThreadCallback* m_pCallback;  // not owned, may be null
  std::wstring m_ReportedPath;
  std::wstring m_StatusText;  // under m_lock
  int64_t m_StatusTime;       // under m_lock
  bool m_finished = false;    // under m_lock: ThreadMain has decided whether the object deletes itself
  std::wstring m_SourceFilename;
  std::wstring m_Destination;
  FolderBrowser::FileInfo m_SourceInfo;
  CResumableMD5 m_Md5;
  EventObject m_abandon{true};
};

// The base of the two push kinds: the owner, the item's copy, and the outcome written on the item.
class CPushCopierThread : public CCopierThread {
 public:
  CPushCopierThread(const std::string& name, IPushCopyOwner* owner, const std::wstring& source,
                    const std::wstring& destination, const CPushItem& item);

  const CPushItem& Item() const { return m_PushItem; }
  // For the benchmark: the pause before each copy (1000 ms); returns the previous value.
  static DWORD SetStartPauseForTests(DWORD milliseconds);

 protected:
  // Sleep 1 s (so the pass stores the Copying state first), copy, make a delta where it pays, report the
  // result on the item through the kind's hooks and store the item back. deltaSource: the path the
  // delta support knows the file by (its record's key and its filters' text).
  void CopyAndStore(const std::wstring& deltaSource);
  // The kind's answer to a failed copy (kFailed, kSourceNotOpened); the destination is gone already.
  virtual void OnCopyFailed(int result) = 0;

  void OnCopyBegins(uint64_t size) override;
  void OnBlockCopied(const uint8_t* data, size_t length) override;

  IPushCopyOwner* m_pManager;  // not owned
  CPushItem m_PushItem;

 private:
  std::wstring m_deltaSource;  // the path the delta support knows the file by
  // The copy's fresh hash, built from the blocks as they are copied when the delta support will want
  // one (so that the copy is not read again for it); null otherwise.
  std::unique_ptr<CDeltaSupport::CFreshHash> m_freshHash;
};

// Copies the requested file itself ("PushCopy").
class CPushCopyThread : public CPushCopierThread {
 public:
  CPushCopyThread(IPushCopyOwner* owner, const std::wstring& source, const std::wstring& destination,
                  const CPushItem& item)
      : CPushCopierThread("PushCopy", owner, source, destination, item) {}

 protected:
  void DoCopy() override;
  void OnCopyFailed(int result) override;
};

// Copies the requested file's counterpart inside a shadow copy ("VssCopy"); source is that path.
class CShadowCopyThread : public CPushCopierThread {
 public:
  CShadowCopyThread(IPushCopyOwner* owner, const std::wstring& source, const std::wstring& destination,
                    const CPushItem& item)
      : CPushCopierThread("VssCopy", owner, source, destination, item) {}

 protected:
  void DoCopy() override;
  void OnCopyFailed(int result) override;
};

// The bytes free to the caller on the volume of the path's drive; 0 (after a failed check) when the
// volume cannot be asked.
int64_t GetFreeSpace(const std::wstring& path);
