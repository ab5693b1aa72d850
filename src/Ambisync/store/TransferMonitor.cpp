/*
 * Relays the events of file uploads and downloads to the registered clients, in the order they
 * were added. Each relay calls the client method that belongs to its event and passes the
 * arguments on unchanged; no record of a transfer is kept.
 */
#include "store/TransferMonitor.h"

#include <algorithm>

namespace tarvo::sync {

void TransferMonitor::RemoveClient(CTransferMonitorClient* client) {
  // std::remove moves the kept pointers forward in their order and erase cuts off the rest: [a, b,
  // a] without a becomes [b], and an unknown client changes nothing.
  m_Clients.erase(std::remove(m_Clients.begin(), m_Clients.end(), client), m_Clients.end());
}

// A client may add or remove clients while it is told: the walk goes over a copy of the list.

void TransferMonitor::NotifyUploadRequested(uint64_t requestId, int64_t itemId, uint64_t size) {
  // A client removed during the walk is still called from the copy, so it must stay alive until
  // the walk ends.
  for (CTransferMonitorClient* client : std::vector<CTransferMonitorClient*>(m_Clients)) {
    client->OnUploadQueued(requestId, itemId, size);
  }
}

void TransferMonitor::NotifyUploadStarted(uint64_t requestId, int64_t itemId, uint64_t size) {
  for (CTransferMonitorClient* client : std::vector<CTransferMonitorClient*>(m_Clients)) {
    client->OnUploadStarted(requestId, itemId, size);
  }
}

void TransferMonitor::NotifyUploadFinished(uint64_t requestId, int64_t itemId, uint64_t size, int32_t error) {
  for (CTransferMonitorClient* client : std::vector<CTransferMonitorClient*>(m_Clients)) {
    client->OnUploadFinished(requestId, itemId, size, error);
  }
}

void TransferMonitor::NotifyDownloadStarted(uint64_t requestId, int64_t itemId, uint64_t size) {
  for (CTransferMonitorClient* client : std::vector<CTransferMonitorClient*>(m_Clients)) {
    client->OnDownloadStarted(requestId, itemId, size);
  }
}

void TransferMonitor::NotifyDownloadFinished(uint64_t requestId, int64_t itemId, uint64_t size) {
  for (CTransferMonitorClient* client : std::vector<CTransferMonitorClient*>(m_Clients)) {
    client->OnDownloadFinished(requestId, itemId, size);
  }
}

}  // namespace tarvo::sync
