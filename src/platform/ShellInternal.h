// What the shell's parts share inside the layer.
#pragma once

#include <string>
#include <sys/types.h>

#include "win_types.h"

namespace platform {

// $XDG_DATA_HOME, else $HOME/.local/share; empty without a home.
std::string XdgDataHome();
// $XDG_CONFIG_HOME, else $HOME/.config; empty without a home.
std::string XdgConfigHome();
// The path with every byte but letters, digits, "-._~" and "/" percent-encoded (URIs, trash info).
std::string PercentEncodedPath(const std::string& posix);

// Desktop Entry files (shell links, autostart entries).
// A key's value with backslash, line breaks, tab and carriage return escaped, and the reverse ("\s" too).
std::string EscapeEntryValue(const std::string& text);
std::string UnescapeEntryValue(const std::string& text);
// One argument of Exec: bare when it holds no reserved character, else in double quotes with '"', '`',
// '$' and '\' escaped; '%' is doubled either way (field codes).
std::string ExecArgument(const std::string& argument);
// Writes the bytes to a fresh file beside the path and renames it over the path: the name holds either
// the old entry or the whole new one, and a link at the name is replaced, not followed. False with the
// last error.
bool WriteEntryWhole(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// kernel32's restart registration (built in: reached through GetProcAddress). The desktop's form of
// "start this program again when the session has ended" is an autostart entry in
// $XDG_CONFIG_HOME/autostart, "<program name>-restart.desktop", that starts this executable with the
// registered arguments at the next login. Where another autostart entry already starts this executable
// nothing is written beside it (the program would start twice). commandLine: at most 1024 characters
// (else E_INVALIDARG); flags: RESTART_NO_CRASH 1, RESTART_NO_HANG 2, RESTART_NO_PATCH 4 change nothing
// here, RESTART_NO_REBOOT 8 leaves the session's end out, so no entry is written; other bits E_INVALIDARG.
// The entry is written whole, readable by its owner only. Unregistration removes the entry only when it
// is the one a registration wrote (it carries "X-Windows-Restart=true"); S_OK also when there was none.
HRESULT WINAPI RegisterApplicationRestart(LPCWSTR commandLine, DWORD flags);
HRESULT WINAPI UnregisterApplicationRestart();

// The user's Run values (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) start their command lines at
// login through autostart entries "<value name>.desktop" (the unnamed value "Default.desktop") in
// $XDG_CONFIG_HOME/autostart: the registry calls these after a value was written or deleted. The entry's
// program is the command line's program found as CreateProcessW finds it, in POSIX form. A file of that
// name that the mirror did not write (it carries "X-Windows-Run=true") is the user's and stays.
void MirrorRunValue(const std::wstring& valueName, const std::wstring& commandLine);
void RemoveRunValueMirror(const std::wstring& valueName);

}  // namespace platform
