// CSyncPushManager is the sync-engine host's queue of uploads: each push sends a stable copy made by the
// smart file cache as one message "cl_sync_push_file" (158). At most `sync_channels` pushes (default 2)
// are being sent at a time, and no new one starts while `sync_outstanding` (default 5) pushes wait for
// the server's acceptance. While the server link is down nothing is sent; when it goes down every push
// is aborted at the engine, which asks again after the link is back.
//
//   CSyncPushManager pushes(&host, &progress);
//   pushes.LinkUpEvent().Set(); pushes.OnLinkUp();
//   pushes.RequestPushFile(rid, "C:\\P\\a.doc", cachePath, 0, payload);   // sent from the global queue
//   pushes.OnPushDone("C:\\P\\a.doc", 0);        // sent: the copy is deleted, acceptance awaited
//   pushes.OnPushAccepted("C:\\P\\a.doc");
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"

class CProjectSyncFileData;
class CXmlWriter;

struct SyncPushItem {
  int64_t rid = 0;
  std::string filePath;   // UTF-8
  std::string cachePath;  // UTF-8
  int64_t offset = 0;
  std::string payload;
};

// What the queue asks of the host: the engine learns that an upload was aborted or interrupted.
class ISyncPushOwner {
 public:
  virtual void AbortUpload(int64_t rid) = 0;
  virtual void OperationInterrupted(int64_t rid) = 0;

 protected:
  ~ISyncPushOwner() = default;
};

class CSyncPushManager : public CSLockable {
 public:
  CSyncPushManager(ISyncPushOwner* owner, CProjectSyncFileData* progress);
  ~CSyncPushManager();

  void RequestPushFile(int64_t rid, const std::string& filePath, const std::string& cachePath, int64_t offset,
                       const std::string& payload);
  // The host set the link-up event: what was queued or sent before is forgotten (the engine asks again).
  void OnLinkUp();
  // The host cleared the link-up event: every push is aborted at the engine.
  void OnLinkDown();
  // The message of the path went out (result 0) or its send ended otherwise.
  void OnPushDone(const std::string& path, int32_t result);
  void OnPushAccepted(const std::string& path);
  void OnPushFailed(const std::string& path, const std::string& error);
  // Takes the path's pushes out of the queue (their copies deleted); true when one was still here.
  bool AbortPush(const std::string& path);
  // The next three pushes carry the hold flag (the chunked send of a pushed file was cancelled).
  void EnableHold();
  void ReleaseHold();
  void WriteDebugXml(CXmlWriter& writer);

  EventObject& LinkUpEvent() { return m_LinkUp; }
  // The send pass that the global request queue runs (public for the tests' synchronous mode).
  void RunSendPass();

  // For tests: sends are run at once on the caller's thread instead of the global request queue, and
  // the clock of the state dump (seconds since 1970).
  void SetSynchronousForTests(bool on) { m_Synchronous = on; }
  static void SetClockForTests(std::function<int64_t()> clock);
  size_t QueuedCount();
  size_t ActiveCount();
  size_t OutstandingCount();

 private:
  void RequestSend();
  void SendLocked();
  void StartPushTransmission(const SyncPushItem& item);
  void RemoveItem(const std::string& path, bool deleteCopy);
  void AddOutstanding(const std::string& path, int64_t rid);
  void RemoveOutstanding(const std::string& path);
  bool TakeHold();
  void DumpState();

  // What a posted send request reaches the manager through: cleared (under its lock) at destruction, so
  // a request that runs later does nothing.
  struct Anchor {
    CSLockable lock;
    CSyncPushManager* manager = nullptr;
  };

  std::shared_ptr<Anchor> m_Anchor;
  ISyncPushOwner* m_pOwner;
  EventObject m_LinkUp{true};
  std::list<SyncPushItem> m_Queued;
  std::list<SyncPushItem> m_Active;
  std::map<std::string, int64_t> m_Outstanding;
  CProjectSyncFileData* m_pProgress;
  int m_HoldCount = 0;
  bool m_Synchronous = false;
};
