/*
 * Keeps the state of one restore: its destination, requested and reached totals, and the transfers
 * now running. A file enters the active list and leaves it by completion, failure, removal or
 * cancel; only completion adds to the bytes and files reached. Progress reports find a transfer by
 * message id, while the calls that change the list find it by local path. FillStat derives the
 * published figures from the counters, the active entries and the measured rate, and must run
 * before they are written as XML. The record takes no lock of its own, so callers have to
 * serialise access to it.
 */
#include "backup/RestoreRecord.h"

#include <algorithm>
#include <limits>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_path.h"

namespace {

// A record built for a given restore id starts with the short window; the default and copy
// constructors pass the long one.
constexpr int32_t kNewRestoreWindowSeconds = 15;
constexpr int32_t kCopiedRecordWindowSeconds = 60;

// Indexed directly by the state value, so the order must follow the RestoreState constants, with
// "unknown" at 0. The texts are also what RestoreStateFromText matches, so changing one makes XML
// written earlier read back as unknown.
const wchar_t* const kStateTexts[] = {L"unknown",    L"running",   L"cancelled",       L"error",
                                      L"disconnect", L"completed", L"pending-complete"};

// Numbers are read as 64 bit and clamped instead of cut down. An id of 5000000000 becomes
// 2147483647, where a bare cast would turn it into 705032704, a plausible but wrong id.
int32_t ReadInt32Attribute(const XMLElement& element, const wchar_t* name) {
  const int64_t value = ReadNumberAttribute(element, name);
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Flags travel as "1" or "0". The reader compares with "1" only, so a missing attribute or any
// other text, "true" included, reads as false.
void WriteFlag(CXmlWriter& writer, const wchar_t* name, bool value) {
  writer.WriteAttribute(std::wstring(name), std::wstring(value ? L"1" : L"0"));
}

}  // namespace

// Saturates instead of overflowing, which would be undefined for signed numbers. An overflowing
// sum has two operands of the same sign, so the sign of b alone tells the end: the int64 maximum
// plus 1 stays at the maximum.
int64_t AddRestoreCounts(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Saturates like the addition, with the sign test turned round: taking away a negative number
// moves upwards. 5 minus the int64 minimum would be 5 + 2^63, which does not fit, so the result is
// the maximum.
int64_t SubtractRestoreCounts(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The range test guards the array index; a state outside the known values gives "unknown".
std::wstring RestoreStateToText(int32_t state) {
  if (state < RestoreStateUnknown || state > RestoreStatePendingComplete) return kStateTexts[0];
  return kStateTexts[state];
}

// The search starts at the running state because "unknown" and an unrecognised or empty text share
// the result after the loop. The match is exact, letter case included.
int32_t RestoreStateFromText(const std::wstring& text) {
  for (int32_t state = RestoreStateRunning; state <= RestoreStatePendingComplete; ++state)
    if (text == kStateTexts[state]) return state;
  return RestoreStateUnknown;
}

// ---------------------------------------------------------------------------------------------------
// RestoreFileEntry

bool RestoreFileEntry::operator==(const RestoreFileEntry& other) const {
  // Compare relies on this through std::find. The bytes transferred take part, so two snapshots of
  // one transfer stop being equal as soon as more bytes have arrived.
  return messageId == other.messageId && fileId == other.fileId && restoreId == other.restoreId &&
         fileSize == other.fileSize && startOffset == other.startOffset &&
         bytesTransferred == other.bytesTransferred && error == other.error && resumed == other.resumed;
}

void RestoreFileEntry::WriteXml(CXmlWriter& writer) const {
  writer.StartElement(std::wstring(L"transferDescriptor"), false);
  writer.WriteAttribute(std::wstring(L"message-id"), messageId);
  writer.WriteAttribute(std::wstring(L"file-id"), fileId);
  writer.WriteAttribute(std::wstring(L"restore-id"), restoreId);
  writer.WriteAttribute(std::wstring(L"file-date"), fileDate);
  writer.WriteAttribute(std::wstring(L"start-offset"), startOffset);
  writer.WriteAttribute(std::wstring(L"file-size"), fileSize);
  writer.WriteAttribute(std::wstring(L"bytes-transferred"), bytesTransferred);
  WriteFlag(writer, L"error", error);
  WriteFlag(writer, L"resumed", resumed);
  writer.CloseStartTag();
  // The path is the element's text, not an attribute, and is escaped because a Windows file name
  // may hold "&". ReadXml takes it back from the element's text.
  writer.WriteText(XmlEscape(localPath));
  writer.EndElement();
}

bool RestoreFileEntry::ReadXml(const XMLElement& element) {
  // A foreign element is refused before any field is touched, so the entry keeps its values when
  // this returns false.
  if (element.NodeName() != L"transferDescriptor") return false;
  localPath = element.GetText();
  messageId = ReadInt32Attribute(element, L"message-id");
  fileId = ReadInt32Attribute(element, L"file-id");
  restoreId = ReadInt32Attribute(element, L"restore-id");
  fileDate = element.GetAttribute(L"file-date");
  startOffset = ReadNumberAttribute(element, L"start-offset");
  fileSize = ReadNumberAttribute(element, L"file-size");
  bytesTransferred = ReadNumberAttribute(element, L"bytes-transferred");
  error = element.GetAttribute(L"error") == L"1";
  resumed = element.GetAttribute(L"resumed") == L"1";
  return true;
}

// ---------------------------------------------------------------------------------------------------
// CRestoreRecord

CRestoreRecord::CRestoreRecord() : bandwidth(kCopiedRecordWindowSeconds, L"") {}

// The record counts as running from its construction; there is no separate start step.
CRestoreRecord::CRestoreRecord(int32_t id, int32_t messageId, const std::wstring& destination, int64_t bytes,
                               int64_t files)
    : restoreId(id),
      startMessageId(messageId),
      state(RestoreStateRunning),
      path(destination),
      requestedBytes(bytes),
      requestedFiles(files),
      bandwidth(kNewRestoreWindowSeconds, L"") {}

// The base is copied here because the assignment operator below deals with this class's own fields
// only.
CRestoreRecord::CRestoreRecord(const CRestoreRecord& other)
    : CStreamableScoreboardNotification(other), bandwidth(kCopiedRecordWindowSeconds, L"") {
  *this = other;
}

// Fields are copied one by one, so a new member has to be added here as well or copies will
// silently lack it.
CRestoreRecord& CRestoreRecord::operator=(const CRestoreRecord& other) {
  if (this == &other) return *this;
  restoreId = other.restoreId;
  startMessageId = other.startMessageId;
  state = other.state;
  path = other.path;
  requestedBytes = other.requestedBytes;
  requestedFiles = other.requestedFiles;
  currentBytes = other.currentBytes;
  currentFiles = other.currentFiles;
  failedFiles = other.failedFiles;
  completedFolders = other.completedFolders;
  activeFiles = other.activeFiles;
  completedFiles = other.completedFiles;
  completedFolderPaths = other.completedFolderPaths;
  bandwidth = other.bandwidth;
  stat = other.stat;
  // Tests the finished copy, so it must stay after the last assignment. It covers only the fields
  // that Compare looks at; the state, the failure count and the completed lists are not among
  // them.
  Check(Compare(other), "Compare( other)", __LINE__, "RestoreRecord");
  return *this;
}

CRestoreRecord::~CRestoreRecord() = default;

bool CRestoreRecord::Compare(const CRestoreRecord& other) const {
  if (restoreId != other.restoreId || startMessageId != other.startMessageId || path != other.path ||
      requestedBytes != other.requestedBytes || requestedFiles != other.requestedFiles ||
      currentBytes != other.currentBytes || currentFiles != other.currentFiles)
    return false;
  // Order does not matter here: each active entry of this record is looked up anywhere in the
  // other's list.
  for (const RestoreFileEntry& entry : activeFiles)
    if (std::find(other.activeFiles.begin(), other.activeFiles.end(), entry) == other.activeFiles.end()) return false;
  return true;
}

std::list<RestoreFileEntry>::iterator CRestoreRecord::FindActive(const std::wstring& localPath) {
  return std::find_if(activeFiles.begin(), activeFiles.end(),
                      [&](const RestoreFileEntry& entry) { return entry.localPath == localPath; });
}

std::list<RestoreFileEntry>::const_iterator CRestoreRecord::FindActive(int32_t messageId) const {
  return std::find_if(activeFiles.begin(), activeFiles.end(),
                      [&](const RestoreFileEntry& entry) { return entry.messageId == messageId; });
}

// The local path is the key of the active list. A second entry for a path already active is
// dropped without notice, and the first one keeps its message id and byte count.
void CRestoreRecord::AddActiveFile(const RestoreFileEntry& entry) {
  if (FindActive(entry.localPath) == activeFiles.end()) activeFiles.push_back(entry);
}

// Takes the transfer off the list without counting it as completed or failed.
void CRestoreRecord::RemoveActiveFile(const RestoreFileEntry& entry) {
  auto found = FindActive(entry.localPath);
  if (found != activeFiles.end()) activeFiles.erase(found);
}

// False has two meanings: the path was not active and nothing changed, or the file on disk could
// not be queried, in which case the entry has already moved to the completed list but the totals
// stay as they were. The entry is still read after the erase, so the caller must pass its own
// copy, not a reference into activeFiles.
bool CRestoreRecord::CompleteFile(const RestoreFileEntry& entry) {
  auto found = FindActive(entry.localPath);
  if (found == activeFiles.end()) return false;
  completedFiles.push_back(entry);
  activeFiles.erase(found);
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfoDirect(info, entry.localPath)) return false;
  // A size mismatch is logged and the file still counts, with its expected size: 1000 bytes
  // expected and 900 found adds 1000 to the current bytes.
  if (static_cast<int64_t>(info.size) != entry.fileSize)
    LogClient("CRR").Error(entry.localPath + L" file size mismatch.  Expected=" + Int64ToWString(entry.fileSize) +
                           L", Received=" + UInt64ToWString(info.size));
  currentBytes = AddRestoreCounts(currentBytes, entry.fileSize);
  currentFiles += 1;
  return true;
}

// The failure is counted only while the path is active, so reporting the same transfer twice adds
// one. The result is false in either case.
bool CRestoreRecord::FailFile(const RestoreFileEntry& entry) {
  auto found = FindActive(entry.localPath);
  if (found != activeFiles.end()) {
    activeFiles.erase(found);
    failedFiles += 1;
  }
  return false;
}

bool CRestoreRecord::CoversPath(const std::wstring& other) const {
  return platform::ContainmentOf(other, path) != platform::Containment::Outside;
}

// Appends, so that one list can gather the transfers of several records; GetActiveFiles replaces
// the list's content instead.
void CRestoreRecord::CollectActiveFiles(std::list<RestoreFileEntry>& list) const {
  list.insert(list.end(), activeFiles.begin(), activeFiles.end());
}

void CRestoreRecord::GetActiveFiles(std::list<RestoreFileEntry>& list) const { list = activeFiles; }

void CRestoreRecord::PostToScoreboard() {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) PostTo(scoreboard);
}

// The out value is left untouched when the path has no active transfer.
bool CRestoreRecord::GetBytesTransferred(const std::wstring& localPath, int64_t& bytes) const {
  auto found = std::find_if(activeFiles.begin(), activeFiles.end(),
                            [&](const RestoreFileEntry& entry) { return entry.localPath == localPath; });
  if (found == activeFiles.end()) return false;
  bytes = found->bytesTransferred;
  return true;
}

bool CRestoreRecord::HasTransfer(int32_t messageId) const { return FindActive(messageId) != activeFiles.end(); }

bool CRestoreRecord::GetTransfer(int32_t messageId, RestoreFileEntry& entry) const {
  auto found = FindActive(messageId);
  if (found == activeFiles.end()) return false;
  entry = *found;
  return true;
}

bool CRestoreRecord::AddTransferBytes(int32_t messageId, int64_t bytes) {
  // The rate is fed before the entry is looked up, so bytes of an unknown message id still count
  // towards it. The clamp keeps the conversion to 32 bits from wrapping: a negative count feeds 0
  // and 5000000000 feeds 4294967295, while the entry below gets the full value.
  bandwidth.AddBytes(static_cast<uint32_t>(std::clamp<int64_t>(bytes, 0, std::numeric_limits<uint32_t>::max())));
  for (RestoreFileEntry& entry : activeFiles) {
    if (entry.messageId != messageId) continue;
    entry.bytesTransferred = AddRestoreCounts(entry.bytesTransferred, bytes);
    return true;
  }
  return false;
}

void CRestoreRecord::AddCompletedFolder(const std::wstring& folderPath) {
  completedFolders += 1;
  // Stores the part after the destination: with the path "C:\R", the folder "C:\R\a" is kept as
  // "\a", and the destination itself as an empty text. Only the lengths are compared, so the
  // caller must pass a folder below this restore's path.
  completedFolderPaths.push_back(folderPath.size() > path.size() ? folderPath.substr(path.size()) : std::wstring());
}

// With the active list emptied, later calls for these transfers find nothing: CompleteFile and
// AddTransferBytes return false and FailFile counts no failure. The totals reached so far remain.
void CRestoreRecord::Cancel() {
  activeFiles.clear();
  state = RestoreStateCancelled;
}

// The requested totals, files and folders are the record's; the bytes add what the active transfers have
// received so far. Without a measured rate the seconds left keep their last value.
const RestoreStat& CRestoreRecord::FillStat() {
  stat.requestedBytes = requestedBytes;
  stat.requestedFiles = requestedFiles;
  stat.currentFiles = currentFiles;
  stat.completedFolders = completedFolders;
  stat.currentBytes = currentBytes;
  // A transfer counts here only while active. With 400 of 1000 bytes received it adds 400; once
  // completed it has left the list and its 1000 are in currentBytes, so nothing is counted twice.
  for (const RestoreFileEntry& entry : activeFiles)
    stat.currentBytes = AddRestoreCounts(stat.currentBytes, entry.bytesTransferred);
  stat.bytesPerSecond = static_cast<int64_t>(bandwidth.GetBytesPerSecond(-1));
  // Also keeps the division from a zero rate. With 1000 bytes requested, 400 reached and 200 per
  // second, 3 seconds are left; fractions are cut off.
  if (stat.bytesPerSecond > 0)
    stat.secondsLeft = SubtractRestoreCounts(stat.requestedBytes, stat.currentBytes) / stat.bytesPerSecond;
  return stat;
}

std::wstring CRestoreRecord::GetTypeName() const { return L"RestoreRecord"; }
std::wstring CRestoreRecord::GetName() const { return L"RestoreRecord"; }

// Has side effects: the figures are refreshed first because WriteSession writes them as they
// stand, and the completed files and folders are cleared afterwards, so each of them is written
// out by one call only. The totals are not reset.
void CRestoreRecord::WriteXml(CXmlWriter& writer) {
  FillStat();
  WriteSession(writer);
  completedFiles.clear();
  completedFolderPaths.clear();
}

bool CRestoreRecord::ReadXml(const XMLElement& object) {
  XMLElement session = object.FindChild(L"session");
  if (session.IsEmpty()) return false;
  return ReadSession(session);
}

// Changes nothing in the record and writes the figures as last filled, so a caller wanting fresh
// ones has to run FillStat first. Empty lists are left out altogether.
void CRestoreRecord::WriteSession(CXmlWriter& writer) const {
  writer.StartElement(std::wstring(L"session"), false);
  writer.WriteAttribute(std::wstring(L"requested-byte-count"), requestedBytes);
  writer.WriteAttribute(std::wstring(L"requested-file-count"), requestedFiles);
  writer.WriteAttribute(std::wstring(L"path"), path);
  writer.WriteAttribute(std::wstring(L"id"), restoreId);
  writer.WriteAttribute(std::wstring(L"current-byte-count"), currentBytes);
  writer.WriteAttribute(std::wstring(L"current-file-count"), currentFiles);
  writer.WriteAttribute(std::wstring(L"failed-file-count"), failedFiles);
  writer.WriteAttribute(std::wstring(L"state"), RestoreStateToText(state));
  writer.CloseStartTag();
  if (!activeFiles.empty()) {
    writer.StartElement(std::wstring(L"aFiles"), true);
    for (const RestoreFileEntry& entry : activeFiles) entry.WriteXml(writer);
    writer.EndElement();
  }
  if (!completedFolderPaths.empty()) {
    writer.StartElement(std::wstring(L"cFolders"), true);
    for (const std::wstring& folder : completedFolderPaths) {
      writer.StartElement(std::wstring(L"folder"), true);
      writer.WriteText(XmlEscape(folder));
      writer.EndElement();
    }
    writer.EndElement();
  }
  if (!completedFiles.empty()) {
    writer.StartElement(std::wstring(L"cFiles"), true);
    for (const RestoreFileEntry& entry : completedFiles) entry.WriteXml(writer);
    writer.EndElement();
  }
  writer.StartElement(std::wstring(L"stat"), false);
  writer.WriteAttribute(std::wstring(L"rBytes"), stat.requestedBytes);
  writer.WriteAttribute(std::wstring(L"cBytes"), stat.currentBytes);
  writer.WriteAttribute(std::wstring(L"rFiles"), stat.requestedFiles);
  writer.WriteAttribute(std::wstring(L"cFiles"), stat.currentFiles);
  writer.WriteAttribute(std::wstring(L"cFolders"), stat.completedFolders);
  writer.WriteAttribute(std::wstring(L"secsLeft"), stat.secondsLeft);
  writer.WriteAttribute(std::wstring(L"bps"), stat.bytesPerSecond);
  writer.CloseStartTag();
  writer.EndElement();
  writer.EndElement();
}

bool CRestoreRecord::ReadSession(const XMLElement& session) {
  if (session.NodeName() != L"session") return false;
  // The lists are emptied first because the walks below append; otherwise reading into a used
  // record would mix old entries with new ones.
  activeFiles.clear();
  completedFiles.clear();
  completedFolderPaths.clear();
  currentBytes = ReadNumberAttribute(session, L"current-byte-count");
  currentFiles = ReadNumberAttribute(session, L"current-file-count");
  failedFiles = ReadNumberAttribute(session, L"failed-file-count");
  path = session.GetAttribute(L"path");
  restoreId = ReadInt32Attribute(session, L"id");
  state = RestoreStateFromText(session.GetAttribute(L"state"));
  // Calls take(child) for every element child of the list, in document order.
  auto walk = [](const XMLElement& list, auto take) {
    // An absent list is normal, since the writer omits empty ones. Children that the callbacks do
    // not recognise are skipped and do not fail the whole session.
    for (XMLElement it = list.ChildrenBegin(), end = list.ChildrenEnd(); it != end; it.Next())
      if (!it.IsEmpty()) take(it);
  };
  walk(session.FindChild(L"aFiles"), [&](const XMLElement& child) {
    RestoreFileEntry entry;
    if (entry.ReadXml(child)) activeFiles.push_back(entry);
  });
  walk(session.FindChild(L"cFolders"), [&](const XMLElement& child) {
    if (child.NodeName() == L"folder") completedFolderPaths.push_back(child.GetText());
  });
  walk(session.FindChild(L"cFiles"), [&](const XMLElement& child) {
    RestoreFileEntry entry;
    if (entry.ReadXml(child)) completedFiles.push_back(entry);
  });
  XMLElement figures = session.FindChild(L"stat");
  // Without a "stat" element the earlier figures stay, and the session still counts as read.
  if (figures.NodeName() == L"stat") {
    stat.requestedBytes = ReadNumberAttribute(figures, L"rBytes");
    stat.currentBytes = ReadNumberAttribute(figures, L"cBytes");
    stat.requestedFiles = ReadNumberAttribute(figures, L"rFiles");
    stat.currentFiles = ReadNumberAttribute(figures, L"cFiles");
    stat.completedFolders = ReadNumberAttribute(figures, L"cFolders");
    stat.secondsLeft = ReadNumberAttribute(figures, L"secsLeft");
    stat.bytesPerSecond = ReadNumberAttribute(figures, L"bps");
  }
  return true;
}

// Bytes decide when a byte total is known; the file count serves restores without one, such as
// those of empty files only. With neither total the result is 0. Fractions are cut off, so 1999 of
// 2000 bytes gives 99, and the clamp holds 1200 of 1000 at 100.
int RestoreStat::GetPercent() const {
  double percent = 0;
  if (requestedBytes > 0) percent = static_cast<double>(currentBytes) / static_cast<double>(requestedBytes) * 100.0;
  else if (requestedFiles > 0) percent = static_cast<double>(currentFiles) / static_cast<double>(requestedFiles) * 100.0;
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}
