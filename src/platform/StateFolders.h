// Inside the Windows layer only: where the layer keeps its state (registry databases, key files,
// pending moves) for the machine and for the calling user, and its runtime folder.
#pragma once

#include <string>

namespace platform {

// The folder of the machine's state (TARVO_STATE_DIR, else /var/lib/tarvo) and of the user's state
// (TARVO_STATE_DIR/users/<name>, else $XDG_STATE_HOME/tarvo).
std::string MachineStateFolder();
std::string UserStateFolder();
// The layer's runtime folder (TARVO_RUNTIME_DIR, else /run/tarvo where /run is writable, else
// /tmp/tarvo-runtime): pipes, lock files and the services' control sockets.
std::string RuntimeFolder();
// The calling user's login name (from the effective uid).
std::string EffectiveUserName();
// mkdir -p with the given mode for the folders it makes; false when the folder is not there afterwards.
bool MakeFolders(const std::string& path, unsigned mode);
// A folder of the layer's own state or runtime (made as MakeFolders does when missing). One that is
// there already is used only when it is a folder (not a link) that the caller (or root) owns and
// nobody else can write; another is set aside (as "<name>.untrusted-<seconds>-<pid>") and made afresh when the caller
// owns its parent and nobody else can write that, and refused otherwise: false with errno EACCES and
// one line on standard error that names the folder.
bool MakePrivateFolder(const std::string& path, unsigned mode);
// Makes (when create is set and it is missing) or tightens a file of the layer's own, an SQLite database
// for instance, without following a link: it must be a regular file of the caller's, and its mode is
// set to the one given. False with errno (ELOOP for a link, EACCES for another user's file or not a
// regular file). No descriptor that could carry locks is closed on a file that is there: closing one
// would drop the locks the process's open connections hold on it, and another process would then take
// the database for unused (and, for a -shm file, cut it short under this process's map of it).
bool PreparePrivateFile(const std::string& path, unsigned mode, bool create);
// The same for a file that may be there (an SQLite database's -wal and -shm): tightens it when it is
// the caller's regular file; true when there is none.
bool TightenPrivateFile(const std::string& path, unsigned mode);

}  // namespace platform
