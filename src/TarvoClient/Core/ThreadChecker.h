// CThreadChecker: the guard of an object that belongs to one thread (the communications thread's
// state, a pipe server, the interface's windows). The object holds a checker as a member and starts
// each operation that must run on its thread with a check; a call from any other thread is reported
// through the check report ('Check Failed: "<text>" @<file>:<line>', Check.h) and answered false, and
// the caller decides whether to go on. The check costs one atomic read.
//
//   class CPipeServer {
//    public:
//     void OnMessage(const Message& message) {
//       m_thread.CheckOwnerThread("CPipeServer::OnMessage on its thread", __LINE__, "PipeServer");
//       ...
//     }
//    private:
//     CThreadChecker m_thread;
//   };
//
// The owner is the thread that made the checker. An object made on one thread for use on another (a
// thread's state built by its parent) calls Detach once it is handed over: the first thread that
// checks afterwards becomes the owner. TARVO_CHECK_THREAD(m_thread, "CPipeServer::OnMessage") writes the
// check with the operation's name, line and file.
//
// Every refused check is counted process-wide (FailedChecks), so that a test can fail when an object
// of its was reached from the wrong thread although the program went on.
#pragma once

#include <atomic>

#include "win_types.h"

class CThreadChecker {
 public:
  // Owned by the calling thread.
  CThreadChecker();
  CThreadChecker(const CThreadChecker&) = delete;
  CThreadChecker& operator=(const CThreadChecker&) = delete;

  // Whether the calling thread is the owner. A detached checker makes the calling thread its owner and
  // answers true.
  bool CalledOnOwnerThread() const;
  // CalledOnOwnerThread; when false, reports the text with the line and file and answers false.
  bool CheckOwnerThread(const char* text, int line, const char* file) const;
  // Forgets the owner: the next thread that checks becomes it.
  void Detach();
  // The owner's thread id, 0 while detached.
  DWORD Owner() const { return m_owner.load(); }
  // How many checks of any checker of the process have been refused so far.
  static unsigned long FailedChecks();

 private:
  mutable std::atomic<DWORD> m_owner;  // 0: detached (no thread has the id 0)
};

// Checks that the calling thread owns the checker; a refusal reports "<operation> on its thread" with
// the line and file of the check. Answers whether the caller is the owner.
#define TARVO_CHECK_THREAD(checker, operation) (checker).CheckOwnerThread(operation " on its thread", __LINE__, __FILE__)
