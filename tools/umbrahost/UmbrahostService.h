// The working of the shadow-copy service stand-in: requests "id|command[|argument]" from the agent
// take, verify and release snapshots through the shadow-copy library, and the outcomes go back as
// events to the pipe named by the client's id ("OK|<root>", "FAILED|<step>", "VOLUME_VERIFIED",
// "UNKNOWN_VOLUME"). The snapshot root is the snapshot's device object: the agent opens a file of the
// volume as <root>\<folder>\<name>. The pipe serving lies outside this class; requests may come from
// several threads and are handled one at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UmbrakitInterface.h"

// Delivers one event (UTF-8 text) to the pipe of a client.
class IUmbrahostEvents {
 public:
  // False when the event could not be delivered.
  virtual bool SendEvent(const std::wstring& clientId, const std::string& text) = 0;

 protected:
  ~IUmbrahostEvents() = default;
};

class CUmbrahostService {
 public:
  // factory: the library's UmbrakitInit; events is borrowed and outlives the service.
  CUmbrahostService(UmbrakitInitProc factory, IUmbrahostEvents& events);
  // Releases every snapshot still held.
  ~CUmbrahostService();
  CUmbrahostService(const CUmbrahostService&) = delete;
  CUmbrahostService& operator=(const CUmbrahostService&) = delete;

  // One request (UTF-8): "Init", "Start", "Verify", "Stop" or "Shutdown". Returns the pipe reply:
  // "OK", or "ERROR|<reason>" for a request that cannot be read or a command not known.
  std::string HandleRequest(const std::string& request);

  // Whether "Shutdown" came: the host stops serving and ends.
  bool ShutdownRequested();
  // How many snapshots are held now.
  size_t SnapshotCount();

 private:
  struct Snapshot {
    VssInterface* kit;      // owned; released with Stop and DeleteSelf
    std::wstring volume;    // "C:\"
    std::wstring root;      // the snapshot's device object
    std::wstring clientId;  // the client that asked for it
  };

  // Each with m_lock held.
  void Start(const std::wstring& clientId, const std::wstring& volume);
  void Verify(const std::wstring& clientId, const std::wstring& root);
  void Stop(const std::wstring& root);
  void ReleaseAll();

  class Callback;

  UmbrakitInitProc m_factory;
  IUmbrahostEvents& m_events;
  // The library objects' callback; declared first of the owned members so that it outlives them.
  std::unique_ptr<Callback> m_callback;
  std::mutex m_lock;                // guards m_snapshots, m_configFolder and m_shutdown
  std::vector<Snapshot> m_snapshots;
  std::wstring m_configFolder;      // the agent's configuration folder from "Init" (kept for reference)
  bool m_shutdown = false;
};
