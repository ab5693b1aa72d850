// CVssVolume: the shadow-copy manager's connection for one volume. It owns one service client, asks it
// for a snapshot on a thread of its own ("vssconnect", once: a failed connection is not retried), and
// keeps the files that are being read from that snapshot.
//
// State: 1 connecting (the thread runs), 2 connected (the client started), 3 failed. The manager calls
// every operation with its lock held, except the connect thread's own Connect; the thread touches only
// the client and the connected event.
#pragma once

#include <list>
#include <string>

#include "Core/RFThread.h"
#include "VssServerApi.h"

class CVssVolume {
 public:
  // The volume root is the path's drive followed by "\"; the client speaks to the service pipe.
  CVssVolume(const std::wstring& filePath, const std::wstring& servicePipeName);
  // Cancels a connect still waiting, waits for the connect thread, then lets the client go.
  virtual ~CVssVolume();
  CVssVolume(const CVssVolume&) = delete;
  CVssVolume& operator=(const CVssVolume&) = delete;

  // Starts the connect thread unless it runs or the connection is connected; waits up to 500 ms for it.
  void StartConnect();
  // On the connect thread: the client's Start; sets the connected event when it gave true.
  void Connect();
  // Ends a connect that still waits for the service and waits (5 s at most) for its thread.
  void EndConnect();
  // Logs "VSS Disconnecting<root>" at Trace and stops the client.
  void Disconnect();
  bool IsConnected() const { return m_connected.IsSet(); }
  bool IsConnecting() const { return m_thread.IsRunning(); }
  // 1, 2 or 3 as above.
  int GetState() const;
  // False once the service said the volume is unknown; else the client's Verify.
  bool IsValid();
  // Whether the path is the volume root, or a path on it (both compared exactly).
  bool Matches(const std::wstring& path) const;
  // The file's path inside the snapshot, subscribing the file, when connected and the file is there.
  bool GetShadowPath(const std::wstring& filePath, std::wstring& shadowPath);
  // Adds the path unless present (exact comparison).
  void Subscribe(const std::wstring& filePath);
  // Logs "VSS Unsbuscribe: <path>", removes every entry equal to it; whether one was removed.
  bool Unsubscribe(const std::wstring& filePath);
  size_t GetFileCount() const { return m_files.size(); }
  // Appends the subscribed files.
  void CollectFiles(std::list<std::wstring>& files) const;
  // The trace lines of this connection (channel "CVV").
  void Dump() const;
  const std::wstring& GetRoot() const { return m_volumeRoot; }
  // The thread's handle (signals once the connect ended), null before it started.
  HANDLE GetConnectThreadHandle() const { return m_thread.GetThreadHandle(); }

  // The drive part of the path followed by "\".
  static std::wstring GetVolumeRoot(const std::wstring& path);

 private:
  class ConnectThread : public RFThread {
   public:
    explicit ConnectThread(CVssVolume* volume) : RFThread("vssconnect", nullptr), m_volume(volume) {}
    bool ThreadMain() override;

   private:
    CVssVolume* m_volume;
  };

  std::list<std::wstring> m_files;  // the manager's lock
  EventObject m_connected{true};
  const std::wstring m_volumeRoot;
  CVssServerApi m_client;
  ConnectThread m_thread{this};  // last: it ends before the rest goes
};
