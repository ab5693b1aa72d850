// What the account set-up hands the running agent at its end: the new identity, which the interactive
// agent's client engine passes on to the service engine (the request "agentSetup"). The engine is given
// to the set-up by whoever runs it; a process without a client engine gives none.
#pragma once

#include <string>

class IAgentSetupReceiver {
 public:
  virtual ~IAgentSetupReceiver() = default;
  virtual void SendAgentSetup(const std::wstring& user, const std::wstring& clientId, const std::wstring& key) = 0;
};
