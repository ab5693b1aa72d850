// File locks on the server and on the local disk.
//
// CLockFileCommand and CUnlockFileCommand carry the host's lock and unlock of one file to the server
// ("cl_sync_lock_file", type 185; "cl_sync_unlock_file", type 186), record the outcome in the store and
// end with exactly one lock result for the host (CAmbisyncCoreClient::OnLockResult, with the host's
// parameters handed back unread): a file the server does not hold yet is refused at once, a lost server
// link, a request that times out and an error on the way fail it, and none of these is tried again. An
// unlock waits, 300 s at a time, while the file has local changes not yet uploaded.
//
// CLockFileRequest applies a lock record to the local file. It exists while the item has a lock record
// that expires or waits to be applied (CommandKinds.cpp): a pending lock makes the file read-only, a
// pending unlock or an expired lock makes it writable again and then resets the user's own record to 0
// or deletes another user's. An attribute that cannot be changed is tried again every 10 s; a file that
// is gone counts as unlocked. With an expiry the command sleeps until the lock expires.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/ParameterMap.h"
#include "command/Command.h"

namespace tarvo::sync {

class CFileLock;

// What the two host commands share: the host's parameters and the one result they report.
class CLockResultCommand : public CAgentCommand {
 public:
  CLockResultCommand(int64_t itemId, const ParameterMap& parameters) : CAgentCommand(itemId), m_Parameters(parameters) {}

  // A step that throws, or a request that timed out, fails the request.
  void Process(CCommandContext& context) override;
  // A command taken away before its answer (its item's folder went) fails the request.
  void Abort(CCommandContext& context) override;
  // A lost link fails the request; it is never sent again.
  void OnDisconnected(CCommandContext& context) override;

 protected:
  // Hands the result to the host, once in the command's life.
  void Report(CCommandContext& context, int32_t result);
  // The first words of the line logged when a step throws ("Sync Execute Lock").
  virtual const char* StepFailureText() const = 0;
  void ClearRequest() {
    m_MessageId = 0;
    m_WaitUntil = 0;
  }

  ParameterMap m_Parameters;
  bool m_Reported = false;
};

class CLockFileCommand : public CLockResultCommand {
 public:
  static constexpr uint32_t kLockRequest = 185;
  // The kind's name text (its address tells the kind).
  static constexpr char kKind[] = "LockFileCommand";

  // The expiry the host asks for, seconds since 1970; 0 for a lock without one.
  CLockFileCommand(int64_t itemId, int64_t expires, const ParameterMap& parameters)
      : CLockResultCommand(itemId, parameters), m_Expires(expires) {}
  const char* Name() const override;
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

 protected:
  void Execute(CCommandContext& context) override;
  const char* StepFailureText() const override { return "Sync Execute Lock"; }

 private:
  int64_t m_Expires;
};

class CUnlockFileCommand : public CLockResultCommand {
 public:
  static constexpr uint32_t kUnlockRequest = 186;
  static constexpr char kKind[] = "UnlockFileCommand";
  // Seconds an unlock waits for the file's local changes to reach the server.
  static constexpr double kModifiedDelay = 300;

  using CLockResultCommand::CLockResultCommand;
  const char* Name() const override;
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

 protected:
  void Execute(CCommandContext& context) override;
  const char* StepFailureText() const override { return "Sync Execute UnLock"; }

 private:
  // The server holds no lock any more: the local record goes, and the host hears of success.
  void Unlocked(CCommandContext& context);
};

class CLockFileRequest : public CServerCommand {
 public:
  // Seconds between the tries of a lock or unlock that could not be applied.
  static constexpr double kRetryDelay = 10;

  using CServerCommand::CServerCommand;
  const char* Name() const override;

 protected:
  void Execute(CCommandContext& context) override;

 private:
  bool ApplyLock(CCommandContext& context, CFileLock& lock);
  bool ApplyUnlock(CCommandContext& context, CFileLock& lock);
  // Sleeps until the lock expires; finishes when the item has no lock or the lock no expiry.
  void WaitForExpiry(CCommandContext& context, const CFileLock& lock, int64_t now);
};

}  // namespace tarvo::sync
