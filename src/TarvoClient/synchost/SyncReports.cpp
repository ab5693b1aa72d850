/*
 * Converts the two-way sync reports to XML and back, and keeps the data behind them current. Each
 * ReadXml empties its containers before filling them, so a received report replaces the old
 * content instead of adding to it. The project report guards its list with its own re-entrant lock
 * and can refresh it from the library. The locking report has no lock and relies on
 * CLockingReportHolder, which applies item statuses, posts the report and sets the lock count as
 * one step.
 */
#include "synchost/SyncReports.h"

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_crt.h"

const wchar_t* const CScoreboardSyncProjectReport::kName = L"$projectData";
const wchar_t* const CScoreboardSubscriptionRequest::kName = L"$projectSubRequest";
const wchar_t* const CScoreboardLockingReport::kName = L"CScoreboardLockingReport";

namespace {

const wchar_t* Flag(bool value) { return value ? L"true" : L"false"; }

// Calls take(child) for each child element of the element, in document order.
template <typename Take>
void EachChild(const XMLElement& element, Take take) {
  // An absent element counts as having no children, so readers can pass the result of FindChild
  // without testing it.
  if (element.IsEmpty()) return;
  for (XMLElement it = element.ChildrenBegin(), end = element.ChildrenEnd(); it != end; it.Next())
    if (!it.IsEmpty()) take(it);
}

}  // namespace

// ---- "$projectData"

void CScoreboardSyncProjectReport::WriteXml(CXmlWriter& writer) {
  CSMultiLockGuard guard(m_lock);
  // Writing nothing is enough for an empty list, because ReadXml takes a missing "plist" as no
  // projects.
  if (m_projects.empty()) return;
  writer.StartElement(std::wstring(L"plist"), true);
  for (const SyncProjectRecord& record : m_projects) {
    // The false leaves the start tag open for attributes; CloseStartTag has to come after the last
    // attribute and before the text.
    writer.StartElement(std::wstring(L"pr"), false);
    writer.WriteAttribute(std::wstring(L"prid"), record.id);
    writer.WriteAttribute(std::wstring(L"name"), record.name);
    writer.WriteAttribute(std::wstring(L"ownr"), record.owner);
    writer.WriteAttribute(std::wstring(L"tsiz"), record.totalSize);
    writer.WriteAttribute(std::wstring(L"tfil"), record.totalFiles);
    writer.WriteAttribute(std::wstring(L"tfld"), record.totalFolders);
    writer.WriteAttribute(std::wstring(L"ro"), Flag(record.readOnly));
    writer.WriteAttribute(std::wstring(L"sub"), Flag(record.subscribed));
    writer.WriteAttribute(std::wstring(L"know"), Flag(record.known));
    writer.WriteAttribute(std::wstring(L"qerr"), Flag(record.outOfQuota));
    writer.CloseStartTag();
    writer.WriteText(XmlEscape(record.path));
    writer.EndElement();
  }
  writer.EndElement();
}

bool CScoreboardSyncProjectReport::ReadXml(const XMLElement& object) {
  CSMultiLockGuard guard(m_lock);
  m_projects.clear();
  EachChild(object.FindChild(L"plist"), [this](const XMLElement& pr) {
    // Children with another tag are skipped, not treated as an error.
    if (pr.NodeName() != L"pr") return;
    SyncProjectRecord record;
    record.path = pr.GetText();
    record.name = pr.GetAttribute(L"name");
    record.owner = pr.GetAttribute(L"ownr");
    record.id = pr.GetAttribute(L"prid");
    record.known = ReadBoolAttribute(pr, L"know");
    record.outOfQuota = ReadBoolAttribute(pr, L"qerr");
    record.readOnly = ReadBoolAttribute(pr, L"ro");
    record.subscribed = ReadBoolAttribute(pr, L"sub");
    record.totalFiles = ReadNumberAttribute(pr, L"tfil");
    record.totalFolders = ReadNumberAttribute(pr, L"tfld");
    record.totalSize = ReadNumberAttribute(pr, L"tsiz");
    m_projects.push_back(std::move(record));
  });
  return true;
}

void CScoreboardSyncProjectReport::SetProjects(CSyncProjectList& list) {
  CSMultiLockGuard guard(m_lock);
  list.CopyProjects(m_projects);
}

void CScoreboardSyncProjectReport::CopyProjects(SyncProjectRecords& out) {
  CSMultiLockGuard guard(m_lock);
  out = m_projects;
}

void CScoreboardSyncProjectReport::UpdateSubscribedProjects() {
  TimeLimit limit(L"CScoreboardSyncProjectReport::UpdateSubscribedProjects", 100);
  // Tested before the lock: a call made while one waits for the library (on this thread or another)
  // returns at once instead of queueing behind it.
  if (m_busy.Wait(0)) return;
  CSMultiLockGuard guard(m_lock);
  // The lock is re-entrant and would let a nested call on this thread through; the flag is what
  // turns such a call away. Every exit below has to reset it, or later updates would return at
  // once.
  m_busy.Set();
  SyncProjectRecords fetched;
  {
    // The inner scope ends the request list as soon as its records are copied out, before the
    // merge starts.
    CServiceSyncProjectList list;
    if (!list.RequestSubscribedProjects(true, L"CScoreboardSyncProjectReport::UpdateSubscribedProjects")) {
      m_busy.Reset();
      return;
    }
    list.CopyProjects(fetched);
  }
  // Clearing the flags first is what marks projects missing from the answer as unsubscribed. If
  // the report holds A and B, both subscribed, and B and C are fetched, A stays but is
  // unsubscribed, B is overwritten in place and C is appended.
  for (SyncProjectRecord& record : m_projects) record.subscribed = false;
  for (const SyncProjectRecord& record : fetched) {
    bool found = false;
    for (SyncProjectRecord& mine : m_projects)
      if (mine.id == record.id) {
        mine = record;
        found = true;
        break;
      }
    if (!found) m_projects.push_back(record);
  }
  // Still under the report's lock, so another thread cannot change the list between the merge and
  // the post. Without a scoreboard the merged list is simply kept.
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->PostRemoteNotification(this);
  m_busy.Reset();
}

// ---- "$projectSubRequest"

void CScoreboardSubscriptionRequest::WriteXml(CXmlWriter& writer) {
  // Neither pointer is tested, so both containers must exist and outlive the request. Attribute
  // "v" differs by tag: adding pr-1 named Plans and dropping pr-2 gives an "add" with p=pr-1 and
  // v=Plans, then an "unsub" with v=pr-2.
  for (const auto& [id, name] : *m_add) {
    writer.StartElement(std::wstring(L"add"), false);
    writer.WriteAttribute(std::wstring(L"p"), id);
    writer.WriteAttribute(std::wstring(L"v"), name);
    writer.CloseStartTag();
    writer.EndElement();
  }
  for (const std::wstring& id : *m_unsub) {
    writer.StartElement(std::wstring(L"unsub"), false);
    writer.WriteAttribute(std::wstring(L"v"), id);
    writer.CloseStartTag();
    writer.EndElement();
  }
}

// The caller's containers are emptied even when the result is false. Unknown tags are ignored, and
// an id named by both tags ends up in both containers.
bool CScoreboardSubscriptionRequest::ReadXml(const XMLElement& object) {
  m_unsub->clear();
  m_add->clear();
  EachChild(object, [this](const XMLElement& child) {
    const std::wstring tag = child.NodeName();
    if (tag == L"add") {
      (*m_add)[child.GetAttribute(L"p")] = child.GetAttribute(L"v");
    } else if (tag == L"unsub") {
      m_unsub->insert(child.GetAttribute(L"v"));
    }
  });
  return !m_add->empty() || !m_unsub->empty();
}

// ---- "CScoreboardLockingReport"

void CScoreboardLockingReport::WriteXml(CXmlWriter& writer) {
  // Written even with no locks, because ReadXml rejects a report without it; an empty "LockReport"
  // is how the reader learns that the last lock is gone.
  writer.StartElement(std::wstring(L"LockReport"), true);
  for (const auto& [path, entry] : m_locks) {
    writer.StartElement(std::wstring(L"record"), false);
    writer.WriteAttribute(std::string("holder"), entry.holder);
    writer.WriteAttribute(std::string("type"), static_cast<int64_t>(entry.type));
    // The time travels as its low 32 bits, signed; readers widen it back.
    writer.WriteAttribute(std::string("time"), static_cast<int64_t>(static_cast<int32_t>(entry.time)));
    writer.CloseStartTag();
    writer.WriteText(XmlEscape(path));
    writer.EndElement();
  }
  writer.EndElement();
}

bool CScoreboardLockingReport::ReadXml(const XMLElement& object) {
  // Done before the test below, so a rejected report also leaves the list empty.
  m_locks.clear();
  const XMLElement list = object.FindChild(L"LockReport");
  if (list.IsEmpty()) return false;
  // The tag of a child is not checked here: each non-empty child becomes an entry, keyed by its
  // text.
  EachChild(list, [this](const XMLElement& record) {
    LockReportEntry entry;
    // Cut to 32 bits and then sign-extended into the 64-bit field, matching what the writer sent:
    // 4294967295 travels as -1 and is read as -1.
    entry.time = static_cast<int32_t>(ReadNumberAttribute(record, L"time"));
    entry.type = static_cast<int32_t>(ReadNumberAttribute(record, L"type"));
    entry.holder = _W2S(record.GetAttribute(L"holder"));
    m_locks[_W2S(record.GetText())] = entry;
  });
  return true;
}

bool CScoreboardLockingReport::SetLock(const std::string& path, const SItemStatusInfo& status) {
  // Creates the entry when the path is new. The old values are not compared, so repeating the same
  // status still counts as a change and makes the holder post again.
  LockReportEntry& entry = m_locks[path];
  entry.time = status.lockTime;
  entry.holder = status.lockOwner;
  entry.type = status.lockStatus;
  return true;
}

bool CScoreboardLockingReport::RemoveLock(const std::string& path) { return m_locks.erase(path) != 0; }

// The result decides whether the holder posts. State 0 for a path without an entry returns false,
// so unlocked items cause no traffic.
bool CScoreboardLockingReport::UpdateLock(const std::string& path, const SItemStatusInfo& status) {
  switch (status.lockStatus) {
    case 1:
      return SetLock(path, status);
    case 0:
    case 2:
      return RemoveLock(path);
    default:
      return false;
  }
}

void CScoreboardLockingReport::GetLocks(std::map<std::string, LockReportEntry>& out) const {
  if (&out != &m_locks) out = m_locks;
}

// ---- "S-ViolationsReport" and "C-ViolationsReport"

std::wstring CScoreboardViolationsReport::GetReportName(bool serviceSide) {
  return serviceSide ? L"S-ViolationsReport" : L"C-ViolationsReport";
}

// The XML is the same for both directions; m_serviceSide affects only the report's name.
void CScoreboardViolationsReport::WriteXml(CXmlWriter& writer) {
  writer.StartElement(std::wstring(L"moveFolder"), true);
  writer.WriteText(XmlEscape(moveFolder));
  writer.EndElement();
  writer.StartElement(std::wstring(L"vlist"), true);
  for (const SyncViolationRecord& record : violations) {
    writer.StartElement(std::wstring(L"violation"), true);
    WriteNumberField(writer, L"syncItemId", record.syncItemId);
    WriteTextField(writer, L"path", _S2W(record.path));
    WriteTextField(writer, L"srvFileId", _S2W(record.srvFileId));
    WriteNumberField(writer, L"permissions", record.permissions);
    WriteNumberField(writer, L"permissionDenied", record.permissionDenied);
    // The list element is written even without actions, and the order of the actions is kept on
    // reading.
    writer.StartElement(std::wstring(L"actionList"), true);
    for (int32_t action : record.actionList) WriteNumberField(writer, L"action", action);
    writer.EndElement();
    WriteTextField(writer, L"param", _S2W(record.param));
    WriteNumberField(writer, L"selection", record.selection);
    writer.EndElement();
  }
  writer.EndElement();
}

bool CScoreboardViolationsReport::ReadXml(const XMLElement& object) {
  violations.clear();
  moveFolder = object.GetChildText(L"moveFolder");
  EachChild(object.FindChild(L"vlist"), [this](const XMLElement& item) {
    // Other tags inside "vlist" are skipped.
    if (item.NodeName() != L"violation") return;
    SyncViolationRecord record;
    record.syncItemId = ReadNumberField(item, L"syncItemId");
    record.path = _W2S(ReadTextField(item, L"path"));
    record.srvFileId = _W2S(ReadTextField(item, L"srvFileId"));
    record.param = _W2S(ReadTextField(item, L"param"));
    record.permissions = static_cast<int32_t>(ReadNumberField(item, L"permissions"));
    record.selection = static_cast<int32_t>(ReadNumberField(item, L"selection"));
    record.permissionDenied = static_cast<int32_t>(ReadNumberField(item, L"permissionDenied"));
    record.actionList.clear();
    EachChild(item.FindChild(L"actionList"), [&record](const XMLElement& action) {
      // Text that does not start with a number converts to 0 and is still appended, so the count
      // of actions follows the count of elements.
      record.actionList.push_back(static_cast<int32_t>(_wtoi64(action.GetText().c_str())));
    });
    violations.push_back(std::move(record));
  });
  return true;
}

// ---- The service's locking report

void CLockingReportHolder::OnItemLockChanged(const std::string& path, const SItemStatusInfo& status) {
  CSLockGuard guard(*this);
  CTarvoScoreboard* board = g_ServiceScoreboard();
  // UpdateLock stands first in the condition so that the status is applied even when there is no
  // scoreboard to post to. A later Republish can then still deliver it.
  if (m_report.UpdateLock(path, status) && board != nullptr) m_report.PostTo(board);
  if (board != nullptr) board->SetSyncLockCount(static_cast<int64_t>(m_report.Count()));
}

// Posts whether or not anything changed, even an empty list, and leaves the lock count on the
// scoreboard alone.
void CLockingReportHolder::Republish() {
  CSLockGuard guard(*this);
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) m_report.PostTo(board);
}

size_t CLockingReportHolder::Count() {
  CSLockGuard guard(*this);
  return m_report.Count();
}
