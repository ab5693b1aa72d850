/*
 * Runs a procedure in a loop on its own thread, steered by two events. Start creates the thread,
 * sets go to let Body proceed, then waits for running; Body loops until running is reset.
 */
#include "windows/Thread.h"

#include <cerrno>
#include <exception>
#include <string>
#include <thread>

#include "base/SyncLog.h"

namespace tarvo::sync {

CThread::~CThread() {
  // Closing the handle does not stop the thread, and Body keeps using this object, hence the join
  // beforehand.
  if (threadHandle != nullptr) CloseHandle(threadHandle);
}

int CThread::Start(Procedure newProcedure, void* newArgument) {
  procedure = newProcedure;
  argument = newArgument;
  return Start();
}

int CThread::Start() {
  if (threadHandle != nullptr) {  // an earlier run that has ended
    CloseHandle(threadHandle);
    threadHandle = nullptr;
  }
  errno = 0;
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, &Body, this, 0, &id);
  // Falls back to EAGAIN because returning 0 would report success.
  if (handle == nullptr) return errno != 0 ? errno : EAGAIN;
  threadHandle = handle;
  threadId = id;
  go.Set();
  // Until the thread runs; also ends should the thread end before the starter sees it run.
  HANDLE both[2] = {running.Handle(), threadHandle};
  WaitForMultipleObjects(2, both, FALSE, INFINITE);
  return 0;
}

bool CThread::IsCurrentThread() const { return threadId != 0 && threadId == GetCurrentThreadId(); }

void CThread::Join() {
  // The handle stays open afterwards, so Join may be called again.
  if (threadHandle != nullptr) WaitForSingleObject(threadHandle, INFINITE);
}

void CThread::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

void CThread::Yield() { std::this_thread::yield(); }

DWORD WINAPI CThread::Body(LPVOID parameter) {
  auto* self = static_cast<CThread*>(parameter);
  self->go.WaitMs(-1);
  self->running.Set();
  // Checked between calls, so a procedure that does not return keeps Join waiting. A null
  // procedure ends the thread at once.
  while (self->running.IsSet() && self->procedure != nullptr) {
    try {
      self->procedure(self->argument);
    } catch (const std::exception& e) {
      LogInfo(std::string("CThread exception: ") + e.what());
    } catch (...) {
      LogInfo("CThread exception: unknown");
    }
  }
  self->threadId = 0;
  self->running.Reset();
  return 0;
}

}  // namespace tarvo::sync
