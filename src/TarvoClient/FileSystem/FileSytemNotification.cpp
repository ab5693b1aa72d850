/*
 * Gives every watch callback a default that ignores the report, so a receiver overrides just what
 * it needs and a plain instance can serve as a silent target; the filter answers true, which holds
 * nothing back.
 */
#include "FileSystem/FileSytemNotification.h"

void CFileSytemNotification::On_FileAdded(const std::wstring&) {}
void CFileSytemNotification::On_FileRemoved(const std::wstring&) {}
void CFileSytemNotification::On_FileNameChanged(const std::wstring&, const std::wstring&) {}
void CFileSytemNotification::On_FileModified(const std::wstring&) {}
void CFileSytemNotification::On_WatchError(DWORD, const std::wstring&) {}
void CFileSytemNotification::On_WatchStarted(DWORD, const std::wstring&) {}
void CFileSytemNotification::On_WatchStopped(const std::wstring&) {}
bool CFileSytemNotification::On_Filter(DWORD, const std::wstring&, const std::wstring*) { return true; }
void CFileSytemNotification::On_RescanNeeded(const std::wstring&) {}
