/*
 * Holds one file's push request and the rules for its next step: a state, the time the next step
 * is due, the recorded size and time stamp of the file, and counts of failures. A request goes
 * from new through calming, acquiring and copying to ready and sent. The failure methods lead back
 * to calming through AcquireFailed, which records the file's attributes afresh for the next
 * CalmCheck to compare. The server's side of the request (offset, serial, repeated asking) is
 * tracked apart from the state, so a new request can arrive while a push is in flight. ToXml and
 * FromXml carry a request over a restart, where it begins again as new, or as an error if it had
 * one.
 */
#include "transfer/push/PushItem.h"

#include <algorithm>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "transfer/push/CopierThread.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "scoreboard/TarvoScoreboard.h"

const wchar_t* const XML_TAG_PUSH_ITEM = L"request";

// Holds the last id given out, so the first new item gets 1.
std::atomic<int64_t> CPushItem::s_LastFileId{0};
// As a calm time, -1 makes StartCalming choose the seconds by the file's backup set.
std::atomic<int64_t> CPushItem::s_RetryDelay{-1};
// Seconds between the request and the first step of a new item; Initialize adds them to the
// current time.
std::atomic<int64_t> CPushItem::s_NewItemDelay{10};

namespace {

// The calm time of a file of the sets of photos or documents, and of every other file.
constexpr int64_t kShortCalmSeconds = 15;
constexpr int64_t kLongCalmSeconds = 60;
// After this long since the request, a file that keeps failing to settle is taken from a shadow copy.
constexpr int64_t kShadowCopyAfterSeconds = 240;
// The calm time after a failed shadow copy or send, and while the shadow-copy service starts.
constexpr int64_t kFailureCalmSeconds = 15;
constexpr int64_t kShadowStartingCalmSeconds = 30;
constexpr int32_t kDefaultPriority = 7;
constexpr DWORD kCopyThreadStartWaitMs = 500;
const wchar_t* const kNativePushType = L"native";

// Without a client configuration, shadow copies count as enabled.
bool VssEnabledSetting() {
  CClientConfiguration* settings = g_ServiceSettings();
  return settings ? settings->GetVssEnabled() : true;
}

// Text that is not a number gives 0, because _wtoi64 reports no error.
int64_t AttributeInt64(const XMLElement& xml, const wchar_t* name) { return _wtoi64(xml.GetAttribute(name).c_str()); }

// A text attribute of the state file, which is written with the special-character escapes ("%" as
// "%25;", a quotation mark, control codes and characters beyond U+FFFF as theirs): read back as it was.
std::wstring AttributeText(const XMLElement& xml, const wchar_t* name) {
  return UnescapeSpecialChars(xml.GetAttribute(name));
}

void DeleteIfThere(const std::wstring& path) {
  if (!path.empty()) DeleteOwnerOnlyFile(path);
}

}  // namespace

CPushItem::CPushItem() { Reset(); }

// Only forgets the copy thread, without stopping it: an item that still has one must go through
// ReleaseCopyThread first. The permission for shadow copies is read from the settings again, which
// undoes an earlier VssNotSupported.
void CPushItem::Reset() {
  m_State = PUSH_NEW;
  m_FileRequested.clear();
  m_FileId = 0;
  m_Offset = 0;
  m_RequestTime = 0;
  m_ServerMd5.clear();
  m_FileTimeStamp = 0;
  m_FileSize = 0;
  m_CachedFileAsset.clear();
  m_DiffAsset.clear();
  m_Md5Digest.clear();
  m_PushType = kNativePushType;
  m_RetryCount = 0;
  m_CopyPercent = 0;
  m_DeltaPercent = 0;
  m_NextTime = 0;
  m_CalmedAt = 0;
  m_RequestSerial = 0;
  m_AwaitingServerWord = false;
  m_AskedAgainAt = 0;
  m_ShadowCopyAllowed = VssEnabledSetting();
  m_AcquireFailures = 0;
  m_AcquireMax = 0;
  m_Priority = kDefaultPriority;
  m_MarkedForDelete = false;
  m_Error.clear();
  m_FailedBefore = false;
  m_pCopyThread = nullptr;
}

// Sets only the fields of the request itself. The cached copy, digest, retry count, priority,
// error and copy thread keep their values, so the item should be newly constructed or Reset.
void CPushItem::Initialize(const std::wstring& path, int64_t fileTimeStamp, int64_t fileSize, int64_t offset,
                           int32_t giveUpMinutes, const std::wstring& serverMd5) {
  const int64_t now = TimeTool::Now();
  m_FileRequested = path;
  m_FileTimeStamp = fileTimeStamp;
  m_FileSize = fileSize;
  m_Offset = offset;
  m_ServerMd5 = serverMd5;
  m_RequestTime = now;
  m_NextTime = now + s_NewItemDelay.load();
  m_State = PUSH_NEW;
  m_MarkedForDelete = false;
  m_CopyPercent = 0;
  m_DeltaPercent = 0;
  // Minutes become an absolute time in seconds: 60 minutes asked at 1000 give 4600. The cast comes
  // before the multiplication so that a large number of minutes does not overflow 32 bits.
  m_AcquireMax = now + static_cast<int64_t>(giveUpMinutes) * 60;
  m_AcquireFailures = 0;
  m_FileId = NextFileId();
}

int64_t CPushItem::NextFileId() {
  // The ids only tell the items apart in the history lines: past the top they start again at 1.
  int64_t last = s_LastFileId.load();
  int64_t next = 0;
  do {
    // A failed exchange loads the current counter into last, so next is computed again from it and
    // two threads do not get the same id.
    next = last < INT64_MAX ? last + 1 : 1;
  } while (!s_LastFileId.compare_exchange_weak(last, next));
  return next;
}

// Takes over the whole of the other item, and returns whether a field worth noting differed. A
// change of the due time, counts or priority alone is copied too but returns false.
bool CPushItem::Assign(const CPushItem& other, bool log) {
  if (log) {
    // The lines are written before the copy, while the old values are still here to be named.
    if (m_State != other.m_State)
      LogEvent(L"RequestStateChange: requestState from " + StateText(m_State) + L" to " + StateText(other.m_State));
    if (m_CachedFileAsset != other.m_CachedFileAsset)
      LogEvent(L"AssetChanged : cached file from " + InQuotes(m_CachedFileAsset) + L" to " +
               InQuotes(other.m_CachedFileAsset));
    if (m_Offset != other.m_Offset)
      LogEvent(L"OffsetChange: requested offset from " + Int64ToWString(m_Offset) + L" to " +
               Int64ToWString(other.m_Offset));
    if (m_Md5Digest != other.m_Md5Digest)
      LogEvent(L"DigestChange: MD5 from " + m_Md5Digest + L" to " + other.m_Md5Digest);
    if (m_FileTimeStamp != other.m_FileTimeStamp)
      LogEvent(L"TimestampChange: file timestamp from " + Int64ToWString(m_FileTimeStamp) + L" to " +
               Int64ToWString(other.m_FileTimeStamp));
    if (m_RequestTime != other.m_RequestTime)
      LogEvent(L"StdRequestChange: std request time from " + Int64ToWString(m_RequestTime) + L" to " +
               Int64ToWString(other.m_RequestTime));
  }
  const bool changed = WritesChangeLines(other) || m_DiffAsset != other.m_DiffAsset;
  *this = other;
  return changed;
}

// Must test the same fields as the logging in Assign. The diff asset has no line there, so Assign
// tests it separately.
bool CPushItem::WritesChangeLines(const CPushItem& other) const {
  return m_State != other.m_State || m_CachedFileAsset != other.m_CachedFileAsset || m_Offset != other.m_Offset ||
         m_Md5Digest != other.m_Md5Digest || m_FileTimeStamp != other.m_FileTimeStamp ||
         m_RequestTime != other.m_RequestTime;
}

// Takes only the offset from the new request and withdraws a delete mark; the state and the cached
// copy stay, so work already done is not lost.
void CPushItem::RenewRequest(const CPushItem& other) {
  m_MarkedForDelete = false;
  TakeServerOffset(other.m_Offset);
  // One push of a file is in flight at a time: a second one would race the first at the server. The
  // item waits for the end of the one in flight (its answer, or the loss of the connection), and sends
  // again only when none came within the time.
  if (m_State == PUSH_SENT && m_AskedAgainAt == 0) {
    LogEvent(L"Asked again while its push is in flight");
    // Only the first repeated request sets the time. Later ones leave it, otherwise a server that
    // keeps asking would put off GiveUpPushInFlight again and again.
    m_AskedAgainAt = TimeTool::Now();
  }
}

// The serial rises even when the offset is the same as before, so a repeated request can still be
// told from the earlier one.
void CPushItem::TakeServerOffset(int64_t offset) {
  m_Offset = offset;
  ++m_RequestSerial;
  if (m_AwaitingServerWord) {
    m_AwaitingServerWord = false;
    // Zero makes the item due at once. In other states the due time belongs to another wait, such
    // as calming, and must stay.
    if (m_State == PUSH_NEW || m_State == PUSH_READY_TO_SEND) m_NextTime = 0;
  }
}

void CPushItem::AwaitServerWord() {
  m_AwaitingServerWord = true;
  m_NextTime = TimeTool::Now() + kServerWordSeconds;
}

// Returns true when the item was put back to ready to send. It needs both a repeated request and a
// push that has left in full; sentWholeAt is 0 until then.
bool CPushItem::GiveUpPushInFlight(int64_t now, int64_t sentWholeAt) {
  if (m_State != PUSH_SENT || m_AskedAgainAt == 0) return false;
  // Still on its way: a second push would race it at the server.
  if (sentWholeAt == 0) return false;
  // The wait runs from the later of the two times: asked again at 1000 and sent whole at 1300, it
  // is counted from 1300.
  if (now - std::max(m_AskedAgainAt, sentWholeAt) < kServerWordSeconds) return false;
  LogEvent(L"No end of the push in flight came, send again");
  m_AskedAgainAt = 0;
  m_State = PUSH_READY_TO_SEND;
  return true;
}

// Takes over what a server request can change, and the priority, while the state, the assets and
// the due time stay this item's own. A step that worked on a copy can thus keep its result without
// undoing a request that came meanwhile.
void CPushItem::KeepRequestOf(const CPushItem& other) {
  m_Offset = other.m_Offset;
  m_Priority = other.m_Priority;
  m_RequestSerial = other.m_RequestSerial;
  m_AwaitingServerWord = other.m_AwaitingServerWord;
  m_AskedAgainAt = other.m_AskedAgainAt;
}

// When the file can't be read, the recorded size and time stamp stay as they were.
bool CPushItem::LoadFileAttributes(const std::wstring& path) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, path)) return false;
  TakeFileAttributes(info);
  return true;
}

void CPushItem::TakeFileAttributes(const FolderBrowser::FileInfo& info) {
  m_FileSize = static_cast<int64_t>(info.size);
  m_FileTimeStamp = info.writeTime;
}

std::wstring CPushItem::StateText(int32_t state) {
  switch (state) {
    case PUSH_NEW: return L"[NEW]";
    case PUSH_CALMING: return L"[CALMING]";
    case PUSH_ACQUIRING: return L"[ACQUIRING]";
    case PUSH_ACQUIRING_SHADOW: return L"[ACQUIRING-VSS]";
    case PUSH_COPYING: return L"[COPYING]";
    case PUSH_COPYING_SHADOW: return L"[COPYING-VSS]";
    case PUSH_READY_TO_SEND: return L"[READY TO SEND]";
    case PUSH_SENT: return L"[SENT]";
    case PUSH_ERROR: return L"[!!!ERROR!!!]";
    default: return L"unknown";
  }
}

void CPushItem::LogEvent(const std::wstring& text) const {
  if (!LogLevelEnabled(5)) return;
  static LogClient log(L"CPI");
  const std::wstring id = Int64ToWString(m_FileId);
  const std::wstring name = CSplitPath::FileNameOf(m_FileRequested);
  std::wstring line;
  // The 10 are the fixed characters of the line: 7 in "[PUSH][", 2 in "][" and 1 in "]".
  line.reserve(10 + id.size() + name.size() + text.size());
  line.append(L"[PUSH][").append(id).append(L"][").append(name).append(L"]").append(text);
  log.Trace(line);
}

// The seconds after "next:" turn negative once the item is overdue.
std::wstring CPushItem::ToString() const {
  const int64_t now = TimeTool::Now();
  std::wstring line = CSplitPath::FileNameOf(m_FileRequested) + L" " + StateName() + L" age:" +
                      Int64ToWString((now - m_RequestTime) / 60) + L":mins";
  if (m_MarkedForDelete) line += L" marked-for-delete";
  if (m_State == PUSH_CALMING)
    line += L" retries:" + IntToWString(m_RetryCount) + L" next:" + Int64ToWString(m_NextTime - now) + L":secs";
  if (m_State == PUSH_READY_TO_SEND) {
    Check(m_CachedFileAsset.length() > 0, "m_CachedFileAsset.length() > 0", __LINE__, "PushItem");
    Check(m_FileSize >= 0, "m_FileSize >= 0", __LINE__, "PushItem");
    line += L" asset:" + m_CachedFileAsset + L" size:" + Int64ToWString(m_FileSize);
    if (m_Offset != 0) {
      line += L" resume:0x" + Int64ToWString(m_Offset, 16);
    } else {
      // A digest is required only for a push from the start: an item that took the way of Resuming
      // was given none.
      Check(m_Md5Digest.length() > 0, "m_Md5Digest.length() > 0", __LINE__, "PushItem");
      line += L" md5:" + m_Md5Digest;
    }
  }
  return line;
}

// The state, retry count, shadow-copy flag and failure count are written, but FromXml does not
// take them back.
void CPushItem::ToXml(CXmlWriter& writer) const {
  writer.StartElement(XML_TAG_PUSH_ITEM, false);
  writer.WriteAttribute(L"file", m_FileRequested);
  writer.WriteAttribute(L"state", static_cast<int64_t>(m_State));
  writer.WriteAttribute(L"requestTime", m_RequestTime);
  writer.WriteAttribute(L"offset", m_Offset);
  writer.WriteAttribute(L"file-time", m_FileTimeStamp);
  writer.WriteAttribute(L"file-size", m_FileSize);
  writer.WriteAttribute(L"cache-asset", m_CachedFileAsset);
  writer.WriteAttribute(L"diff-asset", m_DiffAsset);
  writer.WriteAttribute(L"retry-count", static_cast<int64_t>(m_RetryCount));
  writer.WriteAttribute(L"vss-ok", BoolToWString(m_ShadowCopyAllowed));
  writer.WriteAttribute(L"acquire-failures", static_cast<int64_t>(m_AcquireFailures));
  writer.WriteAttribute(L"acquire-max", m_AcquireMax);
  writer.WriteAttribute(L"priority", static_cast<int64_t>(m_Priority));
  writer.WriteAttribute(L"error", m_Error);
  writer.WriteAttribute(L"fileid", m_FileId);
  writer.WriteAttribute(L"server-md5", m_ServerMd5);
  writer.WriteAttribute(L"push-type", m_PushType);
  writer.CloseStartTag();
  writer.EndElement();
}

// Reset leaves the due time at 0, so a loaded item is due at once. The old asset paths are kept,
// so that RemoveCacheAsset can still delete files left from the earlier run.
void CPushItem::FromXml(const XMLElement& xml) {
  Reset();
  Check(xml.NodeName() == XML_TAG_PUSH_ITEM, "xml.NodeName() == XML_TAG_PUSH_ITEM", __LINE__, "PushItem");
  m_FileRequested = AttributeText(xml, L"file");
  m_FileTimeStamp = AttributeInt64(xml, L"file-time");
  m_FileSize = AttributeInt64(xml, L"file-size");
  m_Offset = AttributeInt64(xml, L"offset");
  m_RequestTime = AttributeInt64(xml, L"requestTime");
  m_CachedFileAsset = AttributeText(xml, L"cache-asset");
  m_DiffAsset = AttributeText(xml, L"diff-asset");
  m_AcquireMax = AttributeInt64(xml, L"acquire-max");
  m_Priority = static_cast<int32_t>(AttributeInt64(xml, L"priority"));
  m_Error = AttributeText(xml, L"error");
  m_FileId = AttributeInt64(xml, L"fileid");
  m_ServerMd5 = AttributeText(xml, L"server-md5");
  m_PushType = AttributeText(xml, L"push-type");
  // The counts, the flags and the next time start afresh (Reset); the state is decided here.
  m_State = m_Error.empty() ? PUSH_NEW : PUSH_ERROR;
  // Raise the counter past the id read, so that new items never take it (the highest id leaves the
  // counter at the top, from where the next new id starts again at 1).
  const int64_t past = m_FileId < INT64_MAX ? m_FileId + 1 : INT64_MAX;
  int64_t last = s_LastFileId.load();
  // With the counter at 40, a read id of 41 raises it to 42 and the next new item gets 43. The
  // loop ends when the exchange succeeds or another thread has already raised the counter past the
  // id.
  while (m_FileId >= last && !s_LastFileId.compare_exchange_weak(last, past)) {
  }
}

// Compares the file with the size and time stamp recorded last. Before that, an item with an even
// failure count above 2 and a request older than 240 s is sent to a shadow copy: 4 failures after
// 241 s give kFatal, 5 failures go through the ordinary comparison. Shadow and ordinary attempts
// thus take turns as failures add up.
int CPushItem::CalmCheck() {
  const int64_t now = TimeTool::Now();
  if (m_ShadowCopyAllowed && m_AcquireFailures > 2 && m_AcquireFailures % 2 == 0 &&
      now - m_RequestTime > kShadowCopyAfterSeconds)
    return kFatal;
  FolderBrowser::FileInfo info;
  // A file whose attributes can't be read counts as calm; AcquireItem then finds out whether it
  // still exists.
  if (FolderBrowser::GetFileInfo(info, m_FileRequested) &&
      (info.writeTime != m_FileTimeStamp || static_cast<int64_t>(info.size) != m_FileSize))
    return kNotCalm;
  return kCalm;
}

// A value of -1 picks the time by backup set, 15 s or 60 s; without a backup configuration it is
// 60 s. Other values are used as given, and 0 makes the item due at once.
void CPushItem::StartCalming(int64_t seconds) {
  if (seconds == -1) {
    CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration();
    const bool shortCalm = configuration && (configuration->IsFileInBackupSet(m_FileRequested, L"photosimages") ||
                                             configuration->IsFileInBackupSet(m_FileRequested, L"documents"));
    seconds = shortCalm ? kShortCalmSeconds : kLongCalmSeconds;
  }
  LogEvent(L"Calming for " + Int64ToWString(seconds) + L" secs");
  m_State = PUSH_CALMING;
  m_NextTime = TimeTool::Now() + seconds;
}

void CPushItem::FileCalmed() {
  LogEvent(L"File Calmed!");
  m_State = PUSH_ACQUIRING;
  // AcquireItem uses this time to check an item again if it calmed in an earlier pass and had to
  // wait for its turn.
  m_CalmedAt = TimeTool::Now();
}

// Counts as a failed acquisition, which is what brings a file that keeps changing to the shadow
// copy in CalmCheck.
void CPushItem::NotCalmRetry() {
  LogEvent(L"NOT CALM, RETRY ");
  AcquireFailed(GetRetryDelay());
}

void CPushItem::FatalNotCalm(bool shadowCopiesEnabled) {
  if (shadowCopiesEnabled) {
    LogEvent(L"FATAL NOT CALM (->VSS) ");
    // The due time is left alone, so the shadow step does not wait for another calm time.
    m_State = PUSH_ACQUIRING_SHADOW;
  } else {
    LogEvent(L"FATAL NOT CALM (no VSS) ");
    NotCalmRetry();
  }
}

// Waiting for cache space is no failure: the counts, the recorded attributes and the cached copy
// stay, so a full cache does not drive the item towards a shadow copy.
void CPushItem::AcquireDelayed() {
  LogEvent(L"Acquire delayed");
  StartCalming(GetRetryDelay());
}

// The common way back after a failure. The server's offset is kept; the cached copy is deleted, so
// the next attempt has to make a new one.
void CPushItem::AcquireFailed(int64_t delay) {
  ++m_RetryCount;
  ++m_AcquireFailures;
  // Without the new size and time stamp, CalmCheck would compare with the old ones and find a file
  // that changed once not calm again.
  LoadFileAttributes(m_FileRequested);
  RemoveCacheAsset();
  StartCalming(delay);
  LogEvent(L"AcquireFailed");
}

// Needs an existing copy, a recorded time stamp and, for a push from the start, a digest. The
// resume path in AcquireItem calls it without a copy thread, and may pass an empty digest.
void CPushItem::AcquireOK(const std::wstring& cacheAsset, const std::wstring& diffAsset, const std::wstring& pushType,
                          const std::wstring& md5) {
  // One look at the copy serves both checks and gives its size and time stamp: nothing writes it between.
  FolderBrowser::FileInfo copy;
  const bool copyThere = FolderBrowser::GetFileInfo(copy, cacheAsset);
  Check(copyThere, "FileExists(cacheAsset)", __LINE__, "PushItem");
  Check(m_FileTimeStamp != 0, "m_FileTimeStamp != 0", __LINE__, "PushItem");
  Check(cacheAsset.length() > 0, "cacheAsset.length() > 0", __LINE__, "PushItem");
  if (m_Offset == 0) Check(md5.length() > 0, "md5.length() > 0", __LINE__, "PushItem");
  m_CachedFileAsset = cacheAsset;
  m_DiffAsset = diffAsset;
  m_Md5Digest = md5;
  m_PushType = pushType;
  m_State = PUSH_READY_TO_SEND;
  // The push announces the size and time stamp of the copy being sent, not those of the original,
  // which may have changed since.
  if (copyThere) TakeFileAttributes(copy);
  Check(copyThere, "LoadFileAttributes( m_CachedFileAsset )", __LINE__, "PushItem");
  LogEvent(L"AcquireOK");
  LogEvent(L"MD5=" + m_Md5Digest);
  LogEvent(L"Cache=" + m_CachedFileAsset);
  ReleaseCopyThread();
}

void CPushItem::VssNotSupported() {
  LogEvent(L"Vss Not Supported on this item");
  // Keeps CalmCheck from choosing a shadow copy for this item again until Reset.
  m_ShadowCopyAllowed = false;
  AcquireFailed(kFailureCalmSeconds);
}

// Unlike VssNotSupported, leaves shadow copies allowed, so a later even failure count can try one
// again.
void CPushItem::VssUnableToGetShadow() {
  LogEvent(L"Vss Unable to get shadow");
  AcquireFailed(kFailureCalmSeconds);
}

// Does not count as a failure. The failure count therefore stays even, and after the 30 s
// CalmCheck gives kFatal again, which leads the item back to ask for the volume's state.
void CPushItem::VssStartingUp() {
  StartCalming(kShadowStartingCalmSeconds);
  LogEvent(L"unable to acquire, VSS Starting up");
}

void CPushItem::StartStandardCopy(CCopierThread* thread) {
  LogEvent(L"Start Standard Copy");
  SetCopyThread(thread, PUSH_COPYING);
}

void CPushItem::StartVssCopy(CCopierThread* thread) {
  LogEvent(L"Start VSS Copy");
  SetCopyThread(thread, PUSH_COPYING_SHADOW);
}

void CPushItem::SendOK() {
  LogEvent(L"SendOK");
  m_State = PUSH_SENT;
  // Requests made before this push are answered by it; only one that comes while it is in flight
  // counts as asking again.
  m_AskedAgainAt = 0;
}

// Does nothing unless a push is in flight. In contrast to SendFailed, the cached copy is kept,
// since the next push goes on from it.
void CPushItem::AnswerLost() {
  if (m_State != PUSH_SENT) return;
  LogEvent(L"Answer lost, send again");
  m_State = PUSH_READY_TO_SEND;
  m_AskedAgainAt = 0;
  // The server holds part of the file: its next request names the offset to go on from.
  AwaitServerWord();
}

// Drops the cached copy and starts over with calming, so the file is acquired anew before another
// send.
void CPushItem::SendFailed() {
  LogEvent(L"SEND FAILED");
  AcquireFailed(kFailureCalmSeconds);
}

void CPushItem::PushFailed(const std::wstring& text) {
  LogEvent(L"Push Failed: " + text);
  // SendItem passes this flag on with the next push message.
  m_FailedBefore = true;
  AcquireFailed(GetRetryDelay());
  // RemoveCacheAsset returns early when there is no cached copy and then leaves the diff path, so
  // it is cleared here as well. With the push type set back, a delta is used again only if the
  // next acquisition finds a record of one.
  m_DiffAsset.clear();
  m_PushType = kNativePushType;
}

// Ends the item's way through the pipeline: ReportErrors sends the text to the server and erases
// the item. Being written to the state file, the text also brings the item back as an error after
// a restart.
void CPushItem::PushError(const std::wstring& text) {
  LogEvent(L"Push Error: " + text);
  m_Error = text;
  m_State = PUSH_ERROR;
  RemoveCacheAsset();
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->NotifyBackupError(text, m_FileRequested);
}

void CPushItem::ResumeDisabled() {
  LogEvent(L"resume disabled");
  // With offset 0 the file is pushed from its start, which requires a digest.
  m_Offset = 0;
}

// Skips calming and copying, so the caller must first have matched the cached copy with the
// request, as VerifyResume does. No digest is set; SendItem accepts that for an offset above 0.
void CPushItem::Resuming(const std::wstring& cacheAsset) {
  LogEvent(L"resuming");
  m_State = PUSH_READY_TO_SEND;
  m_CachedFileAsset = cacheAsset;
}

void CPushItem::AbandonCopy() {
  // The thread has to end first, as it may still be writing the copy when the item goes back to
  // calming.
  ReleaseCopyThread();
  AcquireFailed(GetRetryDelay());
}

void CPushItem::RecheckNow() { m_NextTime = TimeTool::Now(); }

void CPushItem::RemoveCacheAsset() {
  if (m_CachedFileAsset.empty()) return;
  LogEvent(L"RemoveCacheAsset: " + m_CachedFileAsset);
  DeleteIfThere(m_CachedFileAsset);
  DeleteIfThere(m_DiffAsset);
  m_CachedFileAsset.clear();
  m_DiffAsset.clear();
}

void CPushItem::SetCopyThread(CCopierThread* thread, PushState state) {
  if (m_pCopyThread) {
    // A new copy may start only after the previous one has ended, otherwise two threads could
    // write the same cache file.
    Check(!m_pCopyThread->IsRunning(), "!m_pCopyThread->IsThreadRunning()", __LINE__, "PushItem");
    ReleaseCopyThread();
  }
  // State and percentages are set before the thread is started, so progress from an earlier copy
  // is not shown for this one.
  m_State = state;
  m_CopyPercent = 0;
  m_DeltaPercent = 0;
  m_pCopyThread = thread;
  if (m_pCopyThread) m_pCopyThread->WaitStartThread(kCopyThreadStartWaitMs);
}

// Stops the thread and forgets it but does not free it: the manager's thread table owns the
// object. Without a thread it does nothing, so a second call does no harm.
void CPushItem::ReleaseCopyThread() {
  if (!m_pCopyThread) return;
  m_pCopyThread->StopThread();
  m_pCopyThread = nullptr;
}
