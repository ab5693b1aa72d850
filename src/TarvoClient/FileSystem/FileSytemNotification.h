// The callbacks of a folder watch, as the share storage receives them.
#pragma once

#include <string>

#include "win_types.h"

// What a folder watch reports; every default does nothing (the filter lets everything through). Every
// path is a full path. The share storage implements it; so do the watch handlers (DirectoryChangeHandler.h).
class CFileSytemNotification {
 public:
  virtual ~CFileSytemNotification() = default;
  virtual void On_FileAdded(const std::wstring& path);
  virtual void On_FileRemoved(const std::wstring& path);
  virtual void On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath);
  virtual void On_FileModified(const std::wstring& path);
  virtual void On_WatchError(DWORD error, const std::wstring& folder);
  // 0 when the watch runs, else the error of its first read.
  virtual void On_WatchStarted(DWORD error, const std::wstring& folder);
  virtual void On_WatchStopped(const std::wstring& folder);
  // Kind 1 (added) to 4 (renamed; newPath only then, else null).
  virtual bool On_Filter(DWORD kind, const std::wstring& path, const std::wstring* newPath);
  // Changes under the watched folder were lost: its tree is to be scanned again.
  virtual void On_RescanNeeded(const std::wstring& folder);
};
