// The way to the server for the parts of the agent below the engines (the backup configuration's
// storage requests): whatever carries the server link registers an outlet here and takes finished
// messages from it into its outgoing queues. Until one registers, nothing is sent.
//
//   CTarvoMessage message(cl_req_quota);
//   message.Validate();
//   SendToServer(message);   // false: not sent
#pragma once

#include "protocol/TarvoMessage.h"

class IServerOutlet {
 public:
  virtual ~IServerOutlet() = default;
  // Takes a copy of the validated message into the outgoing queues; false when it was not taken.
  virtual bool SendMessage(const CTarvoMessage& message) = 0;
};

// Hands a validated message to the registered outlet; false without sending when there is none.
bool SendToServer(const CTarvoMessage& message);
// Registers the outlet (borrowed until replaced; null: none) and returns the previous one.
IServerOutlet* SetServerOutlet(IServerOutlet* outlet);
