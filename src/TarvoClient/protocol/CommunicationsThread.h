// What the agent's components ask of the communications thread, the one owner of the server link: take a
// finished message for sending. The thread with its connection controller and outgoing queues is not
// built yet; in its place whatever runs the link registers an outlet here. Without one nothing is sent.
//
//   CTarvoMessage message(cl_req_quota);
//   message.Validate();
//   CCommunicationsThread::SendMessage(message);   // false: not sent
#pragma once

#include "protocol/TarvoMessage.h"

class IOutgoingMessageOutlet {
 public:
  virtual ~IOutgoingMessageOutlet() = default;
  // Takes a copy of the validated message into the outgoing queues; false when it was not taken.
  virtual bool SendMessage(const CTarvoMessage& message) = 0;
};

class CCommunicationsThread {
 public:
  // Hands a validated message to the link; false without sending when no link takes messages.
  static bool SendMessage(const CTarvoMessage& message);
  // Registers the outlet (borrowed until replaced; null: none) and returns the previous one.
  static IOutgoingMessageOutlet* SetOutlet(IOutgoingMessageOutlet* outlet);
};
