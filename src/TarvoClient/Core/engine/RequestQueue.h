// Work handed to another thread. The asking thread makes an IRequest on the heap and posts it to a named
// CRequestQueue; from then on the queue owns it. One of the queue's worker threads executes it and
// destroys it. Requests leave the queue in the order they were posted; with one worker they also run
// one after the other, with more they may run at the same time.
//
//   CRequestQueue queue("DI_RQ", 2);
//   queue.Post(new RefreshRequest(path));  // the first post starts the workers
//
// Once the process is shutting down (g_ShuttingDown) nothing pending runs any more: a worker that ends
// its loop then discards what is pending, and a later post discards its request at once, so that an
// engine waiting for its requests to be gone (CPendingRequests) is not left waiting on the queue.
//
// Waking: every worker sleeps on a wake of its own (a flag with a condition variable, no handle), and
// the queue keeps the workers that found nothing to do. A worker that has run a request takes the next
// one without waiting. A post that finds nothing pending wakes one idle worker, unless a worker is
// already on its way to the queue (it will take the request). A worker that takes a request and leaves
// more behind, on the same terms, wakes one more when the next has waited 20 ms already, and otherwise
// wakes one as the stand-by: it takes the oldest request once the busy workers have taken nothing for
// 2 ms or the request has waited 20 ms, and goes idle when the busy workers took everything first. So
// each request wakes at most one thread, a request behind a long one waits about 2 ms for an idle
// worker, and a burst of requests shorter than a wake-up is run by one worker instead of being spread
// over every worker, all queueing on the list's lock. A stop
// asked of a worker (the queue's Stop, the thread pool's shutdown) wakes it too; otherwise a sleeping
// worker looks at the queue every 10 s.
//
// Locks: the pending list and the idle workers have a lock of their own, held only while they change;
// the inherited lock guards the start sequence (and a worker's leaving against it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"

class IRequest {
 public:
  virtual ~IRequest() = default;
  // Does the work on a worker thread. stopEvent is set while the queue is being stopped; a long request
  // may watch it to give up early. Exceptions are swallowed by the worker.
  virtual void Execute(HANDLE stopEvent) = 0;
  // UTF-8 name for the log; valid as long as the request lives.
  virtual const char* GetName() = 0;
};

class CRequestQueue;

// One worker thread of a queue, named after the queue with "Worker" and its index ("DI_RQWorker1").
class CRequestQueueWorker : public RFThread {
 public:
  CRequestQueueWorker(const std::string& name, CRequestQueue* queue);
  ~CRequestQueueWorker() override;
  bool ThreadMain() override;

 protected:
  // Wakes the worker's sleep: the loop ends at once instead of at the next look.
  void OnStopRequested() override;

 private:
  friend class CRequestQueue;
  // Hands the worker a wake: its sleep ends now, or the next one does not begin.
  void Wake();
  // The stops asked for so far.
  unsigned StopsSoFar();
  // Sleeps until a wake (which it takes), a stop asked for after the first stopsSeen ones, or the
  // milliseconds have passed.
  void SleepUntilWoken(DWORD milliseconds, unsigned stopsSeen);

  CRequestQueue* m_pQueue;  // borrowed; owns this worker
  std::mutex m_sleepLock;
  std::condition_variable m_wakeUp;
  bool m_woken = false;     // under m_sleepLock; set by the queue to hand this worker work
  unsigned m_stops = 0;     // under m_sleepLock; stops asked for over the object's life
  bool m_leaving = false;   // under the queue's lock; set as the loop ends, cleared before a new start
  DWORD m_sleepMs = 0;      // on the worker's thread (set by its Take): how long its next sleep lasts
};

class CRequestQueue : public CSLockable {
 public:
  // Makes the workers; starts nothing.
  CRequestQueue(const std::string& name, int workerCount);
  // Stops the workers, destroys them, then discards the pending requests without running them.
  virtual ~CRequestQueue();
  CRequestQueue(const CRequestQueue&) = delete;
  CRequestQueue& operator=(const CRequestQueue&) = delete;

  // Logs "Starting: CRequestQueue" and starts every worker (500 ms each at most).
  void Start();
  // Sets the stop event and stops every worker (5 s each at most). The next post starts them again.
  void Stop();
  // Takes ownership of the request and queues it, starting the workers first when one is not running.
  // While the process is shutting down the request is destroyed unrun instead.
  void Post(IRequest* request);
  // The oldest pending request (now owned by the caller), or null: none pending or the process shutting
  // down.
  IRequest* Pop();
  // Destroys every pending request without running it (their destructors run outside the queue's
  // locks): what an owner does once it has stopped the queue for good, so that nothing it handed over
  // waits for a run that will not come.
  void DiscardPending();
  // False without workers; otherwise whether every worker runs (read from the workers themselves).
  bool IsStarted() const;

  const std::string& GetName() const { return m_name; }
  HANDLE GetStopEvent() const { return m_stopEvent.GetHandle(); }

 private:
  friend class CRequestQueueWorker;
  // The worker's Pop: as Pop, but a worker that finds nothing pending is kept as idle, to be woken by
  // the next post.
  IRequest* Take(CRequestQueueWorker* worker);
  // Under the list lock: the oldest pending request, or null; when more are left, picks one more worker
  // to wake (see Locked_PickWorkerToWake) or the stand-by, whom the caller wakes once the lock is let go.
  std::unique_ptr<IRequest> Locked_PopFront(CRequestQueueWorker*& toWake);
  // Under the list lock: with requests pending and no worker on its way to the queue, the worker that
  // went idle last (now counted as on its way), or null. The caller wakes it after the lock.
  CRequestQueueWorker* Locked_PickWorkerToWake();
  // Under the list lock: forgets the worker as idle; whether it was idle.
  bool Locked_Busy(CRequestQueueWorker* worker);
  // Called by a worker that will look at the queue without waiting: as it starts and after a request.
  void WorkerReturns() { ++m_looking; }
  // Called by a worker whose loop has ended: the next post starts the workers again. At shutdown it
  // discards what is pending.
  void WorkerLeft(CRequestQueueWorker* worker);

  // The pending list's lock (also of m_idle). It is held only for a few steps on the lists, never
  // while anything waits or runs, so taking it never takes long: Pop and the workers wait for it.
  std::mutex m_listLock;
  struct Pending {
    std::unique_ptr<IRequest> request;
    std::chrono::steady_clock::time_point posted;
  };
  std::deque<Pending> m_pending;  // under m_listLock
  std::vector<std::unique_ptr<CRequestQueueWorker>> m_workers;
  std::vector<CRequestQueueWorker*> m_idle;  // under m_listLock; waiting for a wake, newest last
  // Under m_listLock: the worker woken to take the oldest request should the busy ones stall (neither
  // idle nor counted as looking), or null; whether it has slept since, and the requests taken so far and
  // as it went to sleep.
  CRequestQueueWorker* m_standby = nullptr;
  bool m_standbySlept = false;
  uint64_t m_taken = 0;
  uint64_t m_takenBeforeStandby = 0;
  // Workers that will look at the queue without being woken: coming up, woken, or back from a request.
  // Raised without the lock (a worker back from a request), lowered and read under m_listLock.
  std::atomic<int> m_looking{0};
  // Whether Start saw every worker come up and none has left since; Post reads it instead of asking
  // every worker. Set under the inherited lock; cleared by Stop and by a worker that leaves.
  std::atomic<bool> m_started{false};
  EventObject m_stopEvent{true};
  std::string m_name;
};
