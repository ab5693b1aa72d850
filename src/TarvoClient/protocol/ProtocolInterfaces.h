// The interfaces between the protocol dispatcher and the service families that answer the server.
//
// A family (derived from CProtocolHandlerBase) is an IProtocolDispatcherInterface: the dispatcher lets it
// register its handlers, forwards the session's events to it and releases it at the end. The family
// reaches the session through the dispatcher's IProtocolDispatcherInterfaceCallback. A family's nested
// handler objects (named c_m_...) are IProtocolHandler (a server message of the type they registered
// for) or IProtocolErrorHandler (the srv_ok / srv_error that answers a request of the type they
// registered for); they are members of their family and the dispatcher only borrows them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMessageEnvelope;
class CServerAccountInfo;
class CTarvoMessage;
class LogClient;
class ServerCtrl;

class IProtocolHandler {
 public:
  virtual ~IProtocolHandler() = default;
  // A received message of the registered type; the result is not used by the dispatcher.
  virtual bool Handle(CTarvoMessage& message) = 0;
};

class IProtocolErrorHandler {
 public:
  virtual ~IProtocolErrorHandler() = default;
  // The srv_ok / srv_error answering the request of the envelope. False: not handled, and the reply is
  // offered to the session's general handling.
  virtual bool HandleOk(CTarvoMessage& reply, const CMessageEnvelope& request) = 0;
  virtual bool HandleError(CTarvoMessage& reply, const CMessageEnvelope& request) = 0;
};

// One service family as the dispatcher sees it. Every event but RegisterHandlers has an empty default
// in CProtocolHandlerBase.
class IProtocolDispatcherInterface {
 public:
  virtual ~IProtocolDispatcherInterface() = default;
  // Registers the family's handlers with its dispatcher (RegisterHandler, RegisterErrorHandler).
  virtual void RegisterHandlers() = 0;
  virtual void OnStart() = 0;
  virtual void OnStop() = 0;
  virtual void OnDisconnected() = 0;
  virtual void OnConnected() = 0;
  // The account record of the accepted login.
  virtual void OnLoggedIn(const CServerAccountInfo& account) = 0;
  // About once a second while the session is logged in (the queue operator's timer thread).
  virtual void OnTimer() = 0;
  virtual void OnEnterIdle() = 0;
  virtual void OnExitIdle() = 0;
  // After a send pass that wrote at least one packet.
  virtual void OnMessagesSent() = 0;
  // Deletes the family.
  virtual void Release() = 0;
};

// The dispatcher as the families see it.
class IProtocolDispatcherInterfaceCallback {
 public:
  virtual ~IProtocolDispatcherInterfaceCallback() = default;
  // The handler (borrowed) for messages of the type; a second registration for a type reports a failed
  // check and replaces the first.
  virtual void RegisterHandler(int32_t protocolId, IProtocolHandler* handler) = 0;
  // The error handler (borrowed) for the answers to requests of the type; the same rule.
  virtual void RegisterErrorHandler(int32_t protocolId, IProtocolErrorHandler* handler) = 0;
  // The session's log client.
  virtual LogClient& GetLog() = 0;
  // The session controller (null, after a failed check, when there is none).
  virtual ServerCtrl* GetControl() = 0;
  // Queues the validated message for the server. True without sending anything while the session is
  // not running; otherwise the queue operator's result (false when there is none or it has ended).
  virtual bool SendMessage(const CTarvoMessage& message) = 0;
  // cl_error with the text / cl_ok with the text, answering the server message of the id.
  virtual bool SendError(const std::wstring& text, int32_t messageId) = 0;
  virtual bool SendOk(int32_t messageId, const std::wstring& text) = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsSocketConnected() = 0;
  virtual void RequestDisconnect(const std::wstring& reason) = 0;
  // The family stored under the key (exact, case-sensitive match); null, with an error line, when none.
  virtual IProtocolDispatcherInterface* GetService(const std::wstring& key) = 0;
};

// One service family as its creator names it: the key the dispatcher keeps it under and the maker that
// creates it for the dispatcher (the dispatcher owns what it returns). The table lists the families in
// the order in which they are created; the dispatcher registers and calls them in key order. The
// protocol knows no family: whoever creates the session (the program, a test) hands it the table.
struct ServiceFamilyEntry {
  std::wstring key;
  std::function<IProtocolDispatcherInterface*(IProtocolDispatcherInterfaceCallback*)> make;
};
using ServiceFamilyTable = std::vector<ServiceFamilyEntry>;
