// The way to the server for the subsystems (the share storage, the file push, the backup
// configuration's storage requests, the web API's engines): whatever carries the server link registers
// an outlet here and takes finished messages from it into its outgoing queues. Until one registers,
// nothing is sent.
//
//   CTarvoMessage message(cl_req_quota);
//   message.Validate();
//   SendToServer(message);   // false: not sent
#pragma once

#include <cstdint>
#include <string>

#include "protocol/TarvoMessage.h"

class IServerOutlet {
 public:
  virtual ~IServerOutlet() = default;
  // Takes a copy of the validated message into the outgoing queues; false when it was not taken.
  virtual bool SendMessage(const CTarvoMessage& message) = 0;
  // The share storage hands its share-info document over as this message (0: it was not taken): the
  // session awaits the server's answer to it. An outlet without a session ignores it.
  virtual void SetPendingShareInfo(int32_t /*messageId*/) {}
  // Cancels the chunked sending of the file; true when it was being sent. An outlet without chunked
  // sends has nothing to cancel.
  virtual bool CancelFileTransfer(const std::wstring& /*fileName*/) { return false; }
};

// Hands a validated message to the registered outlet; false without sending when there is none.
bool SendToServer(const CTarvoMessage& message);
// Tells the registered outlet which share-info message awaits its answer; nothing when there is none.
void SetPendingShareInfo(int32_t messageId);
// Asks the registered outlet to cancel the chunked sending of the file; false when there is none or
// the file was not being sent.
bool CancelFileTransfer(const std::wstring& fileName);
// Registers the outlet (borrowed until replaced; null: none) and returns the previous one.
IServerOutlet* SetServerOutlet(IServerOutlet* outlet);
