// IServerCallback is the session controller as the queue operator and the protocol dispatcher see it:
// the operator hands it the timer tick and every processed message, the dispatcher reaches the session
// through it (log, running state, replies, socket state, the session's queue operator). ServerCtrl
// implements it; tests give their own.
//
// The message callbacks run on the queue operator's thread, OnTimer on its timer thread; the rest may
// be called from any thread and synchronise what they touch themselves.
#pragma once

#include <cstdint>
#include <string>

class CMessageEnvelope;
class CTarvoMessage;
class LogClient;
class RFThread;

class IServerCallback {
 public:
  virtual ~IServerCallback() = default;

  // Once a second on the queue operator's timer thread, which is passed so that the callee can ask it
  // whether to go on (KeepRunning). The result is not used by the operator.
  virtual bool OnTimer(RFThread* timerThread) = 0;
  // A received message that answers no outstanding request, or whose specific callback declined it.
  // False: nobody handled it (the operator logs "HandleFailed: ").
  virtual bool OnServerMessage(CTarvoMessage& message) = 0;
  // A srv_ok / srv_error that answers the request of the envelope. False: offered to OnServerMessage.
  virtual bool OnServerOk(CTarvoMessage& reply, const CMessageEnvelope& request) = 0;
  virtual bool OnServerError(CTarvoMessage& reply, const CMessageEnvelope& request) = 0;
  // Ends the connected session at the next step (logged with the reason).
  virtual void RequestDisconnect(const std::wstring& reason) = 0;

  // The session's log client (channel "Com"); it lives as long as the controller.
  virtual LogClient& GetLog() = 0;
  // Whether the controller runs (between Init and Shutdown).
  virtual bool IsRunning() const = 0;
  // cl_ok with the text / cl_error with the text, under the id of the server message they answer.
  // False when the session cannot queue them.
  virtual bool SendOk(int32_t messageId, const std::wstring& text) = 0;
  virtual bool SendError(const std::wstring& text, int32_t messageId) = 0;
  // Whether the server connection has a socket and it is connected.
  virtual bool IsSocketConnected() = 0;
  // Hands the validated message to the session's current queue operator (CTarvoQueueOperator::
  // SendMessage) and returns its result, holding the controller's queue lock so that the operator
  // cannot end meanwhile; false when the session has no queue operator.
  virtual bool SendToQueueOperator(const CTarvoMessage& message) = 0;
  // Whether the logged-on user is idle (the interface's idle detector, mirrored through the scoreboard);
  // the dispatcher compares it after every timer pass.
  virtual bool IsUserIdle() const = 0;
};
