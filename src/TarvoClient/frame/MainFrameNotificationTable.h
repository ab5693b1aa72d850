// The main frame's table of scoreboard notification names: for each name the frame knows, what it does
// with the notification (a private message it posts to itself with a payload made from the parameters,
// a popup it queues at once, or a call it makes on the scoreboard thread). The frame looks a name up
// with FindFrameNoticeRow and performs the row's effect (CMainFrame::OnScoreboardNotification); names
// are compared exactly, case and all, and a name the table does not hold has no effect.
//
//   const FrameNoticeRow* row = FindFrameNoticeRow(envelope.GetName());
//   if (row && row->effect == FrameNoticeEffect::PostString) ... post row->message with row->parameter
//
// Pure data: usable from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "win_types.h"

enum class FrameNoticeEffect {
  Nothing,              // a row of its own whose effect is nothing
  Post,                 // post (0, 0)
  PostList,             // post (0, a copy of the whole parameter list)
  PostString,           // post (0, a wide string of the parameter)
  PostAtom,             // post (0, a global atom of the parameter)
  PostNumber,           // post (0, the parameter as a number)
  PostFlag,             // post (0, the parameter as a boolean: 1 or 0)
  PostNumberTwice,      // post (the parameter, the parameter)
  PostMessageBox,       // post ("type", a wide string of "msg")
  PostProxyError,       // post (0, a proxy error record)
  PostModelessWarning,  // post (0, a modeless warning record)
  PostStorageTotals,    // post (0, a storage totals record)
  ServerMessage,        // the load-url message or the server-message popup
  PrintPopup,
  DownloadPopup,
  RestoreCompletePopup,
  RestoreCancelledPopup,
  RestoreFailedPopup,
  LargeStoreBeginPopup,
  LargeStoreEndPopup,
  StorageErrorPopup,
  UpgradeMessagePopup,
  DebugBalloonPopup,
  NewProjects,          // the new-projects popup, or the commit of the known projects
  NewMasterProjectFile, // registers the cloud-storage entry and refreshes the projects folder
  FilePlaced,           // adds the file to the recently-completed list
  WatcherError,         // hands the error to the peer engine through the request queue
  BetaUpdate,           // stores the pending update and checks for it
};

struct FrameNoticeRow {
  const wchar_t* name;
  FrameNoticeEffect effect;
  UINT message;             // the private message posted (0 for rows that post nothing)
  const wchar_t* parameter; // the parameter a Post* row reads, or null
};

// The rows in the order they are compared.
const FrameNoticeRow* FrameNoticeRows();
size_t FrameNoticeRowCount();
// The first row whose name equals the name exactly; null when none does.
const FrameNoticeRow* FindFrameNoticeRow(const std::wstring& name);
