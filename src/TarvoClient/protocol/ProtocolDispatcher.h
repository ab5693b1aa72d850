// CProtocolDispatcher owns the service families that answer the server, maps each message type to the
// one handler a family registered for it, and fans the session's events and timer ticks out to every
// family. It is a member of the session controller and lives as long as it, across sessions:
//
//   CProtocolDispatcher m_dispatcher{this, *this, families};  // in ServerCtrl: the families registered
//   m_dispatcher.OnStart();                          // "Comm" thread: OnStart, then OnDisconnected
//   m_dispatcher.DispatchMessage(message);           // queue operator thread: false when no handler
//   m_dispatcher.DispatchOk(reply, requestEnvelope); // to the error handler of the request's type
//
// The map lock guards the three maps and is held only for registration, look-ups, the copies of the
// family map taken before a fan-out and the release at destruction: no family code runs under it but
// OnStop and Release at the end (where a family must not call back into the dispatcher). A family may
// therefore call back into the dispatcher while it is being called, and can be called from the queue
// operator thread, its timer thread and the communications thread at once.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "ProtocolInterfaces.h"
#include "ServerCallback.h"

class CProtocolDispatcher : public IProtocolDispatcherInterfaceCallback, public CSLockable {
 public:
  // The session events of DispatchEvent.
  enum DispatchEventCode { kEventStart = 0, kEventStop = 1, kEventDisconnected = 2, kEventConnected = 3,
                           kEventMessagesSent = 6 };

  // Creates the service families of the table in its order and lets each register its handlers, in
  // key order (a key listed twice is a failed check; the second family is not kept). The controller
  // (what GetControl gives the families; may be null) and the session (what every forwarding operation
  // reaches) are borrowed and outlive the dispatcher; ServerCtrl passes itself as both.
  CProtocolDispatcher(ServerCtrl* control, IServerCallback& session, const ServiceFamilyTable& families = {});
  // Every family gets OnStop once more and is released.
  ~CProtocolDispatcher() override;
  CProtocolDispatcher(const CProtocolDispatcher&) = delete;
  CProtocolDispatcher& operator=(const CProtocolDispatcher&) = delete;

  // IProtocolDispatcherInterfaceCallback.
  void RegisterHandler(int32_t protocolId, IProtocolHandler* handler) override;
  void RegisterErrorHandler(int32_t protocolId, IProtocolErrorHandler* handler) override;
  LogClient& GetLog() override;
  ServerCtrl* GetControl() override;
  bool SendMessage(const CTarvoMessage& message) override;
  bool SendError(const std::wstring& text, int32_t messageId) override;
  bool SendOk(int32_t messageId, const std::wstring& text) override;
  bool IsRunning() override;
  bool IsSocketConnected() override;
  void RequestDisconnect(const std::wstring& reason) override;
  IProtocolDispatcherInterface* GetService(const std::wstring& key) override;

  // The registered handler of the type, or null.
  IProtocolHandler* GetHandler(int32_t protocolId);
  IProtocolErrorHandler* GetErrorHandler(int32_t protocolId);

  // A received message to the handler of its type: false when there is none; true once it was handed
  // over (the handler's result is not used), and at once while the session is not running.
  bool DispatchMessage(CTarvoMessage& message);
  // A srv_ok / srv_error to the error handler registered for the type of the request it answers (not
  // the reply's): its result; false, after a failed check, when there is none; true at once while the
  // session is not running.
  bool DispatchOk(CTarvoMessage& reply, const CMessageEnvelope& request);
  bool DispatchError(CTarvoMessage& reply, const CMessageEnvelope& request);
  // OnTimer to every family in key order while the timer thread goes on (null: no thread to ask); a
  // family that takes 1000 s or more is logged. After the pass, when the session's user-idle indicator
  // differs from the one the families last heard, OnEnterIdle or OnExitIdle to every family, once per
  // change. False at once, calling nobody, while the session is not running; true otherwise.
  bool DispatchTimer(RFThread* timerThread);
  // The event to every family in key order (kEventStart: OnStart, then OnDisconnected, family by
  // family). Stop and disconnected reach every family whether or not the session runs; the others only
  // while it runs, and the walk ends once it no longer does. A family that takes 2 s or more is logged.
  void DispatchEvent(int eventCode);
  void OnStart() { DispatchEvent(kEventStart); }
  void OnStop() { DispatchEvent(kEventStop); }
  void OnDisconnected() { DispatchEvent(kEventDisconnected); }
  void OnConnected() { DispatchEvent(kEventConnected); }
  void OnMessagesSent() { DispatchEvent(kEventMessagesSent); }
  // OnLoggedIn with the account record to every family, whether or not the session runs.
  void DispatchLoggedIn(const CServerAccountInfo& account);

 protected:
  // Stores the family (owned from now on) under the key; a test adds probes of its own this way. False,
  // after a failed check, when the key is taken: the family is released.
  bool AddService(const std::wstring& key, IProtocolDispatcherInterface* service);

 private:
  // The family map's keys ascend in UTF-16 code units; every key is ASCII, so the ordinary wide-string
  // order is the same.
  using ServiceMap = std::map<std::wstring, IProtocolDispatcherInterface*>;

  void RegisterAllHandlers();
  // Under the lock: OnStop and Release to every family, then the handler maps emptied.
  void ReleaseServices();
  ServiceMap CopyServices();

  std::map<int32_t, IProtocolHandler*> m_handlers;            // under the lock; borrowed
  std::map<int32_t, IProtocolErrorHandler*> m_errorHandlers;  // under the lock; borrowed
  ServiceMap m_services;                                      // under the lock; owned
  ServerCtrl* m_Control;                                      // borrowed
  IServerCallback& m_session;                                 // borrowed
  std::atomic<bool> m_userIdle{false};                        // what the families last heard; timer thread
};
