// The Windows layer's own settings are environment variables (TARVO_DRIVE_<L>, TARVO_STATE_DIR ...) read
// on demand; tests point them into their temporary folder and call ReloadSettings.
#pragma once

namespace platform {

// Tells every facility that caches a setting to read it again (drive roots, tick offset ...).
void ReloadSettings();

}  // namespace platform
