// Inside the Windows layer only: the login manager's signals on the system bus. A handler is called only
// for a signal whose sender owns the login manager's name at that moment (a name only the system may own
// on the real system bus): a signal any other connection sends, broadcast or addressed to this one, is
// ignored, so another local user cannot raise them.
#pragma once

#include <initializer_list>

#include <systemd/sd-bus.h>

namespace platform {

struct LoginManagerSignal {
  const char* member;  // of org.freedesktop.login1.Manager
  sd_bus_message_handler_t handler;
};

// The system bus with the signals subscribed; null when there is no system bus or a subscription fails.
sd_bus* OpenLoginManagerSignals(std::initializer_list<LoginManagerSignal> signals);
// Handles what the bus has; false once the connection is gone.
bool ProcessBus(sd_bus* bus);

// Watches, from the first window of the process on, for the system's broadcasts and posts them to every
// window of the process, as Windows sends them:
// - the end of the process's login session (its session removed, or the system going down):
//   WM_QUERYENDSESSION and WM_ENDSESSION; a shutdown called off gives WM_ENDSESSION (FALSE). Only a
//   process of a login session (XDG_SESSION_ID, or the session the login manager gives it) watches it;
// - the login manager's PrepareForSleep: WM_POWERBROADCAST with the suspend (4), then the resume from
//   suspend (7);
// - the mount table's changes: WM_DEVICECHANGE with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a
//   volume record of the drives whose folders were mounted or unmounted, which stays valid after the post.
void WatchSystemBroadcasts();

}  // namespace platform
