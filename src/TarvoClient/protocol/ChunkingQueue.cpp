#include "protocol/ChunkingQueue.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "win_file.h"
#include "win_thread.h"

// ---- CPrefetchThread ----

namespace {
std::atomic<DWORD> s_pauseAfterFileMs{10};
std::atomic<DWORD> s_pauseAfterPassMs{100};

void Pause(const std::atomic<DWORD>& milliseconds) {
  if (const DWORD ms = milliseconds.load(); ms > 0) Sleep(ms);
}
}  // namespace

void CPrefetchThread::SetPausesForTests(DWORD afterFileMs, DWORD afterPassMs) {
  s_pauseAfterFileMs = afterFileMs;
  s_pauseAfterPassMs = afterPassMs;
}

CPrefetchThread::MyThread::MyThread(CPrefetchThread* owner) : RFThread("CPrefetchThread", owner), m_Owner(owner) {
  m_WorkEvent.Reset();
}

void CPrefetchThread::AddSerial(uint32_t serial) {
  CSLockGuard guard(m_Lock);
  m_Serials.insert(serial);
  m_Thread.SetWork();
  if (!m_Thread.IsRunning()) m_Thread.WaitStartThread(1000);
}

void CPrefetchThread::RemoveSerial(uint32_t serial) {
  m_Serials.erase(serial);
  if (m_Serials.empty()) m_Thread.ResetWork();
}

void CPrefetchThread::ClearSerials() {
  CSLockGuard guard(m_Lock);
  m_Serials.clear();
}

void CPrefetchThread::RunPasses(MyThread& thread) {
  while (thread.KeepRunning() && !g_ShuttingDown) {
    std::set<uint32_t> serials;
    {
      CSLockGuard guard(m_Lock);
      serials = m_Serials;
    }
    std::vector<uint32_t> finished;
    bool stopped = false;
    for (uint32_t serial : serials) {
      if (!thread.KeepRunning()) {
        stopped = true;
        break;
      }
      if (!m_Queue.Refill(serial)) finished.push_back(serial);
      Pause(s_pauseAfterFileMs);
    }
    if (!stopped) {
      CSLockGuard guard(m_Lock);
      for (uint32_t serial : finished) RemoveSerial(serial);
    }
    Pause(s_pauseAfterPassMs);
    // The work event stays set while any serial waits, so this returns at once then. With none, a pass
    // would find nothing to refill: the thread sleeps until AddSerial sets the event (or a stop, or the
    // process's shutdown), instead of waking twice a second for an empty pass.
    HANDLE handles[2] = {thread.GetWorkEvent(), g_ShutdownEvent};
    thread.WaitForHandles(handles, 2, INFINITE, false);
    if (!thread.KeepRunning()) break;
  }
}

bool CPrefetchThread::MyThread::ThreadMain() {
  m_Owner->RunPasses(*this);
  m_Owner->ClearSerials();
  return true;
}

// ---- CChunkingQueue ----

CChunkingQueue::CChunkingQueue() : m_Prefetch(*this) {}

CChunkingQueue::~CChunkingQueue() {
  {
    CSLockGuard guard(*this);
    m_DisconnectEvent.Set();
  }
  // Stopped without the lock: a refill in progress takes it to check its copy in.
  m_Prefetch.Stop();
  CSLockGuard guard(*this);
  m_ChunkingQueue.clear();
}

bool CChunkingQueue::Add(const CTarvoMessage& message) {
  HANDLE file = OpenFileForRead(message.GetFileName(), FILE_FLAG_NO_BUFFERING);
  if (file == INVALID_HANDLE_VALUE) return false;
  CSLockGuard guard(*this);
  ++m_NextSerialNumber;
  auto stored = m_ChunkingQueue.try_emplace(m_NextSerialNumber, m_DisconnectEvent.GetHandle()).first;
  if (!stored->second.Init(message, file, m_NextSerialNumber)) {
    Check(false, "m_ChunkingQueue[m_NextSerialNumber].Init( M, hFile, m_NextSerialNumber )", __LINE__, "ChunkingQueue");
  }
  m_Prefetch.AddSerial(m_NextSerialNumber);
  return true;
}

CMessageEnvelope* CChunkingQueue::NextChunk() {
  CSLockGuard guard(*this);
  for (auto it = m_ChunkingQueue.begin(); it != m_ChunkingQueue.end();) {
    it = it->second.IsDone() ? m_ChunkingQueue.erase(it) : std::next(it);
  }
  if (m_ChunkingQueue.empty()) return nullptr;
  auto iter = m_LastServed < 0 ? m_ChunkingQueue.end() : m_ChunkingQueue.find(static_cast<uint32_t>(m_LastServed));
  if (iter == m_ChunkingQueue.end()) {
    iter = m_ChunkingQueue.begin();
  } else if (++iter == m_ChunkingQueue.end()) {
    iter = m_ChunkingQueue.begin();
  }
  Check(iter != m_ChunkingQueue.end(), "iter != m_ChunkingQueue.end()", __LINE__, "ChunkingQueue");
  m_LastServed = iter->first;
  return iter->second.PopChunk();
}

bool CChunkingQueue::Refill(uint32_t serial) {
  if (m_DisconnectEvent.IsSet()) return false;
  CChunkingItem copy(nullptr);
  uint64_t queuedBytes = 0;
  size_t queuedPackets = 0;
  {
    CSLockGuard guard(*this);
    auto it = m_ChunkingQueue.find(serial);
    if (it == m_ChunkingQueue.end()) return false;
    // One refill per item at a time: a second caller leaves it to the one that holds the copy.
    if (it->second.IsCheckedOut()) return true;
    it->second.CheckOut(copy, queuedBytes, queuedPackets);
  }
  bool more = false;
  bool failed = false;
  try {
    more = copy.RefillChunks(queuedBytes, queuedPackets, false);
  } catch (const std::exception& e) {
    failed = true;
    LogClient("CCQ").Error("refill failed: " + std::string(e.what()));
  } catch (...) {
    failed = true;
    LogClient("CCQ").Error(L"refill failed");
  }
  CSLockGuard guard(*this);
  auto it = m_ChunkingQueue.find(serial);
  if (it == m_ChunkingQueue.end()) return false;
  try {
    // The copy goes back even after a failure, so the item is never left checked out. What a failed
    // refill did is unknown (a chunk read but not queued, the digest ahead of the packets), so its
    // file ends as a failed read does, and the serial leaves the prefetch set.
    it->second.CheckIn(copy);
    if (failed && !it->second.IsCompleted()) it->second.TerminateUpload(L"SHARING_VIOLATION");
  } catch (const std::exception& e) {
    failed = true;
    LogClient("CCQ").Error("check-in failed: " + std::string(e.what()));
  } catch (...) {
    failed = true;
    LogClient("CCQ").Error(L"check-in failed");
  }
  return more && !failed;
}

bool CChunkingQueue::CancelFile(const std::wstring& fileName) {
  CSLockGuard guard(*this);
  for (auto& [serial, item] : m_ChunkingQueue) {
    LogClient("AFT").Trace(fileName);
    if (item.Abort(fileName)) return true;
  }
  return false;
}

void CChunkingQueue::ContinueChunking(const CTarvoMessage& message) {
  CSLockGuard guard(*this);
  for (auto& [serial, item] : m_ChunkingQueue) item.Continue(message);
}

void CChunkingQueue::Clear(std::vector<CMessageEnvelope>& unsentRequests) {
  m_DisconnectEvent.Set();
  m_Prefetch.Stop();
  CSLockGuard guard(*this);
  for (auto& [serial, item] : m_ChunkingQueue) item.DropUnsent(unsentRequests);
  m_ChunkingQueue.clear();
  m_NextSerialNumber = 0;
  m_LastServed = -1;
}
