// CNamedPipe: one named pipe of the agent, served or written to. Every message is one pipe message of
// 8-bit text with its terminating NUL (the stop message UTF-16 with its NUL), answered by one reply of
// at most 65536 bytes.
//
// Serving: Listen keeps ten instances waiting and blocks its thread until Stop (from another thread)
// or the process shutdown. Each connected instance goes to the connection handler, on the listening
// thread, which then owns it; without a handler a thread per connection reads one message, asks the
// callback for the reply and writes it. The pipe admits root and the user the process runs as, nobody
// else, and refuses other clients before anything they send is read.
//
// Sending: Send is one whole transaction (write, read the reply, close); the sending side keeps no state.
//
//   CNamedPipe pipe(L"MyPipe", nullptr);                         // \\.\pipe\MyPipe
//   std::thread server([&] { pipe.Listen(Answer, &context); });
//   std::string reply;
//   CNamedPipe(L"MyPipe", nullptr).Send("hello", reply, 0);
//   pipe.Stop();
//   server.join();
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "win_types.h"

// Receives each connected instance of a serving pipe; from then on it owns the handle (it serves the
// connection, then flushes, disconnects and closes it).
class INamedPipeConnectionHandler {
 public:
  virtual ~INamedPipeConnectionHandler() = default;
  virtual void OnPipeConnected(HANDLE pipe) = 0;
};

// The reply of the thread-per-connection mode: (message up to its NUL, reply to fill, Listen's context).
using PipeMessageCallback = void (*)(const std::string& message, std::string& reply, void* context);

class CNamedPipe {
 public:
  // Results of the operations.
  enum Result {
    kOk = 0,
    kSendFailed = 1,
    kNoPipeHandle = 4,
    kNoMemory = 5,
    kCreateFailed = 6,
    kConnectFailed = 7,
    kThreadFailed = 8,
    kAlreadyListening = 10,  // or the process is shutting down
    kAlreadyStopping = 11,
    kReplyNotOk = 12,
  };

  // name: a bare name (put under "\\.\pipe\") or a full path beginning with a backslash. The handler,
  // not owned, may be null: then Listen serves each connection on a thread of its own.
  CNamedPipe(const std::wstring& name, INamedPipeConnectionHandler* handler);
  // Does not stop a running Listen: the owner stops it first.
  ~CNamedPipe();
  CNamedPipe(const CNamedPipe&) = delete;
  CNamedPipe& operator=(const CNamedPipe&) = delete;

  // Before Listen: the pipe admits the user of the SID (its string form) as well as root and the
  // process's own user.
  void AdmitUser(const std::wstring& sid);

  // The pipe's path: the name when it begins with a backslash, else "\\.\pipe\" + name.
  std::wstring GetPipePath() const;

  // Serves the pipe until Stop or the process shutdown (0). 10 when already listening or shutting down,
  // 6 when an instance cannot be made, 7 when waiting for a client fails, 8 when a connection thread
  // cannot start; every instance is closed before it returns. The callback and context serve the
  // thread-per-connection mode.
  int Listen(PipeMessageCallback callback, void* context);
  // Wakes a running Listen with "$STOP"; while connections are counted and Listen still runs, wakes it
  // again every 200 ms, giving up 2 s after the first wake-up. 0, or 11 when a stop runs already.
  int Stop();

  // One transaction: writes the text and its NUL, waits up to timeoutMs for a free instance (0: the
  // pipe's default), reads the reply up to its first NUL. 0, or 1 after a line on the debugger output
  // naming the request and the error (never the text: it may carry credentials); the reply is then
  // undefined.
  int Send(const std::string& text, std::string& reply, DWORD timeoutMs);
  // The same with UTF-16 text and its NUL.
  int SendWide(const std::wstring& text, std::string& reply, DWORD timeoutMs);
  // Send, then 0 only when the reply is exactly "OK" (12 otherwise).
  int SendAndCheckOk(const std::string& text, DWORD timeoutMs);

  class PipeSecurity;

  // What the listening thread and the connection threads share; lives as long as the longest of them.
  struct Shared {
    std::atomic<bool> stopping{false};
    std::atomic<long> connections{0};  // handed over; connection threads count themselves down
  };

 private:
  // The transaction of Send and SendWide; label names the request in a failure line.
  int Transact(const void* data, DWORD size, const std::wstring& label, std::string& reply, DWORD timeoutMs);
  // A new instance of the pipe, or INVALID_HANDLE_VALUE.
  HANDLE CreateInstance(const std::wstring& path);
  // Starts the thread serving one connection; false when it cannot start.
  bool StartConnectionThread(HANDLE instance, PipeMessageCallback callback, void* context);

  std::unique_ptr<PipeSecurity> m_security;  // AdmitUser's descriptor, else the common one
  std::atomic<bool> m_listening{false};
  std::shared_ptr<Shared> m_shared;
  std::wstring m_name;
  INamedPipeConnectionHandler* m_handler;
};

// Probes the pipe with "$test$" every 500 ms until a listener answers "OK" (true) or the seconds have
// passed (false); 0 seconds makes no try.
bool WaitForPipe(const std::wstring& name, int seconds);

// The request name a message carries, for lines about it: the text itself for a control message
// ("$..."), the "name" attribute of its "request" element otherwise, "" when it has neither.
std::string PipeRequestName(const std::string& text);
