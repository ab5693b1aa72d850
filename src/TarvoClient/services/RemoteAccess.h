// What the agent lets the server do with a path it names. Every handler that takes a path from the
// server passes it through CheckRemotePath first and works only with the path it gives back:
//
//   const RemotePath file = CheckRemotePath(parameters.GetString(L"filename"), RemotePathUse::kSharedRead);
//   if (file.verdict != RemotePath::kAllowed) return SendError(file.error, request.GetMessageId());
//   ... open file.path ...
//
// The policy: the path must be absolute ("X:\..." or "\\server\share\...", also in the "\\?\" forms)
// and canonical (no "." or ".." component, no name Windows would alter or read as a stream or a
// pattern, no longer than a Windows path can be; a name Windows keeps for a device is a plain file here);
// links are resolved before any check, so a check sees what would be read. A read for the server
// (kSharedRead) must lie in what the backup shares; a read of any file (kAnyRead) and every change
// (kChange) needs remote access on ("remote_access_enable", feature 'R', a brand that allows it); a
// change never acts on a volume root and acts on the named item itself (a link is not followed: only
// the folders that lead to it are resolved).
#pragma once

#include <functional>
#include <string>

#include "windows.h"

enum class RemotePathUse {
  kSharedRead,  // a file or folder read for the server: shared items only
  kSharedFile,  // a file's content read for the server: shared files only (a folder is no file)
  kAnyRead,     // any file read for the server (the any-file request): remote access on
  kChange,      // an item deleted, made, renamed, copied or moved: remote access on, never a volume root
};

struct RemotePath {
  enum Verdict {
    kAllowed,  // path is the canonical path; for reads the item exists
    kMissing,  // a read of an item that does not exist (path: its canonical form); error "FILE_NOT_FOUND"
    kRefused,  // error: the answer's error text; path: the canonical path when it is one
  };
  Verdict verdict = kRefused;
  std::wstring path;
  std::wstring error;
};

RemotePath CheckRemotePath(const std::wstring& requested, RemotePathUse use);
// For tests: called with every change that CheckRemotePath allows, as it returns (empty: none), so that
// a test changes the disk between the check and the change.
void SetChangeCheckedHookForTests(std::function<void(const RemotePath&)> hook);

// Whether the existing item lies inside the existing folder once every link on the way to either is
// resolved (a link in the folder that leads out of it does not count as inside); false when either
// does not exist. For files of the agent's own folders that the server names relative to them.
bool ResolvesInsideFolder(const std::wstring& path, const std::wstring& folder);

// The setting "remote_access_enable" is true, the feature switch 'R' is on and the brand does not
// disable remote access (feature 16).
bool IsRemoteAccessEnabled();

// The error text of an answer for a Windows error code: "FILE_NOT_FOUND" (2, 3),
// "PERMISSION_NOT_ALLOWED" (5, 110, 571), "OUT_OF_DISKSPACE" (8, 14, 112, 1295), "RESOURCE_UNAVAILABLE"
// (55, 4318), "FILE_EXISTS" (161, the bad-path-name code: what the server has always been told for
// it), else "WINDOWS_ERROR(<code>);" and the system's text for the code.
std::wstring MapWindowsError(DWORD code);
// MapWindowsError of the thread's last error.
std::wstring MapLastError();
