// The sync commands the update scheduler drives, one step at a time.
//
// CCommand is what the scheduler keeps: a key (the sync item id, or a negative synthetic id), a due
// time and a retry count, and the link that puts it in one of the scheduler's lists. Due times:
//   0 run as soon as possible, positive seconds since 1970 (SyncNow), -1 finished (the scheduler
//   deletes it), -2 waiting for the link or a request slot, -3 parked or held.
// Every operation that sets a due time takes the command out of its list; the scheduler files it
// again after the call into the command returns (CUpdateScheduler::Schedule).
//
// CServerCommand carries out locally what the item's row asks for (a server change, a local
// condition), without a request of its own: each step loads the item and runs Execute.
//
// CAgentCommand adds a request in flight: the message id awaited and a deadline (420 s after sending),
// or the end of a hold. CAgentItemCommand is a command about one sync item, which it loads at each step.
//
// Each step gets a CCommandContext (CommandContext.h). Engine thread only; no locks.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "base/ParameterMap.h"
#include "command/RequestCodec.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

class CCommand;
class CCommandContext;
class CUpdateScheduler;

// Where a command is filed in its scheduler: timed lists are ordered by (due time, filing order).
struct SCommandLink {
  using TimedKey = std::pair<double, uint64_t>;
  enum EList { NONE, TIMED, PARKED };

  CUpdateScheduler* owner = nullptr;
  EList list = NONE;
  std::map<TimedKey, CCommand*>::iterator timed;
  std::list<CCommand*>::iterator parked;
  // The command's own entry in the scheduler's table of commands by key.
  std::multimap<int64_t, CCommand*>::iterator entry;
  // The message id the scheduler indexed the command under (0 none).
  uint32_t indexedMessageId = 0;
};

class CCommand {
 public:
  static constexpr double kFinished = -1;
  static constexpr double kWaiting = -2;
  static constexpr double kParked = -3;

  explicit CCommand(int64_t key) : m_ItemId(key) {}
  virtual ~CCommand() = default;
  CCommand(const CCommand&) = delete;
  CCommand& operator=(const CCommand&) = delete;

  // The kind's constant name text: kinds are told apart by its address.
  virtual const char* Name() const = 0;
  virtual void Process(CCommandContext& context) = 0;
  virtual void Abort(CCommandContext& context) = 0;
  // The message id of the request awaiting its answer, 0 when none.
  virtual uint32_t PendingMessageId() const { return 0; }
  // The numbered state of a command that runs through states (the upload command's); 0 for the others.
  virtual int32_t StepState() const { return 0; }
  // A file-transfer result for the command's key; true when the command took it.
  virtual bool OnFileResponse(CCommandContext&, EFileResponseType, os::EStatusCode, const ParameterMap&) {
    return false;
  }
  virtual void OnConnected(CCommandContext&) { WakeNow(); }
  virtual void OnDisconnected(CCommandContext&) {}
  virtual void OnCommitResponse(CCommandContext&, const std::string&) {}
  virtual void OnErrorResponse(CCommandContext&, const std::string&) {}
  // The item changed or the command is wanted again: due now.
  virtual void Wake(CCommandContext&) { WakeNow(); }

  void Finish();
  void Delay(double seconds);
  void WakeNow() { SetDue(0); }
  void WaitForConnection() { SetDue(kWaiting); }
  void Hold() { SetDue(kParked); }
  bool IsFinished() const { return m_Due == kFinished; }

  // Logs the delay and keeps the command from running before it has passed (also across a wake).
  void DelayProcessing(double seconds);
  // Continues a delay a wake cut short; forgets one that has passed.
  void ResumeDelay();
  // The reaction to a local file operation's status: finish, or retry after a delay that fits it.
  void RetryAfterFileError(os::EStatusCode status);
  // True when the item's parent folder is valid; otherwise the command finishes.
  bool CheckParentValid(CCommandContext& context);
  // Finishes and re-evaluates the loaded item.
  void FinishAndUpdate(CCommandContext& context);

  int64_t Key() const { return m_ItemId; }
  double Due() const { return m_Due; }
  int32_t RetryCount() const { return m_RetryCount; }

 protected:
  // Sets the due time and takes the command out of its scheduler list.
  void SetDue(double due);
  void Unlink();
  void LogDelayProcessing(double seconds) const;

  int64_t m_ItemId;
  double m_Due = 0;
  int32_t m_RetryCount = 0;
  double m_WaitUntil = 0;

 private:
  friend class CUpdateScheduler;
  SCommandLink m_Link;
};

class CServerCommand : public CCommand {
 public:
  using CCommand::CCommand;

  // Loads the item: gone, Abort; flagged disabled, Finish; otherwise one more retry and Execute. An
  // exception out of Execute is logged ("<Name> execute: item ID <id> failed: ...") and finishes.
  void Process(CCommandContext& context) override;
  void Abort(CCommandContext&) override { Finish(); }
  // A server command waits for nothing on the link.
  void OnConnected(CCommandContext&) override {}

 protected:
  virtual void Execute(CCommandContext& context) = 0;
};

class CAgentCommand : public CCommand {
 public:
  // Seconds a request waits for its answer.
  static constexpr double kResponseTimeout = 420;
  // The most requests in flight at once.
  static constexpr uint32_t kRequestSlots = 7;

  using CCommand::CCommand;

  // The waiting step of ProcessWaiting, then Execute; a step that throws is logged and finished.
  void Process(CCommandContext& context) override;
  // Leaves a command alone that awaits an answer for an item still there; finishes it otherwise.
  void Abort(CCommandContext& context) override;
  uint32_t PendingMessageId() const override { return m_MessageId; }
  void OnConnected(CCommandContext& context) override;
  void OnDisconnected(CCommandContext& context) override;

  // True while a request may be sent; otherwise the command waits (due -2), when all slots are taken
  // in the scheduler's queue of slot waiters.
  bool CanSendRequest(CCommandContext& context);
  // Sends the request document of the name and parameters and waits for the answer.
  void SendRequest(CCommandContext& context, uint32_t type, const char* name, const ParameterMap& parameters);
  // Sends the ready-made answer to the server's init request.
  void SendInitResponse(CCommandContext& context, const std::string& body);
  // True when this step must not execute: an answer is awaited, a hold runs, or another command of the
  // key awaits an answer.
  bool ProcessWaiting(CCommandContext& context);
  // The common reaction to a server reject code; true when it was handled. The item must be loaded.
  bool HandleReject(CCommandContext& context, ResponseCode code);
  void ProcessRejected(CCommandContext& context);
  // True when another file of the folder with the item's server name is still being changed: the
  // command waits for it.
  bool WaitForSibling(CCommandContext& context);

 protected:
  virtual void Execute(CCommandContext& context) = 0;
  // Runs the step, logging and finishing on an exception; the prefix starts the log line.
  void RunGuarded(CCommandContext& context, const std::string& prefix);
  void Send(CCommandContext& context, uint32_t type, const std::string& body);

  uint32_t m_MessageId = 0;
};

class CAgentItemCommand : public CAgentCommand {
 public:
  using CAgentCommand::CAgentCommand;

  // Loads the item; aborts when it is gone or disabled, otherwise runs the step as CAgentCommand does.
  void Process(CCommandContext& context) override;
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

 protected:
  virtual void OnCommit(CCommandContext& context, const std::string& response) = 0;
  virtual void OnError(CCommandContext& context, ResponseCode code, const std::string& response) = 0;
};

}  // namespace tarvo::sync
