/*
 * Keeps a running MD5 through a transfer and rebuilds it when the transfer resumes. StartFile
 * chooses the starting state: empty, taken from a history node, or skipped in favour of a known
 * digest offered by an earlier writer in this process. After that the caller alternates SavePoint
 * and Update, in that order, because a save point must hold the state before its block is hashed.
 * Offered digests sit in one process-wide list behind a lock. They are handed out as shared
 * pointers to const objects, so a running transfer keeps its digest after the list drops it.
 */
#include "config/ResumableMD5.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "Core/CSLockable.h"
#include "Core/CSleepThrottle.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/RecordFile.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "config/TarvoClientSettings.h"

namespace {

const char kFile[] = "ResumableMD5";

std::wstring Hex(uint64_t value) { return UInt64ToWString(value, 16); }

// Moving by zero from the current position reports where the handle stands without changing it.
bool GetPosition(HANDLE file, LARGE_INTEGER& position) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return SetFilePointerEx(file, zero, &position, FILE_CURRENT) != FALSE;
}

}  // namespace

// Not changed once it is in the list, so readers use it without the lock. A 25 MiB file has two
// steps (10 and 20 MiB) and the end state.
struct CResumableMD5::KnownDigest {
  std::wstring path;
  uint64_t size = 0;
  int64_t writeTime = 0;
  std::vector<MD5_CTX> steps;  // steps[i]: the state after the first (i + 1) * kSavePointStep bytes
  // The state after all size bytes, before MD5Final, so hashing can continue from it if the file
  // turns out longer.
  MD5_CTX end;
};

namespace {

// The offered digests, newest last. A copy in flight and a push in flight need two; a few more cover a
// push that goes again after its link failed.
constexpr size_t kMostKnown = 4;
using KnownList = std::vector<std::shared_ptr<const CResumableMD5::KnownDigest>>;

CSLockable& KnownLock() {
  static CSLockable lock;
  return lock;
}

// Callers hold KnownLock for as long as they use the returned reference.
KnownList& Known() {
  static KnownList known;
  return known;
}

// The path is compared exactly, case included. OfferAsKnown erases the path's older entry before
// adding one, so the first hit settles the answer: a differing size or write time means no digest.
std::shared_ptr<const CResumableMD5::KnownDigest> FindKnown(const std::wstring& path, uint64_t size, int64_t writeTime) {
  CSLockGuard guard(KnownLock());
  for (const auto& known : Known())
    if (known->path == path) return known->size == size && known->writeTime == writeTime ? known : nullptr;
  return nullptr;
}

// The caller already holds KnownLock.
void EraseKnownLocked(const std::wstring& path) {
  std::erase_if(Known(), [&](const auto& known) { return known->path == path; });
}

}  // namespace

// Stops later StartFile calls from finding the digest; a transfer that already took it goes on
// using its own reference.
void ForgetKnownDigest(const std::wstring& path) {
  CSLockGuard guard(KnownLock());
  EraseKnownLocked(path);
}

// StartFile relies on this empty state when it starts at 0 without a known digest, or resumes
// without a usable history node.
CResumableMD5::CResumableMD5() { MD5Init(&m_context); }

// The known digest is shared, not duplicated. The step-keeping flag and the kept steps also stay
// the target's own.
CResumableMD5& CResumableMD5::operator=(const CResumableMD5& other) {
  if (this == &other) return *this;
  m_context = other.m_context;
  m_offset = other.m_offset;
  m_savePointIndex = other.m_savePointIndex;
  m_historyPath = other.m_historyPath;
  m_nodes = other.m_nodes;
  m_fileRecord = other.m_fileRecord;
  m_fed = other.m_fed;
  m_known = other.m_known;
  m_contextAt = other.m_contextAt;
  return *this;
}

// Polls without waiting; a null or invalid handle means no stop can be requested. The event has to
// stay signalled once set, because LoadHistory asks again after LoadRecords has already seen the
// stop.
bool CResumableMD5::IsStopped() const {
  return m_stopEvent != nullptr && m_stopEvent != INVALID_HANDLE_VALUE && WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}

void CResumableMD5::ResetNodes() {
  m_savePointIndex = 0;
  m_nodes.clear();
}

// A known digest takes precedence over keeping steps; with neither, the bytes are simply hashed
// and m_fed is not counted.
void CResumableMD5::Update(const void* bytes, DWORD count) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  if (m_known) {
    UpdateKnown(data, count);
    return;
  }
  if (!m_keepSteps) {
    MD5Update(&m_context, data, count);
    return;
  }
  while (count > 0) {
    // Cuts the block at the next step boundary so that the state is kept exactly there. With
    // 10,000,000 bytes fed and a block of 1,000,000, the first part is 485,760 bytes, reaching
    // 10,485,760; the state is stored and the remaining 514,240 bytes follow.
    const DWORD part = static_cast<DWORD>(std::min<uint64_t>(count, kSavePointStep - m_fed % kSavePointStep));
    MD5Update(&m_context, data, part);
    data += part;
    count -= part;
    m_fed += part;
    if (m_fed % kSavePointStep == 0) m_steps.push_back(m_context);
  }
}

void CResumableMD5::UpdateKnown(const unsigned char* data, DWORD count) {
  const uint64_t end = m_fed + count;
  if (end > m_known->size) {
    // More bytes than the known file had (it grew): hashed from here on.
    if (m_contextAt != m_fed) m_context = KnownStateAt(m_fed);
    // With the digest gone, later Update calls hash in the ordinary way, which is why m_context
    // had to be brought up to m_fed first.
    m_known.reset();
    MD5Update(&m_context, data, count);
    m_fed = end;
    return;
  }
  // Only a save point to come looks at the state: that of the first block offset in the step the bytes
  // reach, so the state is made from the step's start when the bytes cross into a step without one yet.
  const uint64_t step = SavePointIndexOf(end);
  // While the bytes stay in the step of the last save point nothing is hashed and m_context falls
  // behind; m_contextAt records how far it got.
  if (step > m_savePointIndex) {
    const uint64_t start = step * kSavePointStep;
    uint64_t skip = 0;
    if (start > m_fed) {
      // Example: 10,000,000 bytes fed, a block of 1,000,000. The step starts at 10,485,760, so the
      // stored state replaces hashing the first 485,760 bytes and only the last 514,240 are
      // hashed. The next SavePoint, at 11,000,000, then finds its state ready.
      m_context = m_known->steps[step - 1];
      skip = start - m_fed;
    } else if (m_contextAt != m_fed) {
      m_context = KnownStateAt(m_fed);
    }
    MD5Update(&m_context, data + skip, static_cast<unsigned int>(count - skip));
    m_contextAt = end;
  }
  m_fed = end;
}

// Starts from the nearest kept state and hashes the rest from disk. For offset 25 MiB in a larger
// file it takes steps[1], the state at 20 MiB, and reads 5 MiB in blocks of up to 64 KiB. It opens
// its own handle, so the transfer's file position is not disturbed.
MD5_CTX CResumableMD5::KnownStateAt(uint64_t offset) const {
  if (offset == m_known->size) return m_known->end;
  const uint64_t step = std::min<uint64_t>(SavePointIndexOf(offset), m_known->steps.size());
  MD5_CTX state;
  if (step == 0) {
    MD5Init(&state);
  } else {
    state = m_known->steps[step - 1];
  }
  uint64_t at = step * kSavePointStep;
  HANDLE file = OpenFileForRead(m_known->path, 0);
  LARGE_INTEGER start;
  start.QuadPart = static_cast<LONGLONG>(at);
  // A position past the offset marks the failure: the read loop is skipped and the line below it
  // is logged.
  if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) at = offset + 1;
  std::unique_ptr<BYTE[]> buffer(new BYTE[kBufSize]);
  while (at < offset) {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(kBufSize, offset - at));
    if (!ReadFile(file, buffer.get(), wanted, &read, nullptr) || read == 0) break;
    MD5Update(&state, buffer.get(), read);
    at += read;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (at != offset) LogClient(L"MD5").Info(L"known digest: bytes up to 0x" + Hex(offset) + L" not read: " + m_known->path);
  return state;
}

// Call before the first Update: the byte count restarts at zero, but m_context is not reset.
void CResumableMD5::KeepSteps() {
  m_keepSteps = true;
  m_fed = 0;
  m_steps.clear();
}

// Call once the writer has finished with the file, since the size and write time read here are
// what FindKnown later compares.
void CResumableMD5::OfferAsKnown(const std::wstring& path) const {
  FolderBrowser::FileInfo info;
  if (!m_keepSteps || m_fed < kMinimumKnownSize || !FolderBrowser::GetFileInfoDirect(info, path) || info.size != m_fed)
    return;
  auto known = std::make_shared<KnownDigest>();
  known->path = path;
  known->size = info.size;
  known->writeTime = info.writeTime;
  known->steps = m_steps;
  known->end = m_context;
  // The digest is built before the lock is taken, so the list is held only for the exchange.
  // Erasing the same path first keeps one entry per path and may free the place that would
  // otherwise cost the oldest entry.
  CSLockGuard guard(KnownLock());
  EraseKnownLocked(path);
  KnownList& list = Known();
  if (list.size() >= kMostKnown) list.erase(list.begin());
  list.push_back(std::move(known));
}

std::wstring CResumableMD5::GetHexDigest() const {
  // MD5Final alters the state it finishes, hence the copy. With a known digest the end state
  // serves a complete file, and m_context serves if it stands at m_fed; only other offsets need
  // the file read again.
  MD5_CTX copy = !m_known                ? m_context
                 : m_fed == m_known->size ? m_known->end
                 : m_contextAt == m_fed   ? m_context
                                          : KnownStateAt(m_fed);
  unsigned char digest[16];
  MD5Final(digest, &copy);
  return _S2W(MD5DigestToHex(digest));
}

// The offset must equal the number of bytes hashed so far. Indexes change at multiples of
// 10,485,760: offset 10,485,759 has index 0 and adds nothing, while 11,000,000 has index 1 and,
// coming after index 0, adds a node.
void CResumableMD5::SavePoint(uint64_t offset) {
  m_offset = offset;
  uint64_t index = SavePointIndexOf(offset);
  if (index == m_savePointIndex) return;
  // UpdateKnown may have left the state behind; storing it unchanged would pair the offset with
  // the wrong digest state.
  if (m_known && m_contextAt != offset) {
    m_context = KnownStateAt(offset);
    m_contextAt = offset;
  }
  ResumeContextNode node;
  node.context = m_context;
  node.offset = offset;
  m_nodes.push_back(node);
  SaveHistory();
  m_savePointIndex = index;
}

// Writes the file record and then all nodes, not just the newest. When a stop is requested or the
// file does not open, the nodes remain in memory and hashing carries on.
void CResumableMD5::SaveHistory() {
  if (IsStopped()) return;
  CRecordFile file(true);
  if (!file.Open(m_historyPath)) return;
  file.WriteRecord(kFileRecordType, &m_fileRecord, sizeof(m_fileRecord));
  CSleepThrottle throttle(100, 10);
  LogClient log(L"MD5");
  for (const ResumeContextNode& node : m_nodes) {
    throttle.Tick();
    if (!file.WriteRecord(kContextNodeType, &node, sizeof(node))) {
      Check(false, "FALSE", 279, kFile);
      file.Close();
      DeleteOwnerOnlyFile(m_historyPath);
      log.Info(L"Write failed on record: 0x" + Hex(node.offset));
    }
  }
  file.Close();
}

// Appends to m_nodes, so LoadHistory empties the list first.
bool CResumableMD5::LoadRecords() {
  LogClient log(L"MD5");
  CRecordFile file(false);
  if (!file.Open(m_historyPath)) return false;
  log.Info(L"opened history file: " + m_historyPath);
  DWORD type = 0;
  CRawBuffer recordData;
  while (file.ReadRecord(type, recordData)) {
    if (IsStopped()) return false;
    // A record shorter than its type's (an empty one too) is damage, as a truncated file is: the load
    // fails. A longer one gives its first bytes.
    if (type == kFileRecordType) {
      Check(recordData.GetSize() == sizeof(ResumeFileRecord), "recordData.GetSize() == sizeof(fileRecord)", 321, kFile);
      if (recordData.GetSize() < sizeof(ResumeFileRecord)) return false;
      ResumeFileRecord record;
      std::memcpy(&record, recordData.GetData(), sizeof(record));
      m_fileRecord = record;
      log.Info(L"FileInfo: timestamp:" + Int64ToWString(record.timestamp) + L", fileSize:" + Hex(record.fileSize));
    } else if (type == kContextNodeType) {
      Check(recordData.GetSize() == sizeof(ResumeContextNode), "recordData.GetSize() == sizeof(contextNode)", 334, kFile);
      if (recordData.GetSize() < sizeof(ResumeContextNode)) return false;
      ResumeContextNode node;
      std::memcpy(&node, recordData.GetData(), sizeof(node));
      m_nodes.push_back(node);
    } else {
      Check(false, "FALSE", 346, kFile);
    }
  }
  return true;
}

// On damage or an exception the nodes are dropped, and StartFile then hashes from the first byte.
bool CResumableMD5::LoadHistory() {
  LogClient log(L"MD5");
  ResetNodes();
  m_offset = 0;
  bool loaded = false;
  bool stopped = false;
  try {
    loaded = LoadRecords();
    // A stop request ends the load without the failure lines; the nodes read so far stay.
    stopped = !loaded && IsStopped();
  } catch (const std::exception& e) {
    log.Info(L"exception: " + _S2W(e.what()));
  } catch (...) {
    log.Info(L"unknown exception, loading history");
  }
  if (stopped) return false;
  if (!loaded) {
    log.Info(L"failed to load md5 history: " + m_historyPath);
    ResetNodes();
    return false;
  }
  // Offsets must rise strictly, because StartFile stops its search at the first node past the
  // resume offset. Offsets of 10, 20 and 20 MiB reject the whole history; a node following offset
  // 0 is not compared.
  for (size_t i = 1; i < m_nodes.size(); ++i) {
    uint64_t lastOffset = m_nodes[i - 1].offset;
    if (lastOffset == 0) continue;
    Check(m_nodes[i].offset > lastOffset, "N.offset > lastOffset", 358, kFile);
    if (m_nodes[i].offset <= lastOffset) {
      log.Trace(L"ERROR IN RESUME FILE -- N.Offset(" + UInt64ToWString(m_nodes[i].offset) + L") lastOffset(" +
                UInt64ToWString(lastOffset) + L")");
      ResetNodes();
      return false;
    }
  }
  return true;
}

bool CResumableMD5::StartFile(const std::wstring& fileName, const std::wstring& direction, const std::wstring& key,
                              HANDLE file, HANDLE stopEvent, uint64_t startOffset) {
  m_key = key;
  m_stopEvent = stopEvent;
  m_historyPath = GetResumeHistoryPath(direction, key);
  // SaveHistory writes into this folder later, so it is created before the first save point.
  CreateOwnerOnlyFolder(GetParentFolder(m_historyPath));
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfoDirect(info, fileName)) return false;
  m_fileRecord.fileSize = info.size;
  m_fileRecord.timestamp = info.writeTime;
  // Known digests are used only for a start at 0; a resume goes through the history instead.
  if (startOffset == 0) {
    m_known = FindKnown(fileName, info.size, info.writeTime);
    if (m_known) {
      MD5Init(&m_context);
      m_fed = 0;
      m_contextAt = 0;
    }
    return true;
  }

  LogClient log(L"MD5");
  log.Info(L"MD5-Resume 0x" + Hex(startOffset));
  uint64_t position = 0;
  if (LoadHistory()) {
    // Finds the last node at or before the offset. Resuming at 25 MiB with nodes at 10, 20 and 30
    // MiB picks 20, drops 30 and leaves 5 MiB to hash.
    const ResumeContextNode* chosen = nullptr;
    for (const ResumeContextNode& node : m_nodes) {
      if (node.offset > startOffset) break;
      chosen = &node;
    }
    if (chosen == nullptr) {
      ResetNodes();
    } else {
      // A copy, because the removal below also takes a node lying exactly at startOffset, which
      // would leave the pointer dangling.
      const ResumeContextNode node = *chosen;
      log.Trace(L"Using history: offset 0x" + Hex(node.offset));
      m_context = node.context;
      m_savePointIndex = SavePointIndexOf(node.offset);
      log.Trace(L"Setting SavePoint: " + UInt64ToWString(m_savePointIndex));
      while (!m_nodes.empty() && m_nodes.back().offset >= startOffset) m_nodes.pop_back();
      log.Info(L"MD5-Resume-SetFilePointer 0x" + Hex(node.offset));
      LARGE_INTEGER reqPos, actualPos;
      reqPos.QuadPart = static_cast<LONGLONG>(node.offset);
      actualPos.QuadPart = -1;
      Check(SetFilePointerEx(file, reqPos, &actualPos, FILE_BEGIN) != FALSE,
            "SetFilePointerEx( hFile, reqPos, &actualPos, FILE_BEGIN )", 134, kFile);
      Check(reqPos.QuadPart == actualPos.QuadPart, "reqPos.QuadPart == actualPos.QuadPart", 135, kFile);
      position = node.offset;
    }
  }

  // Without a chosen node the position is 0 and everything before the offset is hashed again; the
  // handle must then stand at the file's start.
  uint64_t bytesLeft = startOffset - position;
  std::unique_ptr<BYTE[]> buffer(new BYTE[kBufSize]);
  log.Info(L"rebuilding MD5, bytes to read: 0x" + Hex(bytesLeft));
  while (bytesLeft > 0) {
    if (IsStopped()) return false;
    DWORD bytesToRead = bytesLeft <= kBufSize ? static_cast<DWORD>(bytesLeft) : kBufSize;
    Check(bytesToRead > 0, "bytesToRead > 0", 162, kFile);
    Check(bytesToRead <= kBufSize, "bytesToRead <= BUFSIZE", 163, kFile);
    LARGE_INTEGER currentPosition;
    currentPosition.QuadPart = -1;
    Check(GetPosition(file, currentPosition), "SetFilePointerEx( hFile, distanceToMove, &currentPosition, FILE_CURRENT )",
          46, kFile);
    Check(static_cast<uint64_t>(currentPosition.QuadPart) == position, "currentPosition.QuadPart == expectedFilePosition",
          47, kFile);
    DWORD read = 0;
    if (!ReadFile(file, buffer.get(), bytesToRead, &read, nullptr)) break;
    // Comes before Update, while the state still covers exactly the bytes before position. A
    // rebuild from 0 thus recreates the save points it passes.
    SavePoint(position);
    position += read;
    // The file ended before the resume offset; bytesLeft stays above zero, so the resume fails.
    if (read == 0) break;
    Update(buffer.get(), read);
    bytesLeft -= read;
    if (g_ShuttingDown) break;
  }
  if (bytesLeft == 0) {
    Check(bytesLeft == 0, "TotalBytesLeftToRead == 0", 198, kFile);
    LARGE_INTEGER actualPos;
    actualPos.QuadPart = -1;
    Check(GetPosition(file, actualPos), "SetFilePointerEx( hFile, reqPos, &actualPos, FILE_CURRENT )", 205, kFile);
    Check(static_cast<uint64_t>(actualPos.QuadPart) == startOffset, "actualPos.QuadPart == offset", 206, kFile);
    return true;
  }
  log.Info(L"resume failed " + UInt64ToWString(bytesLeft));
  return false;
}

// Hashing the key keeps characters that a file name cannot hold out of the path. The direction
// suffix separates the histories of two transfers with the same key.
std::wstring GetResumeHistoryPath(const std::wstring& direction, const std::wstring& key) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  std::wstring folder = settings ? settings->GetConfigFolder() : std::wstring();
  return folder + L"\\resume\\" + MD5OfString(key) + L".dat." + direction;
}

void DeleteResumeHistory(const std::wstring& direction, const std::wstring& key) {
  DeleteOwnerOnlyFile(GetResumeHistoryPath(direction, key));
}
