// What a host of the shadow-copy library sees: the interface of the snapshot object, the callback the
// host implements, the record of a finished snapshot and the factory. One object takes one snapshot of
// one volume and keeps it until Stop; it reports only through the callback.
//
// Wide text at this interface is UTF-16: zero-terminated 16-bit units (const unsigned short*), whatever
// the width of wchar_t. HRESULTs and the other Windows integers keep their 32-bit widths.
#pragma once

#include <cstdint>
#include <string>

#include "win_types.h"

#define UMBRAKIT_API __attribute__((visibility("default")))

// A text of UTF-16 units.
typedef std::basic_string<unsigned short> UmbrakitString;

// A copy of the shadow-copy service's record of one snapshot; a string the service left null is empty.
struct VssSnapshotInfo {
  GUID snapshotId;
  GUID snapshotSetId;
  LONG snapshotsCount;
  UmbrakitString snapshotDeviceObject;  // where the snapshot's files are opened
  UmbrakitString originalVolumeName;
  UmbrakitString originatingMachine;
  UmbrakitString serviceMachine;
  UmbrakitString exposedName;
  UmbrakitString exposedPath;
  GUID providerId;
  LONG snapshotAttributes;      // VSS_VOLSNAP_ATTR_* bits
  LONGLONG creationTimestamp;   // FILETIME units
  LONG status;                  // VSS_SNAPSHOT_STATE
};

// The snapshot object, made by UmbrakitInit. One operation at a time; Start again only after Stop.
class UMBRAKIT_API VssInterface {
 public:
  // Takes a snapshot of the volume ("C:\"). True after OnSnapshotReady, false after OnFatalError.
  // Blocks until the shadow-copy service has finished.
  virtual bool Start(const unsigned short* volume) = 0;
  // Ends the backup and releases its snapshot; nothing when no backup is open. Never fails.
  virtual void Stop() = 0;
  // Ends an open backup (as Stop) and frees the object; the host never deletes it otherwise.
  virtual void DeleteSelf() = 0;

 protected:
  ~VssInterface() = default;
};

// Implemented by the host; it owns the object and keeps it alive as long as the snapshot object.
class UMBRAKIT_API IUmbrakitCallback {
 public:
  // One progress or diagnostic line.
  virtual void Log(const unsigned short* text) = 0;
  // One narrow line: a caught exception's text, the privilege helper's messages.
  virtual void LogA(const char* text) = 0;
  // The start was abandoned at the named step ("AddToSnapshotSet failed") with that step's HRESULT.
  virtual void OnFatalError(const unsigned short* step, HRESULT hr) = 0;
  // The snapshot exists; the record is valid only during the call.
  virtual void OnSnapshotReady(const VssSnapshotInfo& info) = 0;

 protected:
  ~IUmbrakitCallback() = default;
};

// A new snapshot object reporting to the callback (borrowed; may be null, then nothing is reported), or
// null when it cannot be made.
extern "C" UMBRAKIT_API VssInterface* UmbrakitInit(IUmbrakitCallback* callback);
typedef VssInterface* (*UmbrakitInitProc)(IUmbrakitCallback* callback);
