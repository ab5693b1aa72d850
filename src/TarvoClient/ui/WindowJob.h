// CWindowJob is work a window hands to a thread of its own so that the user-interface thread never
// waits for it: the thread runs the job, keeps its result and posts the window a message, which the
// window answers on the UI thread by taking the result. A window that goes (or no longer wants the
// answer) stops the posting; its end waits a bounded time for a job still running, joins the thread
// when the job ends in time and otherwise leaves it to end on its own (the job touches only what it
// holds, never the window).
//
//   m_job.Start(m_hWnd, WM_LOADED, [host] { return Load(host); });
//   ... on WM_LOADED:  Result result;  if (m_job.Take(result)) Show(result);
//   ... on WM_DESTROY: m_job.Finish(std::chrono::seconds(5));
//
// Start, Take, StopPosting and Finish belong to the window's thread; the job runs on the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "win_message.h"

template <class Result>
class CWindowJob {
 public:
  CWindowJob() = default;
  // A job still running gets a short while to end.
  ~CWindowJob() { Finish(std::chrono::seconds(5)); }
  CWindowJob(const CWindowJob&) = delete;
  CWindowJob& operator=(const CWindowJob&) = delete;

  // Runs the job on a new thread; when it ends, the message (wParam and lParam 0) is posted to the
  // window unless posting was stopped. A job that throws gives a default result. False when no thread
  // could be made (nothing runs then). A job of this object that still runs is finished first.
  bool Start(HWND window, UINT message, std::function<Result()> job) {
    Finish(std::chrono::seconds(5));
    auto state = std::make_shared<State>();
    state->window = window;
    state->message = message;
    try {
      m_thread = std::thread([state, job = std::move(job)] {
        Result result;
        try {
          result = job();
        } catch (...) {
          result = Result();
        }
        std::lock_guard<std::mutex> guard(state->lock);
        state->result = std::move(result);
        state->done = true;
        if (state->window) PostMessageW(state->window, state->message, 0, 0);
        state->finished.notify_all();
      });
    } catch (const std::system_error&) {
      return false;
    }
    m_state = state;
    return true;
  }

  // The result, once the job ended (taken once); false before and after.
  bool Take(Result& result) {
    if (!m_state) return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->done || m_state->taken) return false;
    result = std::move(m_state->result);
    m_state->taken = true;
    return true;
  }
  // Whether a job was started and its result is still to come or to be taken.
  bool IsPending() {
    if (!m_state) return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    return !m_state->taken;
  }

  // No message is posted from now on.
  void StopPosting() {
    if (!m_state) return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->window = nullptr;
  }

  // Stops the posting and waits up to the bound for the job: the thread is joined when the job ended,
  // else left to end on its own.
  void Finish(std::chrono::milliseconds bound) {
    if (!m_state) return;
    bool done;
    {
      std::unique_lock<std::mutex> lock(m_state->lock);
      m_state->window = nullptr;
      done = m_state->finished.wait_for(lock, bound, [&] { return m_state->done; });
    }
    if (m_thread.joinable()) {
      if (done) m_thread.join();
      else m_thread.detach();
    }
    m_state.reset();
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable finished;
    HWND window = nullptr;  // under lock; null once nobody waits for the message
    UINT message = 0;
    bool done = false;   // under lock, as the two below
    bool taken = false;
    Result result;
  };

  std::shared_ptr<State> m_state;
  std::thread m_thread;
};
