// One file that the server asked the agent to push (CPushItem): the request (path, expected size and
// time stamp, resume offset, server MD5, priority), the item's place in the push pipeline, its copy in
// the push cache and the delta made from it, and the retry bookkeeping.
//
// The item is a plain value: the file push manager's list holds the masters, the pipeline steps and the
// copier threads work on copies and store them back by path (the requested file, compared exactly).
// It has no lock of its own: masters are touched only under the manager's lock, a copy belongs to the
// thread that made it.
//
//   CPushItem item;
//   item.Initialize(path, timeStamp, size, 0, giveUpMinutes, serverMd5);  // New, due in 10 s
//   item.StartCalming(-1);                  // 15 s for photos and documents, 60 s for the rest
//   switch (item.CalmCheck()) { case CPushItem::kCalm: item.FileCalmed(); break; ... }
//
// Every transition writes one history line at Trace on "CPI": "[PUSH][<file id>][<file name>]<text>".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CCopierThread;
class CXmlWriter;
class XMLElement;
namespace FolderBrowser {
struct FileInfo;
}

enum PushState : int32_t {
  PUSH_NEW = 0,               // "[NEW]"
  PUSH_CALMING = 1,           // "[CALMING]"
  PUSH_ACQUIRING = 2,         // "[ACQUIRING]"
  PUSH_ACQUIRING_SHADOW = 3,  // "[ACQUIRING-VSS]"
  PUSH_COPYING = 4,           // "[COPYING]"
  PUSH_COPYING_SHADOW = 5,    // "[COPYING-VSS]"
  PUSH_READY_TO_SEND = 6,     // "[READY TO SEND]"
  PUSH_SENT = 7,              // "[SENT]"
  PUSH_ERROR = 8,             // "[!!!ERROR!!!]"
};

// The element name of one item in the state file.
extern const wchar_t* const XML_TAG_PUSH_ITEM;  // "request"

class CPushItem {
 public:
  // CalmCheck's answers.
  enum CalmResult { kCalm = 0, kNotCalm = 1, kFatal = 2 };

  // The reset values (Reset).
  CPushItem();

  // A new request: request time now, due in 10 s, state New, acquire max = now + giveUpMinutes x 60,
  // a new file id. The caller sets the priority afterwards.
  void Initialize(const std::wstring& path, int64_t fileTimeStamp, int64_t fileSize, int64_t offset,
                  int32_t giveUpMinutes, const std::wstring& serverMd5);
  // State New, ids and numbers 0, priority 7, push type "native", shadow copy allowed as the setting
  // "vss_enabled", strings empty, no copy thread.
  void Reset();

  // Copies every field of the other item; with log, one history line per changed field. True when the
  // state, cached asset, offset, MD5, time stamp, request time or diff asset differ.
  bool Assign(const CPushItem& other, bool log);
  // Whether Assign with log writes a line for taking the other item's fields (every change it counts
  // but one of the diff asset alone).
  bool WritesChangeLines(const CPushItem& other) const;
  // The server asked again: not marked for delete, the other's offset, Sent goes back to ReadyToSend.
  void RenewRequest(const CPushItem& other);
  // Size and last-write time from the disk; false (both kept) when the file does not exist.
  bool LoadFileAttributes(const std::wstring& path);

  // The state file's "request" element, and back (state New, or Error with an error text).
  void ToXml(CXmlWriter& writer) const;
  void FromXml(const XMLElement& xml);
  // The description line of the list dumps.
  std::wstring ToString() const;
  std::wstring StateName() const { return StateText(m_State); }
  static std::wstring StateText(int32_t state);  // "unknown" out of range

  // 0 calm, 1 not calm (the file changed), 2 fatal (does not settle: take it from a shadow copy).
  int CalmCheck();
  // Whether the item's last calm check (FileCalmed) was made before the pass of now: a calm item waits
  // for its copy in state Acquiring, and is checked again when its turn comes.
  bool CalmedBefore(int64_t now) const { return now - m_CalmedAt >= kCalmCheckFreshSeconds; }
  static constexpr int64_t kCalmCheckFreshSeconds = 5;

  // ---- Transitions (each writes its history line)
  // seconds -1: the calm time of the file's category.
  void StartCalming(int64_t seconds);
  void FileCalmed();
  void NotCalmRetry();
  void FatalNotCalm(bool shadowCopiesEnabled);
  void AcquireDelayed();
  void AcquireFailed(int64_t delay);
  void AcquireOK(const std::wstring& cacheAsset, const std::wstring& diffAsset, const std::wstring& pushType,
                 const std::wstring& md5);
  void VssNotSupported();
  void VssUnableToGetShadow();
  void VssStartingUp();
  // Attach the thread (not owned), set Copying / CopyingShadow and start it (500 ms for it to run).
  void StartStandardCopy(CCopierThread* thread);
  void StartVssCopy(CCopierThread* thread);
  void SendOK();
  // The sent push will get no answer (its connection was lost): Sent goes back to ReadyToSend.
  void AnswerLost();
  void SendFailed();
  void PushFailed(const std::wstring& text);
  // Error for good; posts "backup_notify_error" on the service scoreboard.
  void PushError(const std::wstring& text);
  void ResumeDisabled();
  void Resuming(const std::wstring& cacheAsset);
  void AbandonCopy();
  void RecheckNow();
  void MarkForDelete() { m_MarkedForDelete = true; }
  // Deletes the cached copy and the diff file (missing ones are no error) and clears both paths.
  void RemoveCacheAsset();

  void SetCopyThread(CCopierThread* thread, PushState state);
  // Stops the copy thread (5 s at most) and forgets it.
  void ReleaseCopyThread();
  // Forgets the copy thread without stopping it: its owner frees it (the thread ended or was taken).
  void ForgetCopyThread() { m_pCopyThread = nullptr; }
  void SetCopyPercent(int32_t percent) { m_CopyPercent = percent; }
  void SetDeltaPercent(int32_t percent) { m_DeltaPercent = percent; }
  void SetPriority(int32_t priority) { m_Priority = priority; }
  void SetOffset(int64_t offset) { m_Offset = offset; }
  // The server named the offset it holds of the file (a single request): the item takes it and, when it
  // was waiting for the server's word, goes on at once.
  void TakeServerOffset(int64_t offset);
  // The item waits (60 s at most) for the server to name the offset it holds before it is looked at or
  // sent again: after a lost answer, or at a start that found its cached copy.
  void AwaitServerWord();
  // A push in flight that the server asked for again: while its packets still go out (sentWholeAt 0) it
  // stays in flight however long it takes; when its answer did not come
  // within 60 s of both the server's request and its last packet, it is taken as lost and the item is
  // ready to send again. True when the item changed.
  bool GiveUpPushInFlight(int64_t now, int64_t sentWholeAt);
  // Bumped by every request of the server: a pass's copy taken before it must not undo its offset.
  uint64_t RequestSerial() const { return m_RequestSerial; }
  // Takes the server's request fields (offset, priority, the wait for its word) of the other item.
  void KeepRequestOf(const CPushItem& other);
  // How long an item waits for the server's word, and a push in flight for its end once asked again.
  static constexpr int64_t kServerWordSeconds = 60;
  // The item's history line (see the header comment).
  void LogEvent(const std::wstring& text) const;

  // ---- Fields
  PushState State() const { return m_State; }
  const std::wstring& FileRequested() const { return m_FileRequested; }
  int64_t FileId() const { return m_FileId; }
  int64_t FileOffset() const { return m_Offset; }
  bool HasResumeOffset() const { return m_Offset != 0; }
  int64_t RequestTime() const { return m_RequestTime; }
  const std::wstring& ServerMd5() const { return m_ServerMd5; }
  int64_t FileTimeStamp() const { return m_FileTimeStamp; }
  int64_t FileSize() const { return m_FileSize; }
  const std::wstring& CachedFileAsset() const { return m_CachedFileAsset; }
  const std::wstring& DiffAsset() const { return m_DiffAsset; }
  // The file that is sent: the diff asset when there is one, else the cached copy.
  const std::wstring& GetDiffOrCacheAsset() const { return m_DiffAsset.empty() ? m_CachedFileAsset : m_DiffAsset; }
  const std::wstring& Md5Digest() const { return m_Md5Digest; }
  const std::wstring& PushType() const { return m_PushType; }
  int32_t RetryCount() const { return m_RetryCount; }
  int32_t CopyPercent() const { return m_CopyPercent; }
  int32_t DeltaPercent() const { return m_DeltaPercent; }
  int64_t NextTime() const { return m_NextTime; }
  bool IsShadowCopyAllowed() const { return m_ShadowCopyAllowed; }
  int32_t AcquireFailures() const { return m_AcquireFailures; }
  int64_t AcquireMax() const { return m_AcquireMax; }
  int32_t Priority() const { return m_Priority; }
  bool IsMarkedForDelete() const { return m_MarkedForDelete; }
  const std::wstring& Error() const { return m_Error; }
  bool FailedBefore() const { return m_FailedBefore; }
  CCopierThread* CopyThread() const { return m_pCopyThread; }

  // The process-wide retry delay in seconds; -1 (the start value) stands for the category's calm time.
  // The push manager writes it under its lock; copier threads read it.
  static int64_t GetRetryDelay() { return s_RetryDelay.load(); }
  static void SetRetryDelay(int64_t seconds) { s_RetryDelay.store(seconds); }
  // The seconds a new request waits before it is looked at (10); a trial run shortens it. Returns the
  // previous value.
  static int64_t SetNewItemDelay(int64_t seconds) { return s_NewItemDelay.exchange(seconds); }
  // The file id counter (0 at start; a new item takes counter + 1, or 1 after the highest id).
  static int64_t LastFileId() { return s_LastFileId.load(); }
  static void ResetFileIdsForTests() { s_LastFileId.store(0); }

 private:
  // Size and last-write time from a file's information.
  void TakeFileAttributes(const FolderBrowser::FileInfo& info);
  // The counter + 1, taken (after the highest id: 1).
  static int64_t NextFileId();
  static std::atomic<int64_t> s_LastFileId;
  static std::atomic<int64_t> s_RetryDelay;
  static std::atomic<int64_t> s_NewItemDelay;

  PushState m_State;
  std::wstring m_FileRequested;
  int64_t m_FileId;
  int64_t m_Offset;
  int64_t m_RequestTime;
  std::wstring m_ServerMd5;
  int64_t m_FileTimeStamp;
  int64_t m_FileSize;
  std::wstring m_CachedFileAsset;
  std::wstring m_DiffAsset;
  std::wstring m_Md5Digest;
  std::wstring m_PushType;
  int32_t m_RetryCount;
  int32_t m_CopyPercent;
  int32_t m_DeltaPercent;
  int64_t m_NextTime;
  int64_t m_CalmedAt;  // when the file was last found calm (not kept in the state file)
  bool m_ShadowCopyAllowed;
  int32_t m_AcquireFailures;
  int64_t m_AcquireMax;
  int32_t m_Priority;
  bool m_MarkedForDelete;
  std::wstring m_Error;
  bool m_FailedBefore;
  CCopierThread* m_pCopyThread;  // not owned
  // Not kept in the state file:
  uint64_t m_RequestSerial = 0;
  bool m_AwaitingServerWord = false;
  int64_t m_AskedAgainAt = 0;  // when the server asked again for the file while its push was in flight
};
