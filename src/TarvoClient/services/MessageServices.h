// CMessageServices: the service family "messaging". It shows the server's messages to the user (posted
// as "notify.server_message" for the user interface), notes the server's notice that it closes the
// connection (log line and a "Disconnect" journal item; the session handles the loss of the link), and
// carries out the one command the server may ask for, "edit" (in any case): open a synchronised file
// for editing. Every other command is refused with "execute command unrecognized - <command>".
//
// "edit" needs the sync engine to find the file's local path; this agent runs no sync engine host, so
// the command is answered cl_error "SYNC_NOT_AVAILABLE" rather than handing a made-up path to the user
// interface. The family keeps no state; its handlers run on the inbound processing thread.
#pragma once

#include "protocol/ProtocolHandlerBase.h"

class CMessageServices : public CProtocolHandlerBase {
 public:
  explicit CMessageServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;

  bool NotifyUserMessage(const CTarvoMessage& message);
  bool CloseConnection(const CTarvoMessage& message);
  bool ExecuteCommand(const CTarvoMessage& message);

 private:
  class c_m_SrvNotifyUserMessage : public IProtocolHandler {
   public:
    explicit c_m_SrvNotifyUserMessage(CMessageServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->NotifyUserMessage(message); }

   private:
    CMessageServices* m_pFamily;
  };
  class c_m_SrvCloseConnection : public IProtocolHandler {
   public:
    explicit c_m_SrvCloseConnection(CMessageServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->CloseConnection(message); }

   private:
    CMessageServices* m_pFamily;
  };
  class c_m_SrvExecuteCommand : public IProtocolHandler {
   public:
    explicit c_m_SrvExecuteCommand(CMessageServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override { return m_pFamily->ExecuteCommand(message); }

   private:
    CMessageServices* m_pFamily;
  };

  c_m_SrvNotifyUserMessage m_userMessage{this};
  c_m_SrvCloseConnection m_closeConnection{this};
  c_m_SrvExecuteCommand m_executeCommand{this};
};
