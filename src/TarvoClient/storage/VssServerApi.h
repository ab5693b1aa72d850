// CVssServerApi: one connection to the shadow-copy service, serving one volume snapshot. Requests go to
// the service's pipe "Tarvo$Umbrahost" as the UTF-8 text "<id>|<command>[|<argument>]"; the service's
// events ("OK|<root>", "VOLUME_VERIFIED", "UNKNOWN_VOLUME") come back on this client's own pipe, which
// is named by the client id.
//
//   CVssServerApi client(GetShadowCopyServicePipeName());
//   std::wstring root;
//   if (client.Start(L"C:\\") && client.GetRootPath(root)) { ... open root + L"\\Users\\a.doc" ... }
//   client.Stop();
//
// The client id is the time in whole seconds (low 32 bits, signed, in decimal), a "-" and a counter of
// the process, so that two clients made within one second never share a pipe. The event pipe admits
// only the process's own user and root (the pipe layer refuses anybody else before a byte is read), so
// no other local user can hand the client a root path.
//
// Threads: Start blocks its caller (up to 120 s); events arrive on the pipe listener's thread. The root
// path, the running and unknown-volume flags and the client id are shared by both and live under the
// client's lock.
#pragma once

#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "pipes/NamedPipeBase.h"

// "Tarvo$Umbrahost".
std::wstring GetShadowCopyServicePipeName();

class CVssServerApi : public CNamedPipeServer, public INamedPipeServerHandler {
 public:
  // Makes the client id and the notification event; sends nothing yet.
  explicit CVssServerApi(const std::wstring& servicePipeName);
  // Stops the listener when it still runs, before anything it could touch goes.
  ~CVssServerApi() override;

  // Sends "Init" (outcome ignored), listens on the client pipe, sends "Start" with the volume root and
  // waits up to 120 s for any event, the process shutdown or Cancel. False when the client pipe cannot
  // be served, the request failed (no wait then), nothing came in time, or Cancel came (before the
  // request: nothing is asked for). True says only that something came: whether a snapshot exists is
  // learned from GetRootPath.
  bool Start(const std::wstring& volumeRoot);
  // From another thread: ends a Start that waits, and makes a Start not begun yet ask for nothing.
  void Cancel();
  // Stops listening (so that an answer still on its way is in), sends "Stop" with the root path (no
  // argument when there is none), not running.
  void Stop();
  // Sends "Shutdown".
  void Shutdown();
  // False at once once the service said the volume is unknown; true without sending while no root path
  // is known; otherwise sends "Verify" with the root path and is true whatever the send gave (the answer
  // takes effect as an event).
  bool Verify();
  // The root path the service reported; false while not running. An empty root is a failed check.
  bool GetRootPath(std::wstring& rootPath);
  bool IsUnknownVolume();
  std::wstring GetClientId();

  // One request; false (after logging the Windows error) when the pipe call failed.
  bool SendRequest(const std::wstring& command, const std::wstring& argument);
  // One event from the service, on the listener's thread: the text up to its first "|" is the event,
  // the rest its argument. Sets the notification event whatever the text.
  void HandlePipeMessage(const std::string& text) override;

 private:
  CSLockable m_lock;
  bool m_Running = false;         // under m_lock
  bool m_unknownVolume = false;   // under m_lock
  std::wstring m_rootPath;        // under m_lock
  const std::wstring m_servicePipeName;
  std::wstring m_clientId;        // under m_lock; emptied by "UNKNOWN_VOLUME"
  const std::wstring m_pipeName;  // the client pipe's name: the id as it was made
  std::wstring m_volume;          // the last Start's volume root; the caller's thread only
  EventObject m_notification{true};
  EventObject m_cancelled{true};
};

// Tells the service to end, through a client of its own.
void ShutdownShadowCopyService();
