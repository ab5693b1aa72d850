// CVssManager: the file push's shadow copies. Per volume one connection to the shadow-copy service
// (CVssVolume, in order of creation, at most one per volume root), the files being read from each
// snapshot, the release of a snapshot once no file needs it, and the removal of connections the service
// no longer knows. It also starts the Windows service "VSS", and stops it again only when it was not
// running when the manager was made.
//
//   CVssManager vss(&pushManager);                 // pushManager: an IVssPushItems
//   if (vss.GetVolumeState(file) == 0) vss.Acquire(file);
//   ... once GetVolumeState(file) is 2:
//   std::wstring shadow;
//   if (vss.GetShadowPath(file, shadow)) { ... copy from shadow ... vss.Release(file); }
//   vss.Maintain();                                // at the start of each pass
//   vss.ReleaseAll();                              // at shutdown, before the manager goes
//
// The manager's lock (not re-entrant) guards the list and the subscribed files; every public operation
// takes it except Locked_Find, CollectFiles and Dump, which run with it held. The connect threads touch
// only their own connection's client and connected event.
#pragma once

#include <list>
#include <string>

#include "Core/CSLockable.h"

class CVssVolume;

// What the manager asks its owner, the file push manager.
class IVssPushItems {
 public:
  // Whether a push item for the path still exists.
  virtual bool HasPushItem(const std::wstring& path) = 0;

 protected:
  ~IVssPushItems() = default;
};

// StartNamedService("VSS").
void StartVolumeShadowCopyService();

class CVssManager {
 public:
  // Records whether "VSS" runs now. The owner is borrowed; the service pipe is "Tarvo$Umbrahost" unless
  // given.
  explicit CVssManager(IVssPushItems* pushItems, const std::wstring& servicePipeName = L"Tarvo$Umbrahost");
  // Frees what is left; the owner releases the connections before (ReleaseAll).
  virtual ~CVssManager();
  CVssManager(const CVssManager&) = delete;
  CVssManager& operator=(const CVssManager&) = delete;

  // 0 no connection for the file's volume, 1 connecting, 2 connected, 3 failed.
  int GetVolumeState(const std::wstring& filePath);
  // Makes the connection for the file's volume and starts connecting (after GetVolumeState gave 0).
  void Acquire(const std::wstring& filePath);
  // The file's path inside the snapshot when there is one (the file is then subscribed).
  bool GetShadowPath(const std::wstring& filePath, std::wstring& shadowPath);
  // The file is no longer read from the snapshot: the connection goes with its last file; a file no
  // connection held leaves the trace dump.
  void Release(const std::wstring& filePath);
  // The periodic pass: releases files no push item needs, stops "VSS" when that released the last one
  // (only when it was not running at first), and drops connections the service no longer knows.
  void Maintain();
  // Ends every connect, disconnects and deletes every connection.
  void ReleaseAll();

  // With the lock held: the first connection whose Matches accepts the path, or null.
  CVssVolume* Locked_Find(const std::wstring& filePath);
  // With the lock held: appends the subscribed files of every connection.
  void CollectFiles(std::list<std::wstring>& files);
  // With the lock held: the trace dump of the table.
  void Dump();

 private:
  CSLockable m_lock;
  const bool m_vssWasRunning;
  std::list<CVssVolume*> m_volumes;  // owned; under m_lock
  IVssPushItems* m_pushItems;
  const std::wstring m_servicePipeName;
};
