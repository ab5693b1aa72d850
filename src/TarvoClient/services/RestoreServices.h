// CRestoreServices: the service family "restore". It carries the server's side of a restore: the
// server opens a restore (start, resume), asks whether a destination can take it (query), asks how far
// one file has come (status), sends folders and files and ends the restore. The family keeps no restore
// state: it reads each message's parameters, hands them to the service role's restore manager and
// answers with the manager's result. Folders and files are answered by the manager itself, later and
// from other threads, through IRestoreServices (SendRestoreOk, SendRestoreError, GetFileInbox).
//
// The family is the manager's answering family from OnStart to OnStop: OnStop withdraws it, which
// waits for an answer the manager is giving through it, so no call reaches a family that is gone.
//
// Threads: handlers run on the inbound thread, session events on the connection's thread, the
// IRestoreServices calls on the manager's threads (the inbox's completions, the scoreboard's delivery).
// Those calls touch no state of the family but the inbox pointer, which is set once at registration.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "backup/RestoreManager.h"
#include "protocol/ProtocolHandlerBase.h"
#include "protocol/ProtocolInterfaces.h"

class CTarvoMessage;

class CRestoreServices : public CProtocolHandlerBase, public IRestoreServices {
 public:
  explicit CRestoreServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  // Withdraws the family from the manager when OnStop has not.
  ~CRestoreServices() override;

  // The seven restore messages; no error handler.
  void RegisterHandlers() override;
  // Becomes the manager's answering family.
  void OnStart() override;
  // Saves the manager's changed restore data and withdraws the family from the manager.
  void OnStop() override;
  // The manager drops its open restores and keeps their partial files.
  void OnDisconnected() override;
  // The manager loads its saved state.
  void OnConnected() override;

  // IRestoreServices: cl_ok (after marking the shares touched: restored files change what is shared),
  // cl_error with the manager's text, and the session's file inbox (null, after a failed check, when
  // the session has none).
  void SendRestoreOk(int32_t messageId) override;
  void SendRestoreError(const std::wstring& text, int32_t messageId) override;
  IFileInbox* GetFileInbox() override;

  // The handlers' work, one per message type.
  void OnRestoreStart(CTarvoMessage& message);
  void OnRestoreStatus(CTarvoMessage& message);
  void OnRestoreFile(CTarvoMessage& message);
  void OnRestoreResume(CTarvoMessage& message);
  void OnQueryRestore(CTarvoMessage& message);
  void OnRestoreEnd(CTarvoMessage& message);
  void OnRestoreFolder(CTarvoMessage& message);

  // <response id="replyName"><values><key>value</key>...</values></response> in a new temporary file,
  // keys in ascending order; returns the file's name.
  static std::wstring MakeValuesResponse(const std::wstring& replyName,
                                         const std::map<std::wstring, std::wstring>& values);

 private:
  template <void (CRestoreServices::*Method)(CTarvoMessage&)>
  class c_m_Forward : public IProtocolHandler {
   public:
    explicit c_m_Forward(CRestoreServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override {
      (m_pFamily->*Method)(message);
      return true;
    }

   private:
    CRestoreServices* m_pFamily;
  };
  using c_m_SrvReqRestoreStart = c_m_Forward<&CRestoreServices::OnRestoreStart>;
  using c_m_SrvReqRestoreStatus = c_m_Forward<&CRestoreServices::OnRestoreStatus>;
  using c_m_SrvReqRestoreFile = c_m_Forward<&CRestoreServices::OnRestoreFile>;
  using c_m_SrvNotifyRestoreResume = c_m_Forward<&CRestoreServices::OnRestoreResume>;
  using c_m_SrvReqQueryRestore = c_m_Forward<&CRestoreServices::OnQueryRestore>;
  using c_m_SrvNotifyRestoreEnd = c_m_Forward<&CRestoreServices::OnRestoreEnd>;
  using c_m_SrvReqRestoreFolder = c_m_Forward<&CRestoreServices::OnRestoreFolder>;

  // Answers a start, resume or end: cl_ok, or cl_error with the manager's text.
  void Answer(bool ok, const std::wstring& error, int32_t messageId);
  // Sends the values document as the answer of the type to the request.
  void SendValues(int32_t type, const std::wstring& replyName, const std::map<std::wstring, std::wstring>& values,
                  const CTarvoMessage& request);
  // Withdraws the family when it is the manager's answering family.
  void Withdraw();

  c_m_SrvReqRestoreStart m_start{this};
  c_m_SrvReqRestoreStatus m_status{this};
  c_m_SrvReqRestoreFile m_file{this};
  c_m_SrvNotifyRestoreResume m_resume{this};
  c_m_SrvReqQueryRestore m_query{this};
  c_m_SrvNotifyRestoreEnd m_end{this};
  c_m_SrvReqRestoreFolder m_folder{this};

  IFileInbox* m_pInbox = nullptr;  // the session's "fileInbox", found at registration (borrowed)
  CRestoreManager* m_pInstalled = nullptr;  // the manager this family answers for, from OnStart to OnStop
};
