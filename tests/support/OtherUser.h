// Another local user for the tests of what the service (root) does in folders others can write: a
// folder handed to the unprivileged user "nobody", and shell commands run as that user (setpriv), as a
// hostile user of the machine would plant links there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::test {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// Whether the test can act as another user (it runs as root and setpriv is there).
inline bool CanActAsOtherUser() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

// Makes nobody the owner of the folder and lets nobody pass through the folders above it up to stop
// (a prefix of folder, the sandbox's root for instance).
inline void GiveFolderToNobody(const std::string& folder, const std::string& stop) {
  ASSERT_EQ(chown(folder.c_str(), kNobodyUid, kNobodyGid), 0) << folder;
  std::string step = folder;
  while (step.size() >= stop.size() && !step.empty()) {
    struct stat st;
    if (stat(step.c_str(), &st) == 0) chmod(step.c_str(), (st.st_mode & 07777) | 0001);
    const size_t slash = step.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    step.erase(slash);
  }
}

// Runs the command with sh as the user (and the group of that number); its exit status.
inline int RunAsUser(uid_t uid, const std::string& command) {
  std::string quoted;
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string line = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                           " --clear-groups sh -c '" + quoted + "'";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the command with sh as nobody; its exit status.
inline int RunAsNobody(const std::string& command) { return RunAsUser(kNobodyUid, command); }

}  // namespace tarvo::test
