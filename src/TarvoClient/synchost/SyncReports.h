// The reports of two-way sync that travel between the service engine and the client engine as
// streamable scoreboard notifications:
//
//   "$projectData"             CScoreboardSyncProjectReport   the user's projects (service -> client)
//   "$projectSubRequest"       CScoreboardSubscriptionRequest subscriptions to change (client -> service)
//   "CScoreboardLockingReport" CScoreboardLockingReport       the locked items by path (service -> client)
//   "S-ViolationsReport"       CScoreboardViolationsReport    the permission violations (service -> client)
//   "C-ViolationsReport"       CScoreboardViolationsReport    the fixes the user chose (client -> service)
//
// and CLockingReportHolder, the service's locking report under a lock, which follows the library's item
// statuses, publishes the report when it changed and keeps "files.sync.lock_count".
//
//   std::map<std::wstring, std::wstring> add{{L"pr-1", L"Plans"}};
//   std::set<std::wstring> unsub;
//   CScoreboardSubscriptionRequest request(&add, &unsub);
//   request.PostTo(clientScoreboard);       // written out now
//
// Every element end is followed by a line feed; texts and attribute values are XML-escaped. Numbers are
// read as signed decimals (a "-1" comes back as -1); a missing number reads as 0.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/CSMultiLockable.h"
#include "Core/RFThread.h"
#include "db/AmbisyncInterface.h"
#include "scoreboard/ScoreboardNotification.h"
#include "synchost/SyncProjectList.h"

class CScoreboard;

// "$projectData": a list of projects under a re-entrant lock. Below "object": nothing for an empty list,
// else "plist" with one "pr" per project (attributes prid, name, ownr, tsiz, tfil, tfld, ro, sub, know,
// qerr; the path as the element's text).
class CScoreboardSyncProjectReport : public CStreamableScoreboardNotification, public IProjectFetchNotification {
 public:
  static const wchar_t* const kName;

  CScoreboardSyncProjectReport() = default;
  ~CScoreboardSyncProjectReport() override = default;
  CScoreboardSyncProjectReport(const CScoreboardSyncProjectReport&) = delete;
  CScoreboardSyncProjectReport& operator=(const CScoreboardSyncProjectReport&) = delete;

  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  std::wstring GetText() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // Always true; without "plist" the list is empty.
  bool ReadXml(const XMLElement& object) override;

  // The report is never an answer to a request of its own.
  void Notify(bool, const SyncProjectRecords&) override {}
  bool IsForList(const CSyncProjectList*) const override { return false; }

  // Replaces the projects with a copy of the list's (the report's lock, then the list's).
  void SetProjects(CSyncProjectList& list);
  void CopyProjects(SyncProjectRecords& out);
  // Service only: asks the library for the subscribed projects (waiting) and merges them: every
  // project of the report loses its subscribed flag, a fetched project overwrites the first one of its
  // id or is appended; then the report goes to the peer alone (PostRemoteNotification on the service
  // scoreboard). Returns at once while another update runs; without an answer nothing changes.
  void UpdateSubscribedProjects();
  // Whether an update runs (tests).
  bool IsUpdating() const { return m_busy.Wait(0); }

 private:
  CSMultiLockable m_lock;
  EventObject m_busy{true};
  SyncProjectRecords m_projects;  // under m_lock
};

// "$projectSubRequest": the projects to subscribe (id -> name) and to unsubscribe (ids), in containers
// the caller owns. Below "object": one empty "add" (attributes p = id, v = name) per entry in id order,
// then one empty "unsub" (attribute v = id) per id.
class CScoreboardSubscriptionRequest : public CStreamableScoreboardNotification {
 public:
  static const wchar_t* const kName;

  // Both borrowed; the request writes from them and reads into them.
  CScoreboardSubscriptionRequest(std::map<std::wstring, std::wstring>* add, std::set<std::wstring>* unsub)
      : m_add(add), m_unsub(unsub) {}

  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  std::wstring GetText() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // False when the request names no project at all (a later "add" of an id wins).
  bool ReadXml(const XMLElement& object) override;

 private:
  std::map<std::wstring, std::wstring>* m_add;
  std::set<std::wstring>* m_unsub;
};

// One locked item.
struct LockReportEntry {
  int64_t time = 0;    // the library's lock time
  std::string holder;  // who holds the lock, UTF-8
  int32_t type = 0;    // the lock state (1: locked)
};

// "CScoreboardLockingReport": the locked items by UTF-8 path (compared byte by byte). Below "object":
// "LockReport" with one "record" per item in path order (attributes holder, type, and time as its low
// 32 bits; the path as text). No lock of its own: its owner guards it.
class CScoreboardLockingReport : public CStreamableScoreboardNotification {
 public:
  static const wchar_t* const kName;

  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // Empties the list first; false without "LockReport". The last record of a path wins.
  bool ReadXml(const XMLElement& object) override;

  // Enters or overwrites the path's entry from the item status. True.
  bool SetLock(const std::string& path, const SItemStatusInfo& status);
  // True when the path had an entry.
  bool RemoveLock(const std::string& path);
  // By the status's lock state: 1 sets, 0 and 2 remove, anything else changes nothing. True when the
  // list changed.
  bool UpdateLock(const std::string& path, const SItemStatusInfo& status);
  void GetLocks(std::map<std::string, LockReportEntry>& out) const;
  size_t Count() const { return m_locks.size(); }

 private:
  std::map<std::string, LockReportEntry> m_locks;
};

// "S-ViolationsReport" (service side) or "C-ViolationsReport" (client side). Below "object": "moveFolder"
// (always), then "vlist" with one "violation" per record (fields syncItemId, path, srvFileId,
// permissions, permissionDenied, actionList with one "action" per entry, param, selection; a 0 or an
// empty text is left out).
class CScoreboardViolationsReport : public CStreamableScoreboardNotification {
 public:
  explicit CScoreboardViolationsReport(bool serviceSide) : m_serviceSide(serviceSide) {}
  static std::wstring GetReportName(bool serviceSide);

  std::wstring GetTypeName() const override { return GetReportName(m_serviceSide); }
  std::wstring GetName() const override { return GetReportName(m_serviceSide); }
  void WriteXml(CXmlWriter& writer) override;
  // Always true; missing fields read as 0 or empty.
  bool ReadXml(const XMLElement& object) override;

  std::vector<SyncViolationRecord> violations;
  std::wstring moveFolder;

 private:
  const bool m_serviceSide;
};

// The service's locking report. The library's item statuses come in on its threads, the peer's
// connection on the delivery thread: both hold the lock for the whole update, post and count.
class CLockingReportHolder : public CSLockable {
 public:
  // Applies the status; posts the report on the service scoreboard when it changed; sets
  // "files.sync.lock_count" to the number of locked items in every case.
  void OnItemLockChanged(const std::string& path, const SItemStatusInfo& status);
  // Posts the report again (a client that connects gets the current list).
  void Republish();
  size_t Count();

 private:
  CScoreboardLockingReport m_report;
};
