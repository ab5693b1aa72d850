// A stand-in for the session controller as the queue operator and the protocol dispatcher call it: it
// counts the timer ticks and records every other call as a line of text ("ok 40 for ping_request",
// "message srv_ok 40", "error-reply NOT_SUPPORTED 17", ...), answers with the results the test sets, and lets a test wait for calls or hold
// the queue operator's thread inside OnServerMessage. Replies (SendOk, SendError) are built as the
// controller builds them and go to the queue operator the test gives it, as the controller's would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "protocol/Protocol.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/ServerCallback.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoQueueOperator.h"

namespace tarvo::test {

class RecordingSession : public IServerCallback {
 public:
  bool OnTimer(RFThread*) override {
    int tick;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      tick = ++m_ticks;
      m_changed.notify_all();
    }
    if (tick == 1 && throwOnFirstTick) throw std::runtime_error("tick failed");
    return true;
  }
  bool OnServerMessage(CTarvoMessage& message) override {
    Record("message " + Name(message.GetType()) + " " + std::to_string(message.GetMessageId()));
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_holdMessages) {
      m_held = true;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_holdMessages; });
      m_held = false;
    }
    return messageResult;
  }
  bool OnServerOk(CTarvoMessage& reply, const CMessageEnvelope& request) override {
    Record("ok " + std::to_string(reply.GetMessageId()) + " for " + Name(request.m_MessageType));
    return okResult;
  }
  bool OnServerError(CTarvoMessage& reply, const CMessageEnvelope& request) override {
    Record("error " + std::to_string(reply.GetMessageId()) + " for " + Name(request.m_MessageType));
    return errorResult;
  }
  void RequestDisconnect(const std::wstring& reason) override { Record("disconnect " + _W2S(reason)); }

  LogClient& GetLog() override { return m_log; }
  bool IsRunning() const override { return running.load(); }
  bool SendOk(int32_t messageId, const std::wstring& text) override {
    Record("ok-reply " + _W2S(text) + " " + std::to_string(messageId));
    CTarvoMessage reply;
    Protocol::FormatOkMessage(reply, messageId, 2, text);
    return SendToQueueOperator(reply);
  }
  bool SendError(const std::wstring& text, int32_t messageId) override {
    Record("error-reply " + _W2S(text) + " " + std::to_string(messageId));
    CTarvoMessage reply;
    Protocol::FormatErrorMessage(reply, messageId, 2, text);
    return SendToQueueOperator(reply);
  }
  bool IsSocketConnected() override { return socketConnected.load(); }
  bool IsUserIdle() const override { return userIdle.load(); }
  bool SendToQueueOperator(const CTarvoMessage& message) override {
    Record("queue " + Name(message.GetType()));
    CTarvoQueueOperator* operatorNow = queue.load();
    return operatorNow ? operatorNow->SendMessage(message) : false;
  }

  // Every call so far, in order.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
  }
  // Waits (10 s at most) until the call has been recorded as often as given.
  bool WaitForCall(const std::string& call, size_t times = 1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return Count(call) >= times; });
  }
  // Waits (10 s at most) for the timer ticks, which are counted apart from the calls.
  bool WaitForTicks(int ticks) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ticks >= ticks; });
  }
  // From now on OnServerMessage waits inside until ReleaseMessages; HoldMessages returns once one does.
  void HoldMessages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_holdMessages = true;
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held; });
  }
  // Whether a message is held inside OnServerMessage now.
  bool IsHeld() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_held;
  }
  void ReleaseMessages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_holdMessages = false;
    m_changed.notify_all();
  }

  static std::string Name(int32_t type) { return _W2S(CProtocolHelper::GetMessageName(type)); }

  std::atomic<bool> running{true};
  std::atomic<bool> socketConnected{false};
  std::atomic<bool> userIdle{false};
  std::atomic<bool> messageResult{true};
  std::atomic<bool> okResult{true};
  std::atomic<bool> errorResult{true};
  std::atomic<bool> throwOnFirstTick{false};
  std::atomic<CTarvoQueueOperator*> queue{nullptr};

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(call);
    m_changed.notify_all();
  }
  size_t Count(const std::string& call) const {
    size_t count = 0;
    for (const auto& recorded : m_calls) count += recorded == call;
    return count;
  }

  LogClient m_log{"Com"};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;  // under m_mutex
  bool m_holdMessages = false;       // under m_mutex
  bool m_held = false;               // under m_mutex
  int m_ticks = 0;                   // under m_mutex
};

// A queue operator that signals the test's event when it is destroyed, wherever that happens: a test
// waits for it after OnDisconnect, so that the operator's thread is done before the test's log goes.
class WatchedOperator : public CTarvoQueueOperator {
 public:
  WatchedOperator(IServerCallback* callback, EventObject& gone) : CTarvoQueueOperator(callback), m_gone(gone) {}
  ~WatchedOperator() override { m_gone.Set(); }

 private:
  EventObject& m_gone;
};

}  // namespace tarvo::test
