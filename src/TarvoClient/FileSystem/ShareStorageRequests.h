// What other threads hand to the share storage's worker: the states of its sync and dirty machines,
// the changes the folder watches report, the node modifiers and visitors other components queue, the
// kind of the next share-info document and the server's share-info sequence. The holder has a lock of
// its own that every operation takes and no other: the engine may take it while it holds its own
// lock, never the other way round.
//
//   requests.PushStateRequest(SS_XML_GENERATION, L"External");   // any thread
//   ShareSyncState state; std::wstring reason;
//   while (requests.PopStateRequest(state, reason)) ...           // the worker, oldest first
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Core/CSLockable.h"
#include "FileSystem/Storage.h"
#include "protocol/ShareReportTarget.h"

// The kind of the next share-info document; sm_Unknown only means no mode is requested.
enum ShareSyncMode : int32_t { sm_Unknown = 0, sm_Init = 1, sm_Update = 2 };

// A file change reported by a folder watch, or a folder to scan again whole (Rescan: the watch lost
// changes under it; an empty path stands for every share).
struct ShareChange {
  enum Kind : int32_t { Rename = 1, Remove = 2, AddOrUpdate = 3, Rescan = 4 };
  int32_t kind = AddOrUpdate;
  std::wstring path;
  std::wstring newPath;  // only for a rename

  bool operator==(const ShareChange& other) const = default;
};

// Sets the node's store state (1 stored, 2 not stored) with the time and carries it up the tree.
class StoreStateModifier : public NodeModifier {
 public:
  StoreStateModifier(const std::wstring& path, int32_t mode, int64_t time)
      : NodeModifier(path), m_mode(mode), m_time(time) {}
  void Apply(Node* node) override;
  int32_t GetMode() const { return m_mode; }
  int64_t GetTime() const { return m_time; }

 private:
  int32_t m_mode;
  int64_t m_time;
};

class CShareStorageExternalRequests {
 public:
  CShareStorageExternalRequests() = default;
  // Deletes every queued modifier and visitor.
  ~CShareStorageExternalRequests() = default;
  CShareStorageExternalRequests(const CShareStorageExternalRequests&) = delete;
  CShareStorageExternalRequests& operator=(const CShareStorageExternalRequests&) = delete;

  // A request for a state (or dirty state) already queued is dropped.
  void PushStateRequest(ShareSyncState state, const std::wstring& reason);
  bool PopStateRequest(ShareSyncState& state, std::wstring& reason);
  void PushDirtyRequest(ShareDirtyState state, const std::wstring& reason);
  bool PopDirtyRequest(ShareDirtyState& state, std::wstring& reason);

  // Owned from here; null when none is queued.
  void PushNodeModifier(std::unique_ptr<NodeModifier> modifier);
  std::unique_ptr<NodeModifier> PopNodeModifier();
  void PushNodeIterator(std::unique_ptr<NodeIterator> iterator);
  std::unique_ptr<NodeIterator> PopNodeIterator();

  // The most file changes queued at once: one more collapses them into one rescan of every share.
  static constexpr size_t kMaxChanges = 10000;
  // A change equal to the newest one queued is dropped (compared exactly, letter case included). A file
  // change past kMaxChanges replaces the whole list with one Rescan of every share (empty path); file
  // changes that come before that rescan is popped are dropped, for it covers them.
  void PushChange(const ShareChange& change);
  bool PopChange(ShareChange& change);

  // A full request (changesOnly false) sets sm_Init; a changes-only one sets sm_Update only when no
  // mode is pending, so a pending sm_Init is never lowered.
  void RequestMode(bool changesOnly);
  // The pending mode, reset to sm_Unknown.
  ShareSyncMode TakeRequestedMode();

  // Replaced only when different.
  void SetSequence(const std::wstring& sequence);
  std::wstring GetSequence();

 private:
  struct StateRequest {
    int32_t state = 0;
    std::wstring reason;
  };
  // Appends unless a request for the same state is queued; under the lock.
  static void PushUnique(std::list<StateRequest>& list, int32_t state, const std::wstring& reason);

  CSLockable m_lock;  // guards every member below
  std::list<StateRequest> m_stateRequests;
  std::list<StateRequest> m_dirtyRequests;
  std::list<std::unique_ptr<NodeModifier>> m_modifiers;
  std::list<std::unique_ptr<NodeIterator>> m_iterators;
  std::list<ShareChange> m_changes;
  bool m_changesCollapsed = false;  // a Rescan of every share is queued in place of the changes
  ShareSyncMode m_requestedMode = sm_Unknown;
  std::wstring m_sequence = L"0";
};
