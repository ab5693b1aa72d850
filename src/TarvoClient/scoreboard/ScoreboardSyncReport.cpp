/*
 * Collects the state of sync transfers under one lock, writes it as XML and rebuilds it from XML.
 * The setters replace whole containers, WriteXml emits them with the counters, and OnPosted then
 * empties the report through Reset. On the receiving side ReadXml refills the same members, and
 * the getters hand out copies. Methods call each other with the lock already held, so the lock has
 * to be re-entrant. Each writer of a record has a matching reader whose tag names must agree with
 * it.
 */
#include "scoreboard/ScoreboardSyncReport.h"

#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"

const wchar_t* const CScoreboardSyncReport::kName = L"SyncStatusReport";

namespace {

// Calls take(rec) for each child element named "rec" of the list, in document order.
template <typename Take>
void EachRecord(const XMLElement& list, Take take) {
  // A list that was empty when written has no element at all, so the lookup can yield an empty
  // element here, which means no records.
  if (list.IsEmpty()) return;
  for (XMLElement it = list.ChildrenBegin(), end = list.ChildrenEnd(); it != end; it.Next())
    if (!it.IsEmpty() && it.NodeName() == L"rec") take(it);
}

// Serves active and completed uploads alike. Completed ones are passed an empty key, which leaves
// "idx" out.
void WriteUpload(CXmlWriter& writer, const std::wstring& key, const SyncUploadRecord& record) {
  writer.StartElement(std::wstring(L"rec"), true);
  WriteTextField(writer, L"idx", key);
  WriteNumberField(writer, L"updateL", record.lastUpdate);
  WriteTextField(writer, L"nameF", record.fileName);
  WriteNumberField(writer, L"fileS", record.fileSize);
  WriteNumberField(writer, L"bytesC", record.bytesCompleted);
  WriteNumberField(writer, L"offset", record.offset);
  WriteBoolField(writer, L"comp", record.complete);
  WriteBoolField(writer, L"compOK", record.completeOk);
  // A record starts with the status "NEW", and that text is sent like any other. An empty status
  // is left out and is read back as empty, not as "NEW".
  WriteTextField(writer, L"stat", record.status);
  writer.EndElement();
}

void WriteDownload(CXmlWriter& writer, int64_t key, const SyncDownloadRecord& record) {
  writer.StartElement(std::wstring(L"rec"), true);
  // A key of 4294967301 is written as 5, and 4294967295 as -1. The record's own context goes out
  // uncut in "ctx".
  WriteNumberField(writer, L"idx", static_cast<int32_t>(key));  // the key's low 32 bits, signed
  WriteNumberField(writer, L"updateL", record.lastUpdate);
  WriteNumberField(writer, L"ctx", record.context);
  WriteNumberField(writer, L"fileS", record.fileSize);
  WriteNumberField(writer, L"bytesC", record.bytesCompleted);
  WriteTextField(writer, L"nameF", record.fileName);
  WriteBoolField(writer, L"comp", record.complete);
  WriteBoolField(writer, L"compOK", record.completeOk);
  WriteTextField(writer, L"stat", record.status);
  WriteTextField(writer, L"cby", record.changedBy);
  writer.EndElement();
}

// The key is not part of the record, so "idx" is left to the caller: ReadXml needs it for the
// active map and has no use for it in the completed list.
SyncUploadRecord ReadUpload(const XMLElement& rec) {
  SyncUploadRecord record;
  record.lastUpdate = ReadNumberField(rec, L"updateL");
  record.fileName = ReadTextField(rec, L"nameF");
  record.fileSize = ReadNumberField(rec, L"fileS");
  record.bytesCompleted = ReadNumberField(rec, L"bytesC");
  record.offset = ReadNumberField(rec, L"offset");
  record.complete = ReadBoolField(rec, L"comp");
  record.completeOk = ReadBoolField(rec, L"compOK");
  record.status = ReadTextField(rec, L"stat");
  return record;
}

SyncDownloadRecord ReadDownload(const XMLElement& rec) {
  SyncDownloadRecord record;
  record.lastUpdate = ReadNumberField(rec, L"updateL");
  record.context = ReadNumberField(rec, L"ctx");
  record.fileSize = ReadNumberField(rec, L"fileS");
  record.bytesCompleted = ReadNumberField(rec, L"bytesC");
  record.fileName = ReadTextField(rec, L"nameF");
  record.complete = ReadBoolField(rec, L"comp");
  record.completeOk = ReadBoolField(rec, L"compOK");
  record.status = ReadTextField(rec, L"stat");
  record.changedBy = ReadTextField(rec, L"cby");
  return record;
}

}  // namespace

CScoreboardSyncReport::CScoreboardSyncReport() {
  // Reset takes the same lock again, which the re-entrant lock allows.
  CSMultiLockGuard guard(m_lock);
  Reset();
}

CScoreboardSyncReport::~CScoreboardSyncReport() {
  CSMultiLockGuard guard(m_lock);
  Reset();
}

// Active transfers go as well as completed ones, so a sender must set its active maps again for
// each report.
void CScoreboardSyncReport::Reset() {
  CSMultiLockGuard guard(m_lock);
  m_activeUploads.clear();
  m_activeDownloads.clear();
  m_completedUploads.clear();
  m_completedDownloads.clear();
  m_notifications.clear();
  upC = upS = upLeft = dnC = dnS = dnLeft = allLeft = allB = allF = 0;
  upBps = dnBps = 0;
  projectFolder.clear();
}

void CScoreboardSyncReport::CopyFrom(CScoreboardSyncReport& source) {
  CSMultiLockGuard guard(m_lock);
  CSMultiLockGuard sourceGuard(source.m_lock);
  // Copying a report onto itself has by now locked the same lock twice, which is harmless, and
  // ends here with nothing changed.
  if (&source == this) return;
  m_activeUploads = source.m_activeUploads;
  m_activeDownloads = source.m_activeDownloads;
  m_completedUploads = source.m_completedUploads;
  m_completedDownloads = source.m_completedDownloads;
  m_notifications = source.m_notifications;
  upC = source.upC;
  upS = source.upS;
  upBps = source.upBps;
  upLeft = source.upLeft;
  dnC = source.dnC;
  dnS = source.dnS;
  dnBps = source.dnBps;
  dnLeft = source.dnLeft;
  allLeft = source.allLeft;
  allB = source.allB;
  allF = source.allF;
  projectFolder = source.projectFolder;
  // The flag is copied although Reset leaves it alone, so a copy of a received report still counts
  // as received.
  received = source.received;
}

void CScoreboardSyncReport::SetActiveUploads(const std::map<std::wstring, SyncUploadRecord>& uploads) {
  CSMultiLockGuard guard(m_lock);
  // The map is replaced, not merged: an upload missing from the argument disappears from the
  // report. The address test spares copying the map onto itself.
  if (&uploads != &m_activeUploads) m_activeUploads = uploads;
}

void CScoreboardSyncReport::SetActiveDownloads(const std::map<int64_t, SyncDownloadRecord>& downloads) {
  CSMultiLockGuard guard(m_lock);
  if (&downloads != &m_activeDownloads) m_activeDownloads = downloads;
}

void CScoreboardSyncReport::SetCompletedUploads(const std::list<SyncUploadRecord>& uploads) {
  CSMultiLockGuard guard(m_lock);
  if (&uploads != &m_completedUploads) m_completedUploads = uploads;
}

void CScoreboardSyncReport::SetCompletedDownloads(const std::list<SyncDownloadRecord>& downloads) {
  CSMultiLockGuard guard(m_lock);
  if (&downloads != &m_completedDownloads) m_completedDownloads = downloads;
}

void CScoreboardSyncReport::SetNotifications(const std::vector<SyncNotificationItem>& notifications) {
  CSMultiLockGuard guard(m_lock);
  if (&notifications != &m_notifications) m_notifications = notifications;
}

void CScoreboardSyncReport::SetProjectFolderAndPost(const std::wstring& folder, CScoreboard* scoreboard) {
  // The lock is held from setting the folder until the report has been emptied. A thread that
  // takes Lock() to change the counters therefore can't slip in between the writing and the
  // emptying and lose its update.
  CSMultiLockGuard guard(m_lock);
  projectFolder = folder;
  if (scoreboard != nullptr) {
    PostTo(scoreboard);
  } else {
    // With no scoreboard the report is emptied just as if it had been posted, so its transfers and
    // notifications are dropped and don't pile up for a later post. The folder set above is
    // cleared too, so it has to be given on each call.
    OnPosted();
  }
}

void CScoreboardSyncReport::OnPosted() {
  CSMultiLockGuard guard(m_lock);
  Reset();
}

void CScoreboardSyncReport::WriteXml(CXmlWriter& writer) {
  // Held for the whole method, so the lists and the counters written belong to the same moment.
  CSMultiLockGuard guard(m_lock);
  if (!m_activeUploads.empty()) {
    writer.StartElement(std::wstring(L"ActiveUploads"), true);
    for (const auto& [key, record] : m_activeUploads) WriteUpload(writer, key, record);
    writer.EndElement();
  }
  if (!m_activeDownloads.empty()) {
    writer.StartElement(std::wstring(L"ActiveDownloads"), true);
    for (const auto& [key, record] : m_activeDownloads) WriteDownload(writer, key, record);
    writer.EndElement();
  }
  if (!m_completedUploads.empty()) {
    writer.StartElement(std::wstring(L"CompletedUploads"), true);
    // Completed uploads are a plain list without keys, and the empty key adds no "idx" field.
    for (const SyncUploadRecord& record : m_completedUploads) WriteUpload(writer, std::wstring(), record);
    writer.EndElement();
  }
  if (!m_completedDownloads.empty()) {
    writer.StartElement(std::wstring(L"CompletedDownloads"), true);
    // A key of 0 is likewise left out by the number field, so only active downloads with a
    // non-zero low half carry "idx".
    for (const SyncDownloadRecord& record : m_completedDownloads) WriteDownload(writer, 0, record);
    writer.EndElement();
  }
  if (!m_notifications.empty()) {
    writer.StartElement(std::wstring(L"Notifications"), true);
    for (const SyncNotificationItem& item : m_notifications) {
      // False leaves the start tag open so that the attributes can follow; CloseStartTag must come
      // after them and before the text.
      writer.StartElement(std::wstring(L"Item"), false);
      writer.WriteAttribute(std::wstring(L"sync"), static_cast<int64_t>(item.sync));
      writer.WriteAttribute(std::wstring(L"extra"), item.extra);
      writer.CloseStartTag();
      // A path may contain an ampersand, which would be read as markup if it were not escaped.
      writer.WriteText(XmlEscape(item.text));
      writer.EndElement();
    }
    writer.EndElement();
  }
  WriteNumberField(writer, L"upC", upC);
  WriteNumberField(writer, L"upS", upS);
  // A rate of 1536.9 is sent as 1536. A rate of 0.7 becomes 0, so the field is left out and the
  // receiver reads 0.
  WriteNumberField(writer, L"upBps", static_cast<int64_t>(upBps));  // cut toward zero
  WriteNumberField(writer, L"upLeft", upLeft);
  WriteNumberField(writer, L"dnC", dnC);
  WriteNumberField(writer, L"dnS", dnS);
  WriteNumberField(writer, L"dnBps", static_cast<int64_t>(dnBps));
  WriteNumberField(writer, L"dnLeft", dnLeft);
  WriteNumberField(writer, L"allLeft", allLeft);
  WriteNumberField(writer, L"allB", allB);
  WriteNumberField(writer, L"allF", allF);
  WriteTextField(writer, L"mpf", projectFolder);
  // Written without looking at the received member, which ReadXml sets from this field on the
  // other side.
  WriteBoolField(writer, L"real", true);
}

bool CScoreboardSyncReport::ReadXml(const XMLElement& object) {
  CSMultiLockGuard guard(m_lock);
  // Each container is cleared before it is filled, so nothing from an earlier report survives when
  // its list is absent. The records are added one by one, and other threads see the result only
  // once the lock is released.
  m_activeUploads.clear();
  EachRecord(object.FindChild(L"ActiveUploads"),
             [this](const XMLElement& rec) { m_activeUploads[ReadTextField(rec, L"idx")] = ReadUpload(rec); });
  m_activeDownloads.clear();
  EachRecord(object.FindChild(L"ActiveDownloads"), [this](const XMLElement& rec) {
    // The key is narrowed the same way as on writing, so an original key of 4294967301 is found
    // under 5 after the trip. Use the record's context where the full value is needed.
    const int64_t key = static_cast<int32_t>(ReadNumberField(rec, L"idx"));
    m_activeDownloads[key] = ReadDownload(rec);
  });
  m_completedUploads.clear();
  EachRecord(object.FindChild(L"CompletedUploads"),
             [this](const XMLElement& rec) { m_completedUploads.push_back(ReadUpload(rec)); });
  m_completedDownloads.clear();
  EachRecord(object.FindChild(L"CompletedDownloads"),
             [this](const XMLElement& rec) { m_completedDownloads.push_back(ReadDownload(rec)); });
  m_notifications.clear();
  const XMLElement notifications = object.FindChild(L"Notifications");
  if (!notifications.IsEmpty()) {
    for (XMLElement it = notifications.ChildrenBegin(), end = notifications.ChildrenEnd(); it != end; it.Next()) {
      // Other nodes among the items, such as text between them, are skipped without ending the
      // walk.
      if (it.IsEmpty() || it.NodeName() != L"Item") continue;
      SyncNotificationItem item;
      item.sync = static_cast<int32_t>(ReadNumberAttribute(it, L"sync"));
      item.extra = it.GetAttribute(L"extra");
      item.text = it.GetText();
      m_notifications.push_back(std::move(item));
    }
  }
  upC = ReadNumberField(object, L"upC");
  upS = ReadNumberField(object, L"upS");
  upBps = static_cast<double>(ReadNumberField(object, L"upBps"));
  upLeft = ReadNumberField(object, L"upLeft");
  dnC = ReadNumberField(object, L"dnC");
  dnS = ReadNumberField(object, L"dnS");
  dnBps = static_cast<double>(ReadNumberField(object, L"dnBps"));
  dnLeft = ReadNumberField(object, L"dnLeft");
  allLeft = ReadNumberField(object, L"allLeft");
  allB = ReadNumberField(object, L"allB");
  allF = ReadNumberField(object, L"allF");
  projectFolder = ReadTextField(object, L"mpf");
  // Becomes false when the field is absent, even if an earlier read had set it.
  received = ReadBoolField(object, L"real");
  return true;
}

std::map<std::wstring, SyncUploadRecord> CScoreboardSyncReport::ActiveUploads() {
  CSMultiLockGuard guard(m_lock);
  // The copy is made before the guard releases the lock, so the caller can walk it without
  // locking. Changes to it don't reach the report.
  return m_activeUploads;
}

std::map<int64_t, SyncDownloadRecord> CScoreboardSyncReport::ActiveDownloads() {
  CSMultiLockGuard guard(m_lock);
  return m_activeDownloads;
}

std::list<SyncUploadRecord> CScoreboardSyncReport::CompletedUploads() {
  CSMultiLockGuard guard(m_lock);
  return m_completedUploads;
}

std::list<SyncDownloadRecord> CScoreboardSyncReport::CompletedDownloads() {
  CSMultiLockGuard guard(m_lock);
  return m_completedDownloads;
}

std::vector<SyncNotificationItem> CScoreboardSyncReport::Notifications() {
  CSMultiLockGuard guard(m_lock);
  return m_notifications;
}
