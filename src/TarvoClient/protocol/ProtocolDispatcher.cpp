/*
 * Routes server messages, replies, timer ticks and session events to service families built from a
 * table. The constructor creates the families and then lets them register handlers by message
 * type; the dispatch calls look a handler up, or walk a copy of the family map, and call out after
 * the lock is released. ReleaseServices is the exception and calls the families under the lock.
 * Most dispatching depends on the session running, while stop, disconnect and login are passed on
 * regardless.
 */
#include "ProtocolDispatcher.h"

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"
#include "TarvoMessage.h"

namespace {

constexpr char kSourceName[] = "ProtocolDispatcher";
// A family slower than this in an event (seconds) or a timer tick (seconds, too) is logged.
constexpr int64_t kEventLimitSeconds = 2;
constexpr int64_t kTimerLimitSeconds = 1000;

}  // namespace

// All families are added before the first one registers, so a family can already find the others
// with GetService in its RegisterHandlers. They receive this pointer while the constructor is
// still at work. An entry whose make gives null is skipped.
CProtocolDispatcher::CProtocolDispatcher(ServerCtrl* control, IServerCallback& session,
                                         const ServiceFamilyTable& families)
    : m_Control(control), m_session(session) {
  for (const ServiceFamilyEntry& entry : families) {
    if (IProtocolDispatcherInterface* family = entry.make(this)) AddService(entry.key, family);
  }
  RegisterAllHandlers();
}

CProtocolDispatcher::~CProtocolDispatcher() { ReleaseServices(); }

// Takes over the service in either case. If the key is taken, emplace leaves the first family in
// place and the new one is released here, so after false the caller must not use its pointer.
bool CProtocolDispatcher::AddService(const std::wstring& key, IProtocolDispatcherInterface* service) {
  bool added;
  {
    CSLockGuard guard(this);
    added = m_services.emplace(key, service).second;
  }
  Check(added, "m_services.find(key) == m_services.end()", __LINE__, kSourceName);
  if (!added) service->Release();
  return added;
}

void CProtocolDispatcher::RegisterAllHandlers() {
  // Registration takes the lock itself, so the walk goes over a copy.
  for (const auto& [key, service] : CopyServices()) service->RegisterHandlers();
}

// The lock is held through OnStop and Release, so a family must not wait there for another thread
// that needs this dispatcher. A family that already received kEventStop gets OnStop once more here
// and has to bear it.
void CProtocolDispatcher::ReleaseServices() {
  CSLockGuard guard(this);
  for (auto it = m_services.begin(); it != m_services.end(); it = m_services.erase(it)) {
    it->second->OnStop();
    it->second->Release();
  }
  // The maps hold bare pointers, so they are emptied together with the families, before the lock
  // lets another lookup in.
  m_handlers.clear();
  m_errorHandlers.clear();
}

// The copy holds the same bare pointers and keeps no family alive: ReleaseServices must not run
// while a caller still walks it.
CProtocolDispatcher::ServiceMap CProtocolDispatcher::CopyServices() {
  CSLockGuard guard(this);
  return m_services;
}

void CProtocolDispatcher::RegisterHandler(int32_t protocolId, IProtocolHandler* handler) {
  // One handler per type is the rule. Where Check lets the call go on, the assignment below
  // replaces the earlier handler.
  Check(GetHandler(protocolId) == nullptr, "GetHandler(ProtocolID) == NULL", __LINE__, kSourceName);
  CSLockGuard guard(this);
  m_handlers[protocolId] = handler;
}

// The id is the type of the request that was sent, not of the reply: DispatchOk and DispatchError
// look it up by the request's type.
void CProtocolDispatcher::RegisterErrorHandler(int32_t protocolId, IProtocolErrorHandler* handler) {
  Check(GetErrorHandler(protocolId) == nullptr, "GetErrorHandler(ProtocolID) == NULL", __LINE__, kSourceName);
  CSLockGuard guard(this);
  m_errorHandlers[protocolId] = handler;
}

IProtocolHandler* CProtocolDispatcher::GetHandler(int32_t protocolId) {
  CSLockGuard guard(this);
  auto it = m_handlers.find(protocolId);
  return it == m_handlers.end() ? nullptr : it->second;
}

IProtocolErrorHandler* CProtocolDispatcher::GetErrorHandler(int32_t protocolId) {
  CSLockGuard guard(this);
  auto it = m_errorHandlers.find(protocolId);
  return it == m_errorHandlers.end() ? nullptr : it->second;
}

LogClient& CProtocolDispatcher::GetLog() { return m_session.GetLog(); }

ServerCtrl* CProtocolDispatcher::GetControl() {
  Check(m_Control != nullptr, "m_Control != NULL", __LINE__, kSourceName);
  return m_Control;
}

bool CProtocolDispatcher::SendMessage(const CTarvoMessage& message) {
  // While the session is not running a family's send is reported done: the families need not tell a
  // stopped session from a sent message.
  if (!IsRunning()) return true;
  return m_session.SendToQueueOperator(message);
}

// Unlike SendMessage, this and SendOk do not test for a running session but hand the call straight
// to it.
bool CProtocolDispatcher::SendError(const std::wstring& text, int32_t messageId) {
  return m_session.SendError(text, messageId);
}

bool CProtocolDispatcher::SendOk(int32_t messageId, const std::wstring& text) { return m_session.SendOk(messageId, text); }

bool CProtocolDispatcher::IsRunning() { return m_session.IsRunning(); }

bool CProtocolDispatcher::IsSocketConnected() { return m_session.IsSocketConnected(); }

void CProtocolDispatcher::RequestDisconnect(const std::wstring& reason) { m_session.RequestDisconnect(reason); }

// Null for an unknown key, so callers must test the result. The lock ends before the failure is
// logged.
IProtocolDispatcherInterface* CProtocolDispatcher::GetService(const std::wstring& key) {
  {
    CSLockGuard guard(this);
    auto it = m_services.find(key);
    if (it != m_services.end()) return it->second;
  }
  GetLog().Error(L"Attempt to get dispatcher: \"" + key + L"\" failed!");
  return nullptr;
}

// False means only that no handler is registered for the type. True does not prove that the
// message was handled: while the session is not running it is dropped and true is returned.
bool CProtocolDispatcher::DispatchMessage(CTarvoMessage& message) {
  if (!IsRunning()) return true;
  IProtocolHandler* handler = GetHandler(message.GetType());
  if (!handler) return false;
  handler->Handle(message);
  return true;
}

// The reply's own type does not tell what it answers, so the handler is chosen by the request: a
// srv_ok for a cl_file_push is looked up under cl_file_push. The handler's own result is returned.
bool CProtocolDispatcher::DispatchOk(CTarvoMessage& reply, const CMessageEnvelope& request) {
  if (!IsRunning()) return true;
  GetLog().Log(L"DAT", 5, L"srv_ok for: " + request.m_Description);
  IProtocolErrorHandler* handler = GetErrorHandler(request.m_MessageType);
  Check(handler != nullptr, "FALSE", __LINE__, kSourceName);
  return handler ? handler->HandleOk(reply, request) : false;
}

bool CProtocolDispatcher::DispatchError(CTarvoMessage& reply, const CMessageEnvelope& request) {
  if (!IsRunning()) return true;
  GetLog().Log(L"DAT", 3, L"srv_error for: " + request.m_Description);
  IProtocolErrorHandler* handler = GetErrorHandler(request.m_MessageType);
  Check(handler != nullptr, "FALSE", __LINE__, kSourceName);
  return handler ? handler->HandleError(reply, request) : false;
}

// False only if the session is not running at the start; a thread told to stop ends the walk early
// with true. The thread is asked again after each family, so stopping waits for one OnTimer at
// most. A null thread means no such test.
bool CProtocolDispatcher::DispatchTimer(RFThread* timerThread) {
  if (!IsRunning()) return false;
  const ServiceMap services = CopyServices();
  if (timerThread && !timerThread->KeepRunning()) return true;
  for (const auto& [key, service] : services) {
    // A new watch for each family, so that a slow one is not charged to the next. It only
    // measures; a slow call is not interrupted.
    TimeTool watch;
    watch.SetTimeout(kTimerLimitSeconds);
    watch.Start();
    service->OnTimer();
    if (watch.IsExpired()) {
      GetLog().Error(L"{TIMER} Dispatching OnTimer to " + key + L" dispatcher took " +
                     std::to_wstring(watch.GetElapsed()) + L" seconds");
    }
    if (timerThread && !timerThread->KeepRunning()) return true;
  }
  const bool idle = m_session.IsUserIdle();
  // The exchange stores the new state and gives back the old one, so a change is reported once.
  // From false to true the families get OnEnterIdle; on the next tick true meets true and nothing
  // is called. After an early return above, the change is left for a later tick to find.
  if (idle != m_userIdle.exchange(idle)) {
    for (const auto& [key, service] : services) {
      if (idle) service->OnEnterIdle();
      else service->OnExitIdle();
    }
  }
  return true;
}

void CProtocolDispatcher::DispatchEvent(int eventCode) {
  // Stop and disconnected are the ends of a session: every family hears of them, running or not.
  const bool always = eventCode == kEventStop || eventCode == kEventDisconnected;
  if (!always && !IsRunning()) return;
  const ServiceMap services = CopyServices();
  for (const auto& [key, service] : services) {
    // Asked again before each family, as the session may have stopped during the previous call;
    // the remaining families then miss this event.
    if (!always && !IsRunning()) break;
    TimeTool watch;
    watch.SetTimeout(kEventLimitSeconds);
    watch.Start();
    switch (eventCode) {
      // Start is followed at once by OnDisconnected, so each family begins in the disconnected
      // state and waits for kEventConnected.
      case kEventStart:
        service->OnStart();
        service->OnDisconnected();
        break;
      case kEventStop:
        service->OnStop();
        break;
      case kEventDisconnected:
        service->OnDisconnected();
        break;
      case kEventConnected:
        service->OnConnected();
        break;
      case kEventMessagesSent:
        service->OnMessagesSent();
        break;
      default:
        break;
    }
    if (watch.IsExpired()) {
      GetLog().Error(L"{TIMER} Dispatching event " + std::to_wstring(eventCode) + L" to " + key +
                     L" dispatcher took " + std::to_wstring(watch.GetElapsed()) + L" seconds");
    }
  }
}

// Neither the running state nor the time taken is checked here. The copy lives until the loop
// ends, and no lock is held during the calls.
void CProtocolDispatcher::DispatchLoggedIn(const CServerAccountInfo& account) {
  for (const auto& [key, service] : CopyServices()) service->OnLoggedIn(account);
}
