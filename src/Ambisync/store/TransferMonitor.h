// The transfer monitor: passes the start and end of every file transfer of the sync commands to the
// objects that want to know (the engine's progress manager), so that the commands need not know who
// counts progress. The monitor does not own its clients; a client added twice is called twice.
// Engine thread only; no lock.
//
//   monitor.AddClient(&progressManager);
//   monitor.NotifyUploadStarted(requestId, itemId, size);   // every client, in the order added
#pragma once

#include <cstdint>
#include <vector>

#include "store/ProgressManager.h"

namespace tarvo::sync {

class TransferMonitor {
 public:
  void AddClient(CTransferMonitorClient* client) { m_Clients.push_back(client); }
  // Removes every occurrence of the client.
  void RemoveClient(CTransferMonitorClient* client);

  void NotifyUploadRequested(uint64_t requestId, int64_t itemId, uint64_t size);
  void NotifyUploadStarted(uint64_t requestId, int64_t itemId, uint64_t size);
  void NotifyUploadFinished(uint64_t requestId, int64_t itemId, uint64_t size, int32_t error);
  void NotifyDownloadStarted(uint64_t requestId, int64_t itemId, uint64_t size);
  void NotifyDownloadFinished(uint64_t requestId, int64_t itemId, uint64_t size);

 private:
  std::vector<CTransferMonitorClient*> m_Clients;
};

}  // namespace tarvo::sync
