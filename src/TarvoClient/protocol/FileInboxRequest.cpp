/*
 * Finds the inbox by a run-time cast; a null service gives null.
 */
#include "protocol/FileInboxRequest.h"

#include "protocol/ProtocolInterfaces.h"

IFileInbox* GetFileInbox(IProtocolDispatcherInterface* service) { return dynamic_cast<IFileInbox*>(service); }
