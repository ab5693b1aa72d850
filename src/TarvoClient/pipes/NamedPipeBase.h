// The two ends of an engine's pipe link. CNamedPipeServer serves a pipe on a listener thread
// ("npListener") and hands every complete message to its server handler; CNamedPipeBase::Send delivers
// one message to another pipe, trying up to ten times. The receiver answers "OK" as soon as a message
// has arrived, before handling it, so a sender waits only for the transfer.
//
//   CNamedPipeServer server;
//   server.Start(L"\\\\.\\pipe\\P$1a2c", &dispatcher);   // dispatcher: an INamedPipeServerHandler
//   ...
//   server.Stop();                                       // or let the destructor stop it
//
// The listener serves connections one after the other: every HandlePipeMessage of one server runs on
// its thread. A message is read in parts of 32768 bytes and handed over whole; a handler's exception
// ends only the handling of that message. So that no client can hold the listener, a message over 16 MiB
// is refused (the connection is dropped unanswered), and a client that neither completes a message nor
// reads its answer (nor closes) within 10 s is dropped. A name another user's process has taken is
// logged once as an error, with that user's uid.
#pragma once

#include <memory>
#include <string>

#include "Core/RFThread.h"
#include "NamedPipe.h"

// Receives each complete message read from the pipe (its text up to the first NUL; never empty).
class INamedPipeServerHandler {
 public:
  virtual ~INamedPipeServerHandler() = default;
  virtual void HandlePipeMessage(const std::string& text) = 0;
};

class CNamedPipeBase {
 public:
  CNamedPipeBase();
  // Stops the listener as CNamedPipeServer::Stop does, waits for its thread to end, and only then lets
  // the pipe go.
  virtual ~CNamedPipeBase();
  CNamedPipeBase(const CNamedPipeBase&) = delete;
  CNamedPipeBase& operator=(const CNamedPipeBase&) = delete;

  // Up to 10 transactions, one after the other, each waiting up to 3000 ms for a free instance; true on
  // the first "OK". After the tenth failure logs "Failed to send to <address> error: <result>" (NPB).
  virtual bool Send(const std::wstring& address, const std::string& text);

  // For tests: the listener's time-out for a silent client and its message limit (0: the defaults).
  static void SetListenerLimitsForTests(DWORD clientTimeoutMs, size_t maxMessage);

 protected:
  // The listener thread and the connection handler of the served pipe.
  class Listener : public RFThread, public INamedPipeConnectionHandler {
   public:
    Listener();
    // Serves the pipe until a stop is asked for or the process shuts down.
    bool ThreadMain() override;
    // Reads the connection's messages, answers each "OK" and hands it to the server handler; ends with
    // the connection (flushed, disconnected and closed).
    void OnPipeConnected(HANDLE pipe) override;

    INamedPipeServerHandler* serverHandler = nullptr;  // not owned
    CNamedPipe* pipe = nullptr;                        // not owned
    std::wstring pipeName;                             // for the log
  };

  // Asks a running listener to stop and wakes its Listen until the thread has ended (5 s at most).
  void StopListener();

  std::unique_ptr<CNamedPipe> m_pipe;  // null until the server starts
  Listener m_listener;
};

class CNamedPipeServer : public CNamedPipeBase {
 public:
  // Serves the pipe with the handler (not owned). False when the listener runs already, or when its
  // thread did not come up within 500 ms. Returns once the pipe takes connections (5 s at most), so a
  // peer told to answer on it right after never finds it missing.
  bool Start(const std::wstring& pipeName, INamedPipeServerHandler* handler);
  // When the listener runs: asks it to stop and wakes it until its thread has ended (5 s at most).
  void Stop();
};
