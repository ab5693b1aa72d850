// Two one-shot requests of the agent to the server.
//
// CResetUpdateCommand announces a sync reset: while the store says a reset is pending (property
// "reset" is "1" and no project is stored) it sends "cl_sync_req_reset" (type 177); the server's commit
// clears "reset" and "recovery". A refusal is retried every 5 s, without limit; a reset no longer
// pending finishes at the next step. Its key is fixed (-100), so the scheduler keeps one at a time.
//
// CSubscribeUpdateCommand subscribes one project of the user to this computer: it sends
// "cl_sync_subscribe" (type 173) with the project id and reports one result to the host through the
// core client's OnSubscribeResult, with the caller's parameters unchanged: 0 succeeded, 1 failed,
// 2 already subscribed, 3 the project does not exist. A project already in the store is reported at
// once without a request; while the link is down the command waits for it. A request that times out
// (420 s) reports nothing.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/ParameterMap.h"
#include "command/Command.h"

namespace tarvo::sync {

class CResetUpdateCommand : public CAgentCommand {
 public:
  static constexpr int64_t kCommandId = -100;
  static constexpr uint32_t kRequestType = 177;
  static constexpr double kRetryDelay = 5;

  // The name text, by whose address the scheduler finds the command.
  static const char kName[];

  CResetUpdateCommand() : CAgentCommand(kCommandId) {}

  const char* Name() const override { return kName; }
  void Process(CCommandContext& context) override;
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

 protected:
  void Execute(CCommandContext& context) override;
};

class CSubscribeUpdateCommand : public CAgentCommand {
 public:
  static constexpr uint32_t kRequestType = 173;
  // The subscribe results the host receives.
  static constexpr int32_t kSucceeded = 0;
  static constexpr int32_t kFailed = 1;
  static constexpr int32_t kAlreadySubscribed = 2;
  static constexpr int32_t kProjectNonexistent = 3;

  static const char kName[];

  // Key 0: the scheduler gives the command a negative key of its own when it is added.
  CSubscribeUpdateCommand(std::string projectId, ParameterMap parameters)
      : CAgentCommand(0), m_ProjectId(std::move(projectId)), m_Parameters(std::move(parameters)) {}

  const char* Name() const override { return kName; }
  void Process(CCommandContext& context) override;
  void OnCommitResponse(CCommandContext& context, const std::string& response) override;
  void OnErrorResponse(CCommandContext& context, const std::string& response) override;

  // The store holds the project's root (an item with the project id as server file id) that is not
  // being deleted.
  bool IsAlreadySubscribed(CCommandContext& context) const;
  // The result of an error response: "EXISTS" or "NOT_FOUND" before the first ";" are their own
  // results, anything else (a text without ";" too) is a failure.
  static int32_t ResultOfError(const std::string& response);

 protected:
  void Execute(CCommandContext& context) override;

 private:
  void Report(CCommandContext& context, int32_t result);

  std::string m_ProjectId;
  ParameterMap m_Parameters;
};

}  // namespace tarvo::sync
