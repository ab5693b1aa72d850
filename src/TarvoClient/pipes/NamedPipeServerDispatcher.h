// Routes each message read from an engine's pipe to the handler registered for its request name, and
// keeps the time of the last message. A request is the XML document
//   <?xml ...?>LF<request name="N"><data>...</data>LF</request>LF
// and a text beginning with "$" is a control message ("$test$"), only logged. Handlers are registered
// before the server starts and run on its listener thread under the dispatcher's lock (not re-entrant:
// a handler must not call back into its dispatcher).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "NamedPipeBase.h"

class XMLElement;
class CNamedPipeMessageLog;

class INamedPipeDispatcherHandler {
 public:
  virtual ~INamedPipeDispatcherHandler() = default;
  // data: the request's "data" element (empty when it has none); text: the whole message.
  virtual void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) = 0;
};

class CNamedPipeServerDispatcher : public INamedPipeServerHandler, public CSLockable {
 public:
  // The log (not owned) records incoming requests with a handler and control messages.
  explicit CNamedPipeServerDispatcher(CNamedPipeMessageLog* messageLog);

  // A later registration of the same name replaces the earlier one. Takes no lock: done before the
  // server starts.
  void RegisterHandler(const std::wstring& name, INamedPipeDispatcherHandler* handler);
  void HandlePipeMessage(const std::string& text) override;
  // Seconds since 1970 at which the last message arrived; 0 until then.
  int64_t GetLastMessageTime() const { return m_lastMessageTime; }

  // What becomes of a message no handler takes, in developer debug mode: the path it was saved under
  // (the process's scoreboard announces it). Unset: nothing is announced.
  static void SetProblemAnnouncer(std::function<void(const std::wstring& path)> announcer);

 private:
  // A message that is no request for a handler: saved and announced in developer debug mode.
  void OnProblemMessage(const std::string& text);

  std::map<std::wstring, INamedPipeDispatcherHandler*> m_handlers;
  CNamedPipeMessageLog* m_messageLog;
  std::atomic<int64_t> m_lastMessageTime{0};
};
