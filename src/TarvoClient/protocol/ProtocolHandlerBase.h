// CProtocolHandlerBase is the base of every service family that answers server messages. It gives every
// session event an empty default and forwards the family's sends and look-ups to the dispatcher that
// created it:
//
//   class CPingServices : public CProtocolHandlerBase {
//    public:
//     explicit CPingServices(IProtocolDispatcherInterfaceCallback* dispatcher)
//         : CProtocolHandlerBase(dispatcher), m_response(this) {}
//     void RegisterHandlers() override { GetDispatcher()->RegisterHandler(ping_response, &m_response); }
//     ...
//   };
//
// The dispatcher owns the family and deletes it through Release. The forwarding operations hold no lock
// of their own: the dispatcher and the session controller synchronise what they touch, so a family may
// use them from any thread.
#pragma once

#include <map>
#include <string>

#include "ProtocolInterfaces.h"

class CProtocolHandlerBase : public IProtocolDispatcherInterface {
 public:
  // The dispatcher is borrowed: it outlives the family.
  explicit CProtocolHandlerBase(IProtocolDispatcherInterfaceCallback* dispatcher) : m_pDispatcher(dispatcher) {}
  ~CProtocolHandlerBase() override = default;
  CProtocolHandlerBase(const CProtocolHandlerBase&) = delete;
  CProtocolHandlerBase& operator=(const CProtocolHandlerBase&) = delete;

  void OnStart() override {}
  void OnStop() override {}
  void OnDisconnected() override {}
  void OnConnected() override {}
  void OnLoggedIn(const CServerAccountInfo&) override {}
  void OnTimer() override {}
  void OnEnterIdle() override {}
  void OnExitIdle() override {}
  void OnMessagesSent() override {}
  void Release() override { delete this; }

  // Forwarded to the dispatcher (IProtocolDispatcherInterfaceCallback).
  virtual ServerCtrl* GetControl();
  virtual IProtocolDispatcherInterfaceCallback* GetDispatcher() { return m_pDispatcher; }
  virtual LogClient& GetLog();
  virtual bool IsRunning();
  virtual bool SendMessage(const CTarvoMessage& message);
  virtual bool SendError(const std::wstring& errorText, int32_t requestId);
  // A server request that the family recognises but does not carry out: cl_error "NOT_YET_IMPLEMENTED"
  // under the request's id.
  virtual bool SendNotImplemented(int32_t requestId);
  virtual bool SendOk(int32_t requestId, const std::wstring& text);
  virtual bool IsSocketConnected();
  virtual void RequestDisconnect(const std::wstring& reason);
  virtual IProtocolDispatcherInterface* GetService(const std::wstring& key);

  // A new file name in the temporary folder (MakeTempFileName).
  static std::wstring MakeTempFileName(const std::wstring& name, const std::wstring& extension);
  // Writes <root id="idText"><list><name>value</name>...</list></root> (names in the map's order,
  // values XML-escaped) with the XML declaration to a new temporary file named after the id text and
  // returns the file's name.
  static std::wstring WriteValuesFile(const std::wstring& idText, const std::map<std::wstring, std::wstring>& values,
                                      const std::wstring& rootElement, const std::wstring& listElement);

 private:
  IProtocolDispatcherInterfaceCallback* m_pDispatcher;  // borrowed
};
